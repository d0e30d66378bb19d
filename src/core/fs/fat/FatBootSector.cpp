/*
 * Turns a FAT boot sector into byte offsets for the FATs, the fixed root area and the data area,
 * after refusing fields that cannot describe a volume. The FAT type is chosen from the number of
 * whole clusters after the data start. The cluster count is then limited to what the FAT's entries
 * can number.
 */
#include "fs/fat/FatBootSector.h"

#include <algorithm>
#include <bit>

#include "util/ByteReader.h"

namespace talvix::fat {

std::optional<FatGeometry> decodeFatBootSector(std::span<const std::byte> sector) {
  ByteReader r(sector);
  const std::uint32_t bytesPerSector = r.u16le(11);
  const std::uint32_t sectorsPerCluster = r.u8(13);
  const std::uint32_t reserved = r.u16le(14);
  const std::uint32_t fatCount = r.u8(16);
  const std::uint32_t rootEntries = r.u16le(17);
  const std::uint16_t totalSmall = r.u16le(19);
  const std::uint16_t fatSmall = r.u16le(22);
  // A 16-bit count of 0 means the 32-bit field is used instead.
  const std::uint32_t totalSectors = totalSmall != 0 ? totalSmall : r.u32le(32);
  const std::uint32_t sectorsPerFat = fatSmall != 0 ? fatSmall : r.u32le(36);
  const std::uint32_t rootCluster = r.u32le(44);
  // has_single_bit refuses 0, so a sectors-per-cluster value of 0 fails here as well.
  if (!r.ok() || bytesPerSector < 512 || bytesPerSector > 4096 ||
      !std::has_single_bit(bytesPerSector) || !std::has_single_bit(sectorsPerCluster) ||
      reserved == 0 || fatCount == 0 || sectorsPerFat == 0 || totalSectors == 0) {
    return std::nullopt;
  }

  FatGeometry g;
  g.bytesPerSector = bytesPerSector;
  g.sectorsPerCluster = sectorsPerCluster;
  g.clusterBytes = bytesPerSector * sectorsPerCluster;
  g.volumeBytes = std::uint64_t{totalSectors} * bytesPerSector;
  g.fatStart = std::uint64_t{reserved} * bytesPerSector;
  g.fatBytes = std::uint64_t{sectorsPerFat} * bytesPerSector;
  g.rootStart = g.fatStart + g.fatBytes * fatCount;
  g.rootBytes = rootEntries * 32;
  const std::uint64_t rootSectors = (g.rootBytes + bytesPerSector - 1) / bytesPerSector;
  // Example: 512-byte sectors, 1 reserved sector, 2 FATs of 9 sectors and 224 root entries give
  // fatStart 512, rootStart 9728 and rootBytes 7168 (14 sectors), so dataStart is 16896. With 2880
  // sectors that leaves 2847 clusters, which is FAT12.
  g.dataStart = g.rootStart + rootSectors * bytesPerSector;
  if (g.dataStart >= g.volumeBytes) return std::nullopt;
  const std::uint64_t clusters = (g.volumeBytes - g.dataStart) / g.clusterBytes;
  g.type = clusters < 4085 ? FatType::fat12 : clusters < 65525 ? FatType::fat16 : FatType::fat32;
  if (g.type != FatType::fat32 && rootEntries == 0) return std::nullopt;
  if (g.type == FatType::fat32) {
    g.rootCluster = rootCluster;
    // FAT32 has no fixed root area; its root is the cluster chain starting at rootCluster.
    g.rootBytes = 0;
  }
  // Entries 0 and 1 of the FAT are reserved; the rest can hold this many clusters.
  const std::uint64_t entryBits = g.type == FatType::fat12   ? 12
                                  : g.type == FatType::fat16 ? 16
                                                             : 32;
  // In the example, 4608 FAT bytes hold 3072 entries of 12 bits, or 3070 after the two reserved
  // ones, so the 2847 clusters stand.
  const std::uint64_t fatEntries = g.fatBytes * 8 / entryBits;
  if (fatEntries <= 2) return std::nullopt;
  g.clusterCount = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({clusters, fatEntries - 2, std::uint64_t{0x0FFFFFF5}}));
  return g;
}

}  // namespace talvix::fat
