#include <gtest/gtest.h>

#include "messaging/sys/HighResTimer.h"

using qzm::sys::HighResTimer;

TEST(HighResTimerTest, ConversionsSplitWithoutOverflow) {
    HighResTimer ms(1000);
    EXPECT_EQ(ms.UnitsToTicks(1), 1000000u);
    EXPECT_EQ(ms.TicksToUnits(1999999), 1u);
    // Large values that would overflow a plain multiplication stay exact.
    const uint64_t big = 18000000000000ull;  // 500 years in ms
    EXPECT_EQ(ms.TicksToUnits(ms.UnitsToTicks(big)), big);
    HighResTimer us(1000000);
    EXPECT_EQ(us.UnitsToTicks(1500), 1500000u);
    HighResTimer odd(3);
    EXPECT_EQ(odd.UnitsToTicks(4), 1333333333u);
}

TEST(HighResTimerTest, SleepForReachesItsTarget) {
    HighResTimer us(1000000);
    us.Restart();
    const uint64_t reached = us.SleepFor(2500);
    EXPECT_GE(reached, 2500u);
    EXPECT_GE(us.Elapsed(), reached);
}
