#include "Thread.h"
#include "ThreadFactory.h"

#include "Launch.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A thread whose body the test supplies.
class TProbe : public TThread {
public:
    explicit TProbe(std::function<void(TProbe&)> Body) : FBody(std::move(Body)) {}
    ~TProbe() override { StopAndWait(); }
    using TThread::Park;
    using TThread::PausePoint;
    using TThread::Synchronize;

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TProbe&)> FBody;
};

std::chrono::steady_clock::time_point In(std::chrono::milliseconds Ms)
{
    return std::chrono::steady_clock::now() + Ms;
}

// Counts the calls queued through Synchronize, for tests that must know a
// worker is blocked there.
struct TQueuedCount {
    std::atomic<int> Count{0};
    TQueuedCount()
    {
        SetSynchronizeWakeHook([this] { ++Count; });
    }
    ~TQueuedCount() { SetSynchronizeWakeHook({}); }
};

TEST(Thread, TerminatedBeforeStartNeverEntersExecute)
{
    std::atomic<bool> ran{false};
    {
        TProbe t([&](TProbe&) { ran = true; });
        t.Terminate();
        t.Resume();
        EXPECT_FALSE(t.Started());
    }
    {
        // Destroyed while still suspended from creation.
        TProbe t([&](TProbe&) { ran = true; });
        t.Suspend();
    }
    EXPECT_FALSE(ran);
}

TEST(Thread, PausesNestAndTakeEffectOnlyAtPausePoints)
{
    std::atomic<int> passes{0};
    TProbe t([&](TProbe& self) {
        while (self.PausePoint()) self.Synchronize([&] { ++passes; });
    });
    EXPECT_EQ(t.PauseCount(), 1);
    t.Resume();
    ASSERT_TRUE(WaitFor([&] { return passes >= 1; }, 10s, [] { CheckSynchronize(); }));

    t.Suspend();
    t.Suspend();
    // A call already on its way when the pause came still arrives; then none.
    while (WaitAndCheckSynchronize(In(100ms))) {}
    const int before = passes;
    t.Resume();
    EXPECT_EQ(t.PauseCount(), 1);
    EXPECT_FALSE(WaitAndCheckSynchronize(In(100ms))) << "pause, pause, resume must stay paused";
    EXPECT_EQ(passes, before);

    t.Resume();
    EXPECT_TRUE(WaitFor([&] { return passes > before; }, 10s, [] { CheckSynchronize(); }));
}

TEST(Thread, ResumeBeforeParkIsNotLost)
{
    std::atomic<bool> atGate{false}, go{false}, firstParkDone{false}, secondParkDone{false};
    TProbe t([&](TProbe& self) {
        atGate = true;
        while (!go && !self.Terminated()) std::this_thread::yield();
        self.Park();
        firstParkDone = true;
        self.Park();
        secondParkDone = true;
    });
    t.Resume();
    ASSERT_TRUE(WaitFor([&] { return atGate.load(); }));
    t.Resume(); // arrives while the worker runs: kept for its next Park
    go = true;
    EXPECT_TRUE(WaitFor([&] { return firstParkDone.load(); })) << "the early resume was lost";

    // Without a credit a Park blocks until a resume comes.
    EXPECT_FALSE(WaitFor([&] { return secondParkDone.load(); }, 100ms));
    EXPECT_EQ(t.PauseCount(), 1);
    t.Resume();
    EXPECT_TRUE(WaitFor([&] { return secondParkDone.load(); }));
}

TEST(Thread, SynchronizeRunsInMainThreadAndRethrows)
{
    std::atomic<bool> ranInMain{false};
    std::string caught;
    TProbe t([&](TProbe& self) {
        self.Synchronize([&] { ranInMain = IsMainThread(); });
        try {
            self.Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    t.Resume();
    ASSERT_TRUE(WaitFor([&] { return t.Finished(); }, 10s, [] { CheckSynchronize(); }));
    EXPECT_TRUE(ranInMain);
    EXPECT_EQ(caught, "boom");
    EXPECT_EQ(t.FatalException(), nullptr);
}

TEST(Thread, ErrorEndingExecuteIsKeptWithTheObject)
{
    TProbe t([](TProbe&) { throw std::runtime_error("ended"); });
    t.Resume();
    ASSERT_TRUE(WaitFor([&] { return t.Finished(); }));
    ASSERT_NE(t.FatalException(), nullptr);
    try {
        std::rethrow_exception(t.FatalException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ended");
    }
}

TEST(Thread, DestructionRunsTheCallAWorkerWaitsInOnce)
{
    TQueuedCount queued;
    int calls = 0;
    bool secondRan = false;
    auto t = std::make_unique<TProbe>([&](TProbe& self) {
        self.Synchronize([&] { ++calls; });
        if (self.Terminated()) return;
        self.Synchronize([&] { secondRan = true; });
    });
    t->Resume();
    ASSERT_TRUE(WaitFor([&] { return queued.Count == 1; }));
    t.reset(); // no CheckSynchronize here: the wait for the end runs the call
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(secondRan);
    EXPECT_FALSE(CheckSynchronize());
}

TEST(Thread, QueuedCallMayWaitForAnotherWorkersEnd)
{
    // A call that destroys another thread must not deadlock on that thread's
    // call queued behind its own.
    TQueuedCount queued;
    bool bRan = false;
    auto b = std::make_unique<TProbe>([&](TProbe& self) { self.Synchronize([&] { bRan = true; }); });
    TProbe a([&](TProbe& self) { self.Synchronize([&] { b.reset(); }); });
    a.Resume();
    ASSERT_TRUE(WaitFor([&] { return queued.Count == 1; }));
    b->Resume();
    ASSERT_TRUE(WaitFor([&] { return queued.Count == 2; }));
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_TRUE(bRan);
    EXPECT_FALSE(b);
}

// Inside a start bracket a Resume leaves the thread to the starter; the
// bracket's end settles it. The start is made once whatever the pauses do
// meanwhile, and a Resume given while it is pending is the credit a Park
// uses, as for a worker already running.
TEST(Thread, AStartInsideABracketIsMadeOnceAndSettledAtTheBracketsEnd)
{
    std::atomic<int> runs{0};
    std::atomic<bool> parkedThrough{false};
    TProbe t([&](TProbe& self) {
        ++runs;
        if (self.Park()) parkedThrough = true;
    });
    {
        const TThreadStarts starts;
        t.Resume();
        EXPECT_TRUE(t.StartPending() || t.Started());
        t.Suspend();
        t.Resume();
        t.Resume();
    }
    EXPECT_TRUE(t.Started());
    EXPECT_FALSE(t.StartPending());
    EXPECT_TRUE(WaitFor([&] { return parkedThrough.load(); })) << "the resume given before the park was lost";
    EXPECT_TRUE(WaitFor([&] { return t.Finished(); }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(t.FatalException(), nullptr);
}

// Workers destroyed while their starts are still queued or being made: each
// ends either never started or started and joined, the starter touches none
// of them afterwards (a sanitizer build tells), and the bracket still ends.
TEST(Thread, WorkersStoppedWhileTheirStartIsPendingEndCleanly)
{
    constexpr int kWorkers = 200;
    std::atomic<int> ran{0};
    int neverStarted = 0;
    {
        const TThreadStarts starts;
        std::vector<std::unique_ptr<TProbe>> workers;
        for (int i = 0; i < kWorkers; ++i) {
            workers.push_back(std::make_unique<TProbe>([&](TProbe& self) {
                ++ran;
                while (self.PausePoint() && self.Park()) {}
            }));
            workers.back()->Resume();
        }
        // The last half first, from the end: those are likely still queued.
        // Then the first half in the order of their starts: made, or being
        // made meanwhile.
        auto stop = [&](std::unique_ptr<TProbe>& W) {
            W->StopAndWait();
            EXPECT_FALSE(W->StartPending());
            if (W->Started()) EXPECT_TRUE(W->Finished());
            else ++neverStarted;
            W.reset();
        };
        for (int i = kWorkers - 1; i >= kWorkers / 2; --i) stop(workers[std::size_t(i)]);
        for (int i = 0; i < kWorkers / 2; ++i) stop(workers[std::size_t(i)]);
    }
    EXPECT_LE(ran.load(), kWorkers - neverStarted);
}

// The moment between a starter making a worker's thread and its marking the
// start as done, held open: the main thread destroys the worker then. The
// destruction must wait for the starter, whose last touch of the object
// comes after (a sanitizer build also tells a use after free).
struct TStarterHold {
    std::mutex Lock;
    std::condition_variable Cv;
    bool Made = false;
    bool Freed = false;
    bool FreedWhileMaking = false;

    static TStarterHold& Get()
    {
        static TStarterHold hold;
        return hold;
    }
    // The starter's side: tells that the thread is made, then gives the
    // destruction a while to happen, which it must not.
    static void Hook(TThread*)
    {
        TStarterHold& h = Get();
        std::unique_lock<std::mutex> l(h.Lock);
        h.Made = true;
        h.Cv.notify_all();
        h.FreedWhileMaking = h.Cv.wait_for(l, 300ms, [&] { return h.Freed; });
    }
};

TEST(Thread, AWorkerDestroyedRightAfterItsStartWaitsForTheStarter)
{
    TStarterHold& h = TStarterHold::Get();
    SetStarterHook(&TStarterHold::Hook);
    {
        const TThreadStarts starts;
        auto* t = new TProbe([](TProbe&) {});
        t->Resume();
        {
            std::unique_lock<std::mutex> l(h.Lock);
            ASSERT_TRUE(h.Cv.wait_for(l, 10s, [&] { return h.Made; })) << "the starter never made the thread";
        }
        EXPECT_TRUE(t->Started());
        delete t;
        std::lock_guard<std::mutex> l(h.Lock);
        h.Freed = true;
        h.Cv.notify_all();
    }
    SetStarterHook(nullptr);
    EXPECT_FALSE(h.FreedWhileMaking) << "the worker was freed while its starter still used it";
}

// Uses about Bytes of stack, a kilobyte a frame, in a way no compiler folds.
int UseStack(std::size_t Bytes)
{
    volatile char frame[1024];
    for (std::size_t i = 0; i < sizeof frame; i += 64) frame[i] = char(Bytes);
    if (Bytes <= sizeof frame) return frame[0];
    return UseStack(Bytes - sizeof frame) + frame[64];
}

// A worker that runs past the end of its stack is stopped there, also when
// the memory below is a neighbour's stack (the worker started before it),
// which it would otherwise overwrite unnoticed.
TEST(ThreadDeathTest, AWorkerPastTheEndOfItsStackStopsAtItsGuardPage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::atomic<bool> firstUp{false};
            TProbe first([&](TProbe& self) {
                firstUp = true;
                self.Park();
            });
            first.Resume();
            while (!firstUp) std::this_thread::yield();
            std::atomic<int> used{0};
            TProbe deep([&](TProbe&) { used = UseStack(TThread::StackSize() + 16 * 1024); });
            deep.Resume();
            while (!deep.Finished()) std::this_thread::yield();
            std::fprintf(stderr, "the stack ran over: %d\n", used.load());
            std::_Exit(0);
        },
        "");
}

// Made with new, a thread object sits at the top of its worker's stack
// slot: the worker's stack, used nearly to its end, lies wholly below the
// object and leaves it as it was; a thread object whose base is at an
// offset (not where new put it) gets a stack of its own. Each is freed as
// it was made, which the sanitizer builds check.
TEST(Thread, AWorkerMadeWithNewRunsBelowItsObjectAndLeavesItWhole)
{
    struct TOther {
        virtual ~TOther() = default;
        long Before[5] = {1, 2, 3, 4, 5};
    };
    struct TCanaryProbe : TProbe {
        using TProbe::TProbe;
        unsigned char Canary[200];
    };
    struct TSecondBase : TOther, TProbe {
        using TProbe::TProbe;
    };
    auto stackOfThisThread = [](char*& Low, char*& High) {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        void* low = nullptr;
        std::size_t size = 0;
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        Low = static_cast<char*>(low);
        High = Low + size;
    };
    for (int round = 0; round < 3; ++round) {
        char *low = nullptr, *high = nullptr;
        std::atomic<int> used{0};
        auto body = [&](TProbe&) {
            stackOfThisThread(low, high);
            used = UseStack(TThread::StackSize() / 2);
        };
        auto canary = std::make_unique<TCanaryProbe>(body);
        for (unsigned char& c : canary->Canary) c = 0xA5;
        canary->Resume();
        ASSERT_TRUE(WaitFor([&] { return canary->Finished(); }, 10s));
        const char* object = reinterpret_cast<const char*>(canary.get());
        EXPECT_TRUE(high <= object || low >= object + sizeof(TCanaryProbe)) << "round " << round;
        for (unsigned char c : canary->Canary) ASSERT_EQ(c, 0xA5) << "round " << round;
        canary.reset();

        auto second = std::make_unique<TSecondBase>(body);
        second->Resume();
        ASSERT_TRUE(WaitFor([&] { return second->Finished(); }, 10s));
        object = reinterpret_cast<const char*>(second.get());
        EXPECT_TRUE(high <= object || low >= object + sizeof(TSecondBase)) << "round " << round;
        EXPECT_EQ(second->Before[4], 5);
        second.reset();
    }
}

struct TSchedSeen {
    int Policy = -1;
    int Nice = -100;
};

TSchedSeen SchedOfThisThread()
{
    TSchedSeen seen;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &seen.Policy, &p);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) seen.Nice = nice;
    return seen;
}

// Idle is SCHED_BATCH at the program's nice value (a SCHED_IDLE lock holder
// can be starved for seconds, a nice 19 reader falls behind on a busy
// processor), given from the start and changed while the worker runs; a
// thread an idle worker starts has the normal policy again.
TEST(Thread, IdlePriorityIsTheBatchPolicyAtTheProgramsNiceValue)
{
    errno = 0;
    const int baseNice = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    for (const auto& [priority, policy] : {std::pair{tpIdle, SCHED_BATCH}, std::pair{tpNormal, SCHED_OTHER}}) {
        TSchedSeen first, child;
        TProbe t([&](TProbe&) {
            first = SchedOfThisThread();
            pthread_t h;
            ASSERT_EQ(CreateNormalThread(
                          &h,
                          [](void* Out) -> void* {
                              *static_cast<TSchedSeen*>(Out) = SchedOfThisThread();
                              return nullptr;
                          },
                          &child),
                      0);
            pthread_join(h, nullptr);
        });
        t.SetPriority(priority);
        t.Resume();
        ASSERT_TRUE(WaitFor([&] { return t.Finished(); }));
        EXPECT_EQ(first.Policy, policy) << "priority " << priority;
        EXPECT_EQ(first.Nice, baseNice) << "priority " << priority;
        EXPECT_EQ(child.Policy, SCHED_OTHER);
        EXPECT_EQ(child.Nice, baseNice) << "priority " << priority;
    }

    // Started inside a start bracket, idle and normal workers by turns: a
    // starter thread takes each one's policy for it to inherit.
    {
        constexpr int kWorkers = 6;
        TSchedSeen seen[kWorkers];
        std::vector<std::unique_ptr<TProbe>> workers;
        {
            const TThreadStarts starts;
            for (int i = 0; i < kWorkers; ++i) {
                workers.push_back(std::make_unique<TProbe>([&seen, i](TProbe&) { seen[i] = SchedOfThisThread(); }));
                workers.back()->SetPriority(i % 2 ? tpNormal : tpIdle);
                workers.back()->Resume();
            }
        }
        for (int i = 0; i < kWorkers; ++i) {
            ASSERT_TRUE(WaitFor([&] { return workers[std::size_t(i)]->Finished(); }));
            EXPECT_EQ(seen[i].Policy, i % 2 ? SCHED_OTHER : SCHED_BATCH) << "worker " << i;
            EXPECT_EQ(seen[i].Nice, baseNice) << "worker " << i;
        }
    }

    // Set while the worker runs.
    std::atomic<bool> go{false};
    TSchedSeen later;
    TProbe t([&](TProbe&) {
        while (!go) std::this_thread::yield();
        later = SchedOfThisThread();
    });
    t.Resume();
    ASSERT_TRUE(WaitFor([&] { return t.Started(); }));
    t.SetPriority(tpIdle);
    go = true;
    ASSERT_TRUE(WaitFor([&] { return t.Finished(); }));
    EXPECT_EQ(later.Policy, SCHED_BATCH);
    EXPECT_EQ(later.Nice, baseNice);
}

// Sets the worker turn for one test, and clears it after; the main thread is
// released only inside Idle.
struct TTurnSet {
    explicit TTurnSet(std::function<void()> Turn) { SetWorkerTurn(std::move(Turn)); }
    ~TTurnSet() { SetWorkerTurn({}); }
};

// While the main thread is released, a worker in Synchronize runs the turn
// itself, in its own thread: the calls queued before its own first, in
// order, and an error of its call raised again in it. Reclaim waits for a
// turn that runs. A turn that leaves the call hands it to the main thread.
TEST(Thread, WhileTheMainThreadIsIdleAWorkerRunsTheTurnItself)
{
    TQueuedCount queued;
    std::mutex lock;
    std::vector<std::string> ran; // call, and whether it ran in the main thread
    auto note = [&](const std::string& Call) {
        std::lock_guard l(lock);
        ran.push_back(Call + (IsMainThread() ? " main" : " worker"));
    };
    {
        TTurnSet turn([] { CheckSynchronize(); });
        std::atomic<bool> bGo{false};
        std::string caught;
        TProbe a([&](TProbe& self) { self.Synchronize([&] { note("a"); }); });
        TProbe b([&](TProbe& self) {
            while (!bGo) std::this_thread::yield();
            self.Synchronize([&] { note("b"); });
            try {
                self.Synchronize([] { throw std::runtime_error("boom"); });
            } catch (const std::runtime_error& e) {
                caught = e.what();
            }
        });
        a.Resume();
        b.Resume();
        // a's call waits for the main thread, which is not idle yet.
        ASSERT_TRUE(WaitFor([&] { return queued.Count == 1; }));
        ReleaseMainThread();
        bGo = true;
        ASSERT_TRUE(WaitFor([&] { return b.Finished(); }));
        ReclaimMainThread();
        EXPECT_EQ(caught, "boom");
        EXPECT_EQ(queued.Count, 1) << "the main thread was woken for a call the worker ran";
        ASSERT_TRUE(WaitFor([&] { return a.Finished(); }));
        EXPECT_EQ(ran, (std::vector<std::string>{"a worker", "b worker"}));
    }

    // Reclaim returns only once the turn that runs has ended.
    ran.clear();
    std::atomic<bool> inTurn{false}, letGo{false}, turnEnded{false};
    {
        TTurnSet turn([&] {
            inTurn = true;
            while (!letGo) std::this_thread::yield();
            CheckSynchronize();
            turnEnded = true;
        });
        TProbe c([&](TProbe& self) { self.Synchronize([&] { note("c"); }); });
        ReleaseMainThread();
        c.Resume();
        ASSERT_TRUE(WaitFor([&] { return inTurn.load(); }));
        std::thread opener([&] {
            std::this_thread::sleep_for(100ms);
            letGo = true;
        });
        ReclaimMainThread();
        EXPECT_TRUE(turnEnded);
        opener.join();
        ASSERT_TRUE(WaitFor([&] { return c.Finished(); }));
        EXPECT_EQ(ran, (std::vector<std::string>{"c worker"}));
    }

    // A turn that runs nothing leaves the call queued: the main thread is
    // woken for it and runs it.
    ran.clear();
    {
        TTurnSet turn([] {});
        const int before = queued.Count;
        TProbe d([&](TProbe& self) { self.Synchronize([&] { note("d"); }); });
        ReleaseMainThread();
        d.Resume();
        ASSERT_TRUE(WaitFor([&] { return queued.Count == before + 1; }));
        ReclaimMainThread();
        EXPECT_TRUE(CheckSynchronize());
        ASSERT_TRUE(WaitFor([&] { return d.Finished(); }));
        EXPECT_EQ(ran, (std::vector<std::string>{"d main"}));
    }
}

// The scheduling policy in a process's stat line (the 41st field), or -1.
int PolicyInStat(const std::string& Stat)
{
    const std::size_t close = Stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(Stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 41 && fields >> field; ++i)
        if (i == 41) return std::stoi(field);
    return -1;
}

// An idle worker running the turn keeps its policy, except where the main
// thread's is asked for: a program started from there runs at the normal
// policy, not the idle one. Elsewhere asking changes nothing.
TEST(Thread, AWorkersTurnHasTheMainThreadsPolicyWhereItIsAskedFor)
{
    TTempDir tmp;
    const std::string stat = tmp.File("stat");
    TSchedSeen inTurn, asked, after, mainAsked;
    TTurnSet turn([&] {
        inTurn = SchedOfThisThread();
        {
            const TMainThreadPolicy policy;
            asked = SchedOfThisThread();
        }
        after = SchedOfThisThread();
        WinExecArgv({"sh", "-c", "cat /proc/self/stat > \"$0\"", stat}, SW_HIDE);
        CheckSynchronize();
    });
    TProbe t([](TProbe& self) { self.Synchronize([] {}); });
    t.SetPriority(tpIdle);
    ReleaseMainThread();
    t.Resume();
    ASSERT_TRUE(WaitFor([&] { return t.Finished(); }));
    ReclaimMainThread();
    EXPECT_EQ(inTurn.Policy, SCHED_BATCH);
    EXPECT_EQ(asked.Policy, SCHED_OTHER);
    EXPECT_EQ(after.Policy, SCHED_BATCH);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(stat).find(')') != std::string::npos; })) << "the command did not run";
    ASSERT_TRUE(WaitFor([&] { return UnreapedChildren() == 0; }));
    EXPECT_EQ(PolicyInStat(ReadFile(stat)), SCHED_OTHER) << ReadFile(stat);
    {
        const TMainThreadPolicy policy;
        mainAsked = SchedOfThisThread();
    }
    EXPECT_EQ(mainAsked.Policy, SCHED_OTHER);
}

// The calling thread's time slice in nanoseconds, as the scheduler has it.
std::uint64_t SliceOfThisThread()
{
    struct {
        std::uint32_t Size, Policy;
        std::uint64_t Flags;
        std::int32_t Nice;
        std::uint32_t Priority;
        std::uint64_t Runtime, Deadline, Period;
    } attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return 0;
    return attr.Runtime;
}

// A raised carrier asks for a slice shorter than the default one, and what
// it makes meanwhile does not inherit it: a thread, or what a program start
// runs under the main thread's policy. Lowered, it has the default again.
TEST(Thread, ACarrierAloneHasTheShortSlice)
{
    struct TSeen {
        int Policy = -1;
        std::uint64_t Slice = 0;
    };
    auto seen = [] { return TSeen{SchedOfThisThread().Policy, SliceOfThisThread()}; };
    TSeen idle, raised, made, starting, back, lowered;
    TProbe t([&](TProbe&) {
        idle = seen();
        RaiseWhileCarrying();
        raised = seen();
        pthread_t h;
        ASSERT_EQ(CreateNormalThread(
                      &h,
                      [](void* Out) -> void* {
                          *static_cast<std::uint64_t*>(Out) = SliceOfThisThread();
                          return nullptr;
                      },
                      &made.Slice),
                  0);
        pthread_join(h, nullptr);
        {
            const TMainThreadPolicy policy;
            starting = seen();
        }
        back = seen();
        LowerAfterCarrying();
        lowered = seen();
    });
    t.SetPriority(tpIdle);
    t.Resume();
    ASSERT_TRUE(WaitFor([&] { return t.Finished(); }));
    EXPECT_EQ(idle.Policy, SCHED_BATCH);
    EXPECT_EQ(raised.Policy, SCHED_OTHER);
    EXPECT_EQ(starting.Policy, SCHED_OTHER);
    EXPECT_EQ(back.Policy, SCHED_OTHER);
    EXPECT_EQ(lowered.Policy, SCHED_BATCH);
    if (raised.Slice == idle.Slice) GTEST_SKIP() << "this kernel keeps one slice for every thread";
    EXPECT_LT(raised.Slice, idle.Slice);
    EXPECT_EQ(made.Slice, idle.Slice);
    EXPECT_EQ(starting.Slice, idle.Slice);
    EXPECT_EQ(back.Slice, raised.Slice);
    EXPECT_EQ(lowered.Slice, idle.Slice);
}

} // namespace

// What is for the main thread ends the program, with a line that names it,
// when it is called from elsewhere: a method of the loop from a plain
// thread, a wait for a worker's end from a worker, and that wait from the
// worker running the loop's turn, where the loop's own methods may run.
TEST(ThreadDeathTest, MainThreadRulesEndTheProgramWhenBroken)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto loopMethod = [] { SENTINAX_MAIN_TURN_ONLY(); };
    EXPECT_DEATH(
        std::thread(loopMethod).join(),
        "is for the main thread .or the worker running its loop's turn., and was called from another thread");
    EXPECT_DEATH(
        {
            TProbe other([](TProbe&) {});
            TProbe stopper([&](TProbe&) { other.StopAndWait(); });
            stopper.Resume();
            WaitFor([&] { return stopper.Finished(); });
        },
        "StopAndWait.* is for the main thread, and was called from another thread");
    EXPECT_DEATH(
        {
            TProbe other([](TProbe&) {});
            TTurnSet turn([&] {
                loopMethod();
                other.StopAndWait();
            });
            TProbe caller([](TProbe& self) { self.Synchronize([] {}); });
            ReleaseMainThread();
            caller.Resume();
            WaitFor([&] { return caller.Finished(); });
            ReclaimMainThread();
            CheckSynchronize();
        },
        "StopAndWait.* is for the main thread, and was called from a worker running the loop's turn");
}
