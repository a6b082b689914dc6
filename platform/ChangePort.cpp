#include "ChangePort.h"

#include "FolderPoll.h"
#include "InotifySource.h"

#include <utility>

void TChangePort::Delivered(std::size_t Count, std::size_t Bytes)
{
    FCount.fetch_sub(Count);
    FBytes.fetch_sub(Bytes);
}

// L holds FLock and lets it go around the read: the analysis cannot tell that
// the lock handed in is FLock.
template <class TReady> void TChangePort::BlockUntil(TUniqueLock& L, TReady Ready) NO_THREAD_SAFETY_ANALYSIS
{
    while (!Ready()) {
        if (FReader && FReader->TakeRole(this)) {
            // The role's holder waits in the reader's poll: whatever it reads
            // for this port is queued by itself, and a Post, Wake or Notify
            // from another thread kicks the poll (Signal). It wakes at the
            // normal policy, so that what it reads is not held up behind a
            // busy program.
            RaiseWhileCarrying();
            FPolling = true;
            L.unlock();
            FReader->ReadStep(this);
            L.lock();
            FPolling = false;
        } else {
            FCv.wait(L.Native());
        }
    }
}

void TChangePort::Signal()
{
    if (!FPolling) FCv.notify_all();
    else if (TInotifySource::FRouting != this) FReader->KickHolder();
}

TChangePort::TStatus TChangePort::Wait(const std::function<unsigned char*()>& Buffer, std::size_t Size,
                                       std::uint32_t& Bytes, bool KeepReading, std::u16string* Apart)
{
    Bytes = 0;
    // Declared before the lock, so that what it holds is freed after the lock
    // is released: what a detached port drops, and a queue delivered whole.
    std::vector<TChange> spent, dropped;
    if (FTakenPos == FTaken.size()) {
        spent.swap(FTaken);
        FTakenPos = 0;
    }
    TStatus status = psRecords;
    {
        TUniqueLock l(FLock);
        if (FDetached) {
            dropped.swap(FTaken);
            FTakenPos = 0;
        }
        BlockUntil(l, [&]() REQUIRES(FLock) { return FWake || !FQueue.empty() || FTakenPos < FTaken.size(); });
        if (FWake) {
            FWake = false;
            status = psWake;
        } else if (FTakenPos == FTaken.size()) {
            FTaken.swap(FQueue);
            FTakenPos = 0;
        }
    }
    if (!KeepReading) StopReading();
    if (status == psWake) return psWake;
    // From here on only this thread touches FTaken: no lock while packing.
    TChange& first = FTaken[FTakenPos];
    switch (first.Kind) {
    case TChange::ckOverflow:
        Delivered(1, Cost(first));
        ++FTakenPos;
        return psOverflow;
    case TChange::ckFolderLost:
        Delivered(1, Cost(first));
        ++FTakenPos;
        return psFolderLost;
    case TChange::ckTreeState:
        Delivered(1, Cost(first));
        ++FTakenPos;
        return psTreeState;
    case TChange::ckDirAdded:
    case TChange::ckDirRemoved:
    case TChange::ckWatchGone:
        // The source's own, never posted; a worker woken by one waits again.
        Delivered(1, Cost(first));
        ++FTakenPos;
        return psWake;
    case TChange::ckRecord:
        break;
    }
    TRecordWriter writer(Buffer(), Size);
    std::size_t bytes = 0;
    if (Apart && 2 * first.Name.size() + NotifyHeaderBytes > Size &&
        writer.Add(first.Action | FILE_ACTION_NAME_APART, {})) {
        bytes += Cost(first);
        *Apart = std::move(first.Name);
        first = TChange();
        ++FTakenPos;
    }
    while (FTakenPos < FTaken.size() && FTaken[FTakenPos].Kind == TChange::ckRecord &&
           writer.Add(FTaken[FTakenPos].Action, FTaken[FTakenPos].Name)) {
        bytes += Cost(FTaken[FTakenPos]);
        // Its name's memory goes now, not with the whole batch.
        FTaken[FTakenPos] = TChange();
        ++FTakenPos;
    }
    if (writer.Count() == 0) {
        // A record larger than the whole buffer, and nowhere to put its name:
        // reported as lost rather than block the queue behind it.
        Delivered(1, Cost(FTaken[FTakenPos]));
        ++FTakenPos;
        return psOverflow;
    }
    Delivered(writer.Count(), bytes);
    Bytes = static_cast<std::uint32_t>(writer.Bytes());
    return psRecords;
}

void TChangePort::StopReading()
{
    if (FReader) FReader->ReleaseRole(this);
    LowerAfterCarrying();
}

void TChangePort::Block(const std::function<bool()>& Done)
{
    TUniqueLock l(FLock);
    BlockUntil(l, Done);
}

void TChangePort::Notify(bool Failed)
{
    TLockGuard l(FLock);
    if (!FPolling) FCv.notify_all();
    else if (Failed || FWake || FCount.load() > 0) FReader->KickHolder();
}

bool TChangePort::Ready() const
{
    TLockGuard l(FLock);
    return FWake || (!FDetached && FCount.load() > 0);
}

void TChangePort::Wake()
{
    TLockGuard l(FLock);
    FWake = true;
    Signal();
}

void TChangePort::Post(TChange Change)
{
    if (!FWaitWritten && Change.Kind == TChange::ckRecord) {
        if (Change.Action == FILE_ACTION_WRITE_CLOSED || Change.Action == FILE_ACTION_LOOK_AGAIN) return;
        if (Change.Action == FILE_ACTION_MOVED_IN || Change.Action == FILE_ACTION_FOUND)
            Change.Action = FILE_ACTION_ADDED;
    }
    const std::size_t cost = Cost(Change);
    {
        TLockGuard l(FLock);
        if (FDetached) return;
        if (FRefusing && FBytes.load() < FBound / 2) FRefusing = false;
        // A folder loss is never refused: without it the worker would not
        // know that its watch is gone.
        if (Change.Kind != TChange::ckFolderLost) {
            // Past the bound one overflow has been queued after what is kept;
            // a kernel overflow meanwhile says nothing more.
            if (FRefusing) return;
            if (FBytes.load() + cost > FBound) {
                FRefusing = true;
                Change = {TChange::ckOverflow, 0, {}};
            }
        }
        const std::size_t queued = Cost(Change);
        FQueue.push_back(std::move(Change));
        FCount.fetch_add(1);
        FBytes.fetch_add(queued);
        Signal();
    }
}

void TChangePort::Detach()
{
    std::vector<TChange> dropped;
    {
        TLockGuard l(FLock);
        FDetached = true;
        dropped.swap(FQueue);
    }
    // Counted and freed outside the lock: a big queue takes a while.
    std::size_t bytes = 0;
    for (const TChange& c : dropped) bytes += Cost(c);
    Delivered(dropped.size(), bytes);
}

bool TChangePort::Detached() const
{
    return FDetached;
}

bool TChangePort::LookOverdue() const
{
    const std::int64_t since = FLookSince.load();
    if (since == 0) return false;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - since) >
           TFolderPoll::LookTimeout();
}
