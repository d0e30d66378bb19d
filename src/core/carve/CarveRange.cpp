/*
 * Turns a volume record into the byte range a raw recovery run reads, keeping every product within
 * a signed 64-bit offset.
 */
#include "carve/CarveRange.h"

#include <algorithm>
#include <limits>

namespace talvix {

namespace {
constexpr std::uint64_t kSectorBytes = 512;
constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();
}  // namespace

CarveRange carveRange(const Volume& volume, std::uint64_t diskSectors, bool wholeDisk) {
  // Capping the sector count before multiplying keeps the byte count within int64; for example,
  // 2^60 sectors are first cut to kMaxBytes / 512.
  const std::uint64_t diskBytes = std::min(diskSectors, kMaxBytes / kSectorBytes) * kSectorBytes;
  if (wholeDisk) return {0, static_cast<std::int64_t>(diskBytes)};
  if (volume.startSector < 0) return {};
  const auto startSector = static_cast<std::uint64_t>(volume.startSector);
  if (startSector >= diskSectors) return {};
  const std::uint64_t base = startSector * kSectorBytes;  // below diskBytes: no overflow
  const std::uint64_t megabytes = sizeTextMegabytes(volume.sizeText);
  const std::uint64_t claimed =
      megabytes > kMaxBytes / kMegabyte ? kMaxBytes : megabytes * kMegabyte;
  return {static_cast<std::int64_t>(base),
          static_cast<std::int64_t>(std::min(claimed, diskBytes - base))};
}

}  // namespace talvix
