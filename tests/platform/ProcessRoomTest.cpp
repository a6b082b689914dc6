/*
 * Checks how many more threads fit under a set of limits, first with made-up figures, then with
 * limits read from the running system.
 */
#include "ProcessRoom.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(ProcessRoom, TheTightestLimitDecidesAndNoneIsNoAnswer)
{
    struct TCase {
        std::vector<TProcessLimit> Limits;
        std::optional<long> Room;
    };
    // Room is the smallest Max less Used: 10813 - 10000 = 813 beats 32268, while 100 - 120 gives
    // 0, not -20.
    for (const TCase& c :
         {TCase{{}, std::nullopt}, TCase{{{32768, 500}}, 32268},
          TCase{{{32768, 500}, {10813, 10000}, {4194304, 500}}, 813}, TCase{{{100, 120}, {32768, 500}}, 0}})
        EXPECT_EQ(ThreadRoom(c.Limits), c.Room);
}

TEST(ProcessRoom, TheSystemsOwnLimitsAreRead)
{
    // Every Linux has process ids, and this test's threads use some.
    long pidMax = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    ASSERT_GT(pidMax, 0);
    const std::vector<TProcessLimit> limits = ProcessLimits();
    bool sawPidMax = false;
    for (const TProcessLimit& l : limits) {
        EXPECT_GT(l.Used, 0);
        sawPidMax = sawPidMax || l.Max == pidMax;
    }
    EXPECT_TRUE(sawPidMax);
    const std::optional<long> room = ThreadRoom(limits);
    ASSERT_TRUE(room.has_value());
    EXPECT_GT(*room, 0);
    // Strictly less, because the pid_max entry has some use and no other limit can raise the
    // minimum.
    EXPECT_LT(*room, pidMax);
}

} // namespace
