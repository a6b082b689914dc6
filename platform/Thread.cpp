// TThread: the worker with its counted pause, its start and its end.
#include "Thread.h"

#include "SyncQueue.h"
#include "ThreadFactory.h"

#include <mutex>
#include <system_error>
#include <utility>

namespace {

// What operator new leaves after the object, at the slot's very top: the
// slot, or null for an object on the heap; operator delete reads it.
constexpr std::size_t kTagRoom = 16;
std::size_t Rounded(std::size_t Size)
{
    return (Size + kTagRoom - 1) & ~(kTagRoom - 1);
}
void*& TagOf(void* Object, std::size_t Size)
{
    return *reinterpret_cast<void**>(static_cast<char*>(Object) + Rounded(Size));
}

// The object operator new has just put at the top of a slot, and the slot,
// for its constructor to find: the two run in the same thread, one after
// the other.
thread_local void* tPlaced = nullptr;
thread_local void* tPlacedSlot = nullptr;

} // namespace

void* TThread::operator new(std::size_t Size)
{
    const std::size_t room = Rounded(Size) + kTagRoom;
    // A watcher (about 1.1 KiB), the thread's control block and its
    // thread-local block fit in the slot's top page together. An object a
    // good part of the stack's size would leave its worker too little: it
    // stays on the heap. (No thread class is over-aligned, which the tag
    // and the slot's top would not honour.)
    if (room <= StackSize() / 4) {
        if (void* slot = TakeWorkerStack()) {
            void* object = static_cast<char*>(slot) + StackSize() - room;
            TagOf(object, Size) = slot;
            tPlaced = object;
            tPlacedSlot = slot;
            return object;
        }
    }
    void* object = ::operator new(room);
    TagOf(object, Size) = nullptr;
    return object;
}

void TThread::operator delete(void* Object, std::size_t Size)
{
    // The worker ran on the slot and was joined by the destructor.
    if (void* slot = TagOf(Object, Size)) ReturnWorkerStack(slot);
    else ::operator delete(Object);
}

// An object that is not where operator new put the last one (on a stack, in
// a member, a base at an offset) runs its worker on a stack of its own.
TThread::TThread() : FHome(tPlaced == this ? tPlacedSlot : nullptr)
{
    tPlaced = nullptr;
}

std::size_t TThread::HomeStackSize() const
{
    return std::size_t(reinterpret_cast<const char*>(this) - static_cast<const char*>(FHome));
}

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
