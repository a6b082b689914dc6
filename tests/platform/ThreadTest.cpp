#include "Thread.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <stdexcept>
#include <string>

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
    TQueuedCount() { SetSynchronizeWakeHook([this] { ++Count; }); }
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
    while (WaitAndCheckSynchronize(In(100ms))) {
    }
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
            ASSERT_EQ(CreateNormalThread(&h, [](void* Out) -> void* {
                *static_cast<TSchedSeen*>(Out) = SchedOfThisThread();
                return nullptr;
            }, &child), 0);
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

} // namespace
