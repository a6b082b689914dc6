#pragma once
// The main thread's side of the threads: the queue of calls that workers hand
// to it (TThread::Synchronize, QueueMainThreadCall), and the loop's turn that
// a worker may run while the main thread waits idle.
#include <chrono>
#include <functional>

// The main thread's queue of Synchronize calls.
// The hook is called from the queuing thread whenever a call was queued, so the
// application can wake its main loop (an eventfd, a queued Qt call). Install it
// before any worker starts.
void SetSynchronizeWakeHook(std::function<void()> Hook);
// Any thread: queues Call to run in the main thread at its next
// CheckSynchronize, and returns at once, without waiting for it. For a thread
// that must never block on the main thread (the change source's reader). An
// exception the call raises is dropped. Call must check in the main thread
// that whatever it acts on still exists.
void QueueMainThreadCall(std::function<void()> Call);
// Main thread: run the calls queued when it was entered, one at a time, so a
// call that itself waits for a worker's end still sees the calls behind it.
// True when at least one ran.
bool CheckSynchronize();
// Main thread: wait until a call is queued or the deadline passes, then run the
// queued calls. For main loops without an event loop of their own (tests,
// the headless watcher). True when at least one ran.
bool WaitAndCheckSynchronize(std::chrono::steady_clock::time_point Deadline);
// The part the calling thread plays for the main loop: the program's main
// thread (the one that first loaded this library), a worker while it runs
// the loop's turn (SetWorkerTurn), or neither.
enum TLoopRole : unsigned char { lrNone, lrMainThread, lrWorkerTurn };
extern constinit thread_local TLoopRole tLoopRole;

// True in the program's main thread.
inline bool IsMainThread()
{
    return tLoopRole == lrMainThread;
}
// True where the main loop's work may run: in the main thread, or in a worker
// while it runs the loop's turn in the main thread's place.
inline bool InMainTurn()
{
    return tLoopRole != lrNone;
}

// Ends the program with a line naming Function, called outside the main
// thread (MainThreadOnly) or outside the main loop's turn.
[[noreturn]] void FailMainThreadRule(const char* Function, bool MainThreadOnly);

// "Main thread only", asserted in every build: what such a method touches
// has no lock, so a call from any other thread ends the program with a
// message instead of racing. The loop's turn counts: the worker that runs it
// stands in for the main thread.
#define SENTINAX_MAIN_TURN_ONLY()                                                                                    \
    do {                                                                                                             \
        if (!InMainTurn()) [[unlikely]]                                                                              \
            FailMainThreadRule(__PRETTY_FUNCTION__, false);                                                          \
    } while (0)
// The main thread itself, not a worker in its turn: for a wait for a worker's
// end, which a worker (or the turn, which must never end a worker) could wait
// for itself or for a worker that waits for the turn.
#define SENTINAX_MAIN_THREAD_ONLY()                                                                                  \
    do {                                                                                                             \
        if (!IsMainThread()) [[unlikely]]                                                                            \
            FailMainThreadRule(__PRETTY_FUNCTION__, true);                                                           \
    } while (0)

// A main loop that owns nothing tied to its own thread (no window) may let a
// worker run the loop's turn itself while the main thread waits idle: a
// change then reaches the output without a second thread woken for it. Turn
// is what the loop does when woken: it runs the queued calls
// (CheckSynchronize) and what follows them. A worker in Synchronize runs it
// in its own thread, at its own policy, while no other thread runs the turn
// or the rest of the loop; the call is queued behind any waiting
// calls first, so their order stays that of the main thread's. Turn must not
// throw, must not wait for long (it hands a long wait to the main thread,
// woken for it) and must never end a worker. An empty Turn keeps every call
// in the main thread. Main thread, outside ReleaseMainThread/Reclaim.
void SetWorkerTurn(std::function<void()> Turn);
// Main thread, around the blocking wait of its loop and nothing else: only
// between the two may a worker run the turn. Reclaim returns once no worker
// runs it any more; what the turn did is then seen by the main thread.
void ReleaseMainThread();
void ReclaimMainThread();
// For what must not inherit an idle worker's policy when a worker runs the
// turn (a program started from there): for its lifetime the thread has the
// normal policy and its default time slice, as the main thread has. Nothing
// in any other thread. Two policy changes cost more than the rest of a
// change's way to the output, so the turn is not raised whole.
class TMainThreadPolicy {
public:
    TMainThreadPolicy();
    ~TMainThreadPolicy();
    TMainThreadPolicy(const TMainThreadPolicy&) = delete;
    TMainThreadPolicy& operator=(const TMainThreadPolicy&) = delete;

private:
    bool FRaised;
    bool FSliceOff;
};
