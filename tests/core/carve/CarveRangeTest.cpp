#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "carve/CarveRange.h"

namespace talvix {
namespace {

// Where the raw recovery page carves: the chosen volume from its start, for its size, never
// past the disk's end; or the whole disk.
TEST(CarveRange, VolumeOrWholeDiskWithinTheDisk) {
  constexpr std::uint64_t kDiskSectors = 8192;  // 4 MiB
  constexpr std::int64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    Volume volume;
    bool wholeDisk;
    CarveRange expected;
  };
  const Case cases[] = {
      {"volume", {"RAW", "", "0", "2", 2048}, false, {2048 * 512, 2 * kMiB}},
      {"size text with a unit", {"RAW", "", "0", "1   MB", 2048}, false, {2048 * 512, kMiB}},
      {"volume cut at the disk's end", {"RAW", "", "0", "100", 6144}, false, {6144 * 512, kMiB}},
      {"whole disk, whatever the volume", {"RAW", "", "0", "0", 6144}, true, {0, 4 * kMiB}},
      {"no size", {"RAW", "", "0", "0", 0}, false, {0, 0}},
      {"size not a number", {"RAW", "", "0", "MB", 0}, false, {0, 0}},
      {"start past the disk's end", {"RAW", "", "0", "1", 8192}, false, {0, 0}},
      {"negative start", {"RAW", "", "0", "1", -1}, false, {0, 0}},
      {"huge size", {"RAW", "", "0", "99999999999999999", 0}, false, {0, 4 * kMiB}},
  };
  for (const Case& c : cases) {
    const CarveRange range = carveRange(c.volume, kDiskSectors, c.wholeDisk);
    EXPECT_EQ(range.base, c.expected.base) << c.name;
    EXPECT_EQ(range.bytes, c.expected.bytes) << c.name;
  }
  // A disk size beyond what a signed byte offset holds stays positive.
  const CarveRange huge = carveRange({}, std::numeric_limits<std::uint64_t>::max(), true);
  EXPECT_GT(huge.bytes, 0);
}

}  // namespace
}  // namespace talvix
