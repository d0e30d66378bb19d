#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace talvix {

// What a sector that starts a volume says about it.
struct VolumeStart {
  std::string fileSystem;  // empty: looks like a volume start but its size is unusable
  std::uint64_t sizeBytes = 0;
  std::string statusText;        // "found NTFS %d..." keeps its %d for the caller's count
  const char* sizeFormat = "";   // printf format of the size in MiB
  std::int64_t startOffset = 0;  // sectors from this sector back to the volume's first sector
  std::uint64_t sectors = 0;     // the volume's length: the search may go on behind it
};

// The sector search's test of one 512-byte sector for an NTFS, FAT, exFAT, ext2/3/4 or HFS+
// volume start. An HFS+ volume header and an ext superblock sit 1024 bytes into their volume;
// the backup superblocks of ext at the starts of its block groups, further in.
std::optional<VolumeStart> testVolumeStart(std::span<const std::byte> sector);

// What a volume holds, from its first 1536 bytes (the boot sector and the sector at byte
// 1024): a volume start of testVolumeStart, with a size, found at the volume's own start; or
// nullopt.
std::optional<VolumeStart> identifyVolume(std::span<const std::byte> head);
inline constexpr std::size_t kIdentifyBytes = 1536;

bool isExfatBootSector(std::span<const std::byte> sector);
// An HFS+ ("H+") or HFSX ("HX") volume header: the sector 1024 bytes into the volume.
bool isHfsPlusHeader(std::span<const std::byte> sector);

// The FAT family test of a boot sector: FAT32, FAT16 or FAT12 with its size, or nullopt.
struct FatVolume {
  std::string fileSystem;
  std::uint64_t sizeBytes = 0;
};
bool hasFatJump(std::span<const std::byte> sector);
std::optional<FatVolume> fatVolume(std::span<const std::byte> sector);

}  // namespace talvix
