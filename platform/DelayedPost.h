#pragma once
// Changes posted into a port once a moment has passed, for what the kernel
// does not tell: a watcher that must look at a file again a second after it
// was closed empty posts itself a reminder here.
#include "DirWatch.h"
#include "ThreadSafety.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <utility>

// One thread, started by the first Post, that sleeps until the earliest
// change is due. Holds no port alive: one that is gone or detached by then
// gets nothing.
class TDelayedPost {
public:
    using TClock = std::chrono::steady_clock;

    TDelayedPost() = default;
    TDelayedPost(const TDelayedPost&) = delete;
    TDelayedPost& operator=(const TDelayedPost&) = delete;
    // Ends the thread; what is still waiting is dropped.
    ~TDelayedPost();

    // Any thread. Posts Change to Port once Delay has passed. False when no
    // thread could be started (then nothing will be posted).
    bool Post(const std::shared_ptr<TChangePort>& Port, TChange Change, std::chrono::milliseconds Delay);
    // Changes still waiting; for tests.
    std::size_t Waiting() const;

private:
    static void* ThreadMain(void* Self);
    void Run();

    // Never held while a port is posted to: a port's own lock is never taken
    // inside this one.
    mutable TMutex FLock;
    std::condition_variable FCv;
    std::multimap<TClock::time_point, std::pair<std::weak_ptr<TChangePort>, TChange>> FDue GUARDED_BY(FLock);
    bool FStarted GUARDED_BY(FLock) = false;
    bool FStopping GUARDED_BY(FLock) = false;
    pthread_t FThread GUARDED_BY(FLock){};
};

// The process's one, created on first use and never destroyed.
TDelayedPost& DelayedPost();
