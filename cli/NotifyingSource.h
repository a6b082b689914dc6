#pragma once
// The change source of sentinax-watch's main loop.
#include "DirWatch.h"
#include "ThreadSafety.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The process's inotify source, telling the main loop of every watch that is
// closed: a worker closes its watch when its folder goes away, and nothing
// else would tell the main thread until the next retry tick.
class TNotifyingSource : public TChangeSource {
public:
    explicit TNotifyingSource(std::function<void()> Wake) : FWake(std::move(Wake)) {}
    std::shared_ptr<TChangePort> Open(const std::string& Dir, const TWatchFlags& Flags, int& Error) override
    {
        return InotifySource().Open(Dir, Flags, Error);
    }
    void Close(const std::shared_ptr<TChangePort>& Port) override
    {
        InotifySource().Close(Port);
        {
            TLockGuard l(FLock);
            FClosed.push_back(Port.get());
        }
        FWake();
    }
    int ReaderError() const override { return InotifySource().ReaderError(); }
    // Only for a folder that came back (or at a retry tick): the main loop
    // tells the entry's state again after the calls it ran.
    std::shared_ptr<TChangePort> OpenPresent(const std::string& Dir, const TWatchFlags& Flags, int& Error) override
    {
        FReopened = true;
        return InotifySource().OpenPresent(Dir, Flags, Error);
    }
    std::shared_ptr<TFolderAwait> Await(const std::string& Dir, std::function<void()> OnBack) override
    {
        return InotifySource().Await(Dir, std::move(OnBack));
    }
    void CancelAwait(const std::shared_ptr<TFolderAwait>& Await) override { InotifySource().CancelAwait(Await); }
    void RetryTree(const std::shared_ptr<TChangePort>& Port) override { InotifySource().RetryTree(Port); }
    // Main thread: whether OpenPresent was called since the last call.
    bool TakeReopened() { return std::exchange(FReopened, false); }
    // The ports closed since the last call. Main thread, before any watch is
    // reopened: a watcher keeps its closed port until then, so the address
    // still names it.
    std::vector<const TChangePort*> TakeClosed()
    {
        TLockGuard l(FLock);
        return std::exchange(FClosed, {});
    }

private:
    std::function<void()> FWake;
    bool FReopened = false; // main thread
    // Workers close their watches in their own threads.
    TMutex FLock;
    std::vector<const TChangePort*> FClosed GUARDED_BY(FLock);
};
