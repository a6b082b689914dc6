// Figures for an entry over a whole tree and for a folder that comes back:
// the time until a tree of 10,000 folders is watched and what it costs in
// resident memory, the time to the last record of a burst spread over 1,000
// folders of a tree beside the same burst in one folder, the time to the last
// file of a burst of new folders in a small tree and in a big one and of
// their moving out again, and the time from a deleted folder made again to
// the last of five files made in it.
// Prints plain figures; exit code 3 when a case gave up at its deadline.
#include "../BenchMeasure.h"
#include "BenchScratch.h"
#include "wfsU.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool gGaveUp = false;

// CPU time of the whole process so far, every thread's, user and system.
double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& T) { return double(T.tv_sec) * 1e3 + double(T.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Runs the main thread's hand-overs until Done() or the deadline; false when
// the deadline passed.
template <class F> bool PumpUntil(F Done, Clock::duration Limit)
{
    const auto deadline = Clock::now() + Limit;
    while (!Done()) {
        if (Clock::now() >= deadline) return false;
        WaitAndCheckSynchronize(std::min(deadline, Clock::now() + 1ms));
    }
    return true;
}

// Folders d0 .. d(Top-1), each with Below folders e0 ..: Top * (Below + 1)
// folders under Root.
void MakeTree(const std::string& Root, int Top, int Below)
{
    for (int i = 0; i < Top; ++i) {
        const std::string d = Root + "/d" + std::to_string(i);
        mkdir(d.c_str(), 0755);
        for (int j = 0; j < Below; ++j) mkdir((d + "/e" + std::to_string(j)).c_str(), 0755);
    }
}

void TreeReady(int Top, int Below)
{
    TScratch root;
    MakeTree(root.Path, Top, Below);
    const int folders = Top * (Below + 1) + 1;
    // The reader thread and the inotify instance exist before we count.
    {
        TWFS warm("E", "*", root.Path + "/d0/e0", "", false, 65, false, nullptr);
        warm.OpenWatch();
    }
    const long before = ResidentKib();
    TWFS w("E", "*", root.Path, "", false, 65, true, nullptr);
    w.FLauncher = nullptr;
    const auto start = Clock::now();
    const bool open = w.OpenWatch();
    const auto ready = Clock::now();
    w.Resume();
    const long after = ResidentKib();
    const TWatchStatus s = w.Status();
    std::printf("tree of %d folders: %s in %.0f ms, +%ld KiB resident (%.2f KiB a folder)%s\n", folders,
                open ? "watched" : "NOT opened", Ms(ready - start), after - before, double(after - before) / folders,
                s.TreeError ? " (part not watched)" : "");
}

void Burst(int Files, int Folders)
{
    TScratch root;
    for (int i = 0; i < Folders; ++i) mkdir((root.Path + "/s" + std::to_string(i)).c_str(), 0755);
    int count = 0;
    TWFS w("E", "*", root.Path, "", false, 65, true, [&](TInfoCallBack) { ++count; });
    w.FLauncher = nullptr;
    w.SetPriority(tpIdle);
    if (!w.OpenWatch()) return;
    w.Resume();
    const auto start = Clock::now();
    Clock::time_point madeAt;
    std::thread maker([&] {
        for (int i = 0; i < Files; ++i)
            Touch(root.Path + "/s" + std::to_string(i % Folders) + "/f" + std::to_string(i));
        madeAt = Clock::now();
    });
    const bool all = PumpUntil([&] { return count >= Files; }, 120s);
    const auto end = Clock::now();
    maker.join();
    if (!all) {
        std::printf("burst: GAVE UP after 120 s (%d of %d)\n", count, Files);
        gGaveUp = true;
    }
    std::printf("burst of %d creates over %d folder%s of a tree: %d delivered; creating took %.0f ms, last record "
                "%.0f ms after the first create (%.0f ms after the last)\n",
                Files, Folders, Folders == 1 ? "" : "s", count, Ms(madeAt - start), Ms(end - start),
                Ms(end - madeAt));
}

// What one burst of a case cost: whether every record came, the time from
// its start to the last record and from its last change to that, and the
// CPU time of the whole process meanwhile.
struct TBurstFigures {
    bool All;
    double Ms, LagMs, CpuMs;
};

// Runs Make in a thread of its own while the main thread hands over records,
// until Count reaches N or 300 s pass.
template <class F> TBurstFigures TimeBurst(const int& Count, int N, F Make)
{
    const double cpu0 = CpuMs();
    const auto start = Clock::now();
    Clock::time_point madeAt;
    std::thread maker([&] {
        Make();
        madeAt = Clock::now();
    });
    const bool all = PumpUntil([&] { return Count >= N; }, 300s);
    const auto end = Clock::now();
    maker.join();
    return {all, Ms(end - start), Ms(end - madeAt), CpuMs() - cpu0};
}

// New folders, each with one file, made at once in a tree of Top * (Below +
// 1) + 1 folders, then moved out of it again: the time from the first change
// to the last file reported. Each new folder is walked on its own event, and
// each one moved out is dropped with what it holds; what that costs must not
// grow with the size of the tree.
void FolderBurst(int New, int Top, int Below)
{
    TScratch root, away;
    MakeTree(root.Path, Top, Below);
    int made = 0, gone = 0;
    TWFS w("E", "*", root.Path, "", false, 65, true, [&](TInfoCallBack i) {
        if (i.Action == 1) ++made;
        if (i.Action == 2) ++gone;
    });
    w.FLauncher = nullptr;
    w.SetPriority(tpIdle);
    if (!w.OpenWatch()) return;
    w.Resume();
    const auto folder = [&](int I) { return root.Path + "/d" + std::to_string(I % Top) + "/n" + std::to_string(I); };
    const TBurstFigures in = TimeBurst(made, New, [&] {
        for (int i = 0; i < New; ++i) {
            mkdir(folder(i).c_str(), 0755);
            Touch(folder(i) + "/f");
        }
    });
    const TBurstFigures out = TimeBurst(gone, New, [&] {
        for (int i = 0; i < New; ++i) rename(folder(i).c_str(), (away.Path + "/n" + std::to_string(i)).c_str());
    });
    const char* part = w.Status().TreeError ? " (part not watched)" : "";
    const auto print = [&](const char* What, const TBurstFigures& F, int Count) {
        if (!F.All) {
            std::printf("folder burst: GAVE UP after 300 s (%d of %d %s)\n", Count, New, What);
            gGaveUp = true;
        }
        std::printf("burst of %d folders %s, a file in each, in a tree of %d folders: %d files reported, the last "
                    "%.0f ms after the first change (%.0f ms after the last); %.0f ms of CPU, %.1f us a folder%s\n",
                    New, What, Top * (Below + 1) + 1, Count, F.Ms, F.LagMs, F.CpuMs, F.CpuMs * 1000 / New, part);
    };
    print("made", in, made);
    print("moved out", out, gone);
}

void ComeBack(int Rounds)
{
    TScratch root;
    const std::string dir = root.Path + "/in";
    mkdir(dir.c_str(), 0755);
    int count = 0;
    TWFS w("E", "*", dir, "", false, 65, false, [&](TInfoCallBack i) {
        if (i.Action == 1) ++count;
    });
    w.FLauncher = nullptr;
    w.SetPriority(tpIdle);
    if (!w.OpenWatch()) return;
    w.Resume();
    std::vector<double> took;
    for (int r = 0; r < Rounds; ++r) {
        std::filesystem::remove_all(dir);
        if (!PumpUntil([&] { return !w.FActive.load(); }, 10s)) break;
        count = 0;
        mkdir(dir.c_str(), 0755);
        const auto made = Clock::now();
        for (int f = 0; f < 5; ++f) Touch(dir + "/f" + std::to_string(f));
        if (!PumpUntil([&] { return count >= 5; }, 10s)) break;
        took.push_back(Ms(Clock::now() - made));
    }
    if (took.size() != std::size_t(Rounds)) {
        std::printf("folder back: GAVE UP in round %zu: five files not all reported within 10 s\n", took.size());
        gGaveUp = true;
        return;
    }
    std::sort(took.begin(), took.end());
    std::printf("folder deleted and made again, five files made in it at once (%d rounds): all five reported in "
                "every round; median %.2f ms, max %.2f ms from the folder's making to the fifth\n",
                Rounds, took[took.size() / 2], took.back());
}

} // namespace

int main(int argc, char** argv)
{
    const int scale = argc > 1 ? std::atoi(argv[1]) : 1;
    TreeReady(100 / scale, 99);
    Burst(100000 / scale, 1000 / scale);
    Burst(100000 / scale, 1);
    FolderBurst(10000 / scale, 100 / scale, 9);
    FolderBurst(10000 / scale, 1000 / scale, 99);
    ComeBack(1000 / scale);
    return gGaveUp ? 3 : 0;
}
