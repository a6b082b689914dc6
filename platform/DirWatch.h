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
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Action codes of FILE_NOTIFY_INFORMATION.
enum : std::uint32_t {
    FILE_ACTION_ADDED = 1,
    FILE_ACTION_REMOVED = 2,
    FILE_ACTION_MODIFIED = 3,
    FILE_ACTION_RENAMED_OLD_NAME = 4,
    FILE_ACTION_RENAMED_NEW_NAME = 5,
};

// One change for one watcher.
struct TChange {
    enum TKind { ckRecord, ckOverflow, ckFolderLost };
    TKind Kind = ckRecord;
    std::uint32_t Action = 0;  // for ckRecord
    std::u16string Name;       // for ckRecord: the bare file name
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
// IN_MOVED_FROM -> removed (moved out); a lone IN_MOVED_TO -> added (moved in).
// Events on folders (IN_ISDIR) are dropped. IN_DELETE_SELF, IN_MOVE_SELF,
// IN_UNMOUNT and IN_IGNORED -> folder lost. IN_Q_OVERFLOW -> overflow, Wd -1.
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
// Every method may be called from any thread.
class TChangePort {
public:
    enum TStatus { psRecords, psOverflow, psFolderLost, psWake };
    // More changes than this waiting at once are dropped and reported as one
    // overflow; a paused watcher keeps a burst of 100,000 files.
    static constexpr std::size_t MaxQueued = 1u << 18;

    // Error of the first change request: 0, or an errno value (ENOTDIR when
    // the watched path names a file).
    explicit TChangePort(int RequestError = 0) : FRequestError(RequestError) {}
    TChangePort(const TChangePort&) = delete;
    TChangePort& operator=(const TChangePort&) = delete;

    // Worker: blocks until a change is queued or the wake mark is set, then
    // answers psWake (the mark, cleared), psFolderLost, psOverflow (Bytes 0),
    // or psRecords with as many queued records as fit packed into Buffer,
    // which must be zeroed; the rest stay queued for the next Wait.
    TStatus Wait(unsigned char* Buffer, std::size_t Size, std::uint32_t& Bytes);
    // True when Wait would not block.
    bool Ready() const;
    void Wake();
    // 0 when a change request can be started, else the errno value.
    int Request() const { return FRequestError; }

    // Queues one change, unless detached. Past MaxQueued the queue is
    // replaced by one overflow.
    void Post(TChange Change);
    // Drops what is queued and accepts nothing more: for a closed watch, or a
    // watcher that will never read again.
    void Detach();
    bool Detached() const;
    std::size_t Queued() const;

    // The kernel watch this port is routed from (-1: none). Set by the source.
    int FWd = -1;

private:
    mutable std::mutex FLock;
    std::condition_variable FCv;
    std::deque<TChange> FQueue;
    bool FWake = false;
    bool FDetached = false;
    const int FRequestError;
};

// Opens and closes watches. The engine sees only this, so tests can hand a
// watcher a fake.
class TChangeSource {
public:
    virtual ~TChangeSource() = default;
    // Main thread. Starts watching the folder Dir for created, deleted and
    // renamed files. Returns the port the changes arrive on, or nullptr with
    // Error set to the errno value when the path cannot be watched (missing,
    // no permission). A path naming a file opens, but its port's Request()
    // fails with ENOTDIR.
    virtual std::shared_ptr<TChangePort> Open(const std::string& Dir, int& Error) = 0;
    // Any thread, once per successful Open: stops routing to Port and
    // releases its share of the kernel watch. Does not wake a waiting worker.
    virtual void Close(const std::shared_ptr<TChangePort>& Port) = 0;
};

// The process-wide inotify source: one inotify instance, read by one reader
// thread at normal priority, started by the first Open. Two opens of one
// folder share one kernel watch, counted; bookkeeping is by watch
// descriptor, so events of a closed or lost watch never reach a port opened
// later. Lives until the process ends.
class TInotifySource : public TChangeSource {
public:
    // A lone IN_MOVED_FROM waits this long for its partner.
    static constexpr std::chrono::milliseconds PairWait{20};

    std::shared_ptr<TChangePort> Open(const std::string& Dir, int& Error) override;
    void Close(const std::shared_ptr<TChangePort>& Port) override;

    // Runs Events through the conversion and routing as if the reader had
    // just read them from the kernel; for tests of what the kernel rarely
    // does (IN_Q_OVERFLOW).
    void Inject(const std::vector<TInotifyEvent>& Events);
    // Kernel watches now held; for tests.
    std::size_t KernelWatchCount() const;

    TInotifySource();
    ~TInotifySource() override;

private:
    struct TKernelWatch {
        std::vector<std::shared_ptr<TChangePort>> Ports;
    };
    static void* ReaderMain(void* Self);
    void ReaderLoop();
    bool StartReader(int& Error);
    // With FLock held.
    void Route(const std::vector<TRoutedChange>& Changes);

    mutable std::mutex FLock; // the watch table and the converter
    int FFd = -1;     // the inotify instance
    int FStopFd = -1; // eventfd that ends the reader
    bool FReaderStarted = false;
    pthread_t FReader{};
    std::unordered_map<int, TKernelWatch> FWatches; // by watch descriptor
    TInotifyConverter FConverter;
};

// The process's inotify source, created on first use and never destroyed (its
// reader runs until the process ends).
TInotifySource& InotifySource();
