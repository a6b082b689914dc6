// Live watcher figures: latency from a file's creation to its record in
// ProcessChanges on the main thread, delivery of a burst of creates, and the
// cost of 1,000 watchers on 1,000 folders. Prints plain figures.
#include "BenchScratch.h"
#include "wfsU.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each case waits for its records up to a deadline; one that passes it says
// so, and the bench ends with exit code 3.
bool gGaveUp = false;

// Takes the first line that starts with Key and reads the number after it. atol skips the blanks
// before the digits and stops at the unit, so "VmRSS:   5120 kB" gives 5120. A key that no line
// starts with gives -1.
long StatusKb(const char* Key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(Key, 0) == 0) return std::atol(line.c_str() + std::strlen(Key));
    return -1;
}

std::size_t Entries(const char* Path)
{
    std::size_t n = 0;
    if (DIR* d = opendir(Path)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    // readdir also returns "." and "..", which are taken off here. On /proc/self/fd the count
    // includes the descriptor opendir itself holds; it is there in each reading, so it cancels out
    // when two counts are subtracted.
    return n - 2;
}

void Latency(int Files)
{
    TScratch dir;
    // Both are sized up front, so the maker thread and the callback only write to existing
    // elements and nothing is reallocated under them.
    std::vector<Clock::time_point> created(static_cast<std::size_t>(Files)), seen(static_cast<std::size_t>(Files));
    int count = 0;
    TWFS w("E", "*", dir.Path, "", false, 65, false, [&](TInfoCallBack i) {
        // The digits after the leading "f" are the file's index: "f12" fills seen[12], which pairs
        // with created[12] whatever order the records come in.
        seen[std::size_t(std::atoi(i.FileName.c_str() + 1))] = Clock::now();
        ++count;
    });
    w.FLauncher = nullptr;
    w.SetPriority(tpIdle);
    if (!w.OpenWatch()) return;
    w.Resume();
    std::thread maker([&] {
        auto next = Clock::now();
        for (int i = 0; i < Files; ++i) {
            // Sleeping until a fixed schedule, not for a fixed time, keeps the 2 ms pace: a slow
            // create does not push back the ones after it.
            std::this_thread::sleep_until(next);
            // Stamped before the file is made, so the latency includes the creation itself.
            created[std::size_t(i)] = Clock::now();
            Touch(dir.Path + "/f" + std::to_string(i));
            next += 2ms;
        }
    });
    const auto deadline = Clock::now() + 60s;
    while (count < Files && Clock::now() < deadline) {
        // Waits in slices of 100 ms, so that the loop gets back to its own deadline even when no
        // record comes.
        WaitAndCheckSynchronize(Clock::now() + 100ms);
    }
    // Must come before created is read below: the join makes the other thread's writes visible
    // here.
    maker.join();
    std::vector<double> lat;
    for (std::size_t i = 0; i < std::size_t(count); ++i) lat.push_back(Ms(seen[i] - created[i]));
    std::sort(lat.begin(), lat.end());
    if (lat.size() != std::size_t(Files)) {
        std::printf("latency: GAVE UP after 60 s: only %zu of %d records arrived\n", lat.size(), Files);
        gGaveUp = true;
        return;
    }
    // The list is sorted, so the figures are picked by index: with 1,000 files the median is
    // element 500 and p99 element 990.
    std::printf(
        "latency creation -> ProcessChanges (%d files, 2 ms apart): median %.3f ms, p99 %.3f ms, max %.3f ms\n",
        Files, lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.back());
}

void Burst(int Files)
{
    TScratch dir;
    int count = 0;
    TWFS w("E", "*", dir.Path, "", false, 65, false, [&](TInfoCallBack) { ++count; });
    w.FLauncher = nullptr;
    w.SetPriority(tpIdle);
    if (!w.OpenWatch()) return;
    w.Resume();
    const auto start = Clock::now();
    Clock::time_point madeAt;
    std::thread maker([&] {
        for (int i = 0; i < Files; ++i) Touch(dir.Path + "/f" + std::to_string(i));
        madeAt = Clock::now();
    });
    const auto deadline = Clock::now() + 120s;
    while (count < Files && Clock::now() < deadline) {
        WaitAndCheckSynchronize(Clock::now() + 100ms);
    }
    // Taken before the join, so that waiting for the maker to finish does not count as delivery
    // time. madeAt belongs to the maker until that join and is read only after it.
    const auto end = Clock::now();
    maker.join();
    if (count < Files) {
        std::printf("burst: GAVE UP after 120 s\n");
        gGaveUp = true;
    }
    std::printf("burst of %d creates: %d delivered; creating took %.0f ms, last record %.0f ms after the first create"
                " (%.0f ms after the last)\n",
                Files, count, Ms(madeAt - start), Ms(end - start), Ms(end - madeAt));
}

void ManyWatchers(int Count)
{
    TScratch root;
    for (int i = 0; i < Count; ++i) std::filesystem::create_directory(root.Path + "/d" + std::to_string(i));
    // A first watcher brings the reader thread and the inotify instance.
    {
        TWFS warm("E", "*", root.Path, "", false, 65, false, nullptr);
        warm.OpenWatch();
    }
    // Read once the folders exist and the warm watcher is destroyed, so the differences below
    // cover only the watchers made in the loop.
    const long rssBefore = StatusKb("VmRSS:"), vmBefore = StatusKb("VmSize:");
    const std::size_t threadsBefore = Entries("/proc/self/task"), fdsBefore = Entries("/proc/self/fd");
    // Holds every watcher until the second readings are done; the figures are for all of them
    // alive at once.
    std::vector<std::unique_ptr<TWFS>> watchers;
    const auto start = Clock::now();
    for (int i = 0; i < Count; ++i) {
        auto w = std::make_unique<TWFS>("E", "*", root.Path + "/d" + std::to_string(i), "", false, 65, false,
                                        nullptr);
        w->SetPriority(tpIdle);
        if (w->OpenWatch()) w->Resume();
        watchers.push_back(std::move(w));
    }
    // Taken before the pause, which would otherwise add 200 ms to the starting time.
    const auto started = Clock::now();
    std::this_thread::sleep_for(200ms); // let every worker reach its wait
    const long rssAfter = StatusKb("VmRSS:"), vmAfter = StatusKb("VmSize:");
    const std::size_t threadsAfter = Entries("/proc/self/task"), fdsAfter = Entries("/proc/self/fd");
    const auto stopAt = Clock::now();
    // Runs every destructor here, between the two clock readings, instead of at the end of the
    // function.
    watchers.clear();
    const auto stopped = Clock::now();
    std::printf("%d watchers on %d folders: +%ld KiB resident (%.1f KiB each), +%ld KiB virtual, "
                "+%zu threads, +%zu descriptors; started in %.0f ms, destroyed in %.0f ms\n",
                Count, Count, rssAfter - rssBefore, double(rssAfter - rssBefore) / Count, vmAfter - vmBefore,
                threadsAfter - threadsBefore, fdsAfter - fdsBefore, Ms(started - start), Ms(stopped - stopAt));
}

} // namespace

int main(int argc, char** argv)
{
    // The optional argument divides the sizes: 10 gives 100 files, a burst of 10,000 and 100
    // watchers. A case that gives up does not stop the ones after it; it only changes the exit
    // code.
    const int scale = argc > 1 ? std::atoi(argv[1]) : 1;
    Latency(1000 / scale);
    Burst(100000 / scale);
    ManyWatchers(1000 / scale);
    return gGaveUp ? 3 : 0;
}
