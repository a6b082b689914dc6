// The watcher's worker: first against a fake change source (pause, parking,
// destruction, failures), then live on real temporary folders.
#include "wfsU.h"

#include "ReplaceCases.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Hands out plain ports the test posts into; counts the closes.
class TFakeSource : public TChangeSource {
public:
    // The flags are recorded before the outcome is decided, so OpenedWith lists failed opens as
    // well. A nonzero MissingError wins over Missing, which on its own gives ENOENT. On success
    // Error is left untouched and the new port carries RequestError.
    std::shared_ptr<TChangePort> Open(const std::string&, const TWatchFlags& Flags, int& Error) override
    {
        std::lock_guard l(FLock);
        Opened.push_back(Flags);
        if (Missing || MissingError) {
            Error = MissingError ? MissingError : ENOENT;
            return nullptr;
        }
        Ports.push_back(std::make_shared<TChangePort>(RequestError));
        return Ports.back();
    }
    // Detaches the port and counts it, but leaves it in Ports, so Last still returns it afterwards
    // and a test can check that it was detached.
    void Close(const std::shared_ptr<TChangePort>& Port) override
    {
        std::lock_guard l(FLock);
        Port->Detach();
        ++Closes;
    }
    // Needs at least one Open that gave out a port, since back() on an empty vector is undefined.
    // After a failed Open it still returns the port before that one.
    std::shared_ptr<TChangePort> Last()
    {
        std::lock_guard l(FLock);
        return Ports.back();
    }
    int CloseCount()
    {
        std::lock_guard l(FLock);
        return Closes;
    }
    // What each Open was asked for, in order.
    std::vector<TWatchFlags> OpenedWith()
    {
        std::lock_guard l(FLock);
        return Opened;
    }

    bool Missing = false;
    int MissingError = 0; // the errno of a failing Open; 0: ENOENT when Missing
    // Unlike MissingError, this does not make Open fail. Open returns a port that carries the
    // error, and it is OpenWatch that then fails and has to give the port back through Close.
    int RequestError = 0;

private:
    std::mutex FLock;
    std::vector<std::shared_ptr<TChangePort>> Ports;
    int Closes = 0;
    std::vector<TWatchFlags> Opened;
};

// Builds the record of a new file. The 1 is the action that comes out in the event, so Added("a")
// is expected in Seen as {1, "a"}.
TChange Added(const std::string& Name)
{
    return {TChange::ckRecord, 1, NameToUtf16(Name)};
}
TChange FolderLost()
{
    return {TChange::ckFolderLost, 0, {}};
}

// A watcher whose events land in a list, with the mask "*" (every name).
struct TWatched {
    // Declared before W so that it is destroyed after it: the callback appends here, and
    // destroying the watcher can still run a queued call.
    std::vector<TInfoCallBack> Events;
    std::unique_ptr<TWFS> W;

    // The callback captures this, so a TWatched must stay where it was built. With a null Source
    // the watcher keeps the source it came with, which is how the live tests reach the kernel.
    explicit TWatched(const std::string& Dir, TChangeSource* Source = nullptr, const std::string& Mask = "*")
    {
        W = std::make_unique<TWFS>("Entry", Mask, Dir, "", false, 65, false,
                                   [this](TInfoCallBack Info) { Events.push_back(std::move(Info)); });
        // No launcher unless a test installs its own, as the whole-tree test does to record the
        // commands.
        W->FLauncher = nullptr;
        if (Source) W->FSource = Source;
        W->SetPriority(tpIdle);
    }
    // Resume is reached only if OpenWatch succeeded, so a false result leaves the worker as it
    // was. The comma turns the call into the value true.
    bool Start() { return W->OpenWatch() && (W->Resume(), true); }
    // Pumps the main thread's queue until Count events came.
    bool WaitEvents(std::size_t Count, std::chrono::milliseconds Timeout = 10s)
    {
        // The condition is "at least Count", so extra events do not fail here. The tests compare
        // Seen() afterwards to catch them.
        return WaitFor([&] { return Events.size() >= Count; }, Timeout, [] { CheckSynchronize(); });
    }
    // Reduces the events to action and name, in order of arrival, so that one comparison checks
    // content, order and number together.
    std::vector<std::pair<int, std::string>> Seen() const
    {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& e : Events) out.emplace_back(e.Action, e.FileName);
        return out;
    }
};

using TSeen = std::vector<std::pair<int, std::string>>;

// Counts the calls queued through Synchronize.
struct TQueuedCount {
    // Atomic because a worker can queue a call while the test's thread reads the count.
    std::atomic<int> Count{0};
    TQueuedCount()
    {
        SetSynchronizeWakeHook([this] { ++Count; });
    }
    // The hook captures this, so it has to be taken out before the counter goes away.
    ~TQueuedCount() { SetSynchronizeWakeHook({}); }
};

// ---- against a fake change source ----

TEST(WatcherFake, PausesNestAndHoldTheBatchOfAWaitingWorker)
{
    TFakeSource src;
    TWatched w("/fake", &src);
    ASSERT_TRUE(w.Start());
    auto port = src.Last();
    port->Post(Added("first"));
    ASSERT_TRUE(w.WaitEvents(1));

    // The worker is (or soon is) blocked in the wait when the pauses come.
    w.W->Suspend();
    // The pause count is now 2. The first Resume below brings it to 1, which must still hold the
    // batch, and only the second brings it to 0 and lets "second" through.
    w.W->Suspend();
    port->Post(Added("second"));
    w.W->Resume();
    // Waits for something that must not happen, so a correct watcher spends the whole 150 ms here.
    EXPECT_FALSE(w.WaitEvents(2, 150ms)) << "pause, pause, resume delivered a batch";
    w.W->Resume();
    ASSERT_TRUE(w.WaitEvents(2));
    EXPECT_EQ(w.Seen(), (TSeen{{1, "first"}, {1, "second"}}));
}

TEST(WatcherFake, FolderLossClosesParksAndReopens)
{
    TFakeSource src;
    TWatched w("/fake", &src);
    ASSERT_TRUE(w.Start());
    src.Last()->Post(Added("kept"));
    ASSERT_TRUE(w.WaitEvents(1));
    src.Last()->Post(FolderLost());
    // Both conditions are needed: FActive is cleared before the worker parks, so only the pause
    // count shows that the parking is complete.
    ASSERT_TRUE(WaitFor([&] { return !w.W->FActive && w.W->PauseCount() == 1; }, 30s, [] { CheckSynchronize(); }))
        << "worker did not close and park";
    EXPECT_EQ(src.CloseCount(), 1);
    // The files went with the folder.
    EXPECT_EQ(w.Seen(), (TSeen{{1, "kept"}, {2, "kept"}}));
    // The loss reports each known file as removed (action 2) and empties the list. Otherwise
    // "kept" would still count as present after the folder is back.
    EXPECT_TRUE(w.W->FFiles.Empty());

    // The group's retry: the folder is still missing, then it is back.
    src.Missing = true;
    // A failed open must leave the worker parked with its single pause, so that the one Resume
    // after the successful open is enough to set it going again.
    EXPECT_FALSE(w.W->OpenWatch());
    src.Missing = false;
    ASSERT_TRUE(w.W->OpenWatch());
    w.W->Resume();
    src.Last()->Post(Added("again"));
    ASSERT_TRUE(w.WaitEvents(3));
    EXPECT_EQ(w.Seen(), (TSeen{{1, "kept"}, {2, "kept"}, {1, "again"}}));
    // Only "again" is known now. The files from before the loss do not come back with the folder.
    EXPECT_EQ(w.W->FFiles.Count(), 1u);
}

TEST(WatcherFake, AReopenRacingTheParkingIsNotLost)
{
    // The retry may reopen and resume after CloseWatch cleared FActive but
    // before the worker parked; the parking must then return at once.
    TFakeSource src;
    TWatched w("/fake", &src);
    ASSERT_TRUE(w.Start());
    for (int i = 0; i < 200; ++i) {
        src.Last()->Post(FolderLost());
        // Waits for FActive alone and leaves out the pause count on purpose, so that the reopen
        // can fall into the gap before the worker parks. Many rounds give the race many chances to
        // occur.
        ASSERT_TRUE(WaitFor([&] { return !w.W->FActive.load(); }, 30s, [] { CheckSynchronize(); }));
        ASSERT_TRUE(w.W->OpenWatch());
        w.W->Resume();
        // Round 0 ends with 1 event, the adding of n0. Round 1 brings the removal of n0 and the
        // adding of n1, which makes 3, and round i ends with 2 * i + 1.
        src.Last()->Post(Added("n" + std::to_string(i)));
        // Each loss also reports the file of the round before as removed.
        ASSERT_TRUE(w.WaitEvents(std::size_t(2 * i) + 1)) << "round " << i;
    }
    // One close for each loss. The port opened in the last round is still in use and is not
    // counted.
    EXPECT_EQ(src.CloseCount(), 200);
}

TEST(WatcherFake, AFailedOpenKeepsItsReasonAndTheNextOneMayWork)
{
    // ENOTDIR: the path names a file. Its port is given back at once; the
    // retry tries again as for a missing folder.
    TFakeSource src;
    TWatched w("/fake", &src);
    // In these rounds Open returns no port, so there is nothing to close. That is why the close
    // count further down is 1 and not 5.
    for (int error : {ENOENT, EACCES, ENOSPC, EMFILE}) {
        src.MissingError = error;
        EXPECT_FALSE(w.W->OpenWatch());
        EXPECT_EQ(w.W->Status().OpenError, error);
    }
    src.MissingError = 0;
    src.RequestError = ENOTDIR;
    EXPECT_FALSE(w.W->OpenWatch());
    EXPECT_EQ(w.W->Status().OpenError, ENOTDIR);
    EXPECT_EQ(src.CloseCount(), 1);
    // Last is the port that carried ENOTDIR, the only one handed out so far. It must be detached
    // although no worker ever read from it.
    EXPECT_TRUE(src.Last()->Detached());
    EXPECT_FALSE(w.W->FActive);
    EXPECT_FALSE(w.W->Status().Watching);

    src.RequestError = 0;
    ASSERT_TRUE(w.Start());
    // A successful open clears the reason left by the failures before it.
    EXPECT_EQ(w.W->Status().OpenError, 0);
    src.Last()->Post(Added("a"));
    ASSERT_TRUE(w.WaitEvents(1));
    EXPECT_TRUE(w.W->Status().Watching);
    EXPECT_EQ(w.W->Status().Fatal, "");
}

TEST(WatcherFake, AnErrorFromTheHandlerEndsTheWorker)
{
    TFakeSource src;
    // The handler throws while the worker's call is being run. The exception must not reach the
    // test through CheckSynchronize but end the worker, with its text kept in Status().Fatal.
    auto w = std::make_unique<TWFS>("E", "*", "/fake", "", false, 65, false,
                                    [](TInfoCallBack) { throw std::runtime_error("handler"); });
    w->FSource = &src;
    w->FLauncher = nullptr;
    ASSERT_TRUE(w->OpenWatch());
    w->Resume();
    src.Last()->Post(Added("a"));
    ASSERT_TRUE(WaitFor([&] { return w->Finished(); }, 10s, [] { CheckSynchronize(); }));
    // FActive stays true when the worker dies this way, so it does not tell whether anything is
    // still being watched. Status().Watching does, and the port is detached as well.
    EXPECT_TRUE(w->FActive);
    EXPECT_FALSE(w->Status().Watching);
    EXPECT_EQ(w->Status().Fatal, "handler");
    EXPECT_TRUE(src.Last()->Detached());
}

TEST(WatcherFake, TheEntrysFlagsReachEveryOpenOfItsWatch)
{
    TFakeSource src;
    // The worker is never resumed here, since only the arguments of the opens matter. Both flags
    // are switched on before the first open.
    TWFS w("E", "*", "/fake", "", false, 65, true, nullptr);
    w.FWaitWritten = true;
    w.FSource = &src;
    ASSERT_TRUE(w.OpenWatch());
    w.CloseWatch();
    ASSERT_TRUE(w.OpenWatch());
    // The second open must ask for the same flags as the first: closing and reopening does not put
    // them back to their defaults.
    EXPECT_EQ(src.OpenedWith(), (std::vector<TWatchFlags>{{true, true}, {true, true}}));
}

TEST(WatcherFake, OverflowIsOneDeliveryWithoutRecords)
{
    TFakeSource src;
    auto w = std::make_unique<TWFS>("E", "", "/fake", "", false, 65, false, nullptr);
    std::vector<TInfoCallBack> events;
    // Set before Resume, so the worker has its handler by the time it delivers anything.
    w->FOnInfo = [&](TInfoCallBack i) { events.push_back(i); };
    w->FSource = &src;
    w->FLauncher = nullptr;
    ASSERT_TRUE(w->OpenWatch());
    w->Resume();
    src.Last()->Post({TChange::ckOverflow, 0, {}});
    src.Last()->Post(Added("after"));
    // The empty mask passes the empty name of the all-zero buffer.
    ASSERT_TRUE(WaitFor([&] { return events.size() >= 2; }, 10s, [] { CheckSynchronize(); }));
    EXPECT_EQ(events[0].Action, 0);
    EXPECT_EQ(events[0].FileName, "");
    // The record posted after the overflow comes directly behind it, so the overflow made one
    // delivery and did not stop the watch.
    EXPECT_EQ(events[1].FileName, "after");
}

TEST(WatcherFake, TheBufferIsHeldOnlyWhileThereIsSomethingToDeliver)
{
    TFakeSource src;
    std::vector<bool> heldWhileDelivering;
    // The handler asks the watcher itself, in the middle of a delivery. It runs once per record,
    // so the list gets two entries whether "a" and "b" come in one batch or in two.
    TWFS w("E", "*", "/fake", "", false, 65, false,
           [&](TInfoCallBack) { heldWhileDelivering.push_back(w.HoldsBuffer()); });
    w.FSource = &src;
    w.FLauncher = nullptr;
    ASSERT_TRUE(w.OpenWatch());
    w.Resume();
    src.Last()->Post(Added("a"));
    src.Last()->Post(Added("b"));
    ASSERT_TRUE(WaitFor([&] { return heldWhileDelivering.size() >= 2; }, 10s, [] { CheckSynchronize(); }));
    // Told to end, the worker leaves the wait it went back to: what it holds
    // then is what an idle watcher holds.
    w.Terminate();
    // The request to end comes before the close, so the worker already has it when the wait lets
    // go.
    w.CloseWatch();
    ASSERT_TRUE(WaitFor([&] { return w.Finished(); }, 10s, [] { CheckSynchronize(); }));
    EXPECT_EQ(heldWhileDelivering, (std::vector<bool>{true, true}));
    EXPECT_FALSE(w.HoldsBuffer());
    // Closing the watch by hand keeps the known files, unlike the loss of the folder, which
    // reports them as removed and forgets them.
    EXPECT_EQ(w.FFiles.Names(), (std::vector<std::string>{"a", "b"}));
}

// ---- live, on real temporary folders ----

TEST(WatcherLive, ReportsFileChangesOfItsFolderOnly)
{
    TTempDir dir, outside;
    TWatched w(dir.Path());
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WriteFile(dir.File("a.txt"), "x"));   // create
    fs::rename(dir.File("a.txt"), dir.File("b.txt")); // rename inside
    ASSERT_TRUE(WriteFile(outside.File("in.txt"), "x"));
    fs::rename(outside.File("in.txt"), dir.File("in.txt")); // move in
    fs::create_directory(dir.File("sub"));                  // not reported
    ASSERT_TRUE(WriteFile(dir.File("sub/deep.txt"), "x"));  // not reported
    fs::rename(dir.File("b.txt"), outside.File("b.txt"));   // move out
    fs::remove(dir.File("in.txt"));                         // delete
    ASSERT_TRUE(WriteFile(dir.File("b.txt"), "new"));       // the moved-out name again
    // The create gives 1 event, the rename inside 2 (4 for the old name, 5 for the new), and the
    // move in, the move out, the delete and the last create 1 each, 7 in all. The subfolder and
    // the file in it add none.
    ASSERT_TRUE(w.WaitEvents(7));
    EXPECT_EQ(
        w.Seen(),
        (TSeen{{1, "a.txt"}, {4, "a.txt"}, {5, "b.txt"}, {1, "in.txt"}, {2, "b.txt"}, {2, "in.txt"}, {1, "b.txt"}}));
    // Only the second b.txt is left: a.txt was renamed, the first b.txt moved out and in.txt
    // deleted.
    EXPECT_EQ(w.W->FFiles.Count(), 1u);
    EXPECT_EQ(w.Events[0].Dir, dir.Path() + "/");
}

TEST(WatcherLive, AWholeTreeNamesFilesByTheirPathAndForgetsAFolderThatLeaves)
{
    TTempDir dir, outside;
    // Made before the watch opens, so the open has to find folders that are already there, at more
    // than one level.
    fs::create_directories(dir.File("s1.d/s2"));
    TWatched w(dir.Path(), nullptr, ".txt");
    // Has to be set before Start, because the flags are handed to the source when the watch is
    // opened.
    w.W->FWatchSubtree = true;
    // The command is split into arguments and the two fields are joined without a separator. That
    // works because Dir ends in a slash: the second argument becomes the full path of the file.
    w.W->FRunFile = "open [Dir][FileName]";
    std::vector<std::vector<std::string>> started;
    w.W->FLauncher = [&](const std::vector<std::string>& Args, int) {
        started.push_back(Args);
        return true;
    };
    ASSERT_TRUE(w.Start());
    // The mask looks at the last component only: s1.d/b has no extension.
    ASSERT_TRUE(WriteFile(dir.File("s1.d/b"), "x"));
    ASSERT_TRUE(WriteFile(dir.File("s1.d/s2/b.txt"), "x"));
    ASSERT_TRUE(WriteFile(dir.File("a.txt"), "x"));
    ASSERT_TRUE(w.WaitEvents(2));
    EXPECT_EQ(w.Seen(), (TSeen{{1, "s1.d/s2/b.txt"}, {1, "a.txt"}}));
    EXPECT_EQ(w.Events[0].Dir, dir.Path() + "/");
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"open", dir.File("s1.d/s2/b.txt")},
                                                              {"open", dir.File("a.txt")}}));
    EXPECT_TRUE(w.W->Status().Watching);
    EXPECT_EQ(w.W->Status().TreeError, 0);

    // Moved out of the tree: its known files are gone, and nothing in it is
    // reported any more.
    fs::rename(dir.File("s1.d"), outside.File("s1.d"));
    ASSERT_TRUE(WriteFile(outside.File("s1.d/s2/later.txt"), "x"));
    ASSERT_TRUE(WriteFile(dir.File("mark.txt"), "x"));
    // mark.txt is written last, so its arrival shows that the changes before it have been handled.
    // An event for later.txt would have come ahead of it and would show in the comparison.
    ASSERT_TRUE(w.WaitEvents(4));
    EXPECT_EQ(w.Seen(), (TSeen{{1, "s1.d/s2/b.txt"}, {1, "a.txt"}, {2, "s1.d/s2/b.txt"}, {1, "mark.txt"}}));
    EXPECT_EQ(w.W->FFiles.Names(), (std::vector<std::string>{"a.txt", "mark.txt"}));

    // Renamed inside the tree: its known files go under the old path and come
    // under the new one.
    fs::create_directory(dir.File("r"));
    ASSERT_TRUE(WriteFile(dir.File("r/x.txt"), "x"));
    ASSERT_TRUE(w.WaitEvents(5));
    fs::rename(dir.File("r"), dir.File("q"));
    // A folder renamed inside the tree gives 2 for the old path and 1 for the new one, not the
    // pair 4 and 5 that a renamed file gives.
    ASSERT_TRUE(w.WaitEvents(7));
    const TSeen seen = w.Seen();
    // The first four events were checked above, so the comparison starts at index 4.
    EXPECT_EQ(TSeen(seen.begin() + 4, seen.end()), (TSeen{{1, "r/x.txt"}, {2, "r/x.txt"}, {1, "q/x.txt"}}));
    EXPECT_EQ(w.W->FFiles.Names(), (std::vector<std::string>{"a.txt", "mark.txt", "q/x.txt"}));
}

TEST(WatcherLive, AReplacedFileLeavesNoGhost)
{
    for (const TReplaceCase& c : ReplaceCases()) {
        SCOPED_TRACE(c.What);
        TTempDir dir, outside;
        TWatched w(dir.Path(), nullptr, ".pdf");
        ASSERT_TRUE(w.Start());
        // Waits until the newest event is the marker. The predicate pumps the queue itself, as
        // this WaitFor is given no pump of its own. The marker's name has to match the .pdf mask,
        // or it would never be reported.
        const auto seenMarker = [&](const std::string& Name) {
            return w.WaitEvents(1) && WaitFor([&] {
                       CheckSynchronize();
                       return !w.Events.empty() && w.Events.back().FileName == Name;
                   });
        };
        c.Do(dir.Path(), outside.Path());
        ASSERT_TRUE(WriteFile(dir.File(kReplaceMarker), "m"));
        ASSERT_TRUE(seenMarker(kReplaceMarker));
        // Replays the events into the set of files they leave behind and compares it with the
        // folder itself. Whatever order of events a replacement produced, the outcome must agree
        // with the disk.
        EXPECT_EQ(PresentByEvents(w.Seen()), MatchingFilesIn(dir.Path()));
        EXPECT_EQ(w.W->FFiles.Count(), MatchingFilesIn(dir.Path()).size());

        for (const auto& e : fs::directory_iterator(dir.Path())) fs::remove(e.path());
        ASSERT_TRUE(WriteFile(dir.File("end.pdf"), "e"));
        ASSERT_TRUE(seenMarker("end.pdf"));
        // With everything deleted, a name whose removal was never reported would still be in this
        // set beside end.pdf.
        EXPECT_EQ(PresentByEvents(w.Seen()), (std::multiset<std::string>{"end.pdf"}));
    }
}

TEST(WatcherLive, AFolderMadeLaterIsWatchedOnceOpened)
{
    TTempDir root;
    TWatched w(root.File("later"));
    EXPECT_FALSE(w.W->OpenWatch());
    EXPECT_FALSE(w.W->FActive);
    // A failed open must not start the worker. The same object is started normally once the folder
    // exists.
    EXPECT_FALSE(w.W->Started());
    fs::create_directory(root.File("later"));
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WriteFile(root.File("later/f"), "x"));
    ASSERT_TRUE(w.WaitEvents(1));
    EXPECT_EQ(w.Seen(), (TSeen{{1, "f"}}));
}

TEST(WatcherLive, DeletedFolderParksAndWatchingResumesWhenItIsBack)
{
    TTempDir root;
    const std::string watched = root.File("w");
    fs::create_directory(watched);
    TWatched w(watched);
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WriteFile(watched + "/one", "x"));
    ASSERT_TRUE(w.WaitEvents(1));
    fs::remove_all(watched);
    // The parked state has to be reached before the folder is made again, so that the Resume below
    // cancels exactly this pause.
    ASSERT_TRUE(WaitFor([&] { return !w.W->FActive && w.W->PauseCount() == 1; }, 10s, [] { CheckSynchronize(); }));
    // The removal of "one" came before the folder went; the list keeps what
    // it had apart from that.
    fs::create_directory(watched);
    ASSERT_TRUE(w.W->OpenWatch());
    w.W->Resume();
    ASSERT_TRUE(WriteFile(watched + "/two", "x"));
    // The three are the adding and removal of "one" and the adding of "two". The loss must not
    // report "one" as removed a second time.
    ASSERT_TRUE(w.WaitEvents(3));
    EXPECT_EQ(w.Seen(), (TSeen{{1, "one"}, {2, "one"}, {1, "two"}}));
    EXPECT_EQ(w.W->FFiles.Count(), 1u);
}

TEST(WatcherLive, AFolderMovedAwayCountsAsLost)
{
    TTempDir root;
    fs::create_directory(root.File("w"));
    TWatched w(root.File("w"));
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WriteFile(root.File("w/kept"), "x"));
    ASSERT_TRUE(w.WaitEvents(1));
    fs::rename(root.File("w"), root.File("moved"));
    ASSERT_TRUE(WaitFor([&] { return !w.W->FActive && w.W->PauseCount() == 1; }, 30s, [] { CheckSynchronize(); }));
    // Its files left with it, though the kernel said nothing about them.
    EXPECT_EQ(w.Seen(), (TSeen{{1, "kept"}, {2, "kept"}}));
    EXPECT_TRUE(w.W->FFiles.Empty());
    // An inotify watch belongs to the folder itself and not to its path, so it would go on
    // reporting after the rename unless it was removed.
    ASSERT_TRUE(WriteFile(root.File("moved/unseen"), "x"));
    // Two events have come already, so a third within this time could only be the file in the
    // moved folder.
    EXPECT_FALSE(w.WaitEvents(3, 100ms)) << "the watch followed the moved folder";
}

TEST(WatcherLive, APathThatIsNoFolderYetIsWatchedOnceItIs)
{
    // A typo being fixed, or a folder replaced by a file for a moment: the
    // open fails like that of a missing folder, and works once it is a folder.
    TTempDir root;
    const std::pair<std::string, std::string> cases[] = {
        {"the path is a file", "plain"},
        {"a parent is a file", "parent/sub"},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        // The first component is the one that becomes a file: "parent" for "parent/sub". For
        // "plain" find gives npos, and substr then returns the whole name.
        const std::string file = root.File(path.substr(0, path.find('/')));
        ASSERT_TRUE(WriteFile(file, "x"));
        TWatched w(root.File(path));
        EXPECT_FALSE(w.W->OpenWatch());
        EXPECT_EQ(w.W->Status().OpenError, ENOTDIR);
        EXPECT_FALSE(w.W->FActive);
        fs::remove(file);
        // With the file gone the same path fails for another reason, so each attempt must replace
        // the error kept from the one before.
        EXPECT_FALSE(w.W->OpenWatch());
        EXPECT_EQ(w.W->Status().OpenError, ENOENT);
        fs::create_directories(root.File(path));
        ASSERT_TRUE(w.Start());
        EXPECT_EQ(w.W->Status().OpenError, 0);
        ASSERT_TRUE(WriteFile(root.File(path) + "/f", "x"));
        ASSERT_TRUE(w.WaitEvents(1));
        EXPECT_EQ(w.Seen(), (TSeen{{1, "f"}}));
    }
}

TEST(WatcherLive, TwoWatchersOnOneFolderAreIndependent)
{
    TTempDir dir;
    TWatched a(dir.Path()), b(dir.Path());
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(WriteFile(dir.File("both"), "x"));
    ASSERT_TRUE(a.WaitEvents(1));
    ASSERT_TRUE(b.WaitEvents(1));
    // Both watchers look at the same folder, and inotify gives one instance a single watch per
    // folder. Destroying a must therefore not take away the watch that b still needs.
    a.W.reset();
    ASSERT_TRUE(WriteFile(dir.File("b only"), "x"));
    ASSERT_TRUE(b.WaitEvents(2));
    EXPECT_EQ(b.Seen(), (TSeen{{1, "both"}, {1, "b only"}}));
}

TEST(WatcherLive, DestructionEndsTheWorkerInEveryState)
{
    TTempDir root;
    fs::create_directory(root.File("d"));
    ASSERT_TRUE(WriteFile(root.File("file"), "x"));
    const std::string dir = root.File("d");
    // Each function brings a fresh watcher into the named state, and the loop below destroys it
    // there. An ASSERT inside only leaves that function, so the loop still goes on to the
    // destruction.
    const std::vector<std::pair<const char*, std::function<void(TWatched&)>>> states = {
        {"Created", [&](TWatched&) {}},
        {"Open, not started", [&](TWatched& w) { ASSERT_TRUE(w.W->OpenWatch()); }},
        {"Watching", [&](TWatched& w) { ASSERT_TRUE(w.Start()); }},
        {"Paused twice",
         [&](TWatched& w) {
             ASSERT_TRUE(w.Start());
             w.W->Suspend();
             w.W->Suspend();
             // Leaves a change behind the two pauses, so the watcher is destroyed with something
             // still undelivered.
             ASSERT_TRUE(WriteFile(dir + "/while paused", "x"));
         }},
        {"Folder lost",
         [&](TWatched& w) {
             fs::create_directory(root.File("lost"));
             // Replaces the watcher, since this state needs a folder of its own to lose. The other
             // states share d.
             w.W = std::make_unique<TWFS>("E", "*", root.File("lost"), "", false, 65, false, nullptr);
             ASSERT_TRUE(w.Start());
             fs::remove(root.File("lost"));
             ASSERT_TRUE(
                 WaitFor([&] { return !w.W->FActive && w.W->PauseCount() == 1; }, 30s, [] { CheckSynchronize(); }));
         }},
        {"Inert",
         [&](TWatched& w) {
             w.W = std::make_unique<TWFS>("E", "*", dir, "", false, 65, false,
                                          [](TInfoCallBack) { throw std::runtime_error("handler"); });
             ASSERT_TRUE(w.Start());
             ASSERT_TRUE(WriteFile(dir + "/ends the worker", "x"));
             ASSERT_TRUE(WaitFor([&] { return w.W->Finished(); }, 10s, [] { CheckSynchronize(); }));
         }},
    };
    // The source is shared by the whole process, so the count is compared with what it was before
    // and not with zero.
    const std::size_t watchesBefore = InotifySource().KernelWatchCount();
    for (const auto& [name, reach] : states) {
        SCOPED_TRACE(name);
        TWatched w(dir);
        reach(w);
        w.W.reset();
        // False means that nothing was waiting in the queue. A call left there would run against a
        // destroyed watcher.
        EXPECT_FALSE(CheckSynchronize()) << "a call outlived its watcher";
        EXPECT_EQ(InotifySource().KernelWatchCount(), watchesBefore);
    }
}

TEST(WatcherLive, DestructionInsideSynchronizeRunsTheCallOnceForOneRecord)
{
    TTempDir dir;
    // Declared before the watcher, so the hook stays in place until the watcher is gone.
    TQueuedCount queued;
    TWatched w(dir.Path());
    // Three records queued before the worker starts arrive in one delivery:
    // the worker waits in Synchronize with all of them.
    ASSERT_TRUE(w.W->OpenWatch());
    for (const char* n : {"r1", "r2", "r3"}) ASSERT_TRUE(WriteFile(dir.File(n), "x"));
    ASSERT_TRUE(WaitFor([&] { return w.W->FPort->Queued() == 3; }));
    w.W->Resume();
    // This wait does not pump the queue, so the worker stays blocked in Synchronize with its call
    // not yet run. The empty Events below confirms it.
    ASSERT_TRUE(WaitFor([&] { return queued.Count >= 1; }));
    ASSERT_TRUE(w.Events.empty());
    w.W.reset();
    // Destroying the watcher runs the call that was waiting, so r1 arrives. The worker then ends
    // without delivering r2 and r3.
    EXPECT_EQ(w.Seen(), (TSeen{{1, "r1"}}));
    EXPECT_FALSE(CheckSynchronize());
}

// Also counts "." and "..", and for /proc/self/fd the descriptor opened for the reading itself.
// These are the same every time, so results can be compared with each other but are not exact
// numbers. A folder that cannot be opened gives 0.
std::size_t Entries(const char* Path)
{
    std::size_t n = 0;
    if (DIR* d = opendir(Path)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

TEST(WatcherLive, NoDescriptorOrThreadLeftAfterManyCycles)
{
    TTempDir dir;
    const auto cycle = [&] {
        TWatched w(dir.Path());
        ASSERT_TRUE(w.Start());
    };
    cycle(); // the reader thread and the inotify instance come with the first
    const std::size_t fds = Entries("/proc/self/fd"), tasks = Entries("/proc/self/task");
    const std::size_t watches = InotifySource().KernelWatchCount();
    for (int i = 0; i < 1000; ++i) cycle();
    EXPECT_EQ(Entries("/proc/self/fd"), fds);
    // A thread joined a moment ago may still be listed while the kernel ends
    // it, at the first count as at the last: a busy machine showed one more
    // there once. A thread left behind by every cycle would leave a thousand.
    EXPECT_TRUE(WaitFor([&] { return Entries("/proc/self/task") <= tasks; }, std::chrono::seconds(20)))
        << Entries("/proc/self/task") << " threads, " << tasks << " after the first cycle";
    EXPECT_EQ(InotifySource().KernelWatchCount(), watches);
}

TEST(WatcherLive, InjectedKernelOverflowIsOneEmptyDelivery)
{
    TTempDir dir;
    std::vector<TInfoCallBack> events;
    TWFS w("E", "", dir.Path(), "", false, 65, false, [&](TInfoCallBack i) { events.push_back(i); });
    w.FLauncher = nullptr;
    ASSERT_TRUE(w.OpenWatch());
    w.Resume();
    // The kernel reports a full queue with the watch descriptor -1, as it concerns no single
    // folder. The injected event therefore has to reach the watcher without a match by descriptor.
    InotifySource().Inject({{-1, IN_Q_OVERFLOW, 0, ""}});
    ASSERT_TRUE(WriteFile(dir.File("after"), "x"));
    ASSERT_TRUE(WaitFor([&] { return events.size() >= 2; }, 10s, [] { CheckSynchronize(); }));
    EXPECT_EQ(events[0].Action, 0);
    EXPECT_EQ(events[0].FileName, "");
    EXPECT_EQ(events[1].FileName, "after");
    // Exactly two: the overflow is neither repeated nor followed by records of its own.
    EXPECT_EQ(events.size(), 2u);
}

TEST(WatcherLive, BurstWhilePausedArrivesWholeAndInOrder)
{
    constexpr int Files = 100000;
    TTempDir dir;
    std::vector<std::pair<int, std::string>> seen;
    seen.reserve(Files);
    TWFS w("E", "*", dir.Path(), "", false, 65, false,
           [&](TInfoCallBack i) { seen.emplace_back(i.Action, i.FileName); });
    w.FLauncher = nullptr;
    w.SetPriority(tpIdle);
    ASSERT_TRUE(w.OpenWatch());
    w.Resume();
    // Resumed first and then paused, so the burst meets a worker that has been set going and not
    // one that never ran.
    w.Suspend();
    const auto pausedAt = std::chrono::steady_clock::now();
    char name[32];
    for (int i = 0; i < Files; ++i) {
        std::snprintf(name, sizeof name, "/f%06d", i);
        // Creates an empty file and writes nothing to it, so one event per file is expected. The
        // name starts with a slash because Path() does not end in one.
        const int fd = open((dir.Path() + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    while (std::chrono::steady_clock::now() < pausedAt + 2s) WaitAndCheckSynchronize(pausedAt + 2s);
    // At least two seconds have passed since the pause and the queue was pumped to the end of
    // them, so a delivery that slipped through would be in the list.
    EXPECT_TRUE(seen.empty()) << "delivered while paused";
    w.Resume();
    ASSERT_TRUE(WaitFor([&] { return seen.size() >= std::size_t(Files); }, 60s, [&] { CheckSynchronize(); }))
        << seen.size() << " of " << Files;
    // An ASSERT, because the loop below indexes the list up to Files - 1.
    ASSERT_EQ(seen.size(), std::size_t(Files));
    EXPECT_EQ(w.FFiles.Count(), std::size_t(Files));
    for (int i = 0; i < Files; ++i) {
        // The names carry no slash here, as events name files relative to the folder. Entry 7 must
        // be f000007, so a lost, doubled or swapped event shows at the first index where it
        // matters.
        std::snprintf(name, sizeof name, "f%06d", i);
        ASSERT_EQ(seen[std::size_t(i)], (std::pair<int, std::string>{1, name})) << "at " << i;
    }
}

} // namespace
