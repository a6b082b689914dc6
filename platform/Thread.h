#pragma once
// TThread: a worker thread with a counted pause and a hand-over to the main
// thread, the way the watcher needs one.
//
// - Created suspended: the worker thread is only started by the Resume that
//   takes the last pause away; terminated before that, Execute never runs.
// - One counted pause: Suspend adds one, Resume takes one away when there is
//   one. A pause takes effect only where the worker calls PausePoint or Park,
//   never in the middle of its work.
// - Park is the worker's own suspension. A Resume that arrives while the worker
//   runs unpaused (count 0) is kept as a credit that the next Park uses up, so a
//   resume issued just before the worker parks is not lost.
// - Synchronize runs a call in the main thread and waits for it; an exception
//   raised by the call is raised again in the worker. A worker that has to go
//   on with something while it waits gives a TSyncWaiter.
// - An exception that ends Execute is kept with the object (FatalException) and
//   shown nowhere.
// - Inside a bracket of BeginStarts and EndStarts, the start that a Resume
//   asks for is made by a starter thread while the main thread goes on; the
//   bracket's end waits until every start asked for inside it was tried.
// - A worker is started once: a start that failed (no thread could be made)
//   is not tried again by a later Resume.
//
// Every method except Synchronize, PausePoint and Park is for the main thread.
//
// The main thread's side (the queue of calls, the loop's turn) is in
// MainThread.h, which this header includes; the making of the threads (the
// stack pool, the policies, the starter threads) in ThreadFactory.cpp.
#include "MainThread.h"
#include "ThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>

enum TThreadPriority { tpIdle, tpNormal };

// How a worker waits for its Synchronize call when it must keep doing
// something meanwhile. Block returns once Done() holds, checking it again
// after every wake-up; the main thread calls Notify after the call returned,
// with the queue's lock held (Notify must not queue a call itself). Failed
// says the call raised an error. A waiter may leave the worker of a call that
// succeeded asleep until it wakes for something else: the worker only learns
// later that it may go on, which costs nothing when going on means waiting
// for the next change anyway.
class TSyncWaiter {
public:
    virtual void Block(const std::function<bool()>& Done) = 0;
    virtual void Notify(bool Failed) = 0;
    virtual ~TSyncWaiter() = default;
};

class TThread {
public:
    TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Stops the worker (StopAndWait). A derived class whose Execute uses its own
    // members must call StopAndWait in its own destructor first.
    virtual ~TThread();

    void Resume();
    void Suspend();
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // Applied by the worker as its first step, or at once when it already
    // runs. A worker never inherits the policy of the thread that starts it.
    // tpIdle is SCHED_BATCH at the program's nice value: it never preempts
    // another thread when it wakes, but keeps a full share of a busy
    // processor, so that a watcher still keeps up there.
    void SetPriority(TThreadPriority Priority);
    TThreadPriority Priority() const;

    // Sets the terminate flag, lifts every pause, and waits until the worker
    // has ended, running queued Synchronize calls meanwhile. A worker that was
    // never started ends without entering Execute. Idempotent. The main
    // thread itself only, never a worker nor a worker in the loop's turn
    // (asserted): they could wait for their own end.
    void StopAndWait();

    // Started: the worker thread exists (it may have ended since). Inside a
    // start bracket a Resume may leave the thread still to be made: then
    // neither holds yet; the bracket's end settles it.
    bool Started() const { return FStarted.load(); }
    bool Finished() const { return FFinished.load(); }
    // Asked to start inside a start bracket, and not tried yet.
    bool StartPending() const;

    // Main thread. Between BeginStarts and EndStarts, a Resume that starts a
    // worker hands the making of its thread to a starter thread and returns
    // at once: the kernel's thread creation is the dearest part of starting
    // thousands of workers, and the main thread has its own work meanwhile.
    // EndStarts returns once every start asked for since BeginStarts was
    // tried: each worker is then started, or Finished with the creation's
    // error in FatalException, as after a Resume outside the bracket.
    // Brackets nest; only the outermost pair counts. Without a starter
    // thread (none could be made) the starts are made in Resume.
    static void BeginStarts();
    static void EndStarts();
    // Number of pauses now held (creation, Suspend, Park).
    int PauseCount() const;
    std::exception_ptr FatalException() const;

    // Stack size of every worker thread. Small: a watcher's worker only waits,
    // reads and hands buffers over, and thousands of them may exist at once.
    static std::size_t StackSize();

    // A thread object made with new lives at the top of a worker stack's
    // slot where the stack pool has one, and its worker runs on the rest of
    // the slot: the object then takes no heap and shares the page that holds
    // the thread's own control block, which every thread keeps resident
    // anyway. Elsewhere (no pool, or an object too big) it is on the heap.
    static void* operator new(std::size_t Size);
    static void operator delete(void* Object, std::size_t Size);

protected:
    virtual void Execute() = 0;

    // Worker only. Run Call in the main thread and wait until it returned;
    // through Waiter when one is given (it must outlive the call's Notify).
    // With a worker turn set and the main thread idle, the worker runs the
    // turn, and so the call, itself (SetWorkerTurn).
    void Synchronize(const std::function<void()>& Call, TSyncWaiter* Waiter = nullptr);
    // Worker only: called by PausePoint and Park just before they block, so
    // that a worker can hand over what must not wait with it.
    virtual void BeforeBlock() {}
    // Worker only. Blocks while a pause is held and the thread is not
    // terminated; returns !Terminated().
    bool PausePoint();
    // Worker only. Suspends the worker itself (uses up a resume credit first).
    // Returns !Terminated() once released.
    bool Park();

private:
    friend struct TStarter;
    static void* ThreadMain(void* Self);
    // Makes the worker thread now, or hands it to the starter inside a start
    // bracket.
    void StartWorker() REQUIRES(FLock);
    // Records the result of the worker thread's creation (0 or an error
    // number).
    void NoteStart(int Rc) REQUIRES(FLock);
    // Makes the worker thread. Records the result. Maker is the calling
    // starter thread's policy, which it changes to the worker's own for the
    // worker to inherit.
    void MakeThread(TThreadPriority& Maker) EXCLUDES(FLock);
    // The worker's thread, on a stack of the pool when it has one (Stack,
    // else nullptr); 0 or an error number. Normal: at the normal policy
    // whatever the creator's (see CreateNormalThread); else the creator's.
    int CreateWorkerThread(pthread_t* Handle, void*& Stack, bool Normal);
    // StopAndWait: takes a start still to be made off the starter's queue,
    // or waits until the starter has made it, letting FLock go meanwhile.
    void SettleStart() REQUIRES(FLock);

    // The starter threads' lock (ThreadFactory.cpp): their queue, and the
    // fields below that say where a worker's start is. Taken inside FLock.
    static TMutex FStartsLock;

    mutable TMutex FLock ACQUIRED_BEFORE(FStartsLock);
    std::condition_variable FPauseCv;
    int FPauseCount GUARDED_BY(FLock) = 1;
    int FResumeCredit GUARDED_BY(FLock) = 0;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    bool FJoined GUARDED_BY(FLock) = false;
    bool FStartAsked GUARDED_BY(FLock) = false; // a Resume started the worker, or asked for it
    TThreadPriority FPriority GUARDED_BY(FLock) = tpNormal;
    pthread_t FHandle GUARDED_BY(FLock){};
    // The worker runs and has applied FPriority itself; later changes go to
    // FSelf, its own handle.
    bool FRunning GUARDED_BY(FLock) = false;
    pthread_t FSelf GUARDED_BY(FLock){};
    // The policy the worker's thread starts with, from its creator: written
    // before the thread is created and read by it, which the creation orders.
    TThreadPriority FBornAs = tpNormal;
    // The stack the worker runs on when it is one of the pool's, given back
    // once the thread is joined.
    void* FStack GUARDED_BY(FLock) = nullptr;
    // The slot this object sits at the top of (see operator new), or null;
    // its worker runs on the slot below the object and never gives it back.
    void* const FHome;
    std::size_t HomeStackSize() const;
    // The place of a start still to be made in the starter's queue, or -1.
    std::ptrdiff_t FStartSlot GUARDED_BY(FStartsLock) = -1;
    // The starter is making the thread now.
    bool FMaking GUARDED_BY(FStartsLock) = false;
    std::exception_ptr FFatal GUARDED_BY(FLock);
};

// A start bracket for the length of a scope (see TThread::BeginStarts).
class TThreadStarts {
public:
    TThreadStarts() { TThread::BeginStarts(); }
    ~TThreadStarts() { TThread::EndStarts(); }
    TThreadStarts(const TThreadStarts&) = delete;
    TThreadStarts& operator=(const TThreadStarts&) = delete;
};

// The thread that carries changes on their way (the change source's reading
// role, which reads the kernel's queue, and with it the hand-over of its
// own changes) runs at the normal policy while it does, even when its own
// is idle: an idle thread never preempts on waking, and on a processor
// shared with a busy program each change would wait out that program's time
// slice. Raise when the calling thread takes the role (once per holding:
// later calls cost nothing), Lower when it gives the role up; Raised tells
// whether the calling thread is above its own policy now.
void RaiseWhileCarrying();
void LowerAfterCarrying();
bool RaisedWhileCarrying();

// Starts a thread at the normal policy whatever the creator's is, so a thread
// started by an idle worker is not idle too; it keeps the creator's nice
// value. Where leaving the creator's policy is refused, it inherits it.
// StackSize 0 keeps the default. Allocates nothing the new thread frees: a
// thread's first free() would give it a malloc arena of its own. 0 or an
// error number.
int CreateNormalThread(pthread_t* Handle, void* (*Start)(void*), void* Arg, std::size_t StackSize = 0);
