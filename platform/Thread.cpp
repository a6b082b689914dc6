#include "Thread.h"

#include <cerrno>
#include <deque>
#include <sched.h>
#include <sys/resource.h>
#include <system_error>
#include <new>
#include <thread>
#include <unistd.h>

namespace {

struct TSyncCall {
    const std::function<void()>* Call;
    // A queued call nobody waits for: its record and its function are owned
    // by the queue and freed once it ran.
    bool Async = false;
    std::function<void()> Owned;
    bool Done = false;
    std::exception_ptr Error;
    std::condition_variable DoneCv;
};

std::mutex gQueueLock;
std::condition_variable gQueueCv; // the main thread waits here: a call queued or a worker ended
std::deque<TSyncCall*> gQueue;
std::function<void()> gWakeHook;
const std::thread::id gMainThread = std::this_thread::get_id();
// The nice value the program started with: what a normal thread goes back to.
const int gBaseNice = [] {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? nice : 0;
}();

// Idle = the normal policy at nice 19, not SCHED_IDLE: a SCHED_IDLE thread
// preempted while it holds a lock can wait for seconds on a busy desktop
// (Linux has no priority inheritance for these policies), and every thread
// waiting on that lock with it. At nice 19 it still gets a small share of the
// processor, so such a holder is back within milliseconds. Linux keeps a
// nice value per thread; Tid 0 is the calling thread. Lowering the value
// again (idle -> normal) may be refused without privileges; that leaves the
// thread slower, nothing else.
void ApplyPolicy(pthread_t Handle, pid_t Tid, TThreadPriority Priority)
{
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(Handle, SCHED_OTHER, &param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), Priority == tpIdle ? 19 : gBaseNice);
}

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
        if (c->Async) {
            try {
                c->Owned();
            } catch (...) {
            }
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
        std::lock_guard l(gQueueLock);
        c->Error = std::move(error);
        c->Done = true;
        c->DoneCv.notify_one();
    }
    return ran;
}

void QueueMainThreadCall(std::function<void()> Call)
{
    auto* call = new TSyncCall{};
    call->Async = true;
    call->Owned = std::move(Call);
    call->Call = &call->Owned;
    std::function<void()> hook;
    {
        std::lock_guard l(gQueueLock);
        gQueue.push_back(call);
        hook = gWakeHook;
    }
    gQueueCv.notify_all();
    if (hook) hook();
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
    // Before the worker knows its id it has not taken its first step yet, and
    // that step applies FPriority itself.
    if (FTid != 0) ApplyPolicy(FHandle, FTid, FPriority);
}

void TThread::StartWorker()
{
    // A nice value cannot be given as a creation setting, so an idle worker
    // sets its own as its first step (ThreadMain), before Execute.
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

namespace {

struct TNormalStart {
    void* (*Start)(void*);
    void* Arg;
};

void* NormalStart(void* P)
{
    const TNormalStart start = *static_cast<TNormalStart*>(P);
    delete static_cast<TNormalStart*>(P);
    // The nice value is not a creation setting: a thread started by an idle
    // worker begins at nice 19 and goes back to the program's own value here.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && nice != gBaseNice) setpriority(PRIO_PROCESS, 0, gBaseNice);
    return start.Start(start.Arg);
}

} // namespace

int CreateNormalThread(pthread_t* Handle, void* (*Start)(void*), void* Arg, std::size_t StackSize)
{
    auto* start = new (std::nothrow) TNormalStart{Start, Arg};
    if (!start) return ENOMEM;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (StackSize) pthread_attr_setstacksize(&attr, StackSize);
    sched_param param{};
    param.sched_priority = 0;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &param);
    int rc = pthread_create(Handle, &attr, NormalStart, start);
    if (rc == EPERM) {
        // Leaving SCHED_IDLE (a program started under it) can be refused;
        // then the thread starts with the creator's policy.
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(Handle, &attr, NormalStart, start);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) delete start;
    return rc;
}

void* TThread::ThreadMain(void* Self)
{
    auto* self = static_cast<TThread*>(Self);
    {
        std::lock_guard l(self->FLock);
        self->FTid = gettid();
        ApplyPolicy(pthread_self(), 0, self->FPriority);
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
