// The cost of a folder polled for its file system: a bindfs mount over a
// folder of 5,000 files stands for a share. Prints the processor time of one
// minute of polling (ours and the FUSE daemon's), idle and with one file
// changed behind the mount every period, and the delay from a file made
// behind the mount to its record in the main thread.
#include "BenchScratch.h"
#include "wfsU.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long kFuseMagic = 0x65735546;

bool IsFuse(const std::string& Dir)
{
    struct statfs st;
    return statfs(Dir.c_str(), &st) == 0 && st.f_type == kFuseMagic;
}

// Processor time of this process, all threads, in milliseconds.
double OwnCpuMs()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

// The pid of the bindfs daemon serving Point, or 0.
int DaemonPid(const std::string& Point)
{
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "cmdline");
        const std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (cmd.rfind("bindfs", 0) == 0 && cmd.find(std::string(1, '\0') + Point + '\0') != std::string::npos)
            return std::atoi(pid.c_str());
    }
    return 0;
}

// Processor time of the process Pid, in milliseconds; 0 when it is gone.
double CpuMsOf(int Pid)
{
    if (Pid <= 0) return 0;
    std::ifstream f("/proc/" + std::to_string(Pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // utime and stime: the 12th and 13th fields after the command's name.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
        if (i == 12) utime = std::atol(field.c_str());
        if (i == 13) stime = std::atol(field.c_str());
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

void Pump(Clock::duration For)
{
    const auto end = Clock::now() + For;
    while (Clock::now() < end) WaitAndCheckSynchronize(std::min(end, Clock::now() + 100ms));
}

// One minute (Seconds) of polling; Touch: a file changed behind the mount
// each period, so every look reads the whole folder.
void Cost(TWFS& W, const std::string& Src, const std::string& Point, int Seconds, bool Touching)
{
    const int pid = DaemonPid(Point);
    const double own = OwnCpuMs(), daemon = CpuMsOf(pid);
    const unsigned looks = W.FPort->FLooks.load();
    const auto start = Clock::now();
    int n = 0;
    while (Clock::now() - start < std::chrono::seconds(Seconds)) {
        if (Touching) {
            const std::string name = Src + "/touch";
            if (n++ % 2 == 0) Touch(name);
            else unlink(name.c_str());
        }
        Pump(2s);
    }
    const double wall = Ms(Clock::now() - start);
    const double ownMs = OwnCpuMs() - own, daemonMs = CpuMsOf(pid) - daemon;
    const double perMinute = 60000.0 / wall;
    std::printf("poll cost, 5000 files, %s: %.1f ms CPU per minute ours (%.3f %% of one core), %.1f ms the FUSE "
                "daemon's; %u looks\n",
                Touching ? "one file changed every 2 s" : "idle", ownMs * perMinute, ownMs / wall * 100.0,
                daemonMs * perMinute, W.FPort->FLooks.load() - looks);
}

void Delay(std::vector<Clock::time_point>& Seen, const std::string& Src, int Samples)
{
    std::vector<double> delays;
    std::srand(7);
    for (int i = 0; i < Samples; ++i) {
        // At a random place in the period.
        Pump(std::chrono::milliseconds(std::rand() % 2000));
        const std::size_t before = Seen.size();
        const auto made = Clock::now();
        Touch(Src + "/late" + std::to_string(i));
        const auto deadline = made + 10s;
        while (Seen.size() == before && Clock::now() < deadline) WaitAndCheckSynchronize(Clock::now() + 20ms);
        if (Seen.size() == before) {
            std::printf("GAVE UP: a file made behind the mount was not reported within 10 s\n");
            return;
        }
        delays.push_back(Ms(Seen.back() - made));
    }
    std::sort(delays.begin(), delays.end());
    std::printf("delay behind the mount (%d files): median %.0f ms, max %.0f ms\n", Samples,
                delays[delays.size() / 2], delays.back());
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    TScratch scratch;
    const std::string src = scratch.Path + "/share", point = scratch.Path + "/mnt";
    mkdir(src.c_str(), 0755);
    mkdir(point.c_str(), 0755);
    for (int i = 0; i < 5000; ++i) Touch(src + "/file" + std::to_string(i) + ".dat");
    if (std::system(("bindfs " + src + " " + point + " 2>/dev/null").c_str()) != 0 || !IsFuse(point)) {
        std::printf("poll bench skipped: no FUSE mount can be made here (bindfs, /dev/fuse)\n");
        return 0;
    }
    int rc = 0;
    {
        std::vector<Clock::time_point> seen;
        TWFS w("Share", "*", point, "", false, 65, false, [&](TInfoCallBack) { seen.push_back(Clock::now()); });
        w.FLauncher = nullptr;
        w.SetPriority(tpIdle);
        if (w.OpenWatch()) {
            w.Resume();
            const auto deadline = Clock::now() + 30s;
            while (w.FPort->FLooks.load() == 0 && Clock::now() < deadline) Pump(50ms);
            Cost(w, src, point, seconds, false);
            Cost(w, src, point, seconds, true);
            Delay(seen, src, 20);
        } else {
            std::printf("FAILED: the mount could not be watched\n");
            rc = 1;
        }
    }
    if (std::system(("fusermount -u " + point).c_str()) != 0) std::printf("the mount %s stays\n", point.c_str());
    return rc;
}
