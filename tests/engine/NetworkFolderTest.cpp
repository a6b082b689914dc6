// Entries on FUSE mounts, which report nothing of what their daemon's side
// changes: bindfs over a temporary folder stands for a share whose files
// another machine writes, and a file system of the tests' own for one that
// stops answering.
#include "FolderPoll.h"
#include "wfsU.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawnp takes the child's environment as an argument, so Spawn passes this process's own,
// PATH included.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// IsFuse compares this with the type statfs reports, so a mount is recognised by what the kernel
// says of the path and not by the daemon's exit or output.
constexpr long kFuseMagic = 0x65735546;

// Tries access with X_OK in each folder of PATH, or of /usr/bin and /bin when PATH is unset. The
// last folder has no colon after it, so its end is the string's size and the next start lies one
// past that, which ends the loop: "/usr/bin:/bin" has 13 characters, and start goes 0, 9, 14.
bool OnPath(const std::string& Program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + Program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Why FUSE mounts cannot be made here, or "" when they can.
std::string FuseMissing(const std::vector<std::string>& Programs)
{
    // Opening the device tests both that it exists and that this user may use it. Nothing is
    // mounted through the descriptor, so it is closed at once.
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    close(fd);
    for (const std::string& p : Programs)
        if (!OnPath(p)) return p + " is not installed (make test installs it)";
    return {};
}

// Starts a program found through PATH and returns without waiting for it; the caller has to reap
// the process. Args is taken by value because argv wants writable characters, and the pointers
// stay good until the spawn returns. The result is -1 when the program could not be started.
pid_t Spawn(std::vector<std::string> Args)
{
    std::vector<char*> argv;
    for (std::string& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Waits for the program's end. Only an ordinary exit gives its code; a failed start, a failed wait
// or an end by a signal gives -1, so 0 means success and nothing else.
int Run(const std::vector<std::string>& Args)
{
    const pid_t pid = Spawn(Args);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Before the mount is made, and again after it is let go, the same path is a plain folder of the
// file system around it, so the answer is false. A failing statfs also counts as false.
bool IsFuse(const std::string& Dir)
{
    struct statfs st;
    return statfs(Dir.c_str(), &st) == 0 && st.f_type == kFuseMagic;
}

// A FUSE mount on Point for the test's length: made by Command (which either
// daemonizes, or stays and is Daemon), let go with Unmount.
class TMount {
public:
    // With Stays the command is left running and its pid kept; otherwise its exit is awaited, and
    // any code but 0 leaves the object unmounted. In both cases the mount counts only once IsFuse
    // sees it, within 10 seconds, because a program left running may make its mount some time
    // after the spawn has returned.
    TMount(const std::vector<std::string>& Command, std::string Point, std::string Unmount, bool Stays)
        : FPoint(std::move(Point)),
          FUnmount(std::move(Unmount))
    {
        if (Stays) FDaemon = Spawn(Command);
        else if (Run(Command) != 0) return;
        FMounted = WaitFor([&] { return IsFuse(FPoint); }, 10s);
    }
    ~TMount()
    {
        // Unmounting comes first, since the daemon serves the mount until it is gone; waiting for
        // the process before that would not return.
        if (FMounted) Run({FUnmount, "-u", FPoint});
        if (FDaemon > 0) waitpid(FDaemon, nullptr, 0);
    }
    bool Mounted() const { return FMounted; }

private:
    std::string FPoint, FUnmount;
    // Stays -1 for a command that daemonizes, whose first process Run has already reaped. The
    // destructor tests for a value above 0 because waitpid with -1 would wait for any child of the
    // test program.
    pid_t FDaemon = -1;
    bool FMounted = false;
};

// One entry whose events and commands land in lists.
struct TEntry {
    std::vector<TInfoCallBack> Events;
    // Each command started: the file's name and its size then.
    std::vector<std::pair<std::string, off_t>> Commands;
    // Declared last, so it is destroyed first, while the lists its two lambdas write to still
    // exist.
    std::unique_ptr<TWFS> W;

    // Poll is handed on as it is: the tests use -1 to let the entry decide by the kind of folder,
    // 0 to keep it from polling, and a positive number as the period.
    TEntry(const std::string& Dir, int Poll, bool WaitWritten = false, bool Subtree = false)
    {
        W = std::make_unique<TWFS>("Share", "*", Dir, "run [FileName]", 0, 65, Subtree,
                                   [this](TInfoCallBack Info) { Events.push_back(std::move(Info)); });
        W->FWaitWritten = WaitWritten;
        W->FPoll = Poll;
        // Stands in for starting a process. The template is "run [FileName]", so the last argument
        // is the file's name, and its size is taken at this very moment: a command started too
        // early shows as a size too small, and one for a file already gone as -1.
        W->FLauncher = [this](const std::vector<std::string>& Args, int) {
            struct stat st;
            const off_t size = stat((W->FDir + Args.back()).c_str(), &st) == 0 ? st.st_size : -1;
            Commands.emplace_back(Args.back(), size);
            return true;
        };
        W->SetPriority(tpIdle);
    }
    bool Start()
    {
        if (!W->OpenWatch()) return false;
        W->Resume();
        return true;
    }
    // Once the poll's first picture is taken, what changes is new.
    bool WaitFirstLook()
    {
        // A test that changes files right after Start has to wait here first; otherwise the change
        // could fall into the first picture and would not be reported.
        return WaitFor([&] { return W->FPort && W->FPort->FLooks.load() >= 1; }, 10s);
    }
    std::size_t Count(int Action, const std::string& Name) const
    {
        std::size_t n = 0;
        for (const auto& e : Events) n += e.Action == Action && e.FileName == Name;
        return n;
    }
    // Calls CheckSynchronize while it waits, so that callbacks meant for the main thread run here
    // and reach Events. An event that came earlier also satisfies it, so a second event of the
    // same kind needs a wait on Count.
    bool WaitEvent(int Action, const std::string& Name, std::chrono::milliseconds Timeout)
    {
        return WaitFor([&] { return Count(Action, Name) > 0; }, Timeout, [] { CheckSynchronize(); });
    }
    // Lets the main thread run for Time, for changes that must not come.
    void Pump(std::chrono::milliseconds Time)
    {
        // The condition stays false, so the wait lasts the whole of Time while callbacks are
        // delivered; only then does a missing event mean something.
        WaitFor([] { return false; }, Time, [] { CheckSynchronize(); });
    }
};

// Gives each test a bindfs mount of its own. A write into Src plays the other machine and a write
// through Point plays this one, so the path a test uses decides whether only the poll can find the
// change. Where no mount can be made, the tests are skipped and do not fail.
class BindMount : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = FuseMissing({"bindfs", "fusermount"});
        if (!missing.empty()) GTEST_SKIP() << "no FUSE mount can be made: " << missing;
        mkdir(Src.c_str(), 0755);
        mkdir(Point.c_str(), 0755);
        Mount = std::make_unique<TMount>(std::vector<std::string>{"bindfs", Src, Point}, Point, "fusermount", false);
        if (!Mount->Mounted()) GTEST_SKIP() << "bindfs could not mount " << Point;
    }
    void TearDown() override { Mount.reset(); }

    // Declared first because Src and Point are built from it, and so destroyed last, when Mount is
    // already gone.
    TTempDir Tmp;
    std::string Src = Tmp.File("share"), Point = Tmp.File("mnt");
    std::unique_ptr<TMount> Mount;
};

TEST_F(BindMount, FilesMadeRenamedAndRemovedBehindTheMountAreReportedWithinSixSeconds)
{
    ASSERT_TRUE(WriteFile(Src + "/before.txt", "x"));
    TEntry e(Point, -1);
    ASSERT_TRUE(e.Start());
    EXPECT_EQ(e.W->Status().PollPeriod, TFolderPoll::DefaultPeriod);
    EXPECT_EQ(e.W->Status().PollReason, "fuse file system");
    ASSERT_TRUE(e.WaitFirstLook());

    ASSERT_TRUE(WriteFile(Src + "/a.txt", "1"));
    ASSERT_TRUE(WriteFile(Src + "/b.txt", "2"));
    EXPECT_TRUE(e.WaitEvent(1, "a.txt", 6s));
    EXPECT_TRUE(e.WaitEvent(1, "b.txt", 6s));
    // before.txt was in the first picture and was not announced, yet its rename must come as the
    // pair 4 and 5, not as a removal and a new file.
    ASSERT_EQ(std::rename((Src + "/before.txt").c_str(), (Src + "/after.txt").c_str()), 0);
    EXPECT_TRUE(e.WaitEvent(5, "after.txt", 6s));
    ASSERT_EQ(unlink((Src + "/a.txt").c_str()), 0);
    EXPECT_TRUE(e.WaitEvent(2, "a.txt", 6s));
    // Two more looks: nothing is said twice.
    e.Pump(4500ms);
    // Counts the events by action and name, because their order is not fixed: one look may find
    // several changes. Comparing the whole map also fails on an event nobody expected, such as a 1
    // for before.txt.
    std::map<std::pair<int, std::string>, int> seen;
    for (const auto& ev : e.Events) ++seen[{ev.Action, ev.FileName}];
    const std::map<std::pair<int, std::string>, int> expected = {
        {{1, "a.txt"}, 1}, {{1, "b.txt"}, 1}, {{4, "before.txt"}, 1}, {{5, "after.txt"}, 1}, {{2, "a.txt"}, 1}};
    EXPECT_EQ(seen, expected);
    // One command per new file; the renamed one starts it again, as a rename
    // in a local folder does.
    std::map<std::string, int> commands;
    for (const auto& [name, size] : e.Commands) ++commands[name];
    EXPECT_EQ(commands, (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}, {"after.txt", 1}}));
}

TEST_F(BindMount, AChangeThroughTheMountIsReportedAtOnceAndOnlyOnce)
{
    // A long period: what comes before the next look came from inotify.
    TEntry e(Point, 5);
    ASSERT_TRUE(e.Start());
    ASSERT_TRUE(e.WaitFirstLook());
    const auto made = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteFile(Point + "/local.txt", "here"));
    ASSERT_TRUE(e.WaitEvent(1, "local.txt", 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - made, 3s);
    ASSERT_EQ(std::rename((Point + "/local.txt").c_str(), (Point + "/moved.txt").c_str()), 0);
    ASSERT_TRUE(e.WaitEvent(5, "moved.txt", 3s));
    // The looks after it find the same changes and say nothing.
    e.Pump(11s);
    EXPECT_EQ(e.Count(1, "local.txt"), 1u);
    EXPECT_EQ(e.Count(1, "moved.txt"), 0u);
    EXPECT_EQ(e.Count(5, "moved.txt"), 1u);
    // The 1 for local.txt, then the 4 and the 5 of its rename.
    EXPECT_EQ(e.Events.size(), 3u);
    // The first look and two more, since a period of 5 fits twice into the 11 seconds above.
    // Without this check, silence could also mean that no look took place.
    EXPECT_GE(e.W->FPort->FLooks.load(), 3u);
}

TEST_F(BindMount, WaitWrittenReportsAFileWrittenSlowlyBehindTheMountOnceWithItsFinalSize)
{
    TEntry e(Point, -1, true);
    ASSERT_TRUE(e.Start());
    ASSERT_TRUE(e.WaitFirstLook());
    // Written through Src, so the mount reports neither the writes nor the close, and the entry
    // has to judge from its looks when the file is complete.
    const int fd = open((Src + "/slow.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'z');
    // Written for longer than two looks, never standing still over two.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
        e.Pump(700ms);
    }
    close(fd);
    EXPECT_EQ(e.Count(1, "slow.bin"), 0u) << "reported while written";
    ASSERT_TRUE(e.WaitEvent(1, "slow.bin", 10s));
    e.Pump(4500ms);
    EXPECT_EQ(e.Count(1, "slow.bin"), 1u);
    // The launcher took the size as the command started, so 6 * 4096 = 24576 bytes shows that the
    // last chunk was already there.
    EXPECT_EQ(e.Commands, (std::vector<std::pair<std::string, off_t>>{{"slow.bin", 6 * 4096}}));
}

TEST_F(BindMount, PollZeroNeverPollsAndPollNPollsALocalFolder)
{
    TEntry never(Point, 0);
    ASSERT_TRUE(never.Start());
    EXPECT_EQ(never.W->Status().PollPeriod, 0);
    TEntry local(Tmp.Path(), 1);
    ASSERT_TRUE(local.Start());
    EXPECT_EQ(local.W->Status().PollPeriod, 1);
    EXPECT_EQ(local.W->Status().PollReason, "Poll=1");
    TEntry automatic(Tmp.Path(), -1);
    ASSERT_TRUE(automatic.Start());
    EXPECT_EQ(automatic.W->Status().PollPeriod, 0) << "a local folder is not polled by itself";
    // Made behind the mount, where only a poll could find it, so the entry with Poll 0 must stay
    // silent.
    ASSERT_TRUE(WriteFile(Src + "/unseen.txt", "1"));
    never.Pump(4s);
    EXPECT_TRUE(never.Events.empty());
}

TEST_F(BindMount, AShareUnmountedIsAFolderGoneAndItsFilesAreReportedWhenItIsBack)
{
    ASSERT_TRUE(WriteFile(Src + "/there.txt", "1"));
    TEntry e(Point, -1);
    ASSERT_TRUE(e.Start());
    ASSERT_TRUE(e.WaitFirstLook());
    ASSERT_TRUE(WriteFile(Src + "/new.txt", "2"));
    ASSERT_TRUE(e.WaitEvent(1, "new.txt", 6s));
    // Unmounted: the known file goes with it, and the empty mount point is
    // still looked at.
    const TChangePort* mounted = e.W->FPort.get();
    // there.txt was in the first picture and is not among the reported files, so the unmount
    // reports only new.txt as removed. Once the share is back, there.txt is reported for the first
    // time and new.txt for the second.
    Mount.reset();
    ASSERT_FALSE(IsFuse(Point));
    EXPECT_TRUE(e.WaitEvent(2, "new.txt", 6s));
    // A different port shows that the entry has opened its folder anew, now as the bare mount
    // point. The old pointer is only compared, because its object may be gone by then.
    EXPECT_TRUE(WaitFor([&] { return e.W->FPort.get() != mounted && e.W->Status().Watching; }, 6s,
                        [] { CheckSynchronize(); }));
    EXPECT_EQ(e.W->Status().PollReason, "the share mounted here is away");
    Mount = std::make_unique<TMount>(std::vector<std::string>{"bindfs", Src, Point}, Point, "fusermount", false);
    ASSERT_TRUE(Mount->Mounted());
    EXPECT_TRUE(e.WaitEvent(1, "there.txt", 8s));
    // Waits for the count to reach 2, since WaitEvent would be satisfied by the event from before
    // the unmount.
    EXPECT_TRUE(WaitFor([&] { return e.Count(1, "new.txt") == 2; }, 6s, [] { CheckSynchronize(); }));
    EXPECT_EQ(e.W->Status().PollReason, "fuse file system");
    e.Pump(4500ms);
    EXPECT_EQ(e.Count(1, "there.txt"), 1u);
    EXPECT_EQ(e.Count(1, "new.txt"), 2u);
}

TEST_F(BindMount, ATreeBehindTheMountIsPolledFolderByFolder)
{
    mkdir((Src + "/old").c_str(), 0755);
    ASSERT_TRUE(WriteFile(Src + "/old/kept.txt", "1"));
    TEntry e(Point, -1, false, true);
    ASSERT_TRUE(e.Start());
    ASSERT_TRUE(e.WaitFirstLook());
    ASSERT_TRUE(WriteFile(Src + "/old/deep.txt", "2"));
    // Two new levels and a file may all appear between two looks, so the poll has to go down into
    // folders it has not seen before.
    mkdir((Src + "/new").c_str(), 0755);
    mkdir((Src + "/new/inner").c_str(), 0755);
    ASSERT_TRUE(WriteFile(Src + "/new/inner/found.txt", "3"));
    EXPECT_TRUE(e.WaitEvent(1, "old/deep.txt", 6s));
    EXPECT_TRUE(e.WaitEvent(1, "new/inner/found.txt", 6s));
    // A folder that goes takes the files known below it along.
    ASSERT_EQ(unlink((Src + "/new/inner/found.txt").c_str()), 0);
    ASSERT_EQ(rmdir((Src + "/new/inner").c_str()), 0);
    EXPECT_TRUE(e.WaitEvent(2, "new/inner/found.txt", 6s));
    e.Pump(4500ms);
    EXPECT_EQ(e.Count(1, "old/kept.txt"), 0u) << "there before the first look";
    // The additions of deep.txt and found.txt and the removal of found.txt; the folders themselves
    // report nothing.
    EXPECT_EQ(e.Events.size(), 3u);
}

TEST(HungMount, ALookThatHangsLeavesTheMainThreadAndOtherEntriesWorking)
{
#ifndef SENTINAX_HANGFS_PROBE
    GTEST_SKIP() << "the hanging file system is not built: libfuse3's headers (libfuse3-dev) were missing";
#else
    const std::string missing = FuseMissing({"fusermount3"});
    if (!missing.empty()) GTEST_SKIP() << "no FUSE mount can be made: " << missing;
    TTempDir tmp;
    const std::string hold = tmp.File("hold"), point = tmp.File("hung"), local = tmp.File("local");
    ASSERT_TRUE(WriteFile(hold, ""));
    mkdir(point.c_str(), 0755);
    mkdir(local.c_str(), 0755);
    // The limit holds for the whole program, so it is set before the entries start and put back at
    // the end for the tests that follow. With half a second, a hanging look is noticed well within
    // the 10 seconds waited below.
    TFolderPoll::SetLookTimeout(500ms);
    {
        // The probe keeps the listing hanging while the file hold exists. The entries are declared
        // after the mount and so are destroyed before it is let go.
        TMount mount({SENTINAX_HANGFS_PROBE, hold, point}, point, "fusermount3", true);
        ASSERT_TRUE(mount.Mounted());
        TEntry hung(point, -1), other(local, -1);
        auto gone = std::make_unique<TEntry>(point, -1);
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(hung.Start());
        ASSERT_TRUE(gone->Start());
        ASSERT_TRUE(other.Start());
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "the open waited for the listing";
        EXPECT_TRUE(WaitFor([&] { return hung.W->Status().Unreachable && gone->W->Status().Unreachable; }, 10s));
        // Unreachable is a state beside Watching and does not replace it: the entry keeps its
        // watch while its look hangs.
        EXPECT_TRUE(hung.W->Status().Watching);
        // An entry deleted while its look hangs goes at once.
        const auto deleting = std::chrono::steady_clock::now();
        gone.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - deleting, 2s) << "the close waited for the listing";
        // The look of the first entry still hangs here, so this event shows that the other entry's
        // work does not queue behind it.
        ASSERT_TRUE(WriteFile(local + "/fine.txt", "1"));
        EXPECT_TRUE(other.WaitEvent(1, "fine.txt", 5s));
        // Let go: the look returns, and the entry answers again.
        ASSERT_EQ(unlink(hold.c_str()), 0);
        EXPECT_TRUE(WaitFor([&] { return !hung.W->Status().Unreachable && hung.W->FPort->FLooks.load() >= 1; }, 10s));
        EXPECT_TRUE(hung.Events.empty()) << "the first picture reports nothing";
    }
    TFolderPoll::SetLookTimeout(10s);
#endif
}

} // namespace
