#include "platform/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

int64_t SecondOfDay(const platform::LocalTimeParts& t) {
  return t.hour * 3600 + t.minute * 60 + t.second;
}

TEST(LocalTimeTest, MillisecondsRoundDownToTheSecond) {
  struct Case {
    int64_t wallMs;
    int64_t sameSecondAsMs;
  };
  // Times before 1970 must land in the earlier second, not the later one.
  const Case cases[] = {{999, 0}, {1493716443999, 1493716443000}, {-1, -1000}, {-1001, -2000}};
  for (const Case& c : cases) {
    platform::LocalTimeParts a, b;
    ASSERT_TRUE(platform::ToLocalTime(c.wallMs, &a));
    ASSERT_TRUE(platform::ToLocalTime(c.sameSecondAsMs, &b));
    EXPECT_EQ(SecondOfDay(a), SecondOfDay(b)) << c.wallMs;
    EXPECT_EQ(a.day, b.day) << c.wallMs;
  }
}

TEST(LocalTimeTest, PartsAreCalendarValues) {
  for (int64_t wallMs : {int64_t{0}, int64_t{1493716443000}, int64_t{4102444800000}}) {
    platform::LocalTimeParts t;
    ASSERT_TRUE(platform::ToLocalTime(wallMs, &t));
    EXPECT_GE(t.year, 1969);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    EXPECT_LE(t.second, 60);
  }
  // One second later is one second further into the day (the zone offset cancels out).
  platform::LocalTimeParts a, b;
  ASSERT_TRUE(platform::ToLocalTime(1493716443000, &a));
  ASSERT_TRUE(platform::ToLocalTime(1493716444000, &b));
  EXPECT_EQ(SecondOfDay(b), SecondOfDay(a) + 1);
}

}  // namespace
