// Side-by-side bench of sentinax-watch and inotifywait: both watch the same
// folder in the same run, and one table gives our figure, the peer's and
// their ratio. Every target is a ratio to a peer or a floor measured in the
// same run (or a count the run itself made); each is printed as a line
// "TARGET cli ...: ... met|missed", again at the end, where make bench's
// summary finds it.
//
//   cli_watch_bench --watch PATH --append PATH [--cpus N] [--idle-seconds S] [--quick]
//                   [--only 1,1b,2,2b,3,4,5,6,7,8,9] [--thread-floor PATH]
//                   [--window-program PATH --window-script PATH]
//
// Every case has a deadline. A case that passes it is reported as given up:
// the bench names it, kills what it started, prints the table so far and
// ends with exit code 3.
// --cpus pins the bench and everything it starts to N processors (default 2,
// the machine size the targets are stated for; 0 leaves the affinity alone):
// those of the allowed ones that were least busy over half a second.
// --quick divides the file counts by ten and shortens the idle case, for a
// trial run. The latency cases also run fswatch (its inotify monitor) where
// it is installed; case 1b adds a busy program on each processor.
// --thread-floor gives the scale case its floor (cli_thread_floor: as many
// bare threads as entries). --window-program and --window-script add the
// window program's own figure to case 6: the script starts it under Xvfb
// with 1000 entries and measures it hidden, shown and hidden again.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

// Starts two file watchers as child processes, creates or renames files in a scratch folder, and
// compares when and how completely each one reports them. main parses the options, pins the
// processors, makes the scratch folder and starts the watchdog thread, then runs the wanted cases
// one by one inside a TCase that arms their deadline. A case starts its watchers through TTool,
// whose reader thread stamps output lines, waits for a line count or a silence, and passes its
// figures to Row. The lines are matched to files by the number in the file name, so Name and
// IndexOf must agree. A child that outlives its case has to be registered with Started, since the
// watchdog kills just the groups it finds there.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
}

struct TConfig {
    std::string Watch, Append, Peer = "inotifywait";
    std::string WindowProgram, WindowScript;
    std::string ThreadFloor; // cli_thread_floor, for the scale case's floor
    int Cpus = 2;
    int IdleSeconds = 60;
    int Scale = 1;              // divisor of the file counts
    std::set<std::string> Only; // case numbers to run; empty: all
};
TConfig gConfig;

// Leaves through exit, so the destructors of the calling functions' locals do not run.
void Die(const std::string& Text)
{
    std::fprintf(stderr, "watch_bench: %s\n", Text.c_str());
    std::exit(1);
}

// Opens without O_EXCL or O_TRUNC: a file that is already there is just opened and closed, which
// counts as success but creates nothing for a watcher to report.
bool MakeFile(const std::string& Path)
{
    const int fd = open(Path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The number is padded to six digits, which IndexOf relies on: 42 with the prefix "f" gives
// "f000042.dat". The largest count used here, 300000, still fits into six digits. A prefix may
// itself hold digits, as "p3_" does.
std::string Name(const char* Prefix, int I)
{
    char b[32];
    std::snprintf(b, sizeof b, "%s%06d.dat", Prefix, I);
    return b;
}

// Index of a name made by Name, or -1.
int IndexOf(const std::string& N)
{
    // Reads the six characters before the last ".dat", so the prefix does not matter: in
    // "p3_000042.dat" the dot is at 9, reading starts at 3, and atoi stops at the dot with 42. A
    // name with fewer than six characters before the dot gives -1.
    const std::size_t dot = N.rfind(".dat");
    if (dot == std::string::npos || dot < 6) return -1;
    return std::atoi(N.c_str() + dot - 6);
}

// Ext "*" passes every name, the empty one too, so that an overflow shows as
// a line of action 0.
// Extra lines ("Key=value\r\n") go into every entry section.
std::string WriteIni(const std::string& Path, const std::vector<std::string>& Dirs, const std::string& RunFile,
                     const std::string& Ext = ".dat", const std::string& Extra = "")
{
    // Sections are numbered from 0 and Count holds how many there are, so both follow from the
    // order of Dirs. The path is returned so that the call can stand inside the one to StartOurs;
    // the temporary stream has flushed and closed the file by then.
    std::string s = "[Options]\r\nCount=" + std::to_string(Dirs.size()) + "\r\n";
    for (std::size_t i = 0; i < Dirs.size(); ++i)
        s += "[Lookouts" + std::to_string(i) + "]\r\nName=Bench" + std::to_string(i) + "\r\nDir=" + Dirs[i] +
             "/\r\nExt=" + Ext + "\r\nRunFile=" + RunFile + "\r\nHideRunFile=0\r\n" + Extra;
    std::ofstream(Path, std::ios::binary) << s;
    return Path;
}

// ---- deadlines -------------------------------------------------------------

// Process groups the running case started: killed when it gives up.
std::mutex gGroupsLock;
// Holds group ids, which equal the id of the process that leads the group. Guarded by gGroupsLock,
// because the watchdog reads it while the main thread adds and removes.
std::set<pid_t> gGroups;
void Started(pid_t Group)
{
    std::lock_guard l(gGroupsLock);
    gGroups.insert(Group);
}
void Ended(pid_t Group)
{
    std::lock_guard l(gGroupsLock);
    gGroups.erase(Group);
}

// Declared ahead because the watchdog prints the table and removes the work folder itself instead
// of returning to main.
void PrintTable();
void Remove(const std::string& Path);
extern std::string gWork;

// The case now running and when it gives up; a watchdog thread checks.
std::mutex gCaseLock;
std::string gCaseName;
// The far end of the clock means that no case is running, so the watchdog's comparison cannot come
// true between two cases.
TClock::time_point gCaseDeadline = TClock::time_point::max();
std::chrono::seconds gCaseBudget{0};

// Arms the deadline for as long as the object lives, so a case is covered from its construction to
// the end of the enclosing block. There is one deadline for the program: two of these must not
// overlap, as the first to end would disarm the other.
class TCase {
public:
    TCase(const std::string& Name, std::chrono::seconds Budget)
    {
        std::lock_guard l(gCaseLock);
        gCaseName = Name;
        gCaseBudget = Budget;
        gCaseDeadline = TClock::now() + Budget;
    }
    ~TCase()
    {
        std::lock_guard l(gCaseLock);
        gCaseName.clear();
        gCaseDeadline = TClock::time_point::max();
    }
};

// Runs on a detached thread for the whole life of the process and looks at the deadline every 200
// ms. It can end a case even while the main thread is stuck in a wait, because it does not ask
// that thread to cooperate.
void Watchdog()
{
    for (;;) {
        std::this_thread::sleep_for(200ms);
        // Held from the check to _exit. The main thread can then neither finish this case nor arm
        // the next one while its processes are being killed. gGroupsLock is taken inside it; no
        // other function here takes both, so the order cannot be reversed.
        std::lock_guard l(gCaseLock);
        if (TClock::now() < gCaseDeadline) continue;
        std::printf("\nwatch_bench: case \"%s\" GAVE UP after %lld s\n", gCaseName.c_str(),
                    static_cast<long long>(gCaseBudget.count()));
        {
            std::lock_guard g(gGroupsLock);
            for (pid_t p : gGroups) {
                // The negative id addresses the whole group, so both ends of a shell pipeline are
                // reached.
                kill(-p, SIGCONT);
                kill(-p, SIGKILL);
            }
        }
        PrintTable();
        // _exit does not flush the stdio buffers, so without this the table would be lost when the
        // output goes to a file or a pipe. _exit is used because exit would run static destructors
        // under the main thread, which is still at work.
        std::fflush(stdout);
        Remove(gWork);
        _exit(3);
    }
}

struct TLine {
    std::int64_t At; // arrival, steady clock ns
    std::string Text;
};

// A started program with its output and errors read by a thread of ours,
// each line stamped with the time its read returned.
class TTool {
public:
    // Returns once the child is spawned and the reader thread runs; whether the program is ready
    // for work is a separate question, answered by WaitErr. The argument strings are taken by
    // value because argv needs writable pointers that stay valid until the spawn.
    TTool(std::vector<std::string> Argv)
    {
        int out[2], err[2];
        // Close-on-exec keeps both pipes out of the child except for the copies made by the dup2
        // actions as descriptors 1 and 2, which lose the flag. Programs started later do not
        // inherit them either, so they cannot hold a pipe open.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) Die("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        for (std::string& a : Argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A group of its own, so that a pipeline it starts ends with it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Zero makes the child the leader of a new group whose id is its own process id. Stop and
        // the watchdog depend on that when they signal the negated id.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Taken before the spawn, so a start-up time reckoned from StartNs includes the creation
        // of the process.
        FStart = NowNs();
        if (posix_spawnp(&FPid, argv[0], &actions, &attr, argv.data(), environ) != 0) Die("cannot start " + Argv[0]);
        Started(FPid);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its write ends; while it held them, the reader would not see end of
        // file after the child is gone.
        close(out[1]);
        close(err[1]);
        FOut = out[0];
        FErr = err[0];
        FReader = std::thread([this] { ReadLoop(); });
    }
    ~TTool()
    {
        // The order matters. The reader keeps draining the pipes while Stop waits, so a child with
        // output left to write is not held up by a full pipe. Only then is the reader told to quit
        // and joined, and the descriptors are closed after the thread that uses them has ended.
        Stop();
        FQuit = true;
        FReader.join();
        close(FOut);
        close(FErr);
    }
    pid_t Pid() const { return FPid; }
    std::int64_t StartNs() const { return FStart; }
    // Stop or resume reading standard output (a stalled consumer).
    void ReadOutput(bool Read) { FReadOut = Read; }

    // Arrival of the first stderr text holding Needle, or -1 on timeout.
    std::int64_t WaitErr(const std::string& Needle, std::chrono::seconds Timeout)
    {
        // Looks through the whole text collected so far once a millisecond, so a needle split over
        // two reads is found, and so is one that came before the call. The time returned is the
        // stamp made by the reader thread, not the time of this check, and the polling adds no
        // delay to it.
        const auto deadline = TClock::now() + Timeout;
        while (TClock::now() < deadline) {
            {
                std::lock_guard l(FLock);
                if (FErrText.find(Needle) != std::string::npos) return FErrAt;
            }
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }
    std::size_t Count()
    {
        std::lock_guard l(FLock);
        return FLines.size();
    }
    // Waits until N lines came, or none came for Quiet, or Deadline passed.
    std::size_t WaitCount(std::size_t N, std::chrono::milliseconds Quiet, std::chrono::seconds Deadline)
    {
        // Needed because a watcher that lost events would not reach N: the quiet period then ends
        // the wait. It starts to run at the call and starts again with each new count, while the
        // deadline bounds the whole. The result may be below N, or above it when a read brought
        // more lines.
        const auto end = TClock::now() + Deadline;
        std::size_t last = Count();
        auto lastChange = TClock::now();
        for (;;) {
            const std::size_t n = Count();
            if (n >= N) return n;
            if (n != last) {
                last = n;
                lastChange = TClock::now();
            }
            if (TClock::now() - lastChange > Quiet || TClock::now() > end) return n;
            std::this_thread::sleep_for(1ms);
        }
    }
    std::vector<TLine> Lines()
    {
        // Hands out a copy made under the lock, so the caller can walk it while the reader thread
        // goes on adding lines. Lines arriving later are not in it.
        std::lock_guard l(FLock);
        return FLines;
    }
    std::string ErrText()
    {
        std::lock_guard l(FLock);
        return FErrText;
    }
    // SIGTERM, then SIGKILL after 60 s; the exit status (-1 when killed).
    int Stop()
    {
        // The destructor calls this again after a case that stopped the tool itself. The process
        // has been reaped by then and its id may belong to another one, so the stored status is
        // returned without sending a signal.
        if (FExited) return FStatus;
        // A process halted by SIGSTOP would leave SIGTERM pending without acting on it, so it is
        // set running first.
        kill(-FPid, SIGCONT);
        kill(-FPid, SIGTERM);
        int status = 0;
        const auto deadline = TClock::now() + 60s;
        // WNOHANG gives 0 while the child still runs, which lets the loop watch its own deadline.
        // After SIGKILL the blocking call reaps the child, so no zombie is left behind either way.
        while (waitpid(FPid, &status, WNOHANG) == 0) {
            if (TClock::now() > deadline) {
                kill(-FPid, SIGKILL);
                waitpid(FPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        FExited = true;
        // Taken off the list after the reaping, so that the watchdog still knows the group while
        // this function waits for it.
        Ended(FPid);
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return FStatus;
    }

private:
    // Sole reader of both pipes, so the arrival stamps do not depend on what the main thread is
    // doing. It ends when FQuit is set or both pipes have reached their end.
    void ReadLoop()
    {
        std::string partial;
        std::vector<char> buf(1 << 16);
        bool outOpen = true, errOpen = true;
        while (!FQuit && (outOpen || errOpen)) {
            pollfd fds[2];
            int n = 0;
            // With reading switched off, the output pipe is left out of the poll and fills up
            // until the child blocks on its next write. Standard error is still drained meanwhile.
            const bool readOut = outOpen && FReadOut;
            if (readOut) fds[n++] = {FOut, POLLIN, 0};
            if (errOpen) fds[n++] = {FErr, POLLIN, 0};
            // The 10 ms limit is how long a change of FQuit or FReadOut can go unnoticed. With no
            // descriptor to ask for, the call is a plain 10 ms sleep, which keeps the loop from
            // spinning.
            if (poll(fds, nfds_t(n), 10) <= 0) continue;
            for (int i = 0; i < n; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = read(fds[i].fd, buf.data(), buf.size());
                // Stamped before the lock is taken and the text is split, so neither counts as
                // latency. Lines that came out of one read share the stamp.
                const std::int64_t at = NowNs();
                if (got <= 0) {
                    (fds[i].fd == FOut ? outOpen : errOpen) = false;
                    continue;
                }
                std::lock_guard l(FLock);
                if (fds[i].fd == FErr) {
                    FErrText.append(buf.data(), std::size_t(got));
                    FErrAt = at;
                    continue;
                }
                // A read can end in the middle of a line. The rest stays in partial and is
                // completed by the next read, whose stamp the line then gets. Output without a
                // final line feed is not reported as a line.
                partial.append(buf.data(), std::size_t(got));
                std::size_t start = 0, end;
                while ((end = partial.find('\n', start)) != std::string::npos) {
                    FLines.push_back({at, partial.substr(start, end - start)});
                    start = end + 1;
                }
                partial.erase(0, start);
            }
        }
    }

    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    std::int64_t FStart = 0;
    std::thread FReader;
    std::atomic<bool> FQuit{false}, FReadOut{true};
    // Guards FLines, FErrText and FErrAt, which the reader thread writes and the main thread
    // reads. FExited and FStatus are used by the thread that calls Stop and need no lock.
    std::mutex FLock;
    std::vector<TLine> FLines;
    std::string FErrText;
    // Stamp of the latest read from standard error, set together with the text it brought.
    std::int64_t FErrAt = 0;
    bool FExited = false;
    int FStatus = 0;
};

// The file name of one of our lines (last field) or the peer's ("%e %f").
std::string OurFile(const std::string& L)
{
    return L.substr(L.rfind('\t') + 1);
}
std::string OurAction(const std::string& L)
{
    const std::size_t a = L.find('\t') + 1;
    return L.substr(a, L.find('\t', a) - a);
}
std::string PeerFile(const std::string& L)
{
    return L.substr(L.find(' ') + 1);
}
std::string PeerEvent(const std::string& L)
{
    return L.substr(0, L.find(' '));
}

// Returns once the watcher has announced itself on standard error, so files made after the call
// fall into the watched time. Run decides whether the entries' commands are started; without it
// --no-run is passed. A watcher that is not ready within 120 s ends the bench.
std::unique_ptr<TTool> StartOurs(const std::string& Ini, bool Run = false)
{
    std::vector<std::string> a = {gConfig.Watch, "--ini", Ini, "--ready"};
    if (!Run) a.push_back("--no-run");
    auto t = std::make_unique<TTool>(a);
    if (t->WaitErr("ready", 120s) < 0) Die("sentinax-watch did not get ready: " + t->ErrText());
    return t;
}

std::unique_ptr<TTool> StartPeer(const std::vector<std::string>& Dirs)
{
    std::vector<std::string> a = {gConfig.Peer, "-m",         "-e", "create",   "-e",       "delete",
                                  "-e",         "moved_from", "-e", "moved_to", "--format", "%e %f"};
    a.insert(a.end(), Dirs.begin(), Dirs.end());
    auto t = std::make_unique<TTool>(a);
    if (t->WaitErr("Watches established", 120s) < 0) Die("inotifywait did not get ready: " + t->ErrText());
    return t;
}

// ---- the table -------------------------------------------------------------

struct TRow {
    std::string Label, Ours, Peer, Ratio;
};
std::vector<TRow> gRows;
// The TARGET lines, printed again at the end: make bench's summary lists them.
std::vector<std::string> gTargets;

std::string Fmt(double V, int Digits = 3)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", Digits, V);
    return b;
}

void Row(const std::string& Label, double Ours, double Peer, int Digits = 3)
{
    const std::string ratio = Peer > 0 ? Fmt(Ours / Peer, 2) : "-";
    gRows.push_back({Label, Fmt(Ours, Digits), Peer >= 0 ? Fmt(Peer, Digits) : "-", ratio});
    std::printf("  %-44s ours %-12s peer %-12s ratio %s\n", Label.c_str(), gRows.back().Ours.c_str(),
                gRows.back().Peer.c_str(), ratio.c_str());
    std::fflush(stdout);
}

void AddTarget(const std::string& Line)
{
    gTargets.push_back("TARGET cli " + Line);
    std::printf("%s\n", gTargets.back().c_str());
    std::fflush(stdout);
}

// A target on the ratio of our figure to a reference measured in the same
// run (a peer, or a floor such as a bare loop); Below: the ratio must not
// exceed Bound, else it must reach it. A reference of 0 or less gives no
// ratio and misses.
void RatioTarget(const std::string& What, double Ours, double Reference, const std::string& ReferenceName, bool Below,
                 double Bound)
{
    const bool known = Reference > 0 && std::isfinite(Ours);
    const double ratio = known ? Ours / Reference : NAN;
    const bool met = known && (Below ? ratio <= Bound : ratio >= Bound);
    char b[512];
    std::snprintf(b, sizeof b, "%s: %.2f x %s (%.4g against %.4g) %s %.2f %s", What.c_str(), ratio,
                  ReferenceName.c_str(), Ours, Reference, Below ? "<=" : ">=", Bound, met ? "met" : "missed");
    AddTarget(b);
}

// A count that must equal what the run made (Expected): files reported,
// nothing lost.
void CountTarget(const std::string& What, double Ours, double Expected)
{
    char b[512];
    std::snprintf(b, sizeof b, "%s: %.0f, expected %.0f %s", What.c_str(), Ours, Expected,
                  Ours == Expected ? "met" : "missed");
    AddTarget(b);
}

void PrintTable()
{
    std::printf("\n%-46s %12s %12s %7s\n", "case", "sentinax", "inotifywait", "ratio");
    for (const TRow& r : gRows)
        std::printf("%-46s %12s %12s %7s\n", r.Label.c_str(), r.Ours.c_str(), r.Peer.c_str(), r.Ratio.c_str());
    std::printf("\n");
    std::size_t missed = 0;
    for (const std::string& t : gTargets) {
        std::printf("%s\n", t.c_str());
        missed += t.size() >= 6 && t.compare(t.size() - 6, 6, "missed") == 0;
    }
    std::printf("targets: %zu, met %zu, missed %zu\n", gTargets.size(), gTargets.size() - missed, missed);
}

// Nearest rank, without interpolation: for 11 values and 0.5, ceil(5.5) is 6 and the element at
// index 5 is returned, a value that was really measured. The vector is a copy, so sorting leaves
// the caller's order alone. An empty one gives NAN.
double Percentile(std::vector<double> V, double P)
{
    if (V.empty()) return NAN;
    std::sort(V.begin(), V.end());
    std::size_t k = std::size_t(std::ceil(P * double(V.size())));
    return V[std::min(V.size() - 1, k == 0 ? 0 : k - 1)];
}

std::string gWork;
int gCase = 0;
std::string FreshDir(const std::string& Name)
{
    // The running number makes each folder new even under a repeated name: eleven latency runs get
    // "1-latency" to "11-latency". A case therefore starts on an empty folder, and late events of
    // an earlier one cannot mix in.
    const std::string d = gWork + "/" + std::to_string(++gCase) + "-" + Name;
    if (mkdir(d.c_str(), 0755) != 0) Die("mkdir " + d);
    return d;
}
void Remove(const std::string& Path)
{
    // Errors are put into ec and dropped: a folder that cannot be removed entirely must not end
    // the bench with an exception.
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
}

// ---- the cases -------------------------------------------------------------

// fswatch with its inotify monitor, as a second peer of the latency case.
// It says nothing when it is ready: a probe file is made until it reports one.
std::unique_ptr<TTool> StartFswatch(const std::string& Dir)
{
    auto t = std::make_unique<TTool>(
        std::vector<std::string>{"fswatch", "-m", "inotify_monitor", "-l", "0.1", "--event", "Created", Dir});
    const auto deadline = TClock::now() + 30s;
    for (int i = 0; t->Count() == 0; ++i) {
        if (TClock::now() > deadline) Die("fswatch did not get ready: " + t->ErrText());
        MakeFile(Dir + "/probe" + std::to_string(i));
        std::this_thread::sleep_for(50ms);
    }
    return t;
}

bool HaveFswatch()
{
    static const bool have = std::system("command -v fswatch >/dev/null 2>&1") == 0;
    return have;
}

// One run of the latency case: the latencies (ms) of ours and of each peer,
// all watching the same folder; the start order turns with Run.
struct TLatencyRun {
    std::vector<double> Ours, Inotifywait, Fswatch;
};
TLatencyRun LatencyRun(int N, int Run)
{
    const std::string dir = FreshDir("latency");
    std::unique_ptr<TTool> ours, peer, fsw;
    const std::function<void()> starts[] = {
        [&] { ours = StartOurs(WriteIni(gWork + "/latency.ini", {dir}, "")); },
        [&] { peer = StartPeer({dir}); },
        [&] {
            if (HaveFswatch()) fsw = StartFswatch(dir);
        },
    };
    for (int k = 0; k < 3; ++k) starts[(k + Run) % 3]();
    std::vector<std::int64_t> made(static_cast<std::size_t>(N));
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < N; ++i) {
        next.tv_nsec += 2000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        made[std::size_t(i)] = NowNs();
        MakeFile(dir + "/" + Name("f", i));
    }
    ours->WaitCount(std::size_t(N), 3s, 20s);
    peer->WaitCount(std::size_t(N), 3s, 20s);
    if (fsw) fsw->WaitCount(std::size_t(N), 3s, 20s);
    auto lat = [&](TTool* T, const std::function<std::string(const std::string&)>& File) {
        std::vector<double> ms;
        if (!T) return ms;
        for (const TLine& l : T->Lines()) {
            const int i = IndexOf(File(l.Text));
            if (i >= 0 && i < N) ms.push_back(double(l.At - made[std::size_t(i)]) / 1e6);
        }
        return ms;
    };
    TLatencyRun r{lat(ours.get(), OurFile), lat(peer.get(), PeerFile),
                  lat(fsw.get(), [](const std::string& L) { return L; })};
    std::printf("  run %2d: median ours %.3f ms, inotifywait %.3f ms, fswatch %.3f ms; p99 ours %.3f, inotifywait "
                "%.3f, fswatch %.3f ms\n",
                Run, Percentile(r.Ours, 0.5), Percentile(r.Inotifywait, 0.5), Percentile(r.Fswatch, 0.5),
                Percentile(r.Ours, 0.99), Percentile(r.Inotifywait, 0.99), Percentile(r.Fswatch, 0.99));
    std::fflush(stdout);
    ours.reset();
    peer.reset();
    fsw.reset();
    Remove(dir);
    return r;
}

// The smaller of the peers' figures that exist (fswatch may be missing).
double BestPeer(double Inotifywait, double Fswatch)
{
    if (std::isnan(Fswatch)) return Inotifywait;
    return std::min(Inotifywait, Fswatch);
}

// Processors this process may use: a busy program on each makes case 1b.
std::vector<int> AllowedCpus();
pid_t Child(const std::vector<int>& Cpus, const std::function<void()>& Body);
void EndChild(pid_t Pid, bool Kill);

void Latency(bool Busy)
{
    // One run's median swings with where the scheduler puts the threads of
    // each side; the median of many runs' ratios does not.
    const int n = 1000 / gConfig.Scale;
    const int runs = gConfig.Scale > 1 ? 3 : Busy ? 7 : 11;
    const std::string tag = Busy ? "1b busy latency" : "1 latency";
    std::vector<pid_t> spinners;
    if (Busy) {
        for (int cpu : AllowedCpus())
            spinners.push_back(Child({cpu}, [] {
                volatile unsigned long x = 0;
                for (;;) x = x + 1u;
            }));
    }
    std::printf("%s: %d files 2 ms apart, %d runs%s\n", Busy ? "1b. busy latency" : "1. latency", n, runs,
                Busy ? (", one busy program on each of " + std::to_string(spinners.size()) + " processors").c_str()
                     : "");
    std::vector<double> medianRatios, p99Ratios, oursMedians, peerMedians, oursP99, peerP99;
    std::size_t oursLines = 0, peerLines = 0;
    for (int run = 1; run <= runs; ++run) {
        const TLatencyRun r = LatencyRun(n, run);
        const double o = Percentile(r.Ours, 0.5);
        const double p = BestPeer(Percentile(r.Inotifywait, 0.5), Percentile(r.Fswatch, 0.5));
        const double o99 = Percentile(r.Ours, 0.99);
        const double p99 = BestPeer(Percentile(r.Inotifywait, 0.99), Percentile(r.Fswatch, 0.99));
        if (p > 0) medianRatios.push_back(o / p);
        if (p99 > 0) p99Ratios.push_back(o99 / p99);
        oursMedians.push_back(o);
        peerMedians.push_back(p);
        oursP99.push_back(o99);
        peerP99.push_back(p99);
        oursLines += r.Ours.size();
        peerLines += r.Inotifywait.size();
    }
    for (pid_t b : spinners) EndChild(b, true);
    Row(tag + " median, median of runs (ms)", Percentile(oursMedians, 0.5), Percentile(peerMedians, 0.5));
    Row(tag + " p99, median of runs (ms)", Percentile(oursP99, 0.5), Percentile(peerP99, 0.5));
    const std::string peers = HaveFswatch() ? "the best of inotifywait and fswatch -l 0.1" : "inotifywait";
    RatioTarget(tag + " median, median of the runs' ratios", Percentile(medianRatios, 0.5), 1.0, peers, true, 1.0);
    RatioTarget(tag + " p99, median of the runs' ratios", Percentile(p99Ratios, 0.5), 1.0, peers, true, 1.2);
    Row(tag + " lines received per run", double(oursLines) / runs, double(peerLines) / runs, 0);
    CountTarget(tag + " lines received", double(oursLines), double(n) * runs);
}

void Burst(int Procs)
{
    const int n = 100000 / gConfig.Scale;
    std::printf("2. burst: %d files, %d creating process(es)\n", n, Procs);
    const std::string dir = FreshDir("burst");
    auto ours = StartOurs(WriteIni(gWork + "/burst.ini", {dir}, ""));
    auto peer = StartPeer({dir});
    const std::int64_t t0 = NowNs();
    if (Procs == 1) {
        for (int i = 0; i < n; ++i) MakeFile(dir + "/" + Name("f", i));
    } else {
        std::vector<pid_t> kids;
        for (int p = 0; p < Procs; ++p) {
            const pid_t pid = fork();
            if (pid == 0) {
                char prefix[16];
                std::snprintf(prefix, sizeof prefix, "p%d_", p);
                for (int i = p; i < n; i += Procs) MakeFile(dir + "/" + Name(prefix, i));
                _exit(0);
            }
            kids.push_back(pid);
        }
        for (pid_t k : kids) waitpid(k, nullptr, 0);
    }
    const std::int64_t made = NowNs();
    ours->WaitCount(std::size_t(n), 5s, 120s);
    peer->WaitCount(std::size_t(n), 5s, 120s);
    const auto o = ours->Lines(), p = peer->Lines();
    const double createSec = double(made - t0) / 1e9;
    auto last = [&](const std::vector<TLine>& L) { return L.empty() ? 0.0 : double(L.back().At - t0) / 1e9; };
    std::size_t overflows = 0;
    for (const TLine& l : p) overflows += PeerEvent(l.Text) == "Q_OVERFLOW";
    const std::string tag = Procs == 1 ? "2 burst" : "2 burst x" + std::to_string(Procs);
    Row(tag + " lines received", double(o.size()), double(p.size() - overflows), 0);
    CountTarget(tag + " lines received", double(o.size()), double(n));
    Row(tag + " time to last line (s)", last(o), last(p));
    if (Procs == 1) RatioTarget(tag + " time to last line", last(o), last(p), "inotifywait", true, 1.1);
    Row(tag + " creation rate (files/s)", double(n) / createSec, -1, 0);
    ours.reset();
    peer.reset();
    Remove(dir);
}

void Stalled()
{
    const int n = 20000 / gConfig.Scale;
    std::printf("2b. stalled consumer: %d files while output stops for 2 s\n", n);
    const std::string dir = FreshDir("stalled");
    auto ours = StartOurs(WriteIni(gWork + "/stalled.ini", {dir}, ""));
    auto peer = StartPeer({dir});
    ours->ReadOutput(false); // its pipe fills, its main thread blocks on it
    kill(peer->Pid(), SIGSTOP);
    const auto t0 = TClock::now();
    for (int i = 0; i < n; ++i) MakeFile(dir + "/" + Name("f", i));
    std::this_thread::sleep_until(t0 + 2s);
    kill(peer->Pid(), SIGCONT);
    ours->ReadOutput(true);
    ours->WaitCount(std::size_t(n), 5s, 60s);
    peer->WaitCount(std::size_t(n), 5s, 60s);
    std::size_t peerFiles = 0;
    for (const TLine& l : peer->Lines()) peerFiles += PeerEvent(l.Text) != "Q_OVERFLOW";
    Row("2b stalled: events lost", double(n) - double(ours->Count()), double(n) - double(peerFiles), 0);
    CountTarget("2b stalled: events lost", double(n) - double(ours->Count()), 0);
    ours.reset();
    peer.reset();
    Remove(dir);
}

void Renames()
{
    const int n = 100000 / gConfig.Scale;
    std::printf("3. rename burst: %d files renamed in place\n", n);
    const std::string dir = FreshDir("rename");
    for (int i = 0; i < n; ++i) MakeFile(dir + "/" + Name("f", i));
    auto ours = StartOurs(WriteIni(gWork + "/rename.ini", {dir}, ""));
    auto peer = StartPeer({dir});
    const std::int64_t t0 = NowNs();
    for (int i = 0; i < n; ++i)
        if (std::rename((dir + "/" + Name("f", i)).c_str(), (dir + "/" + Name("r", i)).c_str()) != 0) Die("rename");
    ours->WaitCount(std::size_t(2 * n), 5s, 120s);
    peer->WaitCount(std::size_t(2 * n), 5s, 120s);
    auto pairs = [&](const std::vector<TLine>& L, bool Ours) {
        std::size_t good = 0;
        for (std::size_t i = 0; i + 1 < L.size(); ++i) {
            const std::string a = Ours ? OurAction(L[i].Text) : PeerEvent(L[i].Text);
            const std::string b = Ours ? OurAction(L[i + 1].Text) : PeerEvent(L[i + 1].Text);
            const std::string fa = Ours ? OurFile(L[i].Text) : PeerFile(L[i].Text);
            const std::string fb = Ours ? OurFile(L[i + 1].Text) : PeerFile(L[i + 1].Text);
            const bool first = Ours ? a == "4" : a == "MOVED_FROM";
            const bool second = Ours ? b == "5" : b == "MOVED_TO";
            if (first && second && fa[0] == 'f' && fb[0] == 'r' && IndexOf(fa) == IndexOf(fb)) {
                ++good;
                ++i;
            }
        }
        return good;
    };
    const auto o = ours->Lines(), p = peer->Lines();
    auto last = [&](const std::vector<TLine>& L) { return L.empty() ? 0.0 : double(L.back().At - t0) / 1e9; };
    Row("3 rename: pairs reported old then new", double(pairs(o, true)), double(pairs(p, false)), 0);
    CountTarget("3 rename: pairs reported old then new", double(pairs(o, true)), double(n));
    Row("3 rename: time to last line (s)", last(o), last(p));
    ours.reset();
    peer.reset();
    Remove(dir);
}

// Children of Pid that are zombies now.
int Zombies(pid_t Pid)
{
    // Goes through all processes, as the parent is found in the child's own record. A process that
    // ends between the listing and the reading gives an empty line and is skipped. Without /proc
    // the result is -1, which also ends the wait in Commands.
    int count = 0;
    DIR* d = opendir("/proc");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
        std::string s;
        std::getline(f, s);
        // The command name stands in parentheses and may itself hold blanks and parentheses, so
        // the fields are read from behind the last one: state first, then the parent's id.
        const std::size_t close = s.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(s.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == Pid && state == 'Z') ++count;
    }
    closedir(d);
    return count;
}

void Commands()
{
    const int n = 2000 / gConfig.Scale;
    // One round is a few hundred milliseconds on a shared machine, where one
    // busy neighbour moves it by a third: the figures are medians of rounds.
    constexpr int kRounds = 5;
    std::printf("4. a command per new file: %d files, %d rounds\n", n, kRounds);
    // Each record is "fNNNNNN.dat\n": a log is complete at 12 bytes a file.
    const off_t full = off_t(n) * 12;
    auto doneAt = [&](const std::string& Log) {
        const auto deadline = TClock::now() + 120s;
        struct stat st;
        while (TClock::now() < deadline) {
            if (stat(Log.c_str(), &st) == 0 && st.st_size >= full) return NowNs();
            std::this_thread::sleep_for(200us);
        }
        return std::int64_t(-1);
    };
    auto rate = [&](std::int64_t Start, std::int64_t Done) {
        return Done < 0 ? 0.0 : double(n) / (double(Done - Start) / 1e9);
    };
    auto exactlyOnce = [&](const std::string& Log) {
        std::ifstream f(Log);
        std::multiset<std::string> seen;
        std::string l;
        while (std::getline(f, l)) seen.insert(l);
        std::set<std::string> unique(seen.begin(), seen.end());
        return seen.size() == std::size_t(n) && unique.size() == std::size_t(n) ? 1.0 : 0.0;
    };
    // The floor on this machine: the same command started by a bare loop.
    auto bareRound = [&](const std::string& Log) {
        const std::int64_t b0 = NowNs();
        std::vector<pid_t> kids;
        for (int i = 0; i < n; ++i) {
            std::string name = Name("f", i);
            std::vector<char*> argv = {gConfig.Append.data(), const_cast<char*>(Log.c_str()), name.data(), nullptr};
            pid_t pid;
            if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) kids.push_back(pid);
        }
        for (pid_t k : kids) waitpid(k, nullptr, 0); // reaping is part of the work
        return rate(b0, doneAt(Log));
    };
    int zombies = 0;
    bool once = true;
    auto oursRound = [&](const std::string& Dir, const std::string& Log) {
        auto ours = StartOurs(
            WriteIni(gWork + "/commands.ini", {Dir}, "\"" + gConfig.Append + "\" \"" + Log + "\" [FileName]"), true);
        const std::int64_t o0 = NowNs();
        for (int i = 0; i < n; ++i) MakeFile(Dir + "/" + Name("f", i));
        const double r = rate(o0, doneAt(Log));
        // Children are reaped in the background; give them a moment to be.
        int left = 0;
        const auto deadline = TClock::now() + 2s;
        while ((left = Zombies(ours->Pid())) > 0 && TClock::now() < deadline) std::this_thread::sleep_for(10ms);
        zombies = std::max(zombies, left);
        once = once && exactlyOnce(Log) == 1.0;
        return r;
    };
    // One after the other, each with the processors to itself: run side by
    // side, the two would slow each other and the ratios would say nothing.
    // The order alternates, so that neither always runs on what the other
    // left warm or busy.
    std::vector<double> bare, ours, ratios;
    for (int round = 0; round < kRounds; ++round) {
        const std::string tag = std::to_string(round);
        const std::string dir = FreshDir("commands" + tag);
        double b = 0, o = 0;
        if (round % 2 == 0) {
            b = bareRound(gWork + "/bare" + tag + ".log");
            o = oursRound(dir, gWork + "/ours" + tag + ".log");
        } else {
            o = oursRound(dir, gWork + "/ours" + tag + ".log");
            b = bareRound(gWork + "/bare" + tag + ".log");
        }
        bare.push_back(b);
        ours.push_back(o);
        ratios.push_back(b > 0 ? o / b : 0.0);
        Remove(dir);
    }

    const std::string peerDir = FreshDir("commands-peer"), peerLog = gWork + "/peer.log";
    const std::string loop = "exec " + gConfig.Peer + " -m -e create --format %f '" + peerDir +
                             "' | while read -r f; do '" + gConfig.Append + "' '" + peerLog + "' \"$f\"; done";
    auto peer = std::make_unique<TTool>(std::vector<std::string>{"bash", "-c", loop});
    if (peer->WaitErr("Watches established", 60s) < 0) Die("inotifywait loop did not get ready");
    const std::int64_t p0 = NowNs();
    for (int i = 0; i < n; ++i) MakeFile(peerDir + "/" + Name("f", i));
    const double peerRate = rate(p0, doneAt(peerLog));
    peer.reset();

    const double oursRate = Percentile(ours, 0.5), bareRate = Percentile(bare, 0.5);
    Row("4 commands started per second, median", oursRate, peerRate, 0);
    Row("4 bare posix_spawn loop, same command (/s)", bareRate, -1, 0);
    Row("4 commands per second / bare loop's, median", Percentile(ratios, 0.5), -1, 2);
    Row("4 the same, the lowest round", *std::min_element(ratios.begin(), ratios.end()), -1, 2);
    Row("4 the same, the highest round", *std::max_element(ratios.begin(), ratios.end()), -1, 2);
    // Judged on the rounds' own ratios, each of two runs a moment apart.
    RatioTarget("4 commands per second, median of the rounds' ratios", Percentile(ratios, 0.5), 1.0,
                "a bare posix_spawn loop", false, 0.95);
    Row("4 exactly one command per file (1 = yes)", once ? 1.0 : 0.0, exactlyOnce(peerLog), 0);
    CountTarget("4 exactly one command per file (1 = yes)", once ? 1.0 : 0.0, 1);
    Row("4 zombies left", double(zombies), -1, 0);
    CountTarget("4 zombies left", double(zombies), 0);
    Remove(peerDir);
}

struct TUsage {
    double CpuMs = 0;
    double Switches = 0;
};
// CPU time and context switches (each one a wake-up of a thread that slept or
// was preempted) summed over every thread of Pid.
TUsage Usage(pid_t Pid)
{
    TUsage u;
    const std::string base = "/proc/" + std::to_string(Pid) + "/task";
    DIR* d = opendir(base.c_str());
    if (!d) return u;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream sched(base + "/" + e->d_name + "/schedstat");
        // The first number in schedstat is the time spent on a processor, in nanoseconds; the
        // others in the line are not needed.
        double ns = 0;
        sched >> ns;
        u.CpuMs += ns / 1e6;
        std::ifstream status(base + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                u.Switches += std::atof(line.c_str() + line.find(':') + 1);
    }
    closedir(d);
    return u;
}

// The folders share one new parent. The callers get it back by cutting the first path at its last
// slash, and remove everything through it.
std::vector<std::string> ManyDirs(const std::string& Name, int N)
{
    const std::string root = FreshDir(Name);
    std::vector<std::string> dirs;
    for (int i = 0; i < N; ++i) {
        dirs.push_back(root + "/d" + std::to_string(i));
        if (mkdir(dirs.back().c_str(), 0755) != 0) Die("mkdir");
    }
    return dirs;
}

void Idle()
{
    const int seconds = gConfig.IdleSeconds;
    std::printf("5. idle: 100 entries on 100 folders, %d s of quiet\n", seconds);
    const auto dirs = ManyDirs("idle", 100);
    auto ours = StartOurs(WriteIni(gWork + "/idle.ini", dirs, ""));
    auto peer = StartPeer(dirs);
    // The floor: a program that only wakes every 10 s, as our retry tick does.
    TTool tick({"bash", "-c", "while :; do sleep 10; done"});
    std::this_thread::sleep_for(200ms); // let start-up settle
    const TUsage o0 = Usage(ours->Pid()), p0 = Usage(peer->Pid()), t0 = Usage(tick.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const TUsage o1 = Usage(ours->Pid()), p1 = Usage(peer->Pid()), t1 = Usage(tick.Pid());
    const double oursCpu = o1.CpuMs - o0.CpuMs, tickCpu = t1.CpuMs - t0.CpuMs;
    const double oursWakes = (o1.Switches - o0.Switches) / seconds, tickWakes = (t1.Switches - t0.Switches) / seconds;
    Row("5 idle: CPU time (ms)", oursCpu, p1.CpuMs - p0.CpuMs);
    Row("5 idle: a 10 s sleep loop's CPU time (ms)", tickCpu, -1);
    RatioTarget("5 idle: CPU time", oursCpu, tickCpu, "a 10 s sleep loop", true, 2.0);
    Row("5 idle: wake-ups per second", oursWakes, (p1.Switches - p0.Switches) / seconds);
    Row("5 idle: a 10 s sleep loop's wake-ups per second", tickWakes, -1);
    RatioTarget("5 idle: wake-ups", oursWakes, tickWakes, "a 10 s sleep loop", true, 1.5);
    ours.reset();
    peer.reset();
    Remove(dirs.front().substr(0, dirs.front().rfind('/')));
}

struct TFootprint {
    double Rss = 0; // KiB
    int Threads = 0;
    int Instances = 0;
};
// Read from /proc while the program runs, so it has to be called before the tool is destroyed.
// What could not be read stays 0.
TFootprint Footprint(pid_t Pid)
{
    TFootprint f;
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) f.Rss = std::atof(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) f.Threads = std::atoi(line.c_str() + 8);
    }
    const std::string fdDir = "/proc/" + std::to_string(Pid) + "/fd";
    if (DIR* d = opendir(fdDir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[256];
            const ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            // readlink does not end its text with a zero, so the length it returned bounds the
            // string. An inotify descriptor is known by this link target; other descriptors and
            // the two dot entries do not match.
            if (n > 0 && std::string(target, std::size_t(n)) == "anon_inode:inotify") ++f.Instances;
        }
        closedir(d);
    }
    return f;
}

// Kernel stacks of the whole system (KiB), from /proc/meminfo.
double KernelStackKiB()
{
    std::ifstream f("/proc/meminfo");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("KernelStack:", 0) == 0) return std::atof(line.c_str() + 12);
    return -1;
}

// A program started with Argv until it writes Ready to standard error:
// seconds until then, and its footprint at that moment.
struct TStartFigures {
    double Ready = -1;
    TFootprint At;
    double KernelStack = -1; // KiB more kernel stack in the system than before the start
};
TStartFigures TimeToReady(const std::vector<std::string>& Argv, const std::string& Ready)
{
    TStartFigures f;
    const double stack0 = KernelStackKiB();
    TTool t(Argv);
    const std::int64_t at = t.WaitErr(Ready, 120s);
    f.Ready = at < 0 ? -1 : double(at - t.StartNs()) / 1e9;
    f.At = Footprint(t.Pid());
    f.KernelStack = KernelStackKiB() - stack0;
    return f;
}

void Scale(int N)
{
    std::printf("6. scale: %d entries on as many folders\n", N);
    const auto dirs = ManyDirs("scale" + std::to_string(N), N);
    const std::string ini = WriteIni(gWork + "/scale.ini", dirs, "");
    const TStartFigures ours = TimeToReady({gConfig.Watch, "--ini", ini, "--ready", "--no-run"}, "ready");
    const std::string list = gWork + "/scale.list";
    {
        std::ofstream f(list);
        for (const std::string& d : dirs) f << d << "\n";
    }
    const TStartFigures peer = TimeToReady({gConfig.Peer, "-m", "-e", "create", "-e", "delete", "-e", "moved_from",
                                            "-e", "moved_to", "--fromfile", list},
                                           "Watches established");
    // The design's floor: a thread per entry and nothing else.
    TStartFigures floor;
    if (!gConfig.ThreadFloor.empty()) floor = TimeToReady({gConfig.ThreadFloor, std::to_string(N)}, "ready");
    const TFootprint &o = ours.At, &p = peer.At;
    const std::string tag = "6 scale " + std::to_string(N);
    Row(tag + ": time until ready (s)", ours.Ready, peer.Ready);
    Row(tag + ": resident memory (MiB)", o.Rss / 1024, p.Rss / 1024, 1);
    Row(tag + ": resident KiB per entry", o.Rss / N, p.Rss / N, 1);
    Row(tag + ": kernel stack KiB per thread", ours.KernelStack / o.Threads, -1, 1);
    Row(tag + ": threads", o.Threads, p.Threads, 0);
    Row(tag + ": inotify instances", o.Instances, p.Instances, 0);
    CountTarget(tag + ": inotify instances", o.Instances, 1);
    if (floor.Ready >= 0) {
        Row(tag + ": bare threads: time until ready (s)", floor.Ready, -1);
        Row(tag + ": bare threads: resident KiB per thread", floor.At.Rss / N, -1, 1);
        RatioTarget(tag + ": time until ready", ours.Ready, floor.Ready, "as many bare threads", true, 1.0);
        RatioTarget(tag + ": resident KiB per entry", o.Rss / N, floor.At.Rss / N, "a bare thread's", true, 1.2);
    }
    Remove(dirs.front().substr(0, dirs.front().rfind('/')));
}

// The window program with N entries, hidden, shown and hidden again, beside
// the headless watcher's figure; the script prints one line of figures.
void WindowScale(int N)
{
    std::printf("6. scale of the window program: %d entries, hidden, shown and hidden again\n", N);
    std::fflush(stdout);
    TTool probe({"bash", gConfig.WindowScript, gConfig.WindowProgram, std::to_string(N)});
    // Its one line is its last word; what it stops after that is its own.
    probe.WaitCount(1, 180s, 180s);
    const auto lines = probe.Lines();
    const int status = probe.Stop();
    double hidden = 0, shown = 0, again = 0, threads = 0;
    int n = 0;
    if (lines.empty() ||
        std::sscanf(lines.back().Text.c_str(), "window %d: hidden %lf shown %lf hidden-again %lf threads %lf", &n,
                    &hidden, &shown, &again, &threads) != 5) {
        std::printf("  the window's figure could not be taken (exit %d): %s\n", status, probe.ErrText().c_str());
        return;
    }
    const std::string tag = "6 window " + std::to_string(N);
    Row(tag + " hidden: resident memory (MiB)", hidden / 1024, -1, 1);
    Row(tag + " hidden: resident KiB per entry", hidden / N, -1, 1);
    Row(tag + " shown: resident memory (MiB)", shown / 1024, -1, 1);
    Row(tag + " shown: resident KiB per entry", shown / N, -1, 1);
    Row(tag + " hidden again: resident memory (MiB)", again / 1024, -1, 1);
    Row(tag + ": threads", threads, -1, 0);
}

// The processors this process may use, in order.
std::vector<int> AllowedCpus()
{
    // An empty result means that the affinity could not be read.
    cpu_set_t allowed;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    return cpus;
}

cpu_set_t CpuSet(const std::vector<int>& Cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : Cpus) CPU_SET(c, &set);
    return set;
}

// Every thread of Pid onto Cpus; threads it starts later inherit it.
void PinProcess(pid_t Pid, const std::vector<int>& Cpus)
{
    const cpu_set_t set = CpuSet(Cpus);
    const std::string base = "/proc/" + std::to_string(Pid) + "/task";
    if (DIR* d = opendir(base.c_str())) {
        // Each thread has an affinity of its own, so setting the leader's alone would leave
        // threads that already run where they are. Entries starting with a dot are not threads.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') sched_setaffinity(std::atoi(e->d_name), sizeof set, &set);
        closedir(d);
    }
}

// A child in a group of its own on Cpus running Body, then ending.
pid_t Child(const std::vector<int>& Cpus, const std::function<void()>& Body)
{
    // Body runs in a forked copy of this process: it may read the caller's locals, but what it
    // changes stays in the child, except in shared memory. _exit then ends the child without the
    // destructors that would stop the watchers.
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const cpu_set_t set = CpuSet(Cpus);
        sched_setaffinity(0, sizeof set, &set);
        Body();
        _exit(0);
    }
    if (pid > 0) {
        // Set on both sides of the fork, as either may run first. By the time the group is
        // registered it exists, so a signal from the watchdog reaches it.
        setpgid(pid, pid);
        Started(pid);
    }
    return pid;
}

// Kill is for a Body that runs without end, such as the spinning loops; without it the call waits
// for the child to finish its work. The group is taken off the list after the reaping.
void EndChild(pid_t Pid, bool Kill)
{
    if (Kill) kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Ended(Pid);
}

struct TTally {
    std::size_t Files = 0;     // lines of action 1
    std::size_t Overflows = 0; // lines of action 0
};
// Lines with another action are left out of both counts.
TTally Tally(const std::vector<TLine>& Lines)
{
    TTally t;
    for (const TLine& l : Lines) {
        const std::string a = OurAction(l.Text);
        t.Files += a == "1";
        t.Overflows += a == "0";
    }
    return t;
}

// Case 7 needs processors beyond the pinned ones, and after the pinning they can no longer be
// found by asking for the affinity.
std::vector<int> gAllCpus; // before --cpus pinned the bench

void BusyCpu()
{
    const int n = 200000 / gConfig.Scale;
    constexpr int writers = 4, busy = 2;
    std::printf("7. busy processor: %d files by %d writers on other processors, while the watcher shares one"
                " processor with %d busy programs at normal priority\n",
                n, writers, busy);
    // Writers on up to four processors of their own, beyond the --cpus pinning
    // where the machine has them: the watcher's processor is the one that is busy.
    const std::vector<int> cpus(gAllCpus.begin(),
                                gAllCpus.begin() + std::ptrdiff_t(std::min<std::size_t>(gAllCpus.size(), 5)));
    if (cpus.size() < 2) {
        std::printf("  skipped: needs two processors\n");
        return;
    }
    const std::vector<int> watcherCpu = {cpus[0]}, writerCpus(cpus.begin() + 1, cpus.end());
    std::printf("  watcher and busy programs on processor %d, writers on %zu other(s)\n", cpus[0], writerCpus.size());
    const std::string dir = FreshDir("busy");
    auto ours = StartOurs(WriteIni(gWork + "/busy.ini", {dir}, "", "*"));
    PinProcess(ours->Pid(), watcherCpu);
    std::vector<pid_t> spinners;
    for (int b = 0; b < busy; ++b)
        spinners.push_back(Child(watcherCpu, [] {
            volatile unsigned long x = 0;
            for (;;) x = x + 1u;
        }));
    const std::int64_t t0 = NowNs();
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w)
        kids.push_back(Child(writerCpus, [&, w] {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "w%d_", w);
            for (int i = w; i < n; i += writers) MakeFile(dir + "/" + Name(prefix, i));
        }));
    for (pid_t k : kids) EndChild(k, false);
    const std::int64_t made = NowNs();
    ours->WaitCount(std::size_t(n), 10s, 240s);
    for (pid_t b : spinners) EndChild(b, true);
    const auto lines = ours->Lines();
    const TTally t = Tally(lines);
    Row("7 busy CPU: files reported", double(t.Files), -1, 0);
    CountTarget("7 busy CPU: files reported", double(t.Files), double(n));
    Row("7 busy CPU: overflow lines", double(t.Overflows), -1, 0);
    CountTarget("7 busy CPU: overflow lines", double(t.Overflows), 0);
    Row("7 busy CPU: creation time (s)", double(made - t0) / 1e9, -1);
    Row("7 busy CPU: time to last line (s)", lines.empty() ? 0.0 : double(lines.back().At - t0) / 1e9, -1);
    ours.reset();
    Remove(dir);
}

void BigBurst()
{
    const int n = 300000 / gConfig.Scale;
    std::printf("8. big burst: %d files while the consumer is stalled (our main thread blocks on its output)\n", n);
    const std::string dir = FreshDir("bigburst");
    auto ours = StartOurs(WriteIni(gWork + "/bigburst.ini", {dir}, "", "*"));
    auto peer = StartPeer({dir});
    ours->ReadOutput(false);
    kill(peer->Pid(), SIGSTOP);
    const std::int64_t t0 = NowNs();
    for (int i = 0; i < n; ++i) MakeFile(dir + "/" + Name("f", i));
    const std::int64_t made = NowNs();
    kill(peer->Pid(), SIGCONT);
    ours->ReadOutput(true);
    ours->WaitCount(std::size_t(n), 10s, 300s);
    peer->WaitCount(std::size_t(n), 10s, 300s);
    const TTally t = Tally(ours->Lines());
    std::size_t peerFiles = 0;
    for (const TLine& l : peer->Lines()) peerFiles += PeerEvent(l.Text) != "Q_OVERFLOW";
    const auto lines = ours->Lines();
    Row("8 big burst: files reported", double(t.Files), double(peerFiles), 0);
    CountTarget("8 big burst: files reported", double(t.Files), double(n));
    // inotifywait's overflow line does not come in our format: no peer figure.
    Row("8 big burst: overflow lines", double(t.Overflows), -1, 0);
    CountTarget("8 big burst: overflow lines", double(t.Overflows), 0);
    Row("8 big burst: creation time (s)", double(made - t0) / 1e9, -1);
    Row("8 big burst: time to last line (s)", lines.empty() ? 0.0 : double(lines.back().At - t0) / 1e9, -1);
    ours.reset();
    peer.reset();
    Remove(dir);
}

// Files written in two pieces each and closed, by 8 writers at once. The time
// each close began is kept in memory shared with the writers: a line read
// before it came before the file was complete.
void Written(bool WaitWritten)
{
    const int n = 10000 / gConfig.Scale;
    constexpr int writers = 8;
    const std::string key = WaitWritten ? "WaitWritten" : "no key";
    std::printf("9. written (%s): %d files of 8 KiB, each written in two pieces and closed, by %d writers\n",
                key.c_str(), n, writers);
    const std::string dir = FreshDir(WaitWritten ? "written-wait" : "written");
    auto ours = StartOurs(
        WriteIni(gWork + "/written.ini", {dir}, "", ".dat", WaitWritten ? "WaitWritten=1\r\n" : ""));
    const std::size_t bytes = sizeof(std::int64_t) * std::size_t(n);
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) Die("mmap");
    auto* closing = static_cast<std::int64_t*>(shared);
    const std::int64_t t0 = NowNs();
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w)
        kids.push_back(Child(AllowedCpus(), [&, w] {
            const std::string piece(4096, 'x');
            for (int i = w; i < n; i += writers) {
                const int fd = open((dir + "/" + Name("w", i)).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC,
                                    0644);
                if (fd < 0) continue;
                for (int k = 0; k < 2; ++k)
                    if (write(fd, piece.data(), piece.size()) != ssize_t(piece.size())) break;
                closing[i] = NowNs();
                close(fd);
            }
        }));
    for (pid_t k : kids) EndChild(k, false);
    const std::int64_t made = NowNs();
    ours->WaitCount(std::size_t(n), 5s, 120s);
    const auto lines = ours->Lines();
    std::vector<int> seen(std::size_t(n), 0);
    std::size_t early = 0;
    for (const TLine& l : lines) {
        const int i = IndexOf(OurFile(l.Text));
        if (i < 0 || i >= n || OurAction(l.Text) != "1") continue;
        ++seen[std::size_t(i)];
        early += l.At < closing[i];
    }
    const auto once = std::count(seen.begin(), seen.end(), 1);
    const std::string tag = "9 written x8, " + key + ": ";
    Row(tag + "files reported once", double(once), -1, 0);
    CountTarget(tag + "files reported once", double(once), double(n));
    Row(tag + "lines before the close", double(early), -1, 0);
    if (WaitWritten) CountTarget(tag + "lines before the close", double(early), 0);
    Row(tag + "creation time (s)", double(made - t0) / 1e9, -1);
    Row(tag + "time to last line (s)", lines.empty() ? 0.0 : double(lines.back().At - t0) / 1e9, -1);
    munmap(shared, bytes);
    ours.reset();
    Remove(dir);
}

// Each processor's busy time so far (user, system, interrupts and stolen),
// in clock ticks, from /proc/stat.
std::map<int, unsigned long long> BusyTicks()
{
    std::map<int, unsigned long long> busy;
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        int cpu;
        unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system,
                        &idle, &iowait, &irq, &softirq, &steal) == 9)
            busy[cpu] = user + nice + system + irq + softirq + steal;
    }
    return busy;
}

// Onto the N allowed processors that were least busy over half a second: on
// a machine shared with other runs, the first N are where each of them goes
// too, and a latency measured there is mostly theirs.
void PinCpus(int N)
{
    if (N <= 0) return;
    std::vector<int> cpus = AllowedCpus();
    if (cpus.empty()) return;
    const auto before = BusyTicks();
    std::this_thread::sleep_for(500ms);
    const auto after = BusyTicks();
    auto busy = [&](int Cpu) {
        const auto a = after.find(Cpu), b = before.find(Cpu);
        return a == after.end() || b == before.end() ? 0ull : a->second - b->second;
    };
    std::stable_sort(cpus.begin(), cpus.end(), [&](int A, int B) { return busy(A) < busy(B); });
    const std::size_t of = cpus.size();
    cpus.resize(std::min<std::size_t>(std::size_t(N), cpus.size()));
    std::sort(cpus.begin(), cpus.end());
    const cpu_set_t pinned = CpuSet(cpus);
    sched_setaffinity(0, sizeof pinned, &pinned);
    std::string list;
    for (int c : cpus) list += (list.empty() ? "" : ", ") + std::to_string(c);
    std::printf("pinned to %zu processor(s): %s, the least busy of %zu\n", cpus.size(), list.c_str(), of);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Die("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--watch") gConfig.Watch = value();
        else if (a == "--append") gConfig.Append = value();
        else if (a == "--peer") gConfig.Peer = value();
        else if (a == "--window-program") gConfig.WindowProgram = value();
        else if (a == "--window-script") gConfig.WindowScript = value();
        else if (a == "--thread-floor") gConfig.ThreadFloor = value();
        else if (a == "--cpus") gConfig.Cpus = std::atoi(value().c_str());
        else if (a == "--only") {
            std::stringstream list(value());
            for (std::string c; std::getline(list, c, ',');) gConfig.Only.insert(c);
        } else if (a == "--idle-seconds") gConfig.IdleSeconds = std::atoi(value().c_str());
        else if (a == "--quick") {
            gConfig.Scale = 10;
            gConfig.IdleSeconds = 10;
        } else Die("unknown option " + a);
    }
    if (gConfig.Watch.empty() || gConfig.Append.empty()) Die("--watch and --append are needed");
    std::signal(SIGPIPE, SIG_IGN);
    gAllCpus = AllowedCpus();
    PinCpus(gConfig.Cpus);

    char tmpl[] = "/tmp/sentinax-bench-XXXXXX";
    if (!mkdtemp(tmpl)) Die("mkdtemp");
    gWork = tmpl;
    const auto start = TClock::now();
    auto wanted = [](const char* Case) { return gConfig.Only.empty() || gConfig.Only.count(Case) > 0; };
    std::thread(Watchdog).detach();
    const auto budget = [](int Seconds) { return std::chrono::seconds(Seconds / gConfig.Scale + 60); };
    if (wanted("1")) {
        TCase c("1 latency", budget(240));
        Latency(false);
    }
    if (wanted("1b")) {
        TCase c("1b busy latency", budget(240));
        Latency(true);
    }
    if (wanted("2")) {
        TCase c("2 burst", budget(600));
        Burst(1);
        Burst(8);
    }
    if (wanted("2b")) {
        TCase c("2b stalled consumer", budget(180));
        Stalled();
    }
    if (wanted("3")) {
        TCase c("3 rename burst", budget(400));
        Renames();
    }
    if (wanted("4")) {
        TCase c("4 commands", budget(400));
        Commands();
    }
    if (wanted("5")) {
        TCase c("5 idle", std::chrono::seconds(gConfig.IdleSeconds + 180));
        Idle();
    }
    if (wanted("6")) {
        TCase c("6 scale", budget(600));
        Scale(1000 / gConfig.Scale);
        Scale(10000 / gConfig.Scale);
        if (!gConfig.WindowProgram.empty() && !gConfig.WindowScript.empty()) WindowScale(1000 / gConfig.Scale);
    }
    if (wanted("7")) {
        TCase c("7 busy CPU", budget(400));
        BusyCpu();
    }
    if (wanted("8")) {
        TCase c("8 big burst", budget(600));
        BigBurst();
    }
    if (wanted("9")) {
        TCase c("9 written", budget(400));
        Written(false);
        Written(true);
    }
    PrintTable();
    std::printf("\nwhole bench: %.0f s\n", std::chrono::duration<double>(TClock::now() - start).count());
    Remove(gWork);
    return 0;
}
