// The road from a change to a started command: names as the kernel gives
// them reach the program unchanged and never through a shell; a watcher whose
// commands cannot start goes on watching; and at the limit of processes a
// command waits for ours to end, or fails without throwing out of the
// watcher (the limit probe, which drives a watcher in one of its modes).
#include "Launch.h"
#include "LaunchSupport.h"
#include "NotifyBuffer.h"
#include "TempDir.h"
#include "wfsU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kProbe = SENTINAX_ARGV_PROBE;
const std::string kHold = SENTINAX_HOLD_PROBE;
const std::string kLimit = SENTINAX_LIMIT_PROBE;

} // namespace

// Names that a shell would act on reach the program as plain text, through
// the whole road from the change record to the launch.
TEST(WinExec, NoShellBetweenTheNameAndTheProgram)
{
    TTempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0); // where a shell's "touch pwned" would land
    {
        TWFS w("Text", "*", dir.Path(), "\"" + kProbe + "\" \"[Dir]out-[FileName]\" \"[FileName]\" [FileName]", true,
               65, false, [](TInfoCallBack) {});
        // Quoted or not, each name is one argument, exactly as it is.
        const std::string names[] = {"$(touch pwned).txt", "a;b.txt",           "`id`.txt",
                                     "x|y&&z.txt",         "q\"uote\" \"d.txt", "x[Dir]y [Time].txt",
                                     "bad\xff\xfe.txt"};
        std::vector<TRecord> records;
        for (const std::string& n : names) records.push_back({1, NameToUtf16(n)});
        FillBuffer(w, records);
        w.ProcessChanges();
        for (const std::string& name : names) {
            TReport r;
            ASSERT_TRUE(ReadReport(dir.File("out-" + name), r)) << name;
            EXPECT_EQ(r.Args, (std::vector<std::string>{name, name}));
        }
    }
    EXPECT_NE(access(dir.File("pwned").c_str(), F_OK), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

// Names as archives and other systems leave them, from the kernel through the
// change source, the event, the known files and the command, byte for byte.
TEST(WinExec, AwkwardNamesFromTheKernelToTheCommand)
{
    TTempDir dir, out;
    std::vector<std::string> seen;
    TWFS w("Text", "*", dir.Path(), "\"" + kProbe + "\" \"" + out.Path() + "/[FileName]\" [FileName]", 1, 65, false,
           [&](TInfoCallBack Info) { seen.push_back(Info.FileName); });
    ASSERT_TRUE(w.OpenWatch());
    w.Resume();
    const std::vector<std::string> names = {"re\xffport.txt",   "..\xff",       "\xff",        "caf\xe9.txt",
                                            "\xed\xa0\x80.txt", "re\"port.txt", "x[Dir]y.txt", "a b\tc [Time].txt",
                                            "Отчёт.txt"};
    for (const std::string& n : names) ASSERT_TRUE(WriteFile(dir.File(n), "")) << n;
    ASSERT_TRUE(
        WaitFor([&] { return seen.size() >= names.size(); }, std::chrono::seconds(10), [] { CheckSynchronize(); }));
    EXPECT_EQ(seen, names);
    EXPECT_EQ(w.FFiles.Names(), names);
    for (const std::string& n : names) {
        TReport r;
        ASSERT_TRUE(ReadReport(out.File(n), r)) << n;
        EXPECT_EQ(r.Args, std::vector<std::string>{n});
    }
}

// A watcher whose commands cannot be started tells each failure and goes on
// watching.
TEST(WinExec, AWatcherWhoseLaunchesFailGoesOnWatching)
{
    TTempDir dir;
    TFailures failures;
    TWFS w("Text", "*", dir.Path(), "sentinax-no-such-program-7c1f [FileName]", 1, 65, false, [](TInfoCallBack) {});
    w.FLauncher = [&](const std::vector<std::string>& Args, int ShowCmd) { return failures.Launch(Args, ShowCmd); };
    ASSERT_TRUE(w.OpenWatch());
    w.Resume();
    ASSERT_TRUE(WriteFile(dir.File("a"), ""));
    ASSERT_TRUE(WriteFile(dir.File("b"), ""));
    ASSERT_TRUE(WaitFor([&] { return w.FFiles.Count() == 2; }, std::chrono::seconds(10), [] { CheckSynchronize(); }));
    EXPECT_EQ(failures.Count(), 2u);
    EXPECT_TRUE(w.Status().Watching);
}

namespace {

// Runs the limit probe with Args in a process of its own, with a soft limit of
// Processes for its user, and SIGCHLD ignored when asked; answers its exit
// status. Root is not held to the limit, so it then runs under a user id no
// other process has (not nobody: other tests run as nobody at the same time,
// and each of their processes would count against the limit).
int RunLimitProbe(const std::vector<std::string>& Args, rlim_t Processes, bool IgnoreChildren = false)
{
    std::vector<char*> argv{const_cast<char*>(kLimit.c_str())};
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        rlimit limit{};
        if (getrlimit(RLIMIT_NPROC, &limit) != 0) _exit(20);
        limit.rlim_cur = std::min(Processes, limit.rlim_max);
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(20);
        const uid_t own = 0x7a000000u + static_cast<uid_t>(getpid());
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(own, own, own) != 0 || setresuid(own, own, own) != 0))
            _exit(21);
        if (IgnoreChildren) signal(SIGCHLD, SIG_IGN);
        execv(kLimit.c_str(), argv.data());
        _exit(22);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(WinExec, AtTheLimitOfProcessesALaunchFailsWithoutThrowing)
{
    EXPECT_EQ(RunLimitProbe({}, 1), 0) << "see the probe's line on standard error";
}

TEST(WinExec, AtTheLimitOfProcessesCommandsWaitForOursToEndInsteadOfFailing)
{
    // Four processes for the probe's user: the probe and the launcher's thread
    // take two, so two commands run at a time and the other 98 wait for them.
    TTempDir dir;
    const std::string log = dir.File("log");
    ASSERT_TRUE(WriteFile(log, ""));
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(log.c_str(), 0666), 0);
    EXPECT_EQ(RunLimitProbe({"queue", kHold, log, "100"}, 4), 0) << "see the probe's line on standard error";
}

TEST(WinExec, WithSigchldIgnoredByWhoeverStartedUsCommandsStillEndAndOthersStart)
{
    // The kernel reaps the children itself; each must still give its place back.
    EXPECT_EQ(RunLimitProbe({"ignored", std::to_string(MaxRunningCommands + 100)}, RLIM_INFINITY, true), 0)
        << "see the probe's line on standard error";
}
