#pragma once
// A periodic tick in the main thread. The application supplies it: a QTimer in
// the window, TLoopTicker in plain main loops (the headless watcher, tests).
#include <chrono>
#include <functional>

class TTickSource {
public:
    virtual ~TTickSource() = default;
    // Calls Tick every Period in the main thread from now on; replaces a
    // running tick.
    virtual void Start(std::chrono::milliseconds Period, std::function<void()> Tick) = 0;
    // No more ticks; nothing when none runs.
    virtual void Stop() = 0;
};

// A tick for a main loop of its own: the loop waits until NextDue() and then
// calls RunDue(). Main thread only.
class TLoopTicker final : public TTickSource {
public:
    using TClock = std::chrono::steady_clock;

    void Start(std::chrono::milliseconds Period, std::function<void()> Tick) override
    {
        FPeriod = Period;
        FTick = std::move(Tick);
        FDue = TClock::now() + Period;
    }
    void Stop() override { FTick = nullptr; }
    bool Running() const { return bool(FTick); }
    // The time of the next tick; far in the future when none runs.
    TClock::time_point NextDue() const { return FTick ? FDue : TClock::now() + std::chrono::hours(24); }
    // Runs the tick when its time has come; the next one is due a period later
    // (ticks missed while the loop was busy are not made up).
    void RunDue(TClock::time_point Now = TClock::now())
    {
        if (!FTick || Now < FDue) return;
        FDue = Now + FPeriod;
        auto tick = FTick; // the tick may stop or restart this ticker
        tick();
    }

private:
    std::chrono::milliseconds FPeriod{0};
    std::function<void()> FTick;
    TClock::time_point FDue{};
};
