#pragma once

#include <cstdint>
#include <optional>

#include "fs/EntrySource.h"

namespace talvix {

// FAT and exFAT keep times as packed DOS date and time words on the local wall clock:
// date = years since 1980 << 9 | month << 5 | day, time = hour << 11 | minute << 5 | seconds / 2.
// `tenMilliseconds` (0..199) refines the two-second step. No time for a zero date or for
// fields out of range (a damaged entry), so a list never shows an invented date.
std::optional<EntryTime> dosTime(std::uint16_t date, std::uint16_t time,
                                 std::uint8_t tenMilliseconds = 0);

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

}  // namespace talvix
