#pragma once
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
// (see DirWatch.h); as a TSyncWaiter it keeps reading while its worker waits for
// the main thread in Synchronize.
#include "ChangeRecord.h"
#include "Thread.h"
#include "ThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TInotifySource;
class TFolderPoll;
class TChangePort : public TSyncWaiter {
public:
    enum TStatus { psRecords, psOverflow, psFolderLost, psWake, psTreeState };
    // Bytes of queue per port: 1,048,576 changes of 12-character names.
    static constexpr std::size_t DefaultBound = std::size_t(80) << 20;
    // What one queued change counts against the bound: the change itself,
    // its name's characters and an allocation's overhead.
    static std::size_t Cost(const TChange& Change) { return sizeof(TChange) + 2 * Change.Name.size() + 16; }

    // RequestError is the error of the first change request: 0, or an errno
    // value (ENOTDIR when the watched path names a file). Bound: see above;
    // tests force a small one.
    explicit TChangePort(int RequestError = 0, std::size_t Bound = DefaultBound)
        : FRequestError(RequestError),
          FBound(Bound)
    {}
    TChangePort(const TChangePort&) = delete;
    TChangePort& operator=(const TChangePort&) = delete;

    // Worker: blocks until a change is queued or the wake mark is set, then
    // answers psWake (the mark, cleared), psFolderLost, psTreeState (FTreeError
    // changed between 0 and an error), psOverflow (Bytes 0),
    // or psRecords with as many queued records as fit packed into Buffer,
    // which must be zeroed; the rest stay queued for the next Wait. The
    // second form asks for the buffer only once it has records to pack: a
    // watcher that waits holds none.
    // While it blocks it may read the kernel's queue for every port. With
    // KeepReading it goes on doing so after it returns, until the next Wait
    // or Block, or StopReading: for a worker that comes back at once and
    // calls StopReading before it blocks anywhere else. A record whose name
    // would not fit in the whole buffer goes first, without its name and with
    // FILE_ACTION_NAME_APART in its action, the name put in Apart; without
    // Apart it is answered as psOverflow, as lost.
    TStatus Wait(unsigned char* Buffer, std::size_t Size, std::uint32_t& Bytes, bool KeepReading = false,
                 std::u16string* Apart = nullptr)
    {
        return Wait([Buffer] { return Buffer; }, Size, Bytes, KeepReading, Apart);
    }
    TStatus Wait(const std::function<unsigned char*()>& Buffer, std::size_t Size, std::uint32_t& Bytes,
                 bool KeepReading = false, std::u16string* Apart = nullptr);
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
    // watches). Its changes are missed; the rest of the tree is watched. A
    // ckTreeState is posted whenever it becomes an error or 0 again.
    std::atomic<int> FTreeError{0};
    // What the port's watcher asked for; set by the source before the port
    // is routed to, never changed after.
    bool FWaitWritten = false;
    // The poll of the port's folder beside inotify (FolderPoll.h), if any:
    // set and read under the source's FConvLock.
    std::shared_ptr<TFolderPoll> FPoll;
    // Set before the port is handed out, never changed after: that poll's
    // period in seconds (0: not polled) and why it is polled.
    int FPollPeriod = 0;
    std::string FPollReason;
    bool FPollRemote = false; // polled for its file system
    // When the poll's current look began (steady clock, in nanoseconds), 0
    // between looks.
    std::atomic<std::int64_t> FLookSince{0};
    // Looks the poll has finished, the first picture's included.
    std::atomic<unsigned> FLooks{0};
    // True while a look has taken longer than TFolderPoll::LookTimeout: the
    // folder does not answer. Any thread.
    bool LookOverdue() const;

private:
    friend class TInotifySource;
    // Takes Count changes of Bytes out of the figures.
    void Delivered(std::size_t Count, std::size_t Bytes);
    // With FLock held by L: blocks until Ready holds, reading the kernel's
    // queue meanwhile whenever this port's worker can hold the role.
    template <class TReady> void BlockUntil(TUniqueLock& L, TReady Ready) REQUIRES(FLock);
    // With FLock held: wakes the waiting worker, in poll or on FCv.
    void Signal() REQUIRES(FLock);

    // Taken after the source's FConvLock (a change is posted under it) and
    // before its FRoleLock (the waiting worker takes the role under it).
    mutable TMutex FLock;
    std::condition_variable FCv;
    std::vector<TChange> FQueue GUARDED_BY(FLock); // posted
    // The waiting worker's own: taken out of FQueue in one swap, packed from
    // FTakenPos on without the lock.
    std::vector<TChange> FTaken;
    std::size_t FTakenPos = 0;
    bool FWake GUARDED_BY(FLock) = false;
    bool FPolling GUARDED_BY(FLock) = false;  // the worker waits in the reader's poll, not on FCv
    TInotifySource* FReader = nullptr;        // the source whose role the worker may take
    std::atomic<bool> FDetached{false};       // written under FLock
    bool FRefusing GUARDED_BY(FLock) = false; // past the bound: the overflow is queued
    std::atomic<std::size_t> FCount{0};
    std::atomic<std::size_t> FBytes{0};
    const int FRequestError;
    const std::size_t FBound;
};
