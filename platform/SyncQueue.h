#pragma once
// Inside the thread module: the worker's side of the main thread's queue of
// calls (MainThread.cpp), which TThread uses. Not for other users.
#include "Thread.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>

struct TSyncCall {
    const std::function<void()>* Call;
    // A queued call nobody waits for: its record and its function are owned
    // by the queue and freed once it ran.
    bool Async = false;
    std::function<void()> Owned;
    TSyncWaiter* Waiter = nullptr;
    // Written under the queue's lock; atomic for a waiter's Block, which
    // reads it without the lock.
    std::atomic<bool> Done{false};
    std::exception_ptr Error;
    std::condition_variable DoneCv;
};

// Queues Call (unless nullptr: it is queued already) and wakes the main
// thread for it.
void WakeMainThread(TSyncCall* Call);
// Worker: when the main thread waits idle and a turn is set, queues Call
// behind the waiting ones and runs the turn in this thread, at the policy
// Policy() answers, with the turn's lock held; true then (Call is queued).
// False, with nothing queued, when the main thread must run it.
bool RunTurnWith(TSyncCall& Call, const std::function<TThreadPriority()>& Policy);
// Worker without a waiter: blocks until the main thread has run Call.
void WaitUntilDone(TSyncCall& Call);
// Worker, as its last step: sets Finished and wakes the main thread, which
// may be waiting for it in StopAndWait.
void NoteWorkerEnded(std::atomic<bool>& Finished);
// Main thread in StopAndWait: waits until a call is queued or Finished
// holds; true when Finished holds and nothing is queued.
bool WaitForCallOrEnd(const std::atomic<bool>& Finished);
