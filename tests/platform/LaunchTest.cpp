#include "Launch.h"
#include "LaunchSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <thread>
#include <mutex>
#include <spawn.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const std::string kProbe = SENTINAX_ARGV_PROBE;
const std::string kHold = SENTINAX_HOLD_PROBE;

std::string LinkTarget(const std::string& Path)
{
    char buf[4096];
    const ssize_t n = readlink(Path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, std::size_t(n));
}

// Processes whose parent is this process, as (pid, state letter).
std::vector<std::pair<int, char>> OwnChildren()
{
    std::vector<std::pair<int, char>> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        char state = stat[close + 2];
        const int ppid = std::atoi(stat.c_str() + close + 4);
        if (ppid == getpid()) out.emplace_back(std::atoi(e->d_name), state);
    }
    closedir(d);
    return out;
}

TEST(SplitCommandLine, Table)
{
    using TArgs = std::vector<std::string>;
    const std::pair<const char*, TArgs> cases[] = {
        {"edit a b", {"edit", "a", "b"}},
        {"  edit\t a \n", {"edit", "a"}},
        {"edit \"/in/a b.txt\"", {"edit", "/in/a b.txt"}},
        {"edit a\"b c\"d", {"edit", "ab cd"}},
        {"edit \"\" x", {"edit", "", "x"}},
        {"c:\\in\\a.txt", {"c:\\in\\a.txt"}},
        {"a\\\"b c\"", {"a\\b c"}}, // a backslash escapes nothing
        {"edit \"open to the end", {"edit", "open to the end"}},
        {"$(id) `id` a;b x|y&&z", {"$(id)", "`id`", "a;b", "x|y&&z"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& [line, args] : cases) EXPECT_EQ(SplitCommandLine(line), args) << line;
}

TEST(WinExec, FalseWhenNothingCanBeStarted)
{
    TTempDir dir;
    for (const std::string& line : {std::string(""), std::string("   "), std::string("\"\" x"),
                                    std::string("sentinax-no-such-program-7c1f"), dir.File("missing"), dir.Path()})
        EXPECT_FALSE(WinExec(line, SW_SHOWNORMAL)) << "'" << line << "'";
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
}

TEST(WinExec, ChildInheritsNoDescriptorAndReadsDevNull)
{
    TTempDir dir;
    // Not close-on-exec: the launch itself must keep it from the child.
    const int leaked = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaked, 3);
    const std::string ourStderr = LinkTarget("/proc/self/fd/2");
    for (int show : {SW_SHOWNORMAL, SW_HIDE}) {
        SCOPED_TRACE(show);
        const std::string report = dir.File("report" + std::to_string(show));
        ASSERT_TRUE(WinExec("\"" + kProbe + "\" \"" + report + "\" one \"two three\"", show));
        TReport r;
        ASSERT_TRUE(ReadReport(report, r));
        EXPECT_EQ(r.Args, (std::vector<std::string>{"one", "two three"}));
        EXPECT_EQ(r.Fds, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(r.Facts["stdin"], "/dev/null");
        if (show == SW_HIDE) {
            EXPECT_EQ(r.Facts["stdout"], "/dev/null");
            EXPECT_EQ(r.Facts["stderr"], "/dev/null");
            EXPECT_EQ(r.Facts["ownsession"], "1");
        } else {
            EXPECT_EQ(r.Facts["stdout"], ourStderr);
            EXPECT_EQ(r.Facts["stderr"], ourStderr);
            EXPECT_EQ(r.Facts["ownsession"], "0");
        }
    }
    close(leaked);
}

// The argument vector reaches the program as it is, in the working folder
// asked for; without one the child works where we do.
TEST(WinExec, StartsInTheWorkingFolderGiven)
{
    TTempDir dir, work;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string odd = work.File("-n \"x\" $y");
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    struct TCase {
        std::string WorkDir, Expected;
    };
    int n = 0;
    for (const TCase& c : {TCase{work.Path(), work.Path()}, TCase{odd + "/", odd}, TCase{"", cwd}}) {
        SCOPED_TRACE(c.WorkDir);
        const std::string report = dir.File("report" + std::to_string(n++));
        ASSERT_TRUE(WinExecArgv({kProbe, report, "-", "--", "a b"}, SW_SHOWNORMAL, c.WorkDir));
        TReport r;
        ASSERT_TRUE(ReadReport(report, r));
        EXPECT_EQ(r.Args, (std::vector<std::string>{"-", "--", "a b"}));
        EXPECT_EQ(r.Facts["cwd"], c.Expected);
    }
    // A folder that cannot be entered fails the start, like a missing program.
    EXPECT_FALSE(WinExecArgv({kProbe, dir.File("never")}, SW_SHOWNORMAL, work.File("missing")));
    EXPECT_NE(access(dir.File("never").c_str(), F_OK), 0);
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
}

TEST(WinExec, ThousandLaunchesLeaveNoZombie)
{
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(WinExec("true", i % 2 ? SW_HIDE : SW_SHOWNORMAL)) << i;
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }, std::chrono::seconds(60)))
        << UnreapedChildren() << " children not reaped";
    std::vector<std::pair<int, char>> zombies;
    for (const auto& c : OwnChildren())
        if (c.second == 'Z') zombies.push_back(c);
    EXPECT_TRUE(zombies.empty()) << zombies.size() << " zombies, first pid " << zombies[0].first;
}

TEST(WinExec, ReapsOnlyItsOwnChildren)
{
    // A child started by someone else, already ended but not yet waited for.
    pid_t other = -1;
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    ASSERT_EQ(posix_spawnp(&other, "true", nullptr, nullptr, argv, environ), 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(other), &info, WEXITED | WNOWAIT), 0);

    for (int i = 0; i < 20; ++i) ASSERT_TRUE(WinExec("true", SW_HIDE));
    ASSERT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
    int status = -1;
    EXPECT_EQ(waitpid(other, &status, 0), other) << "the other child was reaped behind our back";
}

} // namespace

namespace {

std::vector<std::string> Lines(const std::string& Path)
{
    std::vector<std::string> out;
    std::ifstream in(Path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

} // namespace

TEST(WinExec, AtMostTheLimitRunAndTheRestStartInOrderAsOthersEnd)
{
    ASSERT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
    TTempDir dir;
    const std::string gate = dir.File("gate"), log = dir.File("log");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    TFailures failures;
    for (std::size_t i = 0; i < MaxRunningCommands; ++i)
        ASSERT_TRUE(failures.Launch({kHold, log, "holder", gate}, SW_HIDE));
    constexpr int Waiting = 300;
    std::vector<std::string> expected(MaxRunningCommands, "holder");
    for (int i = 0; i < Waiting; ++i) {
        // One that cannot start waits its turn like the others, then is reported.
        if (i == Waiting / 2) {
            ASSERT_TRUE(failures.Launch({"sentinax-no-such-program-7c1f", "x"}, SW_HIDE));
        }
        ASSERT_TRUE(failures.Launch({kHold, log, "w" + std::to_string(i)}, SW_HIDE));
        expected.push_back("w" + std::to_string(i));
    }
    EXPECT_EQ(WaitingCommands(), std::size_t(Waiting) + 1);
    ASSERT_TRUE(WaitFor([&] { return Lines(log).size() >= MaxRunningCommands; }, std::chrono::seconds(60)));
    EXPECT_EQ(UnreapedChildren(), MaxRunningCommands);
    EXPECT_EQ(WaitingCommands(), std::size_t(Waiting) + 1);
    EXPECT_EQ(failures.Count(), 0u);

    // One holder lets go: with one place free, the waiting commands run one
    // after the other, so the log shows the order in which they started.
    const int writer = open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return Lines(log).size() >= expected.size(); }, std::chrono::seconds(90)))
        << Lines(log).size() << " of " << expected.size();
    EXPECT_EQ(Lines(log), expected);
    EXPECT_EQ(WaitingCommands(), 0u);
    ASSERT_TRUE(WaitFor([&] { return failures.Count() == 1; }));
    EXPECT_EQ(failures.Seen[0], (std::pair<std::string, int>{"sentinax-no-such-program-7c1f", ENOENT}));
    EXPECT_NE(failures.Threads[0], std::this_thread::get_id()) << "started by the launcher's own thread";

    const std::string rest(MaxRunningCommands - 1, 'x');
    ASSERT_EQ(write(writer, rest.data(), rest.size()), ssize_t(rest.size()));
    close(writer);
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }, std::chrono::seconds(60))) << UnreapedChildren();
}

TEST(WinExec, AFailedStartIsToldWithTheProgramAndTheReason)
{
    TTempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("not-executable"), "#!/bin/sh\n"));
    TFailures failures;
    EXPECT_FALSE(failures.Launch({"sentinax-no-such-program-7c1f"}, SW_HIDE));
    EXPECT_FALSE(failures.Launch({dir.File("not-executable"), "a"}, SW_SHOWNORMAL));
    EXPECT_FALSE(failures.Launch({}, SW_HIDE)); // nothing to name, nothing told
    EXPECT_TRUE(failures.Launch({"true"}, SW_HIDE));
    ASSERT_EQ(failures.Count(), 2u);
    EXPECT_EQ(failures.Seen, (std::vector<std::pair<std::string, int>>{{"sentinax-no-such-program-7c1f", ENOENT},
                                                                       {dir.File("not-executable"), EACCES}}));
    EXPECT_EQ(failures.Threads[0], std::this_thread::get_id());
}

TEST(WinExec, AtTheLimitOfOpenFilesChildrenStartAndAreReapedLater)
{
    // Without a descriptor for a pidfd, a child is still started (it needs no
    // descriptor of its own) and is reaped later, never left a zombie.
    ASSERT_TRUE(WinExecArgv({"true"}, SW_HIDE)); // the reaper is up
    ASSERT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    bool started = true;
    for (int i = 0; i < 20; ++i) started &= WinExecArgv({"true"}, i % 2 ? SW_HIDE : SW_SHOWNORMAL);
    for (int fd : filler) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(started);
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0; })) << UnreapedChildren() << " not reaped";
    for (const auto& c : OwnChildren()) EXPECT_NE(c.second, 'Z') << "zombie " << c.first;
}

TEST(PrepareProcess, FillsClosedStandardDescriptorsAndStopsIgnoringSigchld)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only system calls here, and the call itself.
        signal(SIGCHLD, SIG_IGN);
        close(0);
        close(2);
        PrepareProcess();
        char target[64] = {};
        if (readlink("/proc/self/fd/2", target, sizeof target - 1) < 0 || std::string(target) != "/dev/null")
            _exit(1);
        if (readlink("/proc/self/fd/0", target, sizeof target - 1) < 0 || std::string(target) != "/dev/null")
            _exit(2);
        if (fcntl(1, F_GETFD) < 0) _exit(3);
        struct sigaction action {};
        if (sigaction(SIGCHLD, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) _exit(4);
        // The next descriptor is past the standard ones.
        const int next = open("/dev/null", O_RDONLY);
        _exit(next > 2 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1/2: fd 2/0 not /dev/null, 3: fd 1 closed, 4: SIGCHLD, 5: next fd";
}

TEST(WinExec, AFailureReportMayLaunchAndEndsWithItsReceiver)
{
    TTempDir dir;
    const std::string log = dir.File("log");
    std::mutex lock;
    std::vector<std::string> told;
    auto receiver = std::make_unique<TLaunchReceiver>();
    const auto tell = [&](const std::string& Program) {
        return receiver->Tie([&, Program](int) {
            std::lock_guard l(lock);
            told.push_back(Program);
        });
    };
    std::atomic<bool> done{false};
    std::thread launch([&] {
        // A report that launches, here a program that fails too, and one that runs.
        WinExecArgv({"sentinax-no-such-program-1"}, SW_HIDE, {}, receiver->Tie([&](int) {
            {
                std::lock_guard l(lock);
                told.push_back("sentinax-no-such-program-1");
            }
            WinExecArgv({"sentinax-no-such-program-2"}, SW_HIDE, {}, tell("sentinax-no-such-program-2"));
            WinExecArgv({kHold, log, "from the report"}, SW_HIDE, {}, tell(kHold));
        }));
        done = true;
    });
    if (!WaitFor([&] { return done.load(); }, std::chrono::seconds(30))) {
        ADD_FAILURE() << "a report that launches deadlocked";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    launch.join();
    EXPECT_EQ(told, (std::vector<std::string>{"sentinax-no-such-program-1", "sentinax-no-such-program-2"}));
    EXPECT_TRUE(WaitFor([&] { return Lines(log) == std::vector<std::string>{"from the report"}; }));

    // The receiver's end waits for a report that is still running, and no
    // report tied to it runs after.
    std::atomic<bool> inReport{false}, release{false}, ended{false};
    TLaunchFailed late = receiver->Tie([&](int) { ADD_FAILURE() << "a report ran after its receiver ended"; });
    std::thread failing([&] {
        WinExecArgv({"sentinax-no-such-program-3"}, SW_HIDE, {}, receiver->Tie([&](int) {
            inReport = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
    });
    ASSERT_TRUE(WaitFor([&] { return inReport.load(); }));
    std::thread end([&] {
        receiver.reset();
        ended = true;
    });
    EXPECT_FALSE(WaitFor([&] { return ended.load(); }, std::chrono::milliseconds(200)))
        << "the receiver ended while a report of it ran";
    release = true;
    failing.join();
    end.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(WinExecArgv({"sentinax-no-such-program-4"}, SW_HIDE, {}, late));
}

TEST(WinExec, AForkedCopyStartsAndReapsItsOwnCommandsAndLeavesOursAlone)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer cannot start threads after a fork of a process with threads";
#endif
    ASSERT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
    TTempDir dir;
    const std::string gate = dir.File("gate"), log = dir.File("log");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    ASSERT_TRUE(WinExecArgv({kHold, log, "ours", gate}, SW_HIDE));
    ASSERT_TRUE(WaitFor([&] { return Lines(log).size() == 1; }));
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The copy has none of our children and none of our queue, and its
        // commands are its own to start and reap.
        if (UnreapedChildren() != 0 || WaitingCommands() != 0) _exit(10);
        for (int i = 0; i < 20; ++i)
            if (!WinExecArgv({kHold, log, "copy"}, SW_HIDE)) _exit(11);
        if (!WaitFor([] { return UnreapedChildren() == 0; })) _exit(12);
        // The launcher's end runs in the copy as well.
        std::exit(0);
    }
    int status = -1;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the copy hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::vector<std::string> lines = Lines(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "copy"), 20);

    // Our own child is still ours, and is reaped when it ends.
    EXPECT_EQ(UnreapedChildren(), 1u);
    const int writer = open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "x", 1), 1);
    close(writer);
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
}

TEST(WinExec, PastTheQueuesBoundInMemoryACommandFailsAndIsTold)
{
    ASSERT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
    TTempDir dir;
    const std::string gate = dir.File("gate"), log = dir.File("log");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    TFailures failures;
    for (std::size_t i = 0; i < MaxRunningCommands; ++i)
        ASSERT_TRUE(failures.Launch({kHold, log, "holder", gate}, SW_HIDE));
    // Commands of 16 MiB each wait until the queue holds its bound.
    const std::string big(std::size_t(16) << 20, 'x');
    int queued = 0;
    while (queued < 1000 && failures.Launch({kHold, log, big}, SW_HIDE)) ++queued;
    EXPECT_LT(queued, 1000) << "the queue has no bound";
    EXPECT_GE(queued, 8) << "the bound is below 128 MiB";
    EXPECT_EQ(WaitingCommands(), std::size_t(queued));
    ASSERT_EQ(failures.Count(), 1u);
    EXPECT_EQ(failures.Seen[0], (std::pair<std::string, int>{kHold, ENOBUFS}));
    const int writer = open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string all(MaxRunningCommands, 'x');
    ASSERT_EQ(write(writer, all.data(), all.size()), ssize_t(all.size()));
    close(writer);
    // Each big one fails at its start, its argument being too long for exec.
    EXPECT_TRUE(WaitFor([&] { return failures.Count() == std::size_t(queued) + 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0 && WaitingCommands() == 0; }, std::chrono::seconds(60)));
}

namespace {

// A signal's bit in a mask line of /proc/PID/status ("SigBlk:\t0000...").
bool InMask(const std::string& Status, const std::string& Key, int Signal)
{
    const auto at = Status.find(Key + ":\t");
    if (at == std::string::npos) return false;
    return std::stoull(Status.substr(at + Key.size() + 2, 16), nullptr, 16) >> (Signal - 1) & 1;
}

} // namespace

// Whatever the starting thread blocks or ignores, the command starts with no
// signal blocked, and with the usual ones at their default action. A signal
// outside those that was ignored stays ignored, as across any exec.
TEST(WinExec, TheCommandStartsWithNoSignalBlockedAndTheUsualOnesAtTheirDefault)
{
    TTempDir dir;
    struct sigaction ignore {
    }, oldPipe{}, oldHup{}, oldXfsz{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &oldHup), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &oldXfsz), 0);
    sigset_t block, oldMask;
    sigemptyset(&block);
    for (int s : {SIGTERM, SIGUSR2, SIGWINCH, SIGRTMIN + 3}) sigaddset(&block, s);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);

    for (int show : {SW_SHOWNORMAL, SW_HIDE}) {
        SCOPED_TRACE(show);
        // cp's /proc/self is the command itself.
        const std::string copy = dir.File("status" + std::to_string(show));
        ASSERT_TRUE(WinExecArgv({"cp", "/proc/self/status", copy}, show));
        ASSERT_TRUE(WaitFor([&] { return UnreapedChildren() == 0; }));
        const std::string status = ReadFile(copy);
        ASSERT_NE(status.find("SigBlk:"), std::string::npos) << status;
        for (int s : {SIGTERM, SIGUSR2, SIGWINCH, SIGRTMIN + 3}) EXPECT_FALSE(InMask(status, "SigBlk", s)) << s;
        EXPECT_FALSE(InMask(status, "SigIgn", SIGPIPE));
        EXPECT_FALSE(InMask(status, "SigIgn", SIGHUP));
        EXPECT_TRUE(InMask(status, "SigIgn", SIGXFSZ));
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    sigaction(SIGXFSZ, &oldXfsz, nullptr);
}

// A name without a slash is looked for along PATH with execvp's rules: a
// missing file or one we may not run sends the search on, EACCES is told when
// nothing could run, any other error ends the search, and a file that is no
// program is never handed to a shell. An empty entry is the working folder.
TEST(WinExec, TheProgramIsLookedForAlongPathAsExecvpDoes)
{
    TTempDir dir;
    for (const char* sub : {"denied", "runs", "noprogram", "work"}) ASSERT_EQ(mkdir(dir.File(sub).c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir.File("denied/tool"), "#!/bin/sh\n")); // no x bit
    ASSERT_EQ(symlink(kProbe.c_str(), dir.File("runs/tool").c_str()), 0);
    ASSERT_TRUE(WriteFile(dir.File("noprogram/tool"), "echo from a shell > shell\n")); // no #!
    ASSERT_EQ(chmod(dir.File("noprogram/tool").c_str(), 0755), 0);
    ASSERT_EQ(symlink(kProbe.c_str(), dir.File("work/tool").c_str()), 0);

    const char* oldPath = getenv("PATH");
    const std::string keep = oldPath ? oldPath : "";
    struct TCase {
        std::string Path;
        std::string Program;
        int Error; // 0: it runs
    };
    const std::string d = dir.Path() + "/";
    const TCase cases[] = {
        {d + "denied:" + d + "runs", "tool", 0},
        {d + "missing:" + d + "denied:" + d + "missing2", "tool", EACCES},
        {d + "missing:" + d + "runs/tool:" + d + "runs", "tool", 0}, // a file in place of a folder
        {d + "noprogram:" + d + "runs", "tool", ENOEXEC},
        {d + "missing", "tool", ENOENT},
        {":" + d + "runs", "tool", 0}, // the working folder first: work/tool
        {d + "runs", std::string(300, 't'), ENAMETOOLONG},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path + " " + c.Program.substr(0, 20));
        ASSERT_EQ(setenv("PATH", c.Path.c_str(), 1), 0);
        TFailures failures;
        const std::string report = dir.File("report" + std::to_string(n++));
        const bool started = failures.Launch({c.Program, report}, SW_HIDE, dir.File("work"));
        EXPECT_EQ(started, c.Error == 0);
        if (c.Error == 0) {
            TReport r;
            EXPECT_TRUE(ReadReport(report, r));
        } else {
            EXPECT_EQ(failures.Seen, (std::vector<std::pair<std::string, int>>{{c.Program, c.Error}}));
        }
    }
    setenv("PATH", keep.c_str(), 1);
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
    EXPECT_NE(access(dir.File("work/shell").c_str(), F_OK), 0) << "a shell ran the file that is no program";
}
