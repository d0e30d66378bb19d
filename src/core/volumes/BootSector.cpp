#include "volumes/BootSector.h"

#include <algorithm>
#include <bit>

#include "util/ByteReader.h"

namespace talvix {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// FAT volumes with fewer clusters than this are FAT12.
constexpr std::uint64_t kFat12Clusters = 4085;
// HFS+ sizes the search accepts: 1 MiB up to 20 TiB.
constexpr std::uint64_t kMaxHfsPlusMegabytesLessOne = 0x13FFFFE;

// Boot sector fields of the FAT family (BIOS parameter block):
// | 11  | 2 | bytes per sector        | 19  | 2 | total sectors (16-bit)     |
// | 13  | 1 | sectors per cluster     | 21  | 1 | media descriptor           |
// | 14  | 2 | reserved sectors        | 22  | 2 | sectors per FAT (FAT12/16) |
// | 16  | 1 | number of FATs          | 32  | 4 | total sectors (32-bit)     |
// | 17  | 2 | root entries (FAT12/16) | 510 | 2 | 0x55 0xAA                  |
bool plausibleFatParameters(ByteReader& r) {
  const std::uint16_t bytesPerSector = r.u16le(11);
  const std::uint8_t sectorsPerCluster = r.u8(13);
  const std::uint8_t fats = r.u8(16);
  const std::uint8_t media = r.u8(21);
  return r.ok() &&
         (bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 ||
          bytesPerSector == 4096) &&
         sectorsPerCluster != 0 && std::has_single_bit(sectorsPerCluster) && r.u16le(14) >= 1 &&
         (fats == 1 || fats == 2) && (media == 0xF0 || media >= 0xF8) && r.u16le(510) == 0xAA55;
}

std::string_view text4(ByteReader& r) {
  return r.text(3, 4);
}

// Bytes of a sector count read from disk; absurd counts are held below 64-bit overflow.
std::uint64_t sectorBytes(std::uint64_t sectors) {
  return std::min(sectors, std::uint64_t{1} << 54) * 512;
}

// ext2/3/4 superblock, little-endian (its first 512 bytes are all this reads):
// | 0x00 | 4 | inodes count          | 0x28 | 4 | inodes per group               |
// | 0x04 | 4 | blocks count (low)    | 0x38 | 2 | magic 0xEF53                     |
// | 0x14 | 4 | first data block      | 0x5A | 2 | block group of this copy         |
// | 0x18 | 4 | log2(block size) - 10 | 0x60 | 4 | incompatible features (0x80: 64-bit) |
// | 0x20 | 4 | blocks per group      | 0x150 | 4 | blocks count (high), 64-bit only |
// The primary copy sits at byte 1024 of the volume, the backups at the first byte of their
// block groups.
struct ExtSuperblock {
  std::uint64_t sizeBytes = 0;
  std::uint64_t offsetInVolume = 0;  // bytes from the volume's start to this copy
};

// Volumes larger than this (16 PiB) are damage, and their byte counts stay far from overflow.
constexpr std::uint64_t kMaxExtBytes = std::uint64_t{1} << 54;

std::optional<ExtSuperblock> extSuperblock(std::span<const std::byte> sector) {
  ByteReader r(sector);
  if (r.u16le(0x38) != 0xEF53 || !r.ok()) return std::nullopt;
  const std::uint32_t logBlockSize = r.u32le(0x18);
  if (logBlockSize > 6) return std::nullopt;  // 1 KiB to 64 KiB blocks
  const std::uint64_t blockBytes = std::uint64_t{1024} << logBlockSize;
  const std::uint64_t firstDataBlock = r.u32le(0x14);
  const std::uint64_t blocksPerGroup = r.u32le(0x20);
  const std::uint64_t inodesPerGroup = r.u32le(0x28);
  std::uint64_t blocks = r.u32le(0x04);
  if (r.u32le(0x60) & 0x80) blocks |= std::uint64_t{r.u32le(0x150)} << 32;
  // A group's block and inode bitmaps are one block each.
  const bool sane = firstDataBlock == (blockBytes == 1024 ? 1 : 0) && blocksPerGroup != 0 &&
                    blocksPerGroup <= 8 * blockBytes && inodesPerGroup != 0 &&
                    inodesPerGroup <= 8 * blockBytes && blocks > firstDataBlock &&
                    blocks <= kMaxExtBytes / blockBytes;
  if (!sane || !r.ok()) return std::nullopt;
  // Every group holds the same number of inodes; Linux refuses a volume where they disagree.
  const std::uint64_t groups = (blocks - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
  if (r.u32le(0x00) != groups * inodesPerGroup) return std::nullopt;
  const std::uint64_t group = r.u16le(0x5A);
  if (group >= groups) return std::nullopt;
  const std::uint64_t offset =
      group == 0 ? 1024 : (firstDataBlock + group * blocksPerGroup) * blockBytes;
  return ExtSuperblock{blocks * blockBytes, offset};
}

}  // namespace

bool hasFatJump(std::span<const std::byte> sector) {
  ByteReader r(sector);
  const std::uint8_t jump = r.u8(1);
  return r.u8(0) == 0xEB && (jump == 0x3C || jump == 0x58 || jump == 0x76) && r.ok();
}

bool isExfatBootSector(std::span<const std::byte> sector) {
  ByteReader r(sector);
  return hasFatJump(sector) && text4(r) == "EXFA";
}

bool isHfsPlusHeader(std::span<const std::byte> sector) {
  ByteReader r(sector);
  const std::string_view signature = r.text(0, 2);
  return (signature == "H+" || signature == "HX") && r.u8(2) == 0 && r.ok();
}

std::optional<FatVolume> fatVolume(std::span<const std::byte> sector) {
  if (!hasFatJump(sector)) return std::nullopt;
  ByteReader r(sector);
  // Microsoft's formatters write "MSDOS5.0" as the maker's name; other tools write their own
  // ("mkfs.fat", "MTOO4043"), so a sound parameter block is accepted too.
  const bool plausible = plausibleFatParameters(r);
  if (text4(r) != "MSDO" && !plausible) return std::nullopt;
  const std::uint16_t sectorsPerFat = r.u16le(22);
  const auto total16 = static_cast<std::int16_t>(r.u16le(19));
  const std::uint32_t total32 = r.u32le(32);
  if (sectorsPerFat == 0) return FatVolume{"FAT32", std::uint64_t{total32} * 512};
  if (!plausible && sectorsPerFat != 128 && sectorsPerFat != 200 && sectorsPerFat != 256)
    return FatVolume{};  // looks like FAT, but nothing says how large it is
  const std::uint64_t total = total16 > 0 ? static_cast<std::uint64_t>(total16) : total32;
  FatVolume fat{"FAT16", total * 512};
  if (plausible) {
    const std::uint64_t bytesPerSector = r.u16le(11);
    const std::uint64_t rootSectors =
        (std::uint64_t{r.u16le(17)} * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t metadata =
        r.u16le(14) + std::uint64_t{r.u8(16)} * sectorsPerFat + rootSectors;
    const std::uint64_t clusters = total > metadata ? (total - metadata) / r.u8(13) : 0;
    if (clusters < kFat12Clusters) fat.fileSystem = "FAT12";
  }
  return fat;
}

std::optional<VolumeStart> testVolumeStart(std::span<const std::byte> sector) {
  ByteReader r(sector);
  // NTFS counts the sectors of its volume but one: the backup boot sector in the last sector.
  if (r.u8(0) == 0xEB && r.u8(1) == 0x52 && text4(r) == "NTFS" && r.u16le(11) == 512) {
    const std::uint64_t size = sectorBytes(r.u64le(40));
    return VolumeStart{"NTFS", size, "found NTFS %d...", "%llu   MB", 0, size / 512 + 1};
  }
  if (auto fat = fatVolume(sector)) {
    if (fat->fileSystem.empty()) return VolumeStart{"", 0, "found unknown...", "", 0};
    const char* status = fat->fileSystem == "FAT32"   ? "found FAT 32..."
                         : fat->fileSystem == "FAT16" ? "found FAT 16..."
                                                      : "found FAT 12...";
    return VolumeStart{fat->fileSystem,     fat->sizeBytes, status, "%llu  MB", 0,
                       fat->sizeBytes / 512};
  }
  if (isExfatBootSector(sector)) {
    const std::uint64_t size = sectorBytes(r.u64le(72));
    return VolumeStart{"FAT64", size, "found FAT 64...", "%llu  MB", 0, size / 512};
  }
  if (isHfsPlusHeader(sector)) {
    const std::uint64_t size = std::uint64_t{r.u32be(40)} * r.u32be(44);
    const std::uint64_t megabytes = size / kMiB;
    if (megabytes == 0 || megabytes - 1 > kMaxHfsPlusMegabytesLessOne)
      return VolumeStart{"", 0, "found HFS+...", "", 0};
    return VolumeStart{"HFS+", size, "found HFS+...", "%llu  MB", -2, size / 512};
  }
  if (const auto ext = extSuperblock(sector)) {
    return VolumeStart{"extX",
                       ext->sizeBytes,
                       "found extX...",
                       "%llu  MB",
                       -static_cast<std::int64_t>(ext->offsetInVolume / 512),
                       ext->sizeBytes / 512};
  }
  return std::nullopt;
}

std::optional<VolumeStart> identifyVolume(std::span<const std::byte> head) {
  if (head.size() < kIdentifyBytes) return std::nullopt;
  // The boot sector names NTFS, FAT and exFAT; the sector at byte 1024 HFS+ and ext.
  for (const std::size_t sector : {0u, 2u}) {
    const auto start = testVolumeStart(head.subspan(sector * 512, 512));
    if (start && !start->fileSystem.empty() && start->sizeBytes != 0 &&
        start->startOffset == -static_cast<std::int64_t>(sector))
      return start;
  }
  return std::nullopt;
}

}  // namespace talvix
