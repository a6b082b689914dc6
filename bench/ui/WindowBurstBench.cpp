// A fast burst into a folder watched by the real window, hidden in the tray,
// beside inotifywait on the same folder in the same run: the time from the
// first file made to the window's last row and log line of the burst, over
// the time to inotifywait's last line. The window is watched through the row
// probe preloaded into it (RowProbe.cpp). Each run starts both anew, the one
// started first alternating; the figure is the median of the runs' ratios.
// Runs under an X server with a tray that the caller provides.
//   window_burst_bench --program EXE --probe LIB --settings INI --root DIR
//                      [--files N] [--rate FILES-PER-SECOND] [--runs R]
//                      [--label NAME] [--target RATIO]
#include "../BenchMeasure.h"
#include "RowProbe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TConfig {
    std::string Program, Probe, Settings, Root, Label = "tmpfs";
    int Files = 100000, Runs = 5;
    double Rate = 65000; // files per second; 0: as fast as they can be made
    double Target = 0;   // no target line when 0
};

std::int64_t NowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The programs started and not yet stopped: a run that gives up ends them.
std::vector<pid_t> gChildren;

[[noreturn]] void Die(const std::string& What)
{
    std::printf("  window burst: %s\n", What.c_str());
    for (pid_t child : gChildren) kill(child, SIGKILL);
    std::_Exit(1);
}

pid_t Spawn(std::vector<std::string> Argv, const std::vector<std::string>& ExtraEnv, int Out, int Err)
{
    std::vector<std::string> env = ExtraEnv;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : Argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, Out, 1);
    posix_spawn_file_actions_adddup2(&actions, Err, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) Die("cannot start " + Argv[0] + ": " + std::strerror(rc));
    gChildren.push_back(pid);
    return pid;
}

void Stop(pid_t Pid)
{
    if (Pid <= 0) return;
    std::erase(gChildren, Pid);
    kill(Pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(Pid, nullptr, WNOHANG) == Pid) return;
        std::this_thread::sleep_for(25ms);
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
}

// inotifywait on one folder, each line of the burst counted with the time
// it was read.
class TPeer {
public:
    explicit TPeer(const std::string& Dir)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) Die("pipe");
        FPid = Spawn({"inotifywait", "-m", "-e", "create", "--format", "%f", Dir}, {}, out[1], err[1]);
        close(out[1]);
        close(err[1]);
        FOut = out[0];
        FErr = err[0];
        FReader = std::thread([this] { Read(); });
        std::string said;
        char b[512];
        for (ssize_t n; said.find("Watches established") == std::string::npos && (n = read(FErr, b, sizeof b)) > 0;)
            said.append(b, std::size_t(n));
        if (said.find("Watches established") == std::string::npos) Die("inotifywait did not start: " + said);
    }
    ~TPeer()
    {
        Stop(FPid);
        FReader.join();
        close(FOut);
        close(FErr);
    }
    // Lines naming a file of the burst, and when the last of them was read.
    std::int64_t Count() const { return FCount.load(); }
    std::int64_t LastAt() const { return FLastAt.load(); }

private:
    void Read()
    {
        std::string part;
        char b[65536];
        for (ssize_t n; (n = read(FOut, b, sizeof b)) > 0;) {
            const std::int64_t at = NowNs();
            part.append(b, std::size_t(n));
            std::size_t from = 0;
            for (std::size_t nl; (nl = part.find('\n', from)) != std::string::npos; from = nl + 1)
                if (part.compare(from, 6, "burst-") == 0) {
                    FLastAt.store(at);
                    FCount.fetch_add(1);
                }
            part.erase(0, from);
        }
    }
    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    std::thread FReader;
    std::atomic<std::int64_t> FCount{0}, FLastAt{0};
};

void WriteSettings(const std::string& Path, const std::string& Dir)
{
    // Announced as a user has it: log, balloon and tray animation on.
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out << "[Options]\r\nCount=1\r\ncbShowBallon=1\r\ncbAnimation=1\r\ncbShowLog=1\r\n"
        << "[Lookouts0]\r\nName=Bench\r\nDir=" << Dir << "/\r\nExt=.dat\r\nRunFile=\r\nHideRunFile=0\r\n";
}

void Touch(const std::string& Path)
{
    const int fd = open(Path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

template <typename TPred> bool WaitFor(std::chrono::milliseconds Limit, TPred Pred)
{
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (!Pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

struct TRun {
    double Ours = 0, Peer = 0, Made = 0; // seconds from the first file
    double BytesPerFile = 0;             // the window's resident growth over the burst, per file
};

// The window, its probe and inotifywait, started in the order Run gives.
TRun OneRun(const TConfig& C, int Run)
{
    const std::string dir = C.Root + "/burst-" + std::to_string(Run);
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteSettings(C.Settings, dir);
    const std::string probeFile = C.Root + "/probe-" + std::to_string(Run);
    {
        std::ofstream(probeFile, std::ios::binary)
            .write(std::string(sizeof(TRowProbe), '\0').data(), sizeof(TRowProbe));
    }
    const int fd = open(probeFile.c_str(), O_RDWR | O_CLOEXEC);
    auto* probe = static_cast<TRowProbe*>(mmap(nullptr, sizeof(TRowProbe), PROT_READ, MAP_SHARED, fd, 0));
    close(fd);
    if (probe == MAP_FAILED) Die("cannot map the probe's file");

    const int log = open((C.Root + "/window.log").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    pid_t window = -1;
    std::unique_ptr<TPeer> peer;
    auto startWindow = [&] {
        window = Spawn({C.Program}, {"LD_PRELOAD=" + C.Probe, "ROWPROBE_FILE=" + probeFile}, log, log);
    };
    auto startPeer = [&] { peer = std::make_unique<TPeer>(dir); };
    if (Run % 2 == 0) {
        startWindow();
        startPeer();
    } else {
        startPeer();
        startWindow();
    }
    close(log);
    // Ready once a file made now gets its row: the watch is open.
    int ready = 0;
    const bool up = WaitFor(60s, [&] {
        if (probe->Rows.load() > 0) return true;
        Touch(dir + "/ready-" + std::to_string(ready++) + ".dat");
        std::this_thread::sleep_for(50ms);
        return false;
    });
    if (!up) Die("the window gave no row for a file within 60 s (its output: " + C.Root + "/window.log)");
    std::this_thread::sleep_for(500ms);
    const std::int64_t rows0 = probe->Rows.load(), log0 = probe->LogLines.load();
    const long kib0 = ResidentKib(window);

    char name[64];
    const std::int64_t t0 = NowNs();
    for (int i = 0; i < C.Files; ++i) {
        // Paced in steps of a hundred files: a sleep per file would be longer than the file.
        if (C.Rate > 0 && i % 100 == 0) {
            const std::int64_t due = t0 + std::int64_t(double(i) * 1e9 / C.Rate);
            const timespec at{time_t(due / 1000000000), long(due % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        }
        std::snprintf(name, sizeof name, "/burst-%06d.dat", i);
        Touch(dir + name);
    }
    const std::int64_t made = NowNs();
    const bool peerDone = WaitFor(120s, [&] { return peer->Count() >= C.Files; });
    const bool oursDone = WaitFor(120s, [&] { return probe->Rows.load() >= rows0 + C.Files; });
    // The log line of the last row goes in right after it, in the same pass.
    WaitFor(2s, [&] { return probe->LogLines.load() > log0 && probe->LogAt.load() >= probe->RowsAt.load(); });
    TRun r;
    r.Made = double(made - t0) / 1e9;
    r.Peer = double(peer->LastAt() - t0) / 1e9;
    r.Ours = double(std::max(probe->RowsAt.load(), probe->LogAt.load()) - t0) / 1e9;
    if (!peerDone) Die("inotifywait gave " + std::to_string(peer->Count()) + " lines of the burst");
    if (!oursDone) Die("the window gave " + std::to_string(probe->Rows.load() - rows0) + " rows of the burst");
    r.BytesPerFile = double(ResidentKib(window) - kib0) * 1024 / C.Files;
    Stop(window);
    peer.reset();
    munmap(probe, sizeof(TRowProbe));
    fs::remove(probeFile);
    fs::remove_all(dir);
    return r;
}

TConfig Parse(int argc, char** argv)
{
    TConfig c;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) Die("option " + a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--program") c.Program = v;
        else if (a == "--probe") c.Probe = v;
        else if (a == "--settings") c.Settings = v;
        else if (a == "--root") c.Root = v;
        else if (a == "--files") c.Files = std::atoi(v.c_str());
        else if (a == "--runs") c.Runs = std::atoi(v.c_str());
        else if (a == "--label") c.Label = v;
        else if (a == "--rate") c.Rate = std::atof(v.c_str());
        else if (a == "--target") c.Target = std::atof(v.c_str());
        else Die("unknown option " + a);
    }
    if (c.Program.empty() || c.Probe.empty() || c.Settings.empty() || c.Root.empty())
        Die("--program, --probe, --settings and --root are needed");
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const TConfig c = Parse(argc, argv);
    std::printf("window burst on %s: %d files, %d runs, start order alternating\n", c.Label.c_str(), c.Files, c.Runs);
    std::vector<double> ratios, ours, peers;
    for (int run = 0; run < c.Runs; ++run) {
        const TRun r = OneRun(c, run);
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        std::printf("  run %d (%s first): made in %.3f s (%.0f files/s); last row %.3f s, inotifywait's last line "
                    "%.3f s: %.2f x; resident %.0f bytes more per file; load %.2f\n",
                    run + 1, run % 2 == 0 ? "window" : "inotifywait", r.Made, c.Files / r.Made, r.Ours, r.Peer,
                    r.Ours / r.Peer, r.BytesPerFile, load);
        ratios.push_back(r.Ours / r.Peer);
        ours.push_back(r.Ours);
        peers.push_back(r.Peer);
    }
    const double ratio = Median(ratios);
    std::printf("  window burst on %s: median %.3f s against inotifywait's %.3f s; median of ratios %.2f\n",
                c.Label.c_str(), Median(ours), Median(peers), ratio);
    if (c.Target > 0)
        std::printf("TARGET window burst of %d files on %s, last row: %.2f x inotifywait's last line <= %.1f %s\n",
                    c.Files, c.Label.c_str(), ratio, c.Target, ratio <= c.Target ? "met" : "missed");
    return 0;
}
