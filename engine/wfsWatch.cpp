#include "wfsU.h"

#include "SysError.h"

#include <cerrno>
#include <cstring>
#include <exception>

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
    std::shared_ptr<TChangePort> port = FSource->Open(FDir, TWatchFlags{FWatchSubtree, FWaitWritten}, error);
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
        return false;
    }
    FOpenError = 0;
    FPort = std::move(port);
    FActive = true;
    return true;
}

TWatchStatus TWFS::Status() const
{
    TWatchStatus s;
    s.Watching = FActive && Started() && !Finished();
    s.OpenError = FOpenError;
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
            // A folder moved away or unmounted takes its files along without
            // a word about each: they are gone from here all the same.
            Synchronize([this] { RemoveKnownUnder(""); });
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
