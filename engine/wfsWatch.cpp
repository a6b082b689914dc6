#include "wfsU.h"

#include "SysError.h"

#include <cerrno>
#include <cstring>
#include <exception>

TWFS::~TWFS()
{
    *FAlive = false;
    Terminate();
    CloseWatch();
    // Lifts every pause and waits for the worker, running its queued
    // ProcessChanges meanwhile; the port goes with the object, after that.
    StopAndWait();
    // After the worker's end: a worker whose folder just went may have
    // started a wait.
    {
        std::lock_guard l(FWatchLock);
        if (FAwait) FSource->CancelAwait(FAwait);
    }
    // Last: the batches handed over meanwhile are in the picture.
    FinishPicture();
}

void TWFS::StartAwait()
{
    if (FAwait) return;
    const std::uint64_t gen = ++FAwaitGen;
    // Called in the source's reader thread, which must never wait for the
    // main thread: the reopen is queued there, for a watcher that may be
    // gone by then.
    FAwait = FSource->Await(FDir, [alive = FAlive, self = this, gen] {
        QueueMainThreadCall([alive, self, gen] {
            if (*alive) self->FolderBack(gen);
        });
    });
}

void TWFS::FolderBack(std::uint64_t Gen)
{
    SENTINAX_MAIN_TURN_ONLY();
    {
        std::lock_guard l(FWatchLock);
        // A wait given up since (the retry tick opened the watch first) or
        // replaced by a later one.
        if (Gen != FAwaitGen || !FAwait) return;
        FAwait.reset();
    }
    if (!FActive && OpenWatch()) Resume();
}

bool TWFS::OpenWatch()
{
    SENTINAX_MAIN_TURN_ONLY();
    std::lock_guard l(FWatchLock);
    if (FActive) return true;
    int error = 0;
    const TWatchFlags flags{FWatchSubtree, FWaitWritten, FPoll, FWasRemote};
    // What a folder that was missing or went away holds when it is back is
    // new to whoever looks at the entry.
    std::shared_ptr<TChangePort> port = FWaited ? FSource->OpenPresent(FDir, flags, error)
                                                : FSource->Open(FDir, flags, error);
    if (port && port->Request() != 0) {
        // The path names a file: a typo being fixed, or a folder replaced for
        // a moment. Like a missing folder, the retry tick tries it again; a
        // worker started on it would end for good.
        error = port->Request();
        FSource->Close(port);
        port.reset();
    }
    if (!port) {
        FOpenError = error;
        // Missing, or a file in its place: its nearest ancestor tells when
        // it is a folder again, long before the next retry tick.
        if (error == ENOENT || error == ENOTDIR) {
            FWaited = true;
            StartAwait();
        }
        return false;
    }
    FOpenError = 0;
    FWaited = false;
    FWasRemote = port->FPollRemote;
    if (FAwait) {
        FSource->CancelAwait(FAwait);
        FAwait.reset();
    }
    FPort = std::move(port);
    FActive = true;
    if (FCatchUp) {
        // A save asked for on the old port never comes.
        FSavePending = false;
        // Queued, not run here: the front end finishes what it does with the
        // entry first (its row, its options), and the worker's first batch
        // is queued behind it, so what the read reports comes first.
        QueueMainThreadCall([alive = FAlive, self = this] {
            if (*alive) self->CatchUp();
        });
    }
    return true;
}

TWatchStatus TWFS::Status() const
{
    SENTINAX_MAIN_TURN_ONLY();
    TWatchStatus s;
    s.Watching = FActive && Started() && !Finished();
    s.OpenError = FOpenError;
    if (s.Watching && FPort) {
        s.TreeError = FPort->FTreeError.load();
        s.PollPeriod = FPort->FPollPeriod;
        s.PollReason = FPort->FPollReason;
        s.Unreachable = FPort->LookOverdue();
    }
    if (const std::exception_ptr fatal = FatalException()) {
        try {
            std::rethrow_exception(fatal);
        } catch (const std::exception& e) {
            s.Fatal = e.what();
        } catch (...) {
            s.Fatal = "unknown error";
        }
    }
    return s;
}

void TWFS::RetryTree()
{
    SENTINAX_MAIN_TURN_ONLY();
    std::shared_ptr<TChangePort> port;
    {
        std::lock_guard l(FWatchLock);
        if (!FActive || !FWatchSubtree || !FPort || FPort->FTreeError.load() == 0) return;
        port = FPort;
    }
    // Without the lock: a walk grows with the files, and the worker closes
    // the watch under it when the folder goes. A port closed meanwhile ends
    // the walk.
    FSource->RetryTree(port);
}

void TWFS::CloseWatch()
{
    std::lock_guard l(FWatchLock);
    if (!FActive) return;
    FPort->Wake();
    FSource->Close(FPort);
    // Last, so that the group's retry never reopens a watch still closing.
    FActive = false;
}

void TWFS::Execute()
{
    try {
        Watch();
    } catch (...) {
        // The worker ends here and never reads again: stop changes from piling
        // up in its queue. FActive stays true, so the group leaves it alone.
        StopReading();
        if (FPort) FPort->Detach();
        throw;
    }
    StopReading();
}

void TWFS::StopReading()
{
    if (FReading) FReading->StopReading();
    FReading = nullptr;
}

// A paused or parked worker must not keep the kernel's queue to itself.
void TWFS::BeforeBlock()
{
    StopReading();
}

unsigned char* TWFS::Buffer()
{
    if (!FBuffer) FBuffer.reset(new unsigned char[BufferSize]());
    return FBuffer.get();
}

void TWFS::Watch()
{
    const int error = FPort ? FPort->Request() : EBADF;
    if (error != 0) throw WFSError(SysErrorMessage(error));
    while (FActive) {
        // The worker may read the kernel's queue for every watcher while it
        // waits, and keeps doing so through the hand-over below: a change in
        // its own folder then reaches it without a thread in between.
        FReading = FPort.get();
        const TChangePort::TStatus status = FPort->Wait([this] { return Buffer(); }, BufferSize, FBytesReturned, true,
                                                        &FApartName);
        if (Terminated()) break;
        if (status == TChangePort::psWake) continue;
        if (status == TChangePort::psTreeState) {
            if (!PausePoint()) break;
            Synchronize(
                [this] {
                    if (FOnTreeState) FOnTreeState();
                },
                FPort.get());
            continue;
        }
        if (status == TChangePort::psFolderLost) {
            StopReading();
            // A folder moved away or unmounted takes its files along without
            // a word about each: they are gone from here all the same.
            Synchronize([this] { RemoveKnownUnder(""); });
            FBuffer.reset();
            CloseWatch();
            {
                std::lock_guard l(FWatchLock);
                // Unless the retry tick has opened it again already.
                if (!FActive && !Terminated()) {
                    FWaited = true;
                    StartAwait();
                }
            }
            // Resumed by the group once it reopened the watch; a resume that
            // came before the watch is open again does not end the parking.
            bool running;
            do running = Park();
            while (running && !FActive);
            if (!running) break;
            // The design asks for the next change here; a port is always
            // listening, so this asks nothing of the kernel.
            FPort->Request();
            continue;
        }
        // A pause holds the batch here, already taken from the port: nothing
        // reaches the main thread until every pause is lifted.
        if (!PausePoint()) break;
        Synchronize([this] { ProcessChanges(); }, FPort.get());
        // The next delivery of a burst reuses it; an idle watcher keeps none.
        if (FBuffer && FPort->Queued() > 0) std::memset(FBuffer.get(), 0, BufferSize);
        else FBuffer.reset();
        FBytesReturned = 0;
    }
}
