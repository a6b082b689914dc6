#include "MainThread.h"

#include "SyncQueue.h"
#include "ThreadFactory.h"
#include "ThreadSafety.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

constinit thread_local TLoopRole tLoopRole = lrNone;

namespace {

// The queue's lock is taken inside the turn's (a worker runs the queued
// calls in its turn) and never the other way round; a waiter's Notify runs
// under it.
TMutex gTurnLock;
TMutex gQueueLock ACQUIRED_AFTER(gTurnLock);
std::condition_variable gQueueCv; // the main thread waits here: a call queued or a worker ended
std::deque<TSyncCall*> gQueue GUARDED_BY(gQueueLock);
std::function<void()> gWakeHook GUARDED_BY(gQueueLock);

// The loop's turn, which a worker may run while the main thread is idle.
// gTurn is written by the main thread only while it holds off the workers
// (gMainIdle false) and read by a worker only with gTurnLock held and
// gMainIdle true.
std::atomic<bool> gMainIdle{false};
std::function<void()> gTurn GUARDED_BY(gTurnLock);
// The policy of the worker running the turn in this thread; tpNormal in
// every other thread.
thread_local TThreadPriority tTurnPriority = tpNormal;

// The thread that runs the program's static initialisation is its main
// thread, as it was when this was the thread id kept here.
[[maybe_unused]] const bool gMainMarked = [] {
    tLoopRole = lrMainThread;
    return true;
}();

} // namespace

void FailMainThreadRule(const char* Function, bool MainThreadOnly)
{
    std::fprintf(stderr, "sentinax: %s is for the main thread%s, and was called from %s\n", Function,
                 MainThreadOnly ? "" : " (or the worker running its loop's turn)",
                 InMainTurn() ? "a worker running the loop's turn" : "another thread");
    std::fflush(stderr);
    std::abort();
}

void WakeMainThread(TSyncCall* Call)
{
    std::function<void()> hook;
    {
        TLockGuard l(gQueueLock);
        if (Call) gQueue.push_back(Call);
        hook = gWakeHook;
    }
    gQueueCv.notify_all();
    if (hook) hook();
}

void SetWorkerTurn(std::function<void()> Turn)
{
    TLockGuard l(gTurnLock);
    gTurn = std::move(Turn);
}

void ReleaseMainThread()
{
    gMainIdle.store(true);
}

void ReclaimMainThread()
{
    // Cleared before the lock: a worker that takes the lock later sees it
    // and leaves the call to us; one that holds it now is waited for.
    gMainIdle.store(false);
    TLockGuard l(gTurnLock);
}

TMainThreadPolicy::TMainThreadPolicy() : FRaised(tTurnPriority != tpNormal), FSliceOff(false)
{
    if (FRaised) ApplyPolicy(pthread_self(), tpNormal);
    // A worker that carries changes is at the normal policy already, with a
    // time slice for itself alone.
    else FSliceOff = CarrySliceOff();
}

TMainThreadPolicy::~TMainThreadPolicy()
{
    if (FRaised) ApplyPolicy(pthread_self(), tTurnPriority);
    if (FSliceOff) CarrySliceOn();
}

void SetSynchronizeWakeHook(std::function<void()> Hook)
{
    TLockGuard l(gQueueLock);
    gWakeHook = std::move(Hook);
}

bool CheckSynchronize()
{
    // One call at a time, taken from the shared queue, and only as many as were
    // queued on entry: a call may itself wait for a worker's end (destroying a
    // watcher from a handler), and that nested wait must still find the calls
    // queued behind this one instead of a batch held here.
    std::size_t count;
    {
        TLockGuard l(gQueueLock);
        count = gQueue.size();
    }
    bool ran = false;
    for (; count > 0; --count) {
        TSyncCall* c;
        {
            TLockGuard l(gQueueLock);
            if (gQueue.empty()) break;
            c = gQueue.front();
            gQueue.pop_front();
        }
        ran = true;
        if (c->Async) {
            try {
                c->Owned();
            } catch (...) {}
            delete c;
            continue;
        }
        std::exception_ptr error;
        try {
            (*c->Call)();
        } catch (...) {
            error = std::current_exception();
        }
        // The call record lives on the worker's stack: touch it only under the
        // lock, and not at all once it is marked done and the lock released.
        // The error is moved, not copied: a copy released here after the lock
        // could free the exception while the worker is done with it, ordered
        // only by the reference count inside the C++ runtime, which the thread
        // sanitizer does not see.
        // A waiter's worker reads Done without the lock and may be gone as
        // soon as it is set: Waiter is read before.
        TLockGuard l(gQueueLock);
        c->Error = std::move(error);
        if (TSyncWaiter* waiter = c->Waiter) {
            const bool failed = c->Error != nullptr;
            c->Done.store(true);
            waiter->Notify(failed);
        } else {
            c->Done.store(true);
            c->DoneCv.notify_one();
        }
    }
    return ran;
}

void QueueMainThreadCall(std::function<void()> Call)
{
    auto* call = new TSyncCall{};
    call->Async = true;
    call->Owned = std::move(Call);
    call->Call = &call->Owned;
    WakeMainThread(call);
}

bool WaitAndCheckSynchronize(std::chrono::steady_clock::time_point Deadline)
{
    {
        TUniqueLock l(gQueueLock);
        gQueueCv.wait_until(l.Native(), Deadline, []() REQUIRES(gQueueLock) { return !gQueue.empty(); });
    }
    return CheckSynchronize();
}

bool RunTurnWith(TSyncCall& Call, const std::function<TThreadPriority()>& Policy)
{
    if (!gMainIdle.load()) return false;
    if (!gTurnLock.try_lock()) return false;
    // Let go by hand below: the turn does not throw.
    const bool run = gMainIdle.load() && gTurn;
    if (run) {
        // The main thread sleeps in its loop: this thread does its turn, the
        // call among the others, instead of waking it and waiting for it.
        {
            TLockGuard l(gQueueLock);
            gQueue.push_back(&Call);
        }
        // A worker raised while it carries changes is at the normal policy
        // already, and what runs inside the turn must leave it there.
        tTurnPriority = RaisedWhileCarrying() ? tpNormal : Policy();
        tLoopRole = lrWorkerTurn;
        gTurn();
        tLoopRole = lrNone;
        tTurnPriority = tpNormal;
    }
    gTurnLock.unlock();
    return run;
}

void WaitUntilDone(TSyncCall& Call)
{
    TUniqueLock l(gQueueLock);
    Call.DoneCv.wait(l.Native(), [&] { return Call.Done.load(); });
}

void NoteWorkerEnded(std::atomic<bool>& Finished)
{
    {
        TLockGuard l(gQueueLock);
        Finished.store(true);
    }
    gQueueCv.notify_all();
}

bool WaitForCallOrEnd(const std::atomic<bool>& Finished)
{
    TUniqueLock l(gQueueLock);
    gQueueCv.wait(l.Native(), [&]() REQUIRES(gQueueLock) { return !gQueue.empty() || Finished.load(); });
    return Finished.load() && gQueue.empty();
}
