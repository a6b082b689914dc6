/*
 * Calls a stored function at each timeout of a QTimer; Start replaces both function and period,
 * and Stop ends the ticks.
 */
#pragma once
// The engine's retry tick over a QTimer, for the window's main loop.
#include "Ticker.h"

#include <QTimer>

class TQtTicker final : public TTickSource {
public:
    TQtTicker()
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (FTick) {
                // The tick may call Stop or Start, which change FTick; the copy keeps the running
                // function alive.
                auto tick = FTick;
                tick();
            }
        });
    }
    void Start(std::chrono::milliseconds Period, std::function<void()> Tick) override
    {
        FTick = std::move(Tick);
        FTimer.start(Period);
    }
    void Stop() override
    {
        FTimer.stop();
        FTick = nullptr;
    }
    bool Running() const { return FTimer.isActive(); }

private:
    QTimer FTimer;
    std::function<void()> FTick;
};
