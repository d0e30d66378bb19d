/*
 * Checks how packed DOS date and time words turn into seconds and nanoseconds since 1970,
 * including the extra byte's refinement and which damaged fields yield no time.
 */
#include <gtest/gtest.h>

#include "fs/DosTime.h"

namespace talvix {
namespace {

// Years since 1980 go in bits 9 to 15, the month in bits 5 to 8 and the day in bits 0 to 4, so
// date(1980, 1, 1) is 33.
constexpr std::uint16_t date(unsigned y, unsigned m, unsigned d) {
  return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d);
}
// Hours go in bits 11 to 15, minutes in bits 5 to 10 and halved seconds in bits 0 to 4, so odd
// seconds round down: clock(12, 30, 10) is 25541.
constexpr std::uint16_t clock(unsigned h, unsigned m, unsigned s) {
  return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2);
}

TEST(DosTime, DecodesTheWordsAndTheirRefinement) {
  struct Case {
    std::uint16_t date, time;
    std::uint8_t tens;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
  };
  // With a third value of 199, 1.99 s is added, giving one more whole second and 990000000 ns.
  for (const Case& c : {
           Case{date(1980, 1, 1), 0, 0, 315532800, 0},
           Case{date(2000, 2, 29), clock(23, 59, 58), 0, 951868798, 0},
           Case{date(2024, 12, 31), clock(12, 30, 10), 0, 1735648210, 0},
           Case{date(2024, 12, 31), clock(12, 30, 10), 199, 1735648211, 990000000},
           Case{date(2107, 12, 31), clock(23, 59, 58), 0, 4354819198, 0},
       }) {
    const auto t = dosTime(c.date, c.time, c.tens);
    ASSERT_TRUE(t) << c.date;
    EXPECT_EQ(t->seconds, c.seconds) << c.date;
    EXPECT_EQ(t->nanoseconds, c.nanoseconds) << c.date;
  }
}

TEST(DosTime, DamagedFieldsGiveNoTime) {
  EXPECT_FALSE(dosTime(0, 0));
  EXPECT_FALSE(dosTime(date(2020, 0, 1), 0));
  EXPECT_FALSE(dosTime(date(2020, 13, 1), 0));
  EXPECT_FALSE(dosTime(date(2020, 1, 0), 0));
  EXPECT_FALSE(dosTime(date(2020, 1, 1), 24 << 11));
  EXPECT_FALSE(dosTime(date(2020, 1, 1), 60 << 5));
  // A seconds field of 30 means 60 seconds, which is past the valid range.
  EXPECT_FALSE(dosTime(date(2020, 1, 1), 30));
  EXPECT_FALSE(dosTime(date(2020, 1, 1), 0, 200));
}

TEST(DosTime, DaysFromCivilAcrossEras) {
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(daysFromCivil(1969, 12, 31), -1);
  EXPECT_EQ(daysFromCivil(1601, 1, 1), -134774);
  EXPECT_EQ(daysFromCivil(2038, 1, 19), 24855);
}

}  // namespace
}  // namespace talvix
