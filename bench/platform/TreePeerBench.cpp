// The headless watcher on a whole tree beside inotifywait -r (and fswatch -r
// with its inotify monitor, where installed), in the same runs and measured
// the same way: each program is started on the tree, the time until it says
// it watches is taken, and its resident memory then, less what the same
// program holds on a tree of one folder, is divided by the folders. The
// programs take turns, one at a time, the first of a run being another each
// run; each figure is the median of the runs, each ratio the median of the
// runs' ratios. Prints "TARGET tree ..." lines for make bench's summary.
//
//   tree_peer_bench --watch PATH [--runs N] [--quick]
//
// --quick: trees of 100 / 1,000 / 10,000 folders and three runs, for a trial.
// fswatch says nothing when it is ready: its moment is the first at which its
// inotify instance holds a watch for every folder (read from /proc). Exit
// code 3 when a program did not get ready within its deadline.
#include "../BenchMeasure.h"
#include "BenchScratch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kReadyDeadline = 180s;
// What a program holds once it is ready is read this long after: a watcher
// may still let go of what its start needed.
constexpr auto kSettle = 200ms;

bool gGaveUp = false;

// A program started in a process group of its own, its standard error read
// by us, its output thrown away.
class TProgram {
public:
    explicit TProgram(std::vector<std::string> Argv)
    {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) std::exit(1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        std::vector<char*> argv;
        for (std::string& a : Argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        FStart = Clock::now();
        if (posix_spawnp(&FPid, argv[0], &actions, &attr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "tree_peer_bench: cannot start %s\n", argv[0]);
            std::exit(1);
        }
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
        FErr = err[0];
    }
    ~TProgram()
    {
        if (!FEnded) {
            kill(-FPid, SIGTERM);
            const auto deadline = Clock::now() + 10s;
            int status;
            while (waitpid(FPid, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(-FPid, SIGKILL);
                    waitpid(FPid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
        }
        close(FErr);
    }
    pid_t Pid() const { return FPid; }
    Clock::time_point Start() const { return FStart; }
    const std::string& ErrText() const { return FErrText; }

    // The moment Needle first shows on standard error, or nothing by the
    // deadline (the program ended, or never said it).
    bool WaitErr(const std::string& Needle, Clock::time_point& At)
    {
        const auto deadline = Clock::now() + kReadyDeadline;
        while (Clock::now() < deadline) {
            if (!ReadErr(100)) return false;
            At = Clock::now();
            if (FErrText.find(Needle) != std::string::npos) return true;
        }
        return false;
    }
    // Whether the program has ended (its standard error read to the end).
    bool Ended()
    {
        int status;
        if (!FEnded && waitpid(FPid, &status, WNOHANG) == FPid) FEnded = true;
        // Its last words, without waiting for ever on a pipe that another
        // program of its group may hold open.
        for (int i = 0; FEnded && i < 100 && ReadErr(10);) ++i;
        return FEnded;
    }

private:
    // Reads what standard error holds, waiting up to Ms for it; false once
    // it is at its end.
    bool ReadErr(int Ms)
    {
        pollfd p{FErr, POLLIN, 0};
        if (poll(&p, 1, Ms) <= 0) return true;
        char buf[4096];
        const ssize_t got = read(FErr, buf, sizeof buf);
        if (got <= 0) return false;
        FErrText.append(buf, std::size_t(got));
        return true;
    }

    pid_t FPid = -1;
    bool FEnded = false;
    int FErr = -1;
    Clock::time_point FStart;
    std::string FErrText;
};

// The kernel watches the process holds over all its inotify instances.
long WatchCount(pid_t Pid)
{
    const std::string proc = "/proc/" + std::to_string(Pid);
    long count = 0;
    DIR* d = opendir((proc + "/fd").c_str());
    if (!d) return -1;
    while (const dirent* e = readdir(d)) {
        char target[64];
        const ssize_t n = readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, std::size_t(n)) != "anon_inode:inotify") continue;
        std::ifstream info(proc + "/fdinfo/" + e->d_name);
        for (std::string line; std::getline(info, line);) count += line.rfind("inotify wd:", 0) == 0;
    }
    closedir(d);
    return count;
}

double LoadAverage()
{
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Folders made breadth first, ten in each: folder i > 0 is "folder<k>" in
// folder (i - 1) / 10, so 100,000 folders are five deep.
void MakeTree(const std::string& Root, int Folders)
{
    std::vector<std::string> paths{Root};
    paths.reserve(std::size_t(Folders));
    for (int i = 1; i < Folders; ++i) {
        paths.push_back(paths[std::size_t(i - 1) / 10] + "/folder" + std::to_string((i - 1) % 10));
        if (mkdir(paths.back().c_str(), 0755) != 0) {
            std::fprintf(stderr, "tree_peer_bench: mkdir %s: %s\n", paths.back().c_str(), std::strerror(errno));
            std::exit(1);
        }
    }
}

struct TPeer {
    std::string Name;
    // The program's command line on the folder Dir; Ini: a file it may write.
    std::vector<std::string> (*Argv)(const std::string& Watch, const std::string& Dir, const std::string& Ini);
    const char* Ready; // said on standard error when ready; nullptr: every folder watched
    bool Optional;     // figures only: its failure is no failure of the bench
};

std::vector<std::string> OursArgv(const std::string& Watch, const std::string& Dir, const std::string& Ini)
{
    std::ofstream(Ini, std::ios::binary) << "[Options]\r\nCount=1\r\n[Lookouts0]\r\nName=Tree\r\nDir=" << Dir
                                         << "/\r\nExt=*\r\nRunFile=\r\nHideRunFile=0\r\nSubtree=1\r\n";
    return {Watch, "--ini", Ini, "--ready", "--no-run"};
}

std::vector<std::string> InotifywaitArgv(const std::string&, const std::string& Dir, const std::string&)
{
    return {"inotifywait", "-r",         "-m", "-e",       "create",   "-e",      "delete",
            "-e",          "moved_from", "-e", "moved_to", "--format", "%w%f %e", Dir};
}

std::vector<std::string> FswatchArgv(const std::string&, const std::string& Dir, const std::string&)
{
    return {"fswatch", "-r", "-m", "inotify_monitor", "-l", "0.1", Dir};
}

struct TFigures {
    double ReadyMs = NAN;
    long Rss = -1; // KiB
    long Watches = -1;
};

// One program on Dir (Folders folders) until ready, then its footprint; no
// figures when it did not get ready or did not stay (fswatch's own queue
// overflows on a big tree, and it ends).
TFigures Measure(const TPeer& Peer, const std::string& Watch, const std::string& Dir, int Folders,
                 const std::string& Ini)
{
    TFigures f;
    TProgram p(Peer.Argv(Watch, Dir, Ini));
    Clock::time_point at;
    bool ready = false;
    if (Peer.Ready) {
        ready = p.WaitErr(Peer.Ready, at);
    } else {
        const auto deadline = Clock::now() + kReadyDeadline;
        while (!ready && !p.Ended() && Clock::now() < deadline) {
            ready = WatchCount(p.Pid()) >= Folders;
            at = Clock::now();
            if (!ready) std::this_thread::sleep_for(1ms);
        }
    }
    if (ready) {
        std::this_thread::sleep_for(kSettle);
        f.Rss = ResidentKib(p.Pid());
        f.Watches = WatchCount(p.Pid());
    }
    if (!ready || p.Ended()) {
        std::string err = p.ErrText();
        std::replace(err.begin(), err.end(), '\n', ' ');
        std::printf("  %s on %d folders: %s: %s\n", Peer.Name.c_str(), Folders,
                    ready ? "ended after it said it was ready" : "not ready", err.c_str());
        if (!Peer.Optional) gGaveUp = true;
        return TFigures();
    }
    f.ReadyMs = Ms(at - p.Start());
    return f;
}

void Target(const std::string& What, double Ratio, double Ours, double Peer, double Bound)
{
    const bool met = std::isfinite(Ratio) && Ratio <= Bound;
    std::printf("TARGET tree %s: %.2f x inotifywait -r (%.4g against %.4g) <= %.2f %s\n", What.c_str(), Ratio, Ours,
                Peer, Bound, met ? "met" : "missed");
}

// Every program, Runs times, on a tree of Folders folders and on one folder.
void Compare(const std::vector<TPeer>& Peers, const std::string& Watch, int Folders, int Runs)
{
    TScratch scratch;
    const std::string tree = scratch.Path + "/tree", one = scratch.Path + "/one", ini = scratch.Path + "/tree.ini";
    mkdir(tree.c_str(), 0755);
    mkdir(one.c_str(), 0755);
    MakeTree(tree, Folders);
    std::printf("tree of %d folders, %d runs:\n", Folders, Runs);
    // Per program: ready (ms) and KiB per folder of each run.
    std::vector<std::vector<double>> ready(Peers.size()), perFolder(Peers.size()), readyOnOne(Peers.size());
    std::vector<double> readyRatio, memoryRatio;
    long oursWatches = 0;
    for (int run = 0; run < Runs; ++run) {
        std::string line;
        for (std::size_t k = 0; k < Peers.size(); ++k) {
            const std::size_t i = (k + std::size_t(run)) % Peers.size();
            const TFigures base = Measure(Peers[i], Watch, one, 1, ini);
            const TFigures f = Measure(Peers[i], Watch, tree, Folders, ini);
            ready[i].push_back(f.ReadyMs);
            readyOnOne[i].push_back(base.ReadyMs);
            perFolder[i].push_back(f.Rss < 0 || base.Rss < 0 ? NAN : double(f.Rss - base.Rss) / Folders);
            if (i == 0) oursWatches = f.Watches;
            char b[200];
            std::snprintf(b, sizeof b, "%s%s %.0f ms, %.3f KiB/folder (%ld KiB, %ld watches)", k ? "; " : "",
                          Peers[i].Name.c_str(), f.ReadyMs, perFolder[i].back(), f.Rss, f.Watches);
            line += b;
        }
        readyRatio.push_back(ready[0].back() / ready[1].back());
        memoryRatio.push_back(perFolder[0].back() / perFolder[1].back());
        std::printf("  run %d (load %.2f): %s\n", run + 1, LoadAverage(), line.c_str());
        std::fflush(stdout);
    }
    for (std::size_t i = 0; i < Peers.size(); ++i)
        std::printf("  median %-12s ready %8.1f ms   %.3f KiB/folder   (on one folder: ready %.1f ms)\n",
                    Peers[i].Name.c_str(), Median(ready[i]), Median(perFolder[i]), Median(readyOnOne[i]));
    const std::string tag = std::to_string(Folders) + " folders";
    Target(tag + ": time to ready, median of the runs' ratios", Median(readyRatio), Median(ready[0]),
           Median(ready[1]), 1.0);
    Target(tag + ": resident KiB per folder, median of the runs' ratios", Median(memoryRatio), Median(perFolder[0]),
           Median(perFolder[1]), 1.0);
    std::printf("TARGET tree %s: every folder watched: %ld watches of %d %s\n", tag.c_str(), oursWatches, Folders,
                oursWatches == Folders ? "met" : "missed");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string watch;
    int runs = 5, scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--watch" && i + 1 < argc) watch = argv[++i];
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--quick") {
            runs = 3;
            scale = 10;
        }
    }
    if (watch.empty() || std::system("command -v inotifywait >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "usage: tree_peer_bench --watch PATH [--runs N] [--quick] (needs inotifywait, Debian "
                             "package inotify-tools)\n");
        return 1;
    }
    std::vector<TPeer> peers{{"sentinax", OursArgv, "ready", false},
                             {"inotifywait", InotifywaitArgv, "Watches established", false}};
    if (std::system("command -v fswatch >/dev/null 2>&1") == 0)
        peers.push_back({"fswatch", FswatchArgv, nullptr, true});
    else std::printf("fswatch is not installed: the trees are measured beside inotifywait -r only\n");
    for (const int folders : {1000, 10000, 100000}) Compare(peers, watch, folders / scale, runs);
    return gGaveUp ? 3 : 0;
}
