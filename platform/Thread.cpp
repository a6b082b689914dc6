#include "Thread.h"

#include <cerrno>
#include <deque>
#include <sched.h>
#include <system_error>
#include <thread>

namespace {

struct TSyncCall {
    const std::function<void()>* Call;
    bool Done = false;
    std::exception_ptr Error;
    std::condition_variable DoneCv;
};

std::mutex gQueueLock;
std::condition_variable gQueueCv; // the main thread waits here: a call queued or a worker ended
std::deque<TSyncCall*> gQueue;
std::function<void()> gWakeHook;
const std::thread::id gMainThread = std::this_thread::get_id();

} // namespace

bool IsMainThread() { return std::this_thread::get_id() == gMainThread; }

void SetSynchronizeWakeHook(std::function<void()> Hook)
{
    std::lock_guard l(gQueueLock);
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
        std::lock_guard l(gQueueLock);
        count = gQueue.size();
    }
    bool ran = false;
    for (; count > 0; --count) {
        TSyncCall* c;
        {
            std::lock_guard l(gQueueLock);
            if (gQueue.empty()) break;
            c = gQueue.front();
            gQueue.pop_front();
        }
        ran = true;
        std::exception_ptr error;
        try {
            (*c->Call)();
        } catch (...) {
            error = std::current_exception();
        }
        // The call record lives on the worker's stack: touch it only under the
        // lock, and not at all once it is marked done and the lock released.
        std::lock_guard l(gQueueLock);
        c->Error = error;
        c->Done = true;
        c->DoneCv.notify_one();
    }
    return ran;
}

bool WaitAndCheckSynchronize(std::chrono::steady_clock::time_point Deadline)
{
    {
        std::unique_lock l(gQueueLock);
        gQueueCv.wait_until(l, Deadline, [] { return !gQueue.empty(); });
    }
    return CheckSynchronize();
}

TThread::TThread() = default;

TThread::~TThread() { StopAndWait(); }

std::size_t TThread::StackSize()
{
#ifdef SENTINAX_SANITIZED
    return 4u << 20;
#else
    return 256u << 10;
#endif
}

void TThread::Terminate()
{
    {
        std::lock_guard l(FLock);
        FTerminated.store(true);
    }
    FPauseCv.notify_all();
}

void TThread::Resume()
{
    std::lock_guard l(FLock);
    if (FPauseCount > 0) {
        if (--FPauseCount > 0) return;
        if (!FStarted.load()) {
            if (!FTerminated.load()) StartWorker();
            return;
        }
        FPauseCv.notify_all();
    } else if (FStarted.load() && !FFinished.load()) {
        ++FResumeCredit;
    }
}

void TThread::Suspend()
{
    std::lock_guard l(FLock);
    ++FPauseCount;
}

int TThread::PauseCount() const
{
    std::lock_guard l(FLock);
    return FPauseCount;
}

std::exception_ptr TThread::FatalException() const
{
    std::lock_guard l(FLock);
    return FFatal;
}

void TThread::SetPriority(TThreadPriority Priority)
{
    std::lock_guard l(FLock);
    FPriority = Priority;
    if (FStarted.load() && !FFinished.load()) ApplyPriority();
}

void TThread::ApplyPriority()
{
    // SCHED_IDLE may be entered without privileges; leaving it may not, and a
    // failure changes nothing the watcher relies on.
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(FHandle, FPriority == tpIdle ? SCHED_IDLE : SCHED_OTHER, &param);
}

void TThread::StartWorker()
{
    // glibc takes only SCHED_OTHER as a creation setting, so an idle worker
    // sets SCHED_IDLE as its own first step (ThreadMain), before Execute.
    const int rc = CreateNormalThread(&FHandle, &TThread::ThreadMain, this, StackSize());
    if (rc == 0) {
        FStarted.store(true);
    } else {
        // No thread could be made: the object behaves as one whose worker ended
        // at once, so destruction does not wait for it.
        FFatal = std::make_exception_ptr(std::system_error(rc, std::generic_category()));
        FFinished.store(true);
        FJoined = true;
    }
}

int CreateNormalThread(pthread_t* Handle, void* (*Start)(void*), void* Arg, std::size_t StackSize)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (StackSize) pthread_attr_setstacksize(&attr, StackSize);
    sched_param param{};
    param.sched_priority = 0;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &param);
    int rc = pthread_create(Handle, &attr, Start, Arg);
    if (rc == EPERM) {
        // Leaving SCHED_IDLE can be refused; then the thread starts with the
        // creator's policy.
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(Handle, &attr, Start, Arg);
    }
    pthread_attr_destroy(&attr);
    return rc;
}

void* TThread::ThreadMain(void* Self)
{
    auto* self = static_cast<TThread*>(Self);
    {
        std::lock_guard l(self->FLock);
        sched_param param{};
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), self->FPriority == tpIdle ? SCHED_IDLE : SCHED_OTHER, &param);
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
        std::lock_guard l(self->FLock);
        self->FFatal = fatal;
    }
    {
        std::lock_guard l(gQueueLock);
        self->FFinished.store(true);
    }
    gQueueCv.notify_all();
    return nullptr;
}

void TThread::Synchronize(const std::function<void()>& Call)
{
    if (IsMainThread()) {
        Call();
        return;
    }
    TSyncCall call;
    call.Call = &Call;
    std::function<void()> hook;
    {
        std::lock_guard l(gQueueLock);
        gQueue.push_back(&call);
        hook = gWakeHook;
    }
    gQueueCv.notify_all();
    if (hook) hook();
    std::unique_lock l(gQueueLock);
    call.DoneCv.wait(l, [&] { return call.Done; });
    if (call.Error) std::rethrow_exception(call.Error);
}

bool TThread::PausePoint()
{
    std::unique_lock l(FLock);
    FPauseCv.wait(l, [&] { return FPauseCount == 0 || FTerminated.load(); });
    return !FTerminated.load();
}

bool TThread::Park()
{
    std::unique_lock l(FLock);
    if (FResumeCredit > 0) {
        --FResumeCredit;
        return !FTerminated.load();
    }
    ++FPauseCount;
    FPauseCv.wait(l, [&] { return FPauseCount == 0 || FTerminated.load(); });
    return !FTerminated.load();
}

void TThread::StopAndWait()
{
    {
        std::lock_guard l(FLock);
        FTerminated.store(true);
        FPauseCount = 0;
        FResumeCredit = 0;
        if (!FStarted.load() || FJoined) return;
    }
    FPauseCv.notify_all();
    // Keep running queued calls while waiting: the worker may be blocked in
    // Synchronize and can only end once its call has run.
    for (;;) {
        {
            std::unique_lock l(gQueueLock);
            gQueueCv.wait(l, [&] { return !gQueue.empty() || FFinished.load(); });
            if (FFinished.load() && gQueue.empty()) break;
        }
        CheckSynchronize();
        if (FFinished.load()) break;
    }
    pthread_join(FHandle, nullptr);
    std::lock_guard l(FLock);
    FJoined = true;
}
