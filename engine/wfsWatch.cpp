#include "wfsU.h"

#include "SysError.h"

#include <cerrno>
#include <cstring>

TWFS::~TWFS()
{
    Terminate();
    CloseWatch();
    // Lifts every pause and waits for the worker, running its queued
    // ProcessChanges meanwhile; the port goes with the object, after that.
    StopAndWait();
}

bool TWFS::OpenWatch()
{
    std::lock_guard l(FWatchLock);
    if (FActive) return true;
    int error = 0;
    std::shared_ptr<TChangePort> port = FSource->Open(FDir, error);
    if (!port) return false;
    FPort = std::move(port);
    FActive = true;
    return true;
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
        if (FPort) FPort->Detach();
        throw;
    }
}

void TWFS::Watch()
{
    std::memset(FBuffer, 0, sizeof FBuffer);
    const int error = FPort ? FPort->Request() : EBADF;
    if (error != 0) throw WFSError(SysErrorMessage(error));
    while (FActive) {
        const TChangePort::TStatus status = FPort->Wait(FBuffer, BufferSize, FBytesReturned);
        if (Terminated()) break;
        if (status == TChangePort::psWake) continue;
        if (status == TChangePort::psFolderLost) {
            CloseWatch();
            // Resumed by the group once it reopened the watch; a resume that
            // came before the watch is open again does not end the parking.
            bool running;
            do running = Park();
            while (running && !FActive);
            if (!running) break;
            FPort->Request();
            continue;
        }
        // A pause holds the batch here, already taken from the port: nothing
        // reaches the main thread until every pause is lifted.
        if (!PausePoint()) break;
        Synchronize([this] { ProcessChanges(); });
        std::memset(FBuffer, 0, sizeof FBuffer);
        FBytesReturned = 0;
    }
}
