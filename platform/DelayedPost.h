#pragma once
// Changes posted into a port once a moment has passed, for what the kernel
// does not tell: a watcher that must look at a file again a second after it
// was closed empty posts itself a reminder here.
#include "DirWatch.h"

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

    mutable std::mutex FLock;
    std::condition_variable FCv;
    std::multimap<TClock::time_point, std::pair<std::weak_ptr<TChangePort>, TChange>> FDue;
    bool FStarted = false;
    bool FStopping = false;
    pthread_t FThread{};
};

// The process's one, created on first use and never destroyed.
TDelayedPost& DelayedPost();
