#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace talvix::fat {

// FAT12, FAT16 and FAT32 differ in the width of a FAT entry and in where the root folder lies
// (a fixed area after the FATs, or a cluster chain). The cluster count decides which it is.
enum class FatType { fat12, fat16, fat32 };

// A FAT volume's layout as its boot sector gives it; byte offsets are inside the volume.
struct FatGeometry {
  FatType type = FatType::fat16;
  std::uint32_t bytesPerSector = 512;
  std::uint32_t sectorsPerCluster = 1;
  std::uint32_t clusterBytes = 512;
  std::uint64_t fatStart = 0;  // the first FAT
  std::uint64_t fatBytes = 0;
  std::uint64_t rootStart = 0;  // FAT12/16: the fixed root area
  std::uint32_t rootBytes = 0;
  std::uint32_t rootCluster = 0;   // FAT32: the root folder's first cluster
  std::uint64_t dataStart = 0;     // cluster 2
  std::uint32_t clusterCount = 0;  // data clusters: numbers 2 .. clusterCount + 1
  std::uint64_t volumeBytes = 0;

  bool validCluster(std::uint64_t cluster) const {
    return cluster >= 2 && cluster - 2 < clusterCount;
  }
  std::uint64_t clusterOffset(std::uint32_t cluster) const {
    return dataStart + std::uint64_t{cluster - 2} * clusterBytes;
  }
};

// The layout a FAT boot sector describes; none when its fields cannot describe a FAT volume
// (sizes that are no powers of two, no FAT, data area past the volume's end). The FAT type
// follows from the number of data clusters, as the file system defines it: below 4085 FAT12,
// below 65525 FAT16, else FAT32. The cluster count is cut to what the FAT can hold.
//
// Layout: 11 bytes per sector (u16), 13 sectors per cluster (u8), 14 reserved sectors (u16),
// 16 number of FATs (u8), 17 root entries (u16), 19 total sectors (u16; 0: u32 at 32),
// 22 sectors per FAT (u16; 0: u32 at 36, FAT32), 44 root cluster (u32, FAT32).
std::optional<FatGeometry> decodeFatBootSector(std::span<const std::byte> sector);

}  // namespace talvix::fat
