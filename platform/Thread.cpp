// TThread: the worker with its counted pause, its start and its end.
#include "Thread.h"

#include "SyncQueue.h"
#include "ThreadFactory.h"

#include <mutex>
#include <system_error>
#include <utility>

TThread::TThread() = default;

TThread::~TThread()
{
    StopAndWait();
}

void TThread::Terminate()
{
    {
        TLockGuard l(FLock);
        FTerminated.store(true);
    }
    FPauseCv.notify_all();
}

void TThread::Resume()
{
    TLockGuard l(FLock);
    if (FPauseCount > 0) {
        if (--FPauseCount > 0) return;
        if (!FStarted.load()) {
            // One start only: a start still to be made is made once, and one
            // that failed is not tried again (its entry stays not watching
            // until it is replaced).
            if (!FStartAsked && !FTerminated.load()) {
                FStartAsked = true;
                StartWorker();
            }
            return;
        }
        FPauseCv.notify_all();
    } else if (FStartAsked && !FFinished.load()) {
        ++FResumeCredit;
    }
}

void TThread::Suspend()
{
    TLockGuard l(FLock);
    ++FPauseCount;
}

int TThread::PauseCount() const
{
    TLockGuard l(FLock);
    return FPauseCount;
}

std::exception_ptr TThread::FatalException() const
{
    TLockGuard l(FLock);
    return FFatal;
}

TThreadPriority TThread::Priority() const
{
    TLockGuard l(FLock);
    return FPriority;
}

void TThread::SetPriority(TThreadPriority Priority)
{
    TLockGuard l(FLock);
    FPriority = Priority;
    // A worker not running yet applies it itself when it does.
    if (FRunning && !FFinished.load()) ApplyPolicy(FSelf, FPriority);
}

void TThread::NoteStart(int Rc)
{
    if (Rc == 0) {
        FStarted.store(true);
    } else {
        // No thread could be made: the object behaves as one whose worker ended
        // at once, so destruction does not wait for it.
        FFatal = std::make_exception_ptr(std::system_error(Rc, std::generic_category()));
        FFinished.store(true);
        FJoined = true;
    }
}

void* TThread::ThreadMain(void* Self)
{
    auto* self = static_cast<TThread*>(Self);
    {
        TLockGuard l(self->FLock);
        self->FRunning = true;
        self->FSelf = pthread_self();
        if (self->FPriority != self->FBornAs) ApplyPolicy(pthread_self(), self->FPriority);
    }
    std::exception_ptr fatal;
    if (!self->Terminated()) {
        try {
            self->Execute();
        } catch (...) {
            fatal = std::current_exception();
        }
    }
    {
        TLockGuard l(self->FLock);
        self->FFatal = fatal;
    }
    NoteWorkerEnded(self->FFinished);
    return nullptr;
}

void TThread::Synchronize(const std::function<void()>& Call, TSyncWaiter* Waiter)
{
    if (IsMainThread()) {
        Call();
        return;
    }
    TSyncCall call;
    call.Call = &Call;
    call.Waiter = Waiter;
    const bool queued = RunTurnWith(call, [this] {
        TLockGuard l(FLock);
        return FPriority;
    });
    // Unless the turn ran it; a turn may leave it when the loop ends.
    if (!call.Done.load()) WakeMainThread(queued ? nullptr : &call);
    if (Waiter) {
        // Done is set after the error was moved in.
        Waiter->Block([&call] { return call.Done.load(); });
    } else {
        WaitUntilDone(call);
    }
    if (call.Error) std::rethrow_exception(call.Error);
}

bool TThread::PausePoint()
{
    TUniqueLock l(FLock);
    if (FPauseCount > 0 && !FTerminated.load()) {
        l.unlock();
        BeforeBlock();
        l.lock();
    }
    FPauseCv.wait(l.Native(), [&]() REQUIRES(FLock) { return FPauseCount == 0 || FTerminated.load(); });
    return !FTerminated.load();
}

bool TThread::Park()
{
    TUniqueLock l(FLock);
    if (FResumeCredit > 0) {
        --FResumeCredit;
        return !FTerminated.load();
    }
    ++FPauseCount;
    if (FPauseCount > 0 && !FTerminated.load()) {
        l.unlock();
        BeforeBlock();
        l.lock();
    }
    FPauseCv.wait(l.Native(), [&]() REQUIRES(FLock) { return FPauseCount == 0 || FTerminated.load(); });
    return !FTerminated.load();
}

void TThread::StopAndWait()
{
    SENTINAX_MAIN_THREAD_ONLY();
    pthread_t handle;
    {
        TLockGuard l(FLock);
        FTerminated.store(true);
        FPauseCount = 0;
        FResumeCredit = 0;
        // Also a start that is made already: its starter may not be done
        // with this object yet, and nothing may free it before.
        if (FStartAsked) SettleStart();
        if (!FStarted.load() || FJoined) return;
        handle = FHandle;
    }
    FPauseCv.notify_all();
    // Keep running queued calls while waiting: the worker may be blocked in
    // Synchronize and can only end once its call has run.
    for (;;) {
        if (WaitForCallOrEnd(FFinished)) break;
        CheckSynchronize();
        if (FFinished.load()) break;
    }
    pthread_join(handle, nullptr);
    TLockGuard l(FLock);
    FJoined = true;
    if (FStack) ReturnWorkerStack(std::exchange(FStack, nullptr));
}
