#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fs/EntrySource.h"

namespace talvix::exfat {

// The boot sector, sector 0 of the volume:
//
//   offset size  meaning
//   0x03   8     "EXFAT   "
//   0x48   8     volume length, sectors
//   0x50   4     FAT offset, sectors
//   0x54   4     FAT length, sectors
//   0x58   4     cluster heap offset, sectors
//   0x5C   4     cluster count
//   0x60   4     first cluster of the root directory
//   0x6C   1     log2 bytes per sector (9..12)
//   0x6D   1     log2 sectors per cluster (sector shift + this <= 25)
//   0x6E   1     number of FATs
//   0x1FE  2     0x55 0xAA
//
// Sector 11 of the boot region repeats one checksum over sectors 0..10, in which bytes 0x6A,
// 0x6B (volume flags) and 0x70 (percent in use) do not count.
struct BootSector {
  std::uint64_t volumeSectors = 0;
  std::uint32_t fatOffsetSectors = 0;
  std::uint32_t fatLengthSectors = 0;
  std::uint32_t heapOffsetSectors = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t rootCluster = 0;
  std::uint8_t sectorShift = 0;
  std::uint8_t clusterShift = 0;

  std::uint64_t sectorBytes() const { return std::uint64_t{1} << sectorShift; }
  std::uint64_t clusterBytes() const { return sectorBytes() << clusterShift; }
};

// The format's largest cluster count: cluster numbers stay below the FAT's special values.
inline constexpr std::uint32_t kMaxClusterCount = 0xFFFFFFF5;

// None when the sector is not an exFAT boot sector or its geometry is out of range.
std::optional<BootSector> decodeBootSector(std::span<const std::byte> sector);

// The boot region checksum over `sectors` (the first 11 sectors of the region).
std::uint32_t bootRegionChecksum(std::span<const std::byte> sectors, std::size_t sectorBytes);

// Whether the checksum sector (every 32-bit word the same checksum) matches `sectors`.
bool bootChecksumMatches(std::span<const std::byte> sectors, std::span<const std::byte> checksum,
                         std::size_t sectorBytes);

// Directory entries are 32-byte slots; bit 7 of the type byte marks a slot in use.
inline constexpr std::size_t kSlotBytes = 32;
inline constexpr std::uint8_t kInUse = 0x80;
inline constexpr std::uint8_t kFileType = 0x85;    // 0x05 once deleted
inline constexpr std::uint8_t kStreamType = 0xC0;  // 0x40 once deleted
inline constexpr std::uint8_t kNameType = 0xC1;    // 0x41 once deleted
// A name is at most 255 UTF-16 units: 17 name slots of 15.
inline constexpr std::size_t kMaxNameSlots = 17;

// A packed timestamp: the DOS date in the upper 16 bits, the DOS time in the lower 16.
// `tenMilliseconds` refines the two-second step; `utcOffset` bit 7 marks the low 7 bits as a
// signed offset from UTC in 15-minute steps. With a valid offset the time comes out in UTC.
struct Stamp {
  std::uint32_t packed = 0;
  std::uint8_t tenMilliseconds = 0;
  std::uint8_t utcOffset = 0;

  bool hasUtcOffset() const { return (utcOffset & 0x80) != 0; }
};
std::optional<EntryTime> stampTime(const Stamp& stamp, bool toUtc);

// One entry set: a file entry, its stream extension and its name entries.
//
// File entry (type 0x85):           Stream extension (type 0xC0):    Name entry (type 0xC1):
//   1     secondary count             1     flags: bit 0 allocation    2   15 UTF-16 units
//   2     set checksum                        possible, bit 1 NoFatChain
//   4     attributes (16 bits)        3     name length (UTF-16 units)
//   8/12/16 create/modify/access      8     valid data length (64)
//   20/21 create/modify 10 ms         20    first cluster (32)
//   22/23/24 UTC offsets              24    data length (64)
//
// The checksum runs over every slot of the set except bytes 2 and 3 of the file entry. A
// deleted set is checked with the in-use bits set again, as they were when it was written.
struct EntrySet {
  bool deleted = false;
  std::uint16_t attributes = 0;
  Stamp created, modified, accessed;
  bool hasStream = false;
  std::uint8_t streamFlags = 0;
  std::uint8_t nameLength = 0;
  std::uint64_t validDataLength = 0;
  std::uint32_t firstCluster = 0;
  std::uint64_t dataLength = 0;
  std::string name;  // UTF-8
  // The set's slots agree with its checksum and hold a stream extension and its whole name.
  bool sound = false;
  std::size_t slots = 1;  // slots the set takes, the file entry included

  bool isFolder() const { return (attributes & 0x10) != 0; }
  bool contiguous() const { return (streamFlags & 0x02) != 0; }
};

// Decodes the set whose file entry is the first slot of `slots` (slots after the set may
// follow). Only the set's own slots are read: a set whose secondary slots are missing, of the
// wrong type or cut off by the end of `slots` is not sound and keeps only what it holds.
// None when the first slot is not a file entry.
std::optional<EntrySet> decodeEntrySet(std::span<const std::byte> slots);

// The FAT's answers for a cluster: free, bad, the end of a chain, or the next cluster.
inline constexpr std::uint32_t kBadCluster = 0xFFFFFFF7;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFF;

// The root directory's own entries, which no other directory holds: the allocation bitmap
// (type 0x81) and the up-case table (type 0x82). A volume whose boot sector is lost is found
// again through them.
//
//   Bitmap entry (0x81):                 Up-case table entry (0x82):
//   1     flags (bit 0: second FAT's)     4     table checksum (32 bits)
//   20    first cluster (32)              20    first cluster (32)
//   24    data length (64)                24    data length (64)
struct RootMarks {
  std::uint32_t bitmapCluster = 0;
  std::uint64_t bitmapBytes = 0;
  std::uint32_t upcaseCluster = 0;
  std::uint32_t upcaseChecksum = 0;
  std::uint64_t upcaseBytes = 0;
};
// The largest tables the format allows: a bit for each of 2^32 clusters, a 16-bit mapping for
// each of the 65536 UTF-16 units.
inline constexpr std::uint64_t kMaxBitmapBytes = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxUpcaseBytes = 128 * 1024;

// The bitmap and up-case entries among the first slots of `slots` (a directory's first
// sector): none unless both are there, with clusters and lengths the format allows.
std::optional<RootMarks> decodeRootMarks(std::span<const std::byte> slots);

// Whether `sector` begins as every up-case table does: the first 0x61 units map to themselves.
bool looksLikeUpcaseStart(std::span<const std::byte> sector);

// The up-case table's checksum over its bytes.
std::uint32_t upcaseTableChecksum(std::span<const std::byte> table);

// "-R", "-H", "-S", "-A" for the attribute bits that are set.
std::string attributeText(std::uint16_t attributes);

}  // namespace talvix::exfat
