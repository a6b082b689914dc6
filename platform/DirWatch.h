#pragma once
// The directory-change source: folders watched for created, deleted and
// renamed files, each change delivered to the watcher's own port as
// FILE_NOTIFY_INFORMATION records.
//
// The pieces, from the kernel to the watcher:
// - SplitInotifyBytes and TInotifyConverter (pure): inotify events become
//   changes per kernel watch, renames paired by cookie, folder events dropped.
// - TChangeSource: opens and closes watches; the inotify one is process-wide
//   (InotifySource), and tests hand a watcher a fake instead.
// - TChangePort: one watcher's queue with its wake mark, on which its worker
//   blocks; Wait packs the queued changes into the watcher's buffer.
// A port holds no file descriptor: thousands of watchers fit in the default
// limit of open files.
//
// Who reads the inotify instance: one waiting worker at a time (the reading
// role), which routes what it reads to every port and so hands the others
// what is theirs; a change for its own folder then goes from the kernel to
// that worker directly. While no worker holds the role (every worker busy,
// paused or parked), the source's own reader thread reads, so the kernel's
// queue is drained whatever the watchers do.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include "Thread.h"
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Action codes of FILE_NOTIFY_INFORMATION.
enum : std::uint32_t {
    FILE_ACTION_ADDED = 1,
    FILE_ACTION_REMOVED = 2,
    FILE_ACTION_MODIFIED = 3,
    FILE_ACTION_RENAMED_OLD_NAME = 4,
    FILE_ACTION_RENAMED_NEW_NAME = 5,
};

// Actions that only a port opened with TWatchFlags::WaitWritten receives, so
// that its watcher can tell a file still being written from a finished one.
// Every other port gets FILE_ACTION_MOVED_IN and FILE_ACTION_FOUND as
// FILE_ACTION_ADDED, and none of the others. On such a port
// FILE_ACTION_ADDED means created here (IN_CREATE): the file may still be
// open for writing.
enum : std::uint32_t {
    // Moved or renamed in from outside the folder (a lone IN_MOVED_TO): a
    // finished file.
    FILE_ACTION_MOVED_IN = 0x101,
    // A file that was open for writing was closed (IN_CLOSE_WRITE).
    FILE_ACTION_WRITE_CLOSED = 0x102,
    // Not from the kernel: a second look at a file that the watcher asked for
    // through TDelayedPost.
    FILE_ACTION_LOOK_AGAIN = 0x103,
    // Not from the kernel: a file found by reading its folder (one that came
    // back, or a new folder of a tree), which may still be being written.
    FILE_ACTION_FOUND = 0x104,
};

// One change for one watcher.
//
// ckDirAdded, ckDirRemoved and ckWatchGone come only out of the converter: the
// source acts on them (a folder below a watched tree, the path of a missing
// folder) and no port ever sees them.
struct TChange {
    enum TKind { ckRecord, ckOverflow, ckFolderLost, ckDirAdded, ckDirRemoved, ckWatchGone };
    TKind Kind = ckRecord;
    std::uint32_t Action = 0;  // for ckRecord
    // For ckRecord: the name below the watched folder (for a tree, its path
    // with '/' between the components); for ckDirAdded and ckDirRemoved: the
    // folder's bare name.
    std::u16string Name;
    bool operator==(const TChange&) const = default;
};

// A change and the kernel watch it belongs to; Wd -1 means every watch
// (the kernel's queue overflowed).
struct TRoutedChange {
    int Wd;
    TChange Change;
    bool operator==(const TRoutedChange&) const = default;
};

// One event as read from the inotify descriptor.
struct TInotifyEvent {
    int Wd = 0;
    std::uint32_t Mask = 0;
    std::uint32_t Cookie = 0;
    std::string Name; // bytes as the kernel gave them, padding removed
};

// Splits the bytes of one read of an inotify descriptor into events. A
// truncated event at the end (which the kernel never produces) is ignored.
std::vector<TInotifyEvent> SplitInotifyBytes(const char* Data, std::size_t Size);

// A file name's bytes as UTF-16. UTF-8 is decoded; each byte that is not part
// of valid UTF-8 becomes the lone surrogate U+DC00 + byte, so every name
// arrives, and different bad names stay different.
std::u16string NameToUtf16(std::string_view Bytes);

// Turns inotify events into changes, keeping the kernel's order per folder.
// IN_CREATE -> added; IN_DELETE -> removed; IN_MOVED_FROM followed by the
// IN_MOVED_TO with its cookie on the same watch -> old name, new name; a lone
// IN_MOVED_FROM -> removed (moved out); a lone IN_MOVED_TO -> moved in;
// IN_CLOSE_WRITE -> write closed (a port that did not ask for these two gets
// the first as added and not the second, see TChangePort::Post).
// Events on folders (IN_ISDIR) are not file changes: a folder made or moved in
// -> ckDirAdded, deleted or moved out -> ckDirRemoved, never paired.
// IN_DELETE_SELF, IN_MOVE_SELF and IN_UNMOUNT -> folder lost; IN_IGNORED (the
// kernel watch itself is gone) -> ckWatchGone. IN_Q_OVERFLOW -> overflow, Wd -1.
//
// The kernel queues both halves of a rename back to back, so only an
// IN_MOVED_FROM that ends a read can have its partner in the next read: it
// is held (HasPending) until the next event of its watch decides, a partner
// on another watch shows it moved out, or Expire is called for it. Pure: no
// threads, no clock of its own.
class TInotifyConverter {
public:
    // Appends the changes for Events to Out. Now is when they were read; it
    // ages held halves for Expire.
    void Feed(const std::vector<TInotifyEvent>& Events, std::chrono::steady_clock::time_point Now,
              std::vector<TRoutedChange>& Out);
    // Every held IN_MOVED_FROM read at or before Cutoff becomes a removal.
    void Expire(std::chrono::steady_clock::time_point Cutoff, std::vector<TRoutedChange>& Out);
    bool HasPending() const { return !FPending.empty(); }
    // The read time of the oldest held half; only when HasPending.
    std::chrono::steady_clock::time_point OldestPending() const;

private:
    struct THeld {
        int Wd;
        std::uint32_t Cookie;
        std::u16string Name;
        std::chrono::steady_clock::time_point Read;
    };
    void Release(std::size_t Index, std::vector<TRoutedChange>& Out);
    std::vector<THeld> FPending; // at most one per watch
};

// Appends FILE_NOTIFY_INFORMATION records to a zeroed buffer: each record on
// a 4-byte boundary, NextEntryOffset of the last one 0.
class TRecordWriter {
public:
    TRecordWriter(unsigned char* Buffer, std::size_t Size) : FBuffer(Buffer), FSize(Size) {}
    // False, writing nothing, when the record does not fit in what is left.
    bool Add(std::uint32_t Action, const std::u16string& Name);
    // Bytes used, up to the end of the last record's name.
    std::size_t Bytes() const { return FEnd; }
    std::size_t Count() const { return FCount; }

private:
    unsigned char* FBuffer;
    std::size_t FSize;
    std::size_t FLast = 0; // offset of the last record
    std::size_t FEnd = 0;
    std::size_t FCount = 0;
};

// A watcher's queue of changes ("port") with a wake mark. The change source
// posts into it; the watcher's worker waits on it; CloseWatch wakes it.
// Every method may be called from any thread, but only one thread waits.
//
// The queue is bounded by memory, not by a count a large archive reaches:
// nothing queued is ever thrown away. A change that would pass the bound is
// refused, and one overflow (the delivery without records) is queued after
// what is kept; changes are accepted again once the queue has drained below
// half the bound. A folder loss is always queued.
//
// No lock here is held for more than a constant amount of work: the waiting
// worker takes the whole queue out in one swap and packs its buffer outside
// the lock, so a worker preempted while packing never holds up the reader.
// An empty queue holds no memory: thousands of idle ports cost nothing.
//
// A port of the inotify source lets its waiting worker take the reading role
// (see above); as a TSyncWaiter it keeps reading while its worker waits for
// the main thread in Synchronize.
class TInotifySource;
class TChangePort : public TSyncWaiter {
public:
    enum TStatus { psRecords, psOverflow, psFolderLost, psWake };
    // Bytes of queue per port: 1,048,576 changes of 12-character names.
    static constexpr std::size_t DefaultBound = std::size_t(80) << 20;
    // What one queued change counts against the bound: the change itself,
    // its name's characters and an allocation's overhead.
    static std::size_t Cost(const TChange& Change)
    {
        return sizeof(TChange) + 2 * Change.Name.size() + 16;
    }

    // RequestError is the error of the first change request: 0, or an errno
    // value (ENOTDIR when the watched path names a file). Bound: see above;
    // tests force a small one.
    explicit TChangePort(int RequestError = 0, std::size_t Bound = DefaultBound)
        : FRequestError(RequestError), FBound(Bound) {}
    TChangePort(const TChangePort&) = delete;
    TChangePort& operator=(const TChangePort&) = delete;

    // Worker: blocks until a change is queued or the wake mark is set, then
    // answers psWake (the mark, cleared), psFolderLost, psOverflow (Bytes 0),
    // or psRecords with as many queued records as fit packed into Buffer,
    // which must be zeroed; the rest stay queued for the next Wait.
    // While it blocks it may read the kernel's queue for every port. With
    // KeepReading it goes on doing so after it returns, until the next Wait
    // or Block, or StopReading: for a worker that comes back at once and
    // calls StopReading before it blocks anywhere else.
    TStatus Wait(unsigned char* Buffer, std::size_t Size, std::uint32_t& Bytes, bool KeepReading = false);
    // Worker: gives up the reading role if it holds it (the reader thread
    // takes over). Before a worker that kept it blocks elsewhere or ends.
    void StopReading();
    // TSyncWaiter: the worker waits here for its Synchronize call, reading
    // the kernel's queue meanwhile when it holds the role. A worker that
    // reads is not woken for a call that succeeded while nothing waits in
    // its queue: it goes on at its next wake-up (a change for any port, a
    // Post, Wake), since all it would do is wait for the next change, and
    // the main thread's line goes out without a wake-up competing with it.
    void Block(const std::function<bool()>& Done) override;
    void Notify(bool Failed) override;
    // True when Wait would not block.
    bool Ready() const;
    void Wake();
    // 0 when a change request can be started, else the errno value.
    int Request() const { return FRequestError; }

    // Queues one change, unless detached or refused by the bound (above). A
    // port opened without WaitWritten takes FILE_ACTION_MOVED_IN and
    // FILE_ACTION_FOUND as FILE_ACTION_ADDED, and refuses
    // FILE_ACTION_WRITE_CLOSED and FILE_ACTION_LOOK_AGAIN.
    void Post(TChange Change);
    // Drops what is queued and accepts nothing more: for a closed watch, or a
    // watcher that will never read again.
    void Detach();
    bool Detached() const;
    // Changes queued and not yet delivered, and the bytes they count.
    std::size_t Queued() const { return FDetached ? 0 : FCount.load(); }
    std::size_t QueuedBytes() const { return FDetached ? 0 : FBytes.load(); }
    std::size_t Bound() const { return FBound; }

    // The kernel watch this port is routed from (-1: none). Set by the source
    // under its lock. For a tree, the watch of its top folder.
    int FWd = -1;
    // For a tree: 0 while every folder below the top one is watched, else the
    // errno of the last one that could not be (ENOSPC at the limit of inotify
    // watches). Its changes are missed; the rest of the tree is watched.
    std::atomic<int> FTreeError{0};
    // What the port's watcher asked for; set by the source before the port
    // is routed to, never changed after.
    bool FWaitWritten = false;

private:
    friend class TInotifySource;
    // Takes Count changes of Bytes out of the figures.
    void Delivered(std::size_t Count, std::size_t Bytes);
    // With FLock held by L: blocks until Ready holds, reading the kernel's
    // queue meanwhile whenever this port's worker can hold the role.
    template <class TReady> void BlockUntil(std::unique_lock<std::mutex>& L, TReady Ready);
    // With FLock held: wakes the waiting worker, in poll or on FCv.
    void Signal();

    mutable std::mutex FLock;
    std::condition_variable FCv;
    std::vector<TChange> FQueue; // posted, under FLock
    // The waiting worker's own: taken out of FQueue in one swap, packed from
    // FTakenPos on without the lock.
    std::vector<TChange> FTaken;
    std::size_t FTakenPos = 0;
    bool FWake = false;
    bool FPolling = false;  // the worker waits in the reader's poll, not on FCv
    TInotifySource* FReader = nullptr; // the source whose role the worker may take
    std::atomic<bool> FDetached{false}; // written under FLock
    bool FRefusing = false; // past the bound: the overflow is queued
    std::atomic<std::size_t> FCount{0};
    std::atomic<std::size_t> FBytes{0};
    const int FRequestError;
    const std::size_t FBound;
};

// What one entry asks of the watch on its folder, beyond created, deleted and
// renamed files.
struct TWatchFlags {
    // Every folder below the folder too; names then are paths below it, with
    // '/' between their components.
    bool Subtree = false;
    // The closing of a file written to, so that a file can be reported once
    // it is complete.
    bool WaitWritten = false;
    bool operator==(const TWatchFlags&) const = default;
};

// A wait for a missing folder (TChangeSource::Await); the source's own.
struct TFolderAwait;

// Opens and closes watches. The engine sees only this, so tests can hand a
// watcher a fake.
class TChangeSource {
public:
    virtual ~TChangeSource() = default;
    // Main thread. Starts watching the folder Dir for created, deleted and
    // renamed files, and for what Flags ask. Returns the port the changes
    // arrive on, or nullptr with Error set to the errno value when the path
    // cannot be watched (missing, no permission). A path naming a file opens, but its port's Request()
    // fails with ENOTDIR.
    virtual std::shared_ptr<TChangePort> Open(const std::string& Dir, const TWatchFlags& Flags,
                                              int& Error) = 0;
    // Any thread, once per successful Open: stops routing to Port and
    // releases its share of the kernel watch. Does not wake a waiting worker.
    virtual void Close(const std::shared_ptr<TChangePort>& Port) = 0;
    // Any thread. Why the source may be missing changes: 0, or the errno of
    // its reader's last failure (see TInotifySource). A fake never fails.
    virtual int ReaderError() const { return 0; }

    // As Open, and every file the folder already holds (the whole tree's,
    // with Subtree) is posted as added, once: a file whose creation also
    // arrives as an event is reported once. For a folder that came back.
    virtual std::shared_ptr<TChangePort> OpenPresent(const std::string& Dir, const TWatchFlags& Flags,
                                                     int& Error)
    {
        return Open(Dir, Flags, Error);
    }
    // Main thread. Waits for the missing folder Dir to exist, through a
    // kernel watch on its nearest existing ancestor (not a poll): OnBack is
    // called once, from the source's reader thread, or from Await itself when
    // the folder is already there. nullptr when the source cannot wait (a
    // fake, or no ancestor can be watched): the caller's retry is all there
    // is then.
    virtual std::shared_ptr<TFolderAwait> Await(const std::string& Dir, std::function<void()> OnBack)
    {
        (void)Dir;
        (void)OnBack;
        return nullptr;
    }
    // Any thread. Gives up a wait and its watch. An OnBack already under way
    // may still run once after this returns.
    virtual void CancelAwait(const std::shared_ptr<TFolderAwait>& Await) { (void)Await; }
};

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
// lock, so the kernel's order is kept whoever reads. Routing holds the watch
// table's lock only to look up one watch at a time and posts to the ports
// without it, so Open and Close from the main thread never wait for a burst
// being routed. What routing calls back (a missing folder's OnBack) runs in
// whichever thread reads.
class TInotifySource : public TChangeSource {
public:
    // A lone IN_MOVED_FROM waits this long for its partner.
    static constexpr std::chrono::milliseconds PairWait{20};
    // The pause before the reader tries again after a failure.
    static constexpr std::chrono::milliseconds ReaderRetry{100};

    std::shared_ptr<TChangePort> Open(const std::string& Dir, const TWatchFlags& Flags,
                                      int& Error) override;
    void Close(const std::shared_ptr<TChangePort>& Port) override;
    // For a tree the folders below are watched too, each with a kernel watch
    // of its own, routed to the one port: a folder made or moved in is
    // watched and then read (its files reported as added, once), one deleted
    // or moved out is dropped and reported as a removal of its path with a
    // trailing '/'. Symbolic links are not followed below the top folder.
    std::shared_ptr<TChangePort> OpenPresent(const std::string& Dir, const TWatchFlags& Flags,
                                             int& Error) override;
    std::shared_ptr<TFolderAwait> Await(const std::string& Dir, std::function<void()> OnBack) override;
    void CancelAwait(const std::shared_ptr<TFolderAwait>& Await) override;
    // The errno of the reader's last failed poll or read (kept, not cleared
    // by later successes), 0 when it never failed. Any thread.
    int ReaderError() const override { return FReaderError.load(); }
    // How often the reader failed so far; a front end compares it with the
    // count it saw last to notice a new failure. Any thread.
    unsigned ReaderFailures() const { return FReaderFailures.load(); }

    // Runs Events through the conversion and routing as if the reader had
    // just read them from the kernel; for tests of what the kernel rarely
    // does (IN_Q_OVERFLOW). Returns once they are posted.
    void Inject(const std::vector<TInotifyEvent>& Events);
    // Makes the reader's next poll fail with Error, as an unexpected failure
    // of the kernel would; for tests of the retry. The reader must be running.
    void InjectReaderFailure(int Error);
    // Kernel watches now held; for tests.
    std::size_t KernelWatchCount() const;
    // Waits for missing folders now held; for tests.
    std::size_t AwaitCount() const;

    TInotifySource();
    ~TInotifySource() override;

private:
    friend class TChangePort;
    // One port routed from one kernel watch.
    struct TLink {
        std::shared_ptr<TChangePort> Port;
        // The folder's path below the port's top folder: empty for the top
        // folder itself, else ending in '/'. Put before every name.
        std::u16string Prefix;
    };
    struct TKernelWatch {
        std::vector<TLink> Links;
        std::vector<std::shared_ptr<TFolderAwait>> Awaits; // waits on this ancestor
        // The path it was first added with, to ask for less once the last
        // port that waits for written files has gone.
        std::string Path;
    };
    // With FLock held: adds what an entry with Flags needs (and Extra) to the
    // kernel watch for Path, and keeps the path of a new one. The watch
    // descriptor, or -1 with errno set.
    int AddWatch(const std::string& Path, const TWatchFlags& Flags, std::uint32_t Extra = 0);
    // With FLock held: no port that waits for written files is left on the
    // watch Wd, which others still use; it stops reporting closes.
    void LowerMask(int Wd);
    // The folders of a port that is a tree, or whose folder is read when it
    // opens.
    struct TTree {
        std::string Top; // the path opened
        TWatchFlags Flags;
        // By watch descriptor: the path below Top ("" for Top, else ending in '/').
        std::unordered_map<int, std::string> Dirs;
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

    std::shared_ptr<TChangePort> OpenTree(const std::string& Dir, const TWatchFlags& Flags, bool Present,
                                          int& Error);
    // Watches the folder Below (a path below the port's top, ending in '/')
    // and, for a tree, every folder below it, reading each after its watch
    // is set up; Report posts the files found as added. ConvLocked: the
    // caller holds FConvLock (the reader), else it is taken for each step.
    void Walk(const std::shared_ptr<TChangePort>& Port, const std::string& Below, bool Report,
              bool ConvLocked);
    // With FConvLock held: posts Change, unless the port's window has seen it.
    void Deliver(TChangePort& Port, TChange Change);
    // With FLock held: drop a port's links (all of them, or those at and
    // below Below), and each kernel watch left without a user. Wd: the
    // port's own watch (FWd), all a port without a tree has; -1 once it was
    // dropped.
    void DropPort(const TChangePort* Port, int Wd);
    void DropBelow(const TChangePort* Port, const std::string& Below);
    void Unlink(int Wd, const TChangePort* Port);
    void DropIfUnused(int Wd);
    // With FLock held: follows a wait down to its folder's nearest existing
    // ancestor and watches it. True when the folder is there (the wait is
    // over and unlinked).
    bool Resolve(const std::shared_ptr<TFolderAwait>& Await);
    // With FConvLock held, FLock not: the awaits of Wd that a change of Name
    // there may have ended, or all of them (Name null: the ancestor went).
    void Reresolve(int Wd, const std::u16string* Name, std::vector<std::shared_ptr<TFolderAwait>>& Fired);
    void ExpireWindows(std::chrono::steady_clock::time_point Cutoff);
    static void* ReaderMain(void* Self);
    void ReaderLoop();
    bool StartReader(int& Error);
    // The reading role: Port takes it unless another port holds it (the
    // reader thread gives way); true when Port holds it now.
    bool TakeRole(TChangePort* Port);
    void ReleaseRole(TChangePort* Port);
    // One wait on the kernel's queue and the reading of what came, by the
    // role's holder: a worker's Port, or the reader thread (nullptr).
    void ReadStep(TChangePort* Port);
    // Wakes the worker that holds the role from its poll.
    void KickHolder();
    // Wakes whoever reads: the reader thread and the role's holder.
    void WakeReaders();
    // Counts and keeps Error, then waits ReaderRetry on WakeFd (or until
    // stopped). False when the source is stopping.
    bool ReaderFailed(int Error, int WakeFd);
    // Reads the eventfd WakeFd; false when the source is stopping.
    bool TakeWake(int WakeFd);
    // With FConvLock held, FLock not: posts Changes to their ports.
    void Route(const std::vector<TRoutedChange>& Changes);

    mutable std::mutex FLock; // the watch table; never held while posting
    // The converter and the order of posting: the reader's own; Inject takes
    // it too, so injected changes do not interleave with a read's.
    std::mutex FConvLock;
    std::vector<char> FReadBuffer; // under FConvLock
    int FFd = -1;     // the inotify instance
    int FWakeFd = -1; // eventfd that wakes the reader thread: to stop, or a test's failure
    int FHolderWakeFd = -1; // eventfd that wakes the worker holding the role
    std::mutex FRoleLock;
    std::condition_variable FRoleCv; // the reader thread waits here while a worker reads
    TChangePort* FHolder = nullptr;  // under FRoleLock; nullptr: the reader thread
    bool FReaderStarted = false;
    pthread_t FReader{};
    std::unordered_map<int, TKernelWatch> FWatches; // by watch descriptor
    std::unordered_map<const TChangePort*, TTree> FTrees; // under FLock
    std::unordered_map<const TChangePort*, TWindow> FWindows; // under FConvLock
    TInotifyConverter FConverter;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FInjectedFailure{0};
    std::atomic<int> FReaderError{0};
    std::atomic<unsigned> FReaderFailures{0};
};

// The process's inotify source, created on first use and never destroyed (its
// reader runs until the process ends).
TInotifySource& InotifySource();
