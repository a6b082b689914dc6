// The making of the workers' threads: their policies, the pool of their
// stacks, the starter threads of a start bracket, and the C library's arena
// limit. The part of TThread that makes its thread is defined here too.
#include "ThreadFactory.h"

#include "ThreadSafety.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <malloc.h>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Idle = SCHED_BATCH at the program's nice value. Not SCHED_IDLE: a
// SCHED_IDLE thread preempted while it holds a lock can wait for seconds on a
// busy desktop (Linux has no priority inheritance for these policies), and
// every thread waiting on that lock with it. Not nice 19 either: a watcher's
// worker reads the kernel's queue for every watcher, and at nice 19 on a
// processor shared with busy programs it got so small a share that the last
// change of a burst came seconds late. A batch thread gets its full share but
// never preempts the running thread when it wakes, which is the politeness
// that costs nothing: on an idle processor it runs at once anyway. Switching
// between the two policies needs no privilege.
int PolicyOf(TThreadPriority Priority)
{
    return Priority == tpIdle ? SCHED_BATCH : SCHED_OTHER;
}

} // namespace

bool ApplyPolicy(pthread_t Handle, TThreadPriority Priority)
{
    sched_param param{};
    param.sched_priority = 0;
    return pthread_setschedparam(Handle, PolicyOf(Priority), &param) == 0;
}

namespace {

// The time slice a thread asks for while it carries changes. The scheduler
// runs first the thread whose slice ends first, and one that wakes with a
// shorter slice than the running thread's preempts it: a change then goes
// ahead of a busy program and of the threads woken with it, where at the
// default slice it often waited behind them. Its share of the processor
// stays what the policy and nice value give, and a change takes a few
// microseconds of it. The shortest slice the kernel takes; a kernel without
// slices of a thread's own ignores it.
constexpr std::uint64_t CarrySlice = 100'000; // ns

// The kernel's sched_attr, for the slice that sched_setscheduler cannot set.
struct TSchedAttr {
    std::uint32_t Size;
    std::uint32_t Policy;
    std::uint64_t Flags;
    std::int32_t Nice;
    std::uint32_t Priority;
    std::uint64_t Runtime, Deadline, Period;
};

// Sets the slice of the calling thread, which has the normal policy, keeping
// its nice value; 0 gives it the default one. The C library's own note of
// the policy stays right: the policy does not change here.
bool SetOwnSlice(std::uint64_t Slice)
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0); // the calling thread's, on Linux
    if (errno != 0) return false;
    TSchedAttr attr{};
    attr.Size = sizeof attr;
    attr.Policy = SCHED_OTHER;
    attr.Nice = nice;
    attr.Runtime = Slice;
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

// The calling thread's state for RaiseWhileCarrying: its policy was looked
// at since it took the role, it was raised from idle then, and it has the
// short slice now.
thread_local bool tCarryLooked = false;
thread_local bool tCarryRaised = false;
thread_local bool tCarrySliced = false;
} // namespace

void RaiseWhileCarrying()
{
    if (tCarryLooked) return;
    tCarryLooked = true;
    // Only an idle thread is raised; the thread's policy is its own to ask,
    // since the thread module may have given it at creation.
    if (sched_getscheduler(0) != SCHED_BATCH || !ApplyPolicy(pthread_self(), tpNormal)) return;
    tCarryRaised = true;
    tCarrySliced = SetOwnSlice(CarrySlice);
}

void LowerAfterCarrying()
{
    tCarryLooked = false;
    if (!tCarryRaised) return;
    tCarryRaised = false;
    // A change of policy keeps the slice: it goes first.
    if (std::exchange(tCarrySliced, false)) SetOwnSlice(0);
    ApplyPolicy(pthread_self(), tpIdle);
}

bool CarrySliceOff()
{
    return tCarrySliced && SetOwnSlice(0);
}

void CarrySliceOn()
{
    SetOwnSlice(CarrySlice);
}

bool RaisedWhileCarrying()
{
    return tCarryRaised;
}

namespace {

// A thread's first free() gives it an arena of its own, and a program with
// thousands of workers would hold more than a hundred of them, mostly empty.
// The workers allocate little; two arenas serve every thread.
void LimitArenas()
{
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, 2); });
}

// The workers' stacks, carved from a few large mappings, each with a guard
// page below it. Thread creation maps a stack of its own otherwise, and
// that takes the process's memory map for writing twice per thread: at ten
// thousand workers that made the creators wait for each other most of the
// time. The guard pages are page-table guard regions, which change no
// mapping; where the kernel has none (older than 6.13), the pool is not
// used and each thread gets the system's own stack and guard page, as a
// worker stack must never run silently into its neighbour's.
class TStackPool {
public:
    // A stack of Size bytes (always TThread::StackSize()), or nullptr: the
    // thread then gets a stack of the system's.
    void* Take(std::size_t Size)
    {
        char* slot;
        {
            TLockGuard l(FLock);
            if (FUnusable) return nullptr;
            if (!FFree.empty()) {
                void* stack = FFree.back();
                FFree.pop_back();
                return stack;
            }
            if (FLeft == 0) {
                FSlot = Size + Guard();
                void* chunk = mmap(nullptr, FSlot * kSlotsPerChunk, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
                if (chunk == MAP_FAILED) return nullptr;
                FNext = static_cast<char*>(chunk);
                FLeft = kSlotsPerChunk;
            }
            slot = FNext;
            FNext += FSlot;
            --FLeft;
        }
        // Outside the lock: the other creator goes on meanwhile.
        if (madvise(slot, Guard(), kGuardInstall) != 0) {
            TLockGuard l(FLock);
            FUnusable = true;
            return nullptr;
        }
        return slot + Guard();
    }
    // A stack of Take's, once its thread was joined. Its pages go back to
    // the system; its guard stays.
    void Give(void* Stack, std::size_t Size)
    {
        madvise(Stack, Size, MADV_DONTNEED);
        TLockGuard l(FLock);
        FFree.push_back(Stack);
    }

private:
    static constexpr int kGuardInstall = 102; // MADV_GUARD_INSTALL, newer than our headers
    static constexpr std::size_t kSlotsPerChunk = 256;
    static std::size_t Guard()
    {
        static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        return page;
    }

    TMutex FLock;
    std::vector<void*> FFree GUARDED_BY(FLock);
    char* FNext GUARDED_BY(FLock) = nullptr;
    std::size_t FLeft GUARDED_BY(FLock) = 0;
    std::size_t FSlot GUARDED_BY(FLock) = 0;
    bool FUnusable GUARDED_BY(FLock) = false;
};

TStackPool& StackPool()
{
    // Never destroyed: a worker may still run when the program ends.
    static TStackPool* pool = new TStackPool;
    return *pool;
}

int CreateThread(pthread_t* Handle, void* (*Start)(void*), void* Arg, std::size_t StackSize, void* Stack,
                 bool Normal);

} // namespace

void ReturnWorkerStack(void* Stack)
{
    StackPool().Give(Stack, TThread::StackSize());
}

void* TakeWorkerStack()
{
    return StackPool().Take(TThread::StackSize());
}

namespace {

std::atomic<void (*)(TThread*)> gStarterHook{nullptr};

} // namespace

void SetStarterHook(void (*Hook)(TThread* Made))
{
    gStarterHook = Hook;
}

// The starts asked for inside a start bracket, and the threads that make
// them. Two: at ten thousand entries they keep ahead of the main thread's
// own part of a load (reading and opening each entry), and more would only
// compete with it for processors. Their lock is TThread::FStartsLock, since
// it also guards where each worker's start is.
TMutex TThread::FStartsLock;

struct TStarter {
    static constexpr int Makers = 2;
    std::condition_variable WorkCv; // a start queued, or the bracket closed
    std::condition_variable DoneCv; // a start tried
    // Slots of a cancelled start are null; the queue only grows inside a
    // bracket, so a slot's place stays valid until the bracket's end.
    std::vector<TThread*> Queue GUARDED_BY(TThread::FStartsLock);
    std::size_t Next GUARDED_BY(TThread::FStartsLock) = 0;
    int Making GUARDED_BY(TThread::FStartsLock) = 0;
    bool Closing GUARDED_BY(TThread::FStartsLock) = false;
    int Settling GUARDED_BY(TThread::FStartsLock) = 0; // StopAndWait calls waiting for a start being made
    // Main thread only:
    int Depth = 0;
    bool Tried = false; // the makers were asked for in this bracket
    int Up = 0;         // makers running
    pthread_t Threads[Makers]{};

    static TStarter& Get()
    {
        static TStarter starter;
        return starter;
    }

    // Main thread, inside a bracket: true when a maker runs.
    bool Available()
    {
        if (!Tried) {
            Tried = true;
            for (int i = 0; i < Makers; ++i) {
                if (CreateNormalThread(&Threads[Up], &TStarter::Main, this, TThread::StackSize()) != 0) break;
                ++Up;
            }
        }
        return Up > 0;
    }

    static void* Main(void* Self)
    {
        auto& s = *static_cast<TStarter*>(Self);
        // The maker takes the policy of the workers it makes, which then
        // inherit it instead of each setting it as its first step.
        TThreadPriority policy = tpNormal;
        TUniqueLock l(TThread::FStartsLock);
        for (;;) {
            s.WorkCv.wait(l.Native(),
                          [&]() REQUIRES(TThread::FStartsLock) { return s.Next < s.Queue.size() || s.Closing; });
            if (s.Next == s.Queue.size()) return nullptr;
            // A start taken off the queue leaves a null slot.
            if (TThread* t = std::exchange(s.Queue[s.Next++], nullptr)) {
                t->FStartSlot = -1;
                t->FMaking = true;
                ++s.Making;
                l.unlock();
                t->MakeThread(policy);
                if (const auto hook = gStarterHook.load()) hook(t);
                l.lock();
                // The last touch of the worker: its StopAndWait waits for
                // this, also once the thread it sees started is joined.
                t->FMaking = false;
                --s.Making;
            }
            // Only a waiter whose wait may be over is woken: a wake-up per
            // start would keep the main thread busy while it waits.
            if (s.Settling > 0 || (s.Closing && s.Next == s.Queue.size() && s.Making == 0)) s.DoneCv.notify_all();
        }
    }
};

void TThread::BeginStarts()
{
    ++TStarter::Get().Depth;
}

void TThread::EndStarts()
{
    TStarter& s = TStarter::Get();
    if (s.Depth == 0 || --s.Depth > 0) return;
    {
        TUniqueLock l(FStartsLock);
        s.Closing = true;
        s.WorkCv.notify_all();
        s.DoneCv.wait(l.Native(), [&]() REQUIRES(FStartsLock) { return s.Next == s.Queue.size() && s.Making == 0; });
    }
    for (int i = 0; i < s.Up; ++i) pthread_join(s.Threads[i], nullptr);
    TLockGuard l(FStartsLock);
    s.Queue.clear();
    s.Next = 0;
    s.Closing = false;
    s.Tried = false;
    s.Up = 0;
}

bool TThread::StartPending() const
{
    TLockGuard l(FStartsLock);
    return FStartSlot >= 0 || FMaking;
}

std::size_t TThread::StackSize()
{
#ifdef SENTINAX_SANITIZED
    return 4u << 20;
#else
    // Each page of a stack's mapping costs page tables and time at creation,
    // whether it is ever touched or not; a worker's deepest path (a read of
    // the kernel's queue, or an error thrown) needs a fraction of this.
    return 64u << 10;
#endif
}

void TThread::StartWorker()
{
    LimitArenas();
    TStarter& s = TStarter::Get();
    if (s.Depth > 0 && s.Available()) {
        TLockGuard l(FStartsLock);
        FStartSlot = std::ptrdiff_t(s.Queue.size());
        s.Queue.push_back(this);
        s.WorkCv.notify_one();
        return;
    }
    // SCHED_BATCH is no creation setting: an idle worker sets it as its first
    // step (ThreadMain), before Execute.
    NoteStart(CreateWorkerThread(&FHandle, FStack, true));
}

void TThread::MakeThread(TThreadPriority& Maker)
{
    // Ended before its turn came: like a worker terminated before its start,
    // it never gets a thread.
    if (Terminated()) return;
    TThreadPriority wanted;
    {
        TLockGuard l(FLock);
        wanted = FPriority;
    }
    if (wanted != Maker && ApplyPolicy(pthread_self(), wanted)) Maker = wanted;
    // Read by the new thread, which pthread_create orders after this.
    FBornAs = Maker;
    pthread_t handle;
    void* stack;
    const int rc = CreateWorkerThread(&handle, stack, false);
    TLockGuard l(FLock);
    if (rc == 0) {
        FHandle = handle;
        FStack = stack;
    }
    NoteStart(rc);
}

void TThread::SettleStart()
{
    TStarter& s = TStarter::Get();
    TUniqueLock sl(FStartsLock);
    if (FStartSlot >= 0) {
        s.Queue[std::size_t(FStartSlot)] = nullptr;
        FStartSlot = -1;
        return;
    }
    if (!FMaking) return;
    // The maker records the result under FLock; the caller's hold of FLock
    // is let go and taken again, in the order of the two locks.
    FLock.unlock();
    ++s.Settling;
    s.DoneCv.wait(sl.Native(), [&]() REQUIRES(FStartsLock) { return !FMaking; });
    --s.Settling;
    sl.unlock();
    FLock.lock();
}

int TThread::CreateWorkerThread(pthread_t* Handle, void*& Stack, bool Normal)
{
    // Its slot stays with the object: nothing to give back at the join.
    if (FHome) {
        Stack = nullptr;
        return CreateThread(Handle, &TThread::ThreadMain, this, HomeStackSize(), FHome, Normal);
    }
    Stack = StackPool().Take(StackSize());
    const int rc = CreateThread(Handle, &TThread::ThreadMain, this, StackSize(), Stack, Normal);
    if (rc != 0 && Stack) StackPool().Give(std::exchange(Stack, nullptr), StackSize());
    return rc;
}

int CreateNormalThread(pthread_t* Handle, void* (*Start)(void*), void* Arg, std::size_t StackSize)
{
    return CreateThread(Handle, Start, Arg, StackSize, nullptr, true);
}

namespace {

// CreateNormalThread, on Stack when one is given (StackSize bytes); the
// creator's policy is kept unless Normal.
int CreateThread(pthread_t* Handle, void* (*Start)(void*), void* Arg, std::size_t StackSize, void* Stack, bool Normal)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (Stack) pthread_attr_setstack(&attr, Stack, StackSize);
    else if (StackSize) pthread_attr_setstacksize(&attr, StackSize);
    // A creator at the normal policy gives it by inheritance, nice value
    // included; asking for it explicitly costs a system call per thread.
    const int policy = Normal ? sched_getscheduler(0) & ~SCHED_RESET_ON_FORK : SCHED_OTHER;
    if (policy != SCHED_OTHER) {
        sched_param param{};
        param.sched_priority = 0;
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
        pthread_attr_setschedparam(&attr, &param);
    }
    // A new thread inherits its creator's time slice.
    const bool sliceOff = CarrySliceOff();
    int rc = pthread_create(Handle, &attr, Start, Arg);
    if (rc == EPERM) {
        // Leaving SCHED_IDLE (a program started under it) can be refused;
        // then the thread starts with the creator's policy.
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(Handle, &attr, Start, Arg);
    }
    if (sliceOff) CarrySliceOn();
    pthread_attr_destroy(&attr);
    return rc;
}

} // namespace
