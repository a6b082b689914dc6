#pragma once
// The process-wide inotify source: one inotify instance, read by whichever
// waiting worker holds the reading role, else by the source's reader thread
// at normal priority, started by the first Open. Two opens of one folder
// share one kernel watch, counted; bookkeeping is by watch descriptor, so
// events of a closed or lost watch never reach a port opened later. Lives
// until the process ends.
//
// Reading never stops while the source lives: an unexpected failure of
// poll or read is counted, kept in ReaderError, and retried after
// ReaderRetry. Reading, converting and routing one read happen under one
// lock that only readers take (FReadLock), so the kernel's order is kept
// whoever reads. Routing holds the watch table's lock only to look up one
// watch at a time and posts to the ports without it, and the reading of a
// folder moved into a tree lets go of the converter's lock, so Open and
// Close from the main thread never wait for a burst being routed or a tree
// being read. What routing calls back (a missing folder's OnBack) runs in
// whichever thread reads.
#include "ChangeSource.h"
#include "InotifyDecode.h"
#include "ThreadSafety.h"
#include "TreeNames.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <functional>
#include <memory>
#include <pthread.h>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TInotifySource : public TChangeSource {
public:
    friend class TFolderPoll;
    // A lone IN_MOVED_FROM waits this long for its partner.
    static constexpr std::chrono::milliseconds PairWait{20};
    // The pause before the reader tries again after a failure.
    static constexpr std::chrono::milliseconds ReaderRetry{100};

    std::shared_ptr<TChangePort> Open(const std::string& Dir, const TWatchFlags& Flags, int& Error) override
        EXCLUDES(FConvLock, FLock);
    void Close(const std::shared_ptr<TChangePort>& Port) override EXCLUDES(FConvLock, FLock);
    // For a tree the folders below are watched too, each with a kernel watch
    // of its own, routed to the one port: a folder made or moved in is
    // watched and then read (its files reported as added, once), one deleted
    // or moved out is dropped and reported as a removal of its path with a
    // trailing '/'. Symbolic links are not followed below the top folder, also
    // when a folder is replaced by one between its event and its reading.
    std::shared_ptr<TChangePort> OpenPresent(const std::string& Dir, const TWatchFlags& Flags, int& Error) override
        EXCLUDES(FConvLock, FLock);
    std::shared_ptr<TFolderAwait> Await(const std::string& Dir, std::function<void()> OnBack) override
        EXCLUDES(FLock);
    void CancelAwait(const std::shared_ptr<TFolderAwait>& Await) override EXCLUDES(FLock);
    // Walks each folder of the tree that could not be watched, as a folder
    // made in it; stops at the first that fails again for the watch limit,
    // since the others would too. Posts ckTreeState once all are watched.
    void RetryTree(const std::shared_ptr<TChangePort>& Port) override EXCLUDES(FConvLock, FLock);
    // The errno of the reader's last failed poll or read (kept, not cleared
    // by later successes), 0 when it never failed. Any thread.
    int ReaderError() const override { return FReaderError.load(); }
    // How often the reader failed so far; a front end compares it with the
    // count it saw last to notice a new failure. Any thread.
    unsigned ReaderFailures() const { return FReaderFailures.load(); }

    // Runs Events through the conversion and routing as if the reader had
    // just read them from the kernel; for tests of what the kernel rarely
    // does (IN_Q_OVERFLOW). Returns once they are posted.
    void Inject(const std::vector<TInotifyEvent>& Events) EXCLUDES(FReadLock, FConvLock);
    // Makes the reader's next poll fail with Error, as an unexpected failure
    // of the kernel would; for tests of the retry. The reader must be running.
    void InjectReaderFailure(int Error);
    // Kernel watches now held; for tests.
    std::size_t KernelWatchCount() const EXCLUDES(FLock);
    // Waits for missing folders now held; for tests.
    std::size_t AwaitCount() const EXCLUDES(FLock);

    TInotifySource();
    ~TInotifySource() override;

private:
    friend class TChangePort;
    // One port routed from one kernel watch.
    struct TLink {
        std::shared_ptr<TChangePort> Port;
        // The folder in the port's tree (TTree::Dirs); 0 for the port's own
        // folder, and for every port that is no tree.
        int Node = 0;
    };
    struct TKernelWatch {
        std::vector<TLink> Links;
        std::vector<std::shared_ptr<TFolderAwait>> Awaits; // waits on this ancestor
        // The path it was first added with, to ask for less once the last
        // port that waits for written files has gone; empty for a folder
        // below a tree's top.
        std::string Path;
    };
    // With FLock held: adds what an entry with Flags needs to the kernel
    // watch for Path, and keeps the path of a new one. With Fd (a folder of
    // a tree, whose path its tree keeps), the folder opened there is
    // watched, whatever Path names by now. The watch
    // descriptor, or -1 with errno set.
    int AddWatch(const std::string& Path, const TWatchFlags& Flags, int Fd = -1) REQUIRES(FLock);
    // With FLock held: no port that waits for written files is left on the
    // watch Wd, which others still use; it stops reporting closes.
    void LowerMask(int Wd) REQUIRES(FLock);
    // The folders of a port that is a tree, or whose folder is read when it
    // opens.
    struct TTree {
        std::string Top; // the path opened
        TWatchFlags Flags;
        // Top (node 0) and the folders below it that are watched, each
        // with its watch descriptor; a TLink names its folder here.
        TTreeNames Dirs;
        // The folders below Top that could not be watched (nor anything
        // below them), as paths below Top ending in '/'; tried again by
        // RetryTree.
        std::set<std::string> Unwatched;
    };
    // The names given to a port while its folders are read, so that a file
    // both read and seen in an event is reported once. Kept until the
    // reader has drained the kernel's queue PairWait after the last read
    // ended: every event of a file the read saw is in the queue by then.
    struct TWindow {
        std::unordered_set<std::u16string> Seen;
        int Reading = 0;
        std::chrono::steady_clock::time_point Done;
    };

    std::shared_ptr<TChangePort> OpenTree(const std::string& Dir, const TWatchFlags& Flags, bool Present, int& Error)
        EXCLUDES(FConvLock, FLock);
    // With FLock held: a port routed from a new share of the kernel watch of
    // Dir; for a file, one whose Request() fails with ENOTDIR and that is
    // routed from nothing; else nullptr with Error set.
    std::shared_ptr<TChangePort> AddPort(const std::string& Dir, const TWatchFlags& Flags, int& Error)
        REQUIRES(FLock);
    // Watches the folder Below (a path below the port's top, ending in '/')
    // and, for a tree, every folder below it, reading each after its watch
    // is set up; Report posts the files found as added. Each folder is
    // opened from its parent's descriptor without following a link, and
    // watched and read through its own. Takes FConvLock for each step,
    // never for the whole walk: the main thread opens and closes ports
    // meanwhile.
    void Walk(const std::shared_ptr<TChangePort>& Port, const std::string& Below, bool Report)
        EXCLUDES(FConvLock, FLock);
    struct TWalkFolder;
    // The folder Below of Port's tree, opened from its top folder down, or
    // -1 (the port is gone, or so is the folder).
    int OpenWalkStart(const std::shared_ptr<TChangePort>& Port, const std::string& Below) EXCLUDES(FLock);
    // Watches and reads the folder opened as Fd (Name in its parent, whose
    // watch is ParentWd when known, else -1), which it takes; one with
    // folders to walk goes on Stack. False: the port is gone.
    bool EnterFolder(const std::shared_ptr<TChangePort>& Port, int Fd, const std::string& Name,
                     const std::string& Below, int ParentWd, bool Report, std::unordered_set<int>& Visited,
                     std::vector<TWalkFolder>& Stack) EXCLUDES(FConvLock, FLock);
    // Opens Stack[Index] again from the nearest folder below it still held;
    // false when that name leads to another folder by now.
    static bool Reopen(std::vector<TWalkFolder>& Stack, std::size_t Index);
    // A step of Walk: the kernel watch of the folder Below, opened as Fd, and
    // its link to Port, and whether the port is a tree. stRead: read it
    // now (Wd: its watch); stSkip: seen already on this walk, or not
    // watched; stEnd: the port is gone; stPartial: not watchable, and the
    // tree was whole until now. ParentWd: as EnterFolder's.
    enum class TStep { stRead, stSkip, stEnd, stPartial };
    TStep WatchFolder(const std::shared_ptr<TChangePort>& Port, const std::string& Below, int ParentWd, int Fd,
                      std::unordered_set<int>& Visited, bool& Subtree, int& Wd) EXCLUDES(FConvLock, FLock);
    // With FLock held: the folder of Port's tree the watch Wd reports, or
    // TTreeNames::None.
    int NodeOf(int Wd, const TChangePort* Port) const REQUIRES(FLock);
    // With FLock held: the folder of Tree at Below, found from the one
    // watched by HintWd when that is it.
    int NodeAt(const TTree& Tree, const TChangePort* Port, const std::string& Below, int HintWd) const
        REQUIRES(FLock);
    // The other step: reads the folder opened as Fd, posting its files when
    // Report and adding the names of its folders to Subfolders when given.
    void ReadFolder(const std::shared_ptr<TChangePort>& Port, int Fd, const std::string& Below, bool Report,
                    std::vector<std::string>* Subfolders) EXCLUDES(FConvLock);
    // With FConvLock held: posts Change, unless the port's window has seen it;
    // Touch: tells the port's poll, if any, that inotify reported the name.
    void Deliver(TChangePort& Port, TChange Change, bool Touch = true) REQUIRES(FConvLock);
    // Main thread, after an open: starts the poll of Port's folder when its
    // file system or Flags ask for one.
    void StartPoll(const std::shared_ptr<TChangePort>& Port, const std::string& Dir, const TWatchFlags& Flags)
        EXCLUDES(FConvLock, FLock);
    // With FLock held: drop a port's links (all of them, or those at and
    // below the folder Name in the folder Parent), and each kernel watch left without a user. Wd: the
    // port's own watch (FWd), all a port without a tree has; -1 once it was
    // dropped.
    void DropPort(const TChangePort* Port, int Wd) REQUIRES(FLock);
    // True when that left the tree of Port whole again (FTreeError cleared):
    // the caller posts ckTreeState once FLock is let go.
    bool DropBelow(TChangePort* Port, int Parent, const std::string& Name) REQUIRES(FLock);
    // With FLock held: Below of Port's tree could not be watched (Error);
    // true when the tree was whole until now.
    bool MarkUnwatched(TTree& Tree, TChangePort& Port, const std::string& Below, int Error) REQUIRES(FLock);
    void Unlink(int Wd, const TChangePort* Port) REQUIRES(FLock);
    void DropIfUnused(int Wd) REQUIRES(FLock);
    // With FLock held: follows a wait down to its folder's nearest existing
    // ancestor and watches it. True when the folder is there (the wait is
    // over and unlinked).
    bool Resolve(const std::shared_ptr<TFolderAwait>& Await) REQUIRES(FLock);
    // With FConvLock held, FLock not: the awaits of Wd that a change of Name
    // there may have ended, or all of them (Name null: the ancestor went).
    void Reresolve(int Wd, const std::u16string* Name, std::vector<std::shared_ptr<TFolderAwait>>& Fired)
        REQUIRES(FConvLock) EXCLUDES(FLock);
    // With FConvLock held: drops the windows whose reads are over and whose
    // events have all been routed by Cutoff.
    void ExpireWindows(std::chrono::steady_clock::time_point Cutoff) REQUIRES(FConvLock);
    static void* ReaderMain(void* Self);
    void ReaderLoop() EXCLUDES(FRoleLock);
    // With FLock held: the inotify instance, its wake descriptors and the
    // reader thread; false with Error set when one cannot be made.
    bool StartReader(int& Error) REQUIRES(FLock);
    // The reading role: Port takes it unless another port holds it (the
    // reader thread gives way); true when Port holds it now.
    bool TakeRole(TChangePort* Port) EXCLUDES(FRoleLock);
    void ReleaseRole(TChangePort* Port) EXCLUDES(FRoleLock);
    // One wait on the kernel's queue and the reading of what came, by the
    // role's holder: a worker's Port, or the reader thread (nullptr).
    void ReadStep(TChangePort* Port) EXCLUDES(FReadLock, FConvLock, FRoleLock);
    // How long ReadStep's poll may wait: until the oldest held half of a
    // rename or the next window is due, else for ever (-1).
    int PollTimeout() EXCLUDES(FConvLock);
    // Reads what the kernel has queued (when Readable) and routes it, then
    // ages held halves and the windows; Drained: when the kernel's queue was
    // seen empty. The errno of a failed read, else 0.
    int ReadAndRoute(TChangePort* Port, bool Readable, std::chrono::steady_clock::time_point Drained)
        EXCLUDES(FReadLock, FConvLock);
    // Wakes the worker that holds the role from its poll.
    void KickHolder();
    // Wakes whoever reads: the reader thread and the role's holder.
    void WakeReaders();
    // Counts and keeps Error, then waits ReaderRetry on WakeFd (or until
    // stopped). False when the source is stopping.
    bool ReaderFailed(int Error, int WakeFd);
    // Reads the eventfd WakeFd; false when the source is stopping.
    bool TakeWake(int WakeFd);
    // With FReadLock held, and FConvLock by Conv, FLock not: posts Changes to
    // their ports, in order. A walk that a change asks for runs at its place
    // in that order, with Conv let go meanwhile (see Walk).
    void Route(const std::vector<TRoutedChange>& Changes, TUniqueLock& Conv) REQUIRES(FReadLock, FConvLock)
        EXCLUDES(FLock);
    // A walk that routing asks for: Walk's arguments.
    struct TWalk {
        std::shared_ptr<TChangePort> Port;
        std::string Below;
        bool Report;
    };
    // What routing carries from one change to the next: the links of the
    // last watch looked up, the waits that ended, called back at the end,
    // and the walks the last change asked for, not run yet.
    struct TRouting {
        std::vector<TLink> Links;
        // Each link's folder below its port's top, put before every name.
        std::vector<std::u16string> Prefixes;
        int LinksOf = -1;     // the watch Links are of; -1: look up again
        bool Awaited = false; // the watch LinksOf has waits for missing folders
        std::vector<std::shared_ptr<TFolderAwait>> Fired;
        std::vector<TWalk> Walks;
    };
    // Routes Changes from From on, up to and with the first that asks for
    // walks (in Routing.Walks then); where it stopped.
    std::size_t RouteUntilWalk(const std::vector<TRoutedChange>& Changes, std::size_t From, TRouting& Routing)
        REQUIRES(FConvLock) EXCLUDES(FLock);
    // Route's steps, one per kind of change; FConvLock held, FLock not.
    void RouteOverflow(const TChange& Change, TRouting& Routing) REQUIRES(FConvLock) EXCLUDES(FLock);
    void RouteWatchEnd(const TRoutedChange& Rc, TRouting& Routing) REQUIRES(FConvLock) EXCLUDES(FLock);
    void RouteDirAdded(const TRoutedChange& Rc, TRouting& Routing) REQUIRES(FConvLock) EXCLUDES(FLock);
    void RouteDirRemoved(const TRoutedChange& Rc, TRouting& Routing) REQUIRES(FConvLock) EXCLUDES(FLock);
    void RouteRecord(const TRoutedChange& Rc, TRouting& Routing) REQUIRES(FConvLock) EXCLUDES(FLock);

    // The port whose worker is routing what it read in this thread, if any:
    // what it posts to itself needs no kick.
    static inline thread_local const TChangePort* FRouting = nullptr;

    // The lock order: FReadLock, then FConvLock, then FLock; a port's lock
    // comes after FConvLock (changes are posted under it) and before
    // FRoleLock (a waiting worker takes the role under its port's lock).
    //
    // The order of reading and routing: held by whoever reads, from its read
    // to the end of its routing and of the walks that asks for; Inject takes
    // it too, so injected changes do not interleave with a read's. Open,
    // Close and the waits never take it: it is held for a whole walk.
    TMutex FReadLock ACQUIRED_BEFORE(FConvLock);
    // The converter, the windows and the posting of one change: held by the
    // reader while it routes, and for one step of a walk; Open and Close take
    // it for a moment.
    TMutex FConvLock ACQUIRED_BEFORE(FLock);
    // The watch table; never held while posting.
    mutable TMutex FLock;
    // The reading role; taken with no other lock of the source held.
    TMutex FRoleLock ACQUIRED_AFTER(TChangePort::FLock);
    std::vector<char> FReadBuffer GUARDED_BY(FReadLock);
    // Set by StartReader under FLock before the reader thread or any port
    // uses them, never changed after.
    int FFd = -1;                    // the inotify instance
    int FWakeFd = -1;                // eventfd that wakes the reader thread: to stop, or a test's failure
    int FHolderWakeFd = -1;          // eventfd that wakes the worker holding the role
    std::condition_variable FRoleCv; // the reader thread waits here while a worker reads
    TChangePort* FHolder GUARDED_BY(FRoleLock) = nullptr; // nullptr: the reader thread
    bool FReaderStarted GUARDED_BY(FLock) = false;
    pthread_t FReader{};
    std::unordered_map<int, TKernelWatch> FWatches GUARDED_BY(FLock); // by watch descriptor
    std::unordered_map<const TChangePort*, TTree> FTrees GUARDED_BY(FLock);
    std::unordered_map<const TChangePort*, TWindow> FWindows GUARDED_BY(FConvLock);
    TInotifyConverter FConverter GUARDED_BY(FConvLock);
    std::atomic<bool> FStopping{false};
    std::atomic<int> FInjectedFailure{0};
    std::atomic<int> FReaderError{0};
    std::atomic<unsigned> FReaderFailures{0};
};

// A wait for one missing folder.
struct TFolderAwait {
    std::string Path; // the missing folder
    std::function<void()> OnBack;
    // Under the source's lock:
    int Wd = -1;         // the ancestor watched, -1 none
    std::u16string Next; // the name awaited in it
    bool Over = false;   // the folder came, or the wait was given up
};

// The process's inotify source, created on first use and never destroyed (its
// reader runs until the process ends).
TInotifySource& InotifySource();
