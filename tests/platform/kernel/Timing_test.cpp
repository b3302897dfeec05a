#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <ctime>

#include "platform/kernel/Timing.h"
#include "support/SteppedClock.h"

namespace quendrel::kernel {
namespace {

TEST(TickCount, IsTheBootClockInMillisecondsAsASigned32BitValue)
{
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const auto expected = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(boot.tv_sec) * 1000u + static_cast<uint64_t>(boot.tv_nsec) / 1000000u));
    const int32_t tick = GetTickCount();
    EXPECT_LE(static_cast<uint32_t>(tick) - static_cast<uint32_t>(expected), 50u);

    Sleep(20);
    const auto slept = static_cast<int32_t>(static_cast<uint32_t>(GetTickCount()) - static_cast<uint32_t>(tick));
    EXPECT_GE(slept, 20);
    EXPECT_LT(slept, 1000);
}

TEST(PendingEvents, AreDispatchedAndTheCallReturns)
{
    int handled = 0;
    QTimer::singleShot(0, [&] { ++handled; });
    QTimer::singleShot(0, [&] { ++handled; });
    ProcessPendingEvents();
    EXPECT_EQ(handled, 2);
}

TEST(TimeSource, AStandInServesItsScopeAndThenTheSystemAgain)
{
    {
        testing::SteppedClock outer(-5);
        {
            testing::SteppedClock inner(INT32_MAX);
            inner.Advance(1);
            EXPECT_EQ(GetTickCount(), INT32_MIN) << "the count wraps";
            Sleep(7);
            EXPECT_EQ(inner.sleeps, std::vector<uint32_t>{7});
        }
        EXPECT_EQ(GetTickCount(), -5);
        EXPECT_TRUE(outer.sleeps.empty());
    }
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    EXPECT_NE(GetTickCount(), -5);
}

} // namespace
} // namespace quendrel::kernel
