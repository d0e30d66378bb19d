/*
 * Converts the packed DOS date and time words of FAT and exFAT entries into seconds and
 * nanoseconds since 1970-01-01 on the same wall clock, through a proleptic Gregorian day count.
 */
#include "fs/DosTime.h"

namespace talvix {

// Counts in 400-year eras of 146097 days starting at 0000-03-01, and 719468 days separate that
// start from 1970-01-01. For 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra
// 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years counted from March, so the leap day ends a year.
  year -= month <= 2;
  // Floors the division for negative years, so yearOfEra stays within 0..399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::optional<EntryTime> dosTime(std::uint16_t date, std::uint16_t time,
                                 std::uint8_t tenMilliseconds) {
  const unsigned year = 1980 + (date >> 9), month = (date >> 5) & 0x0F, day = date & 0x1F;
  const unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
  if (date == 0 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59 ||
      tenMilliseconds > 199) {
    return std::nullopt;
  }
  const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                               second + tenMilliseconds / 100;
  return EntryTime{seconds, static_cast<std::uint32_t>(tenMilliseconds % 100) * 10'000'000u};
}

}  // namespace talvix
