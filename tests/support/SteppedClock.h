#pragma once

// A kernel clock that moves only when told: by each sleep, by a fixed step per
// turn of event processing, or by hand; its local date and time move with it.
// In place for the object's lifetime.

#include <cstdint>
#include <vector>

#include "platform/kernel/Timing.h"

namespace quendrel::testing {

class SteppedClock : public kernel::TimeSource {
public:
    explicit SteppedClock(int32_t start = 1000)
        : now_(start)
    {
    }

    // Moves the clock on, wrapping as the system's tick count does.
    void Advance(int64_t milliseconds)
    {
        now_ = static_cast<int32_t>(static_cast<uint32_t>(now_) + static_cast<uint32_t>(milliseconds));
        elapsed_ += milliseconds;
    }
    int32_t Now() const { return now_; }

    int32_t TickCount() override { return now_; }
    double LocalNow() override { return kStartDate + static_cast<double>(elapsed_) / 86400000.0; }
    void Sleep(uint32_t milliseconds) override
    {
        sleeps.push_back(milliseconds);
        Advance(milliseconds);
    }
    void ProcessPendingEvents() override
    {
        ++eventTurns;
        Advance(stepPerEventTurn);
    }

    std::vector<uint32_t> sleeps;
    int eventTurns = 0;
    int32_t stepPerEventTurn = 1;
    static constexpr double kStartDate = 46015.5; // 2025-12-24 12:00

private:
    int32_t now_;
    int64_t elapsed_ = 0; // unwrapped, for the date
    kernel::ScopedTimeSource scope_{*this};
};

} // namespace quendrel::testing
