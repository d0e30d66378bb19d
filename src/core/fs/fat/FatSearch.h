#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fs/fat/FatBootSector.h"

namespace talvix::fat {

// The first bytes of a FAT, by which a search finds the table when the boot sector is gone.
// Entry 0 holds the media byte (0xF0 or 0xF8-0xFE) with all bits above it set; entry 1 is an
// end-of-chain mark whose two top bits (clean shutdown, no disk error) may be cleared. FAT12
// packs both into three bytes: media, 0xFF, 0xFF.
//
// Layout: FAT12 bytes 0-2; FAT16 u16 at 0 and 2; FAT32 u32 at 0 and 4 (top four bits reserved).
bool beginsFat(FatType type, std::span<const std::byte> sector);

// The first cluster of a folder, found by its dot entries: "." names the cluster itself and
// ".." its parent folder's first cluster (0 for the root).
struct DotCluster {
  std::uint64_t offset = 0;  // byte offset inside the volume
  std::uint32_t cluster = 0;
  std::uint32_t parent = 0;
};

// A sector that begins a folder's first cluster: "." and ".." as its first two entries, and
// every entry in use after them plausible. None for anything else.
std::optional<DotCluster> decodeDotCluster(std::span<const std::byte> sector, std::uint64_t offset);

// Whether a 32-byte slot can be a directory entry: a long-name piece with its zero fields, or
// a short entry with printable name bytes, no unknown attribute bits, and dates and times
// that exist (or are 0, as some tools leave them).
bool plausibleDirEntry(std::span<const std::byte> slot);

// The cluster size most folder pairs agree on: two folders whose first clusters are n apart
// lie n cluster sizes apart on the disk. 0 when no pair tells.
std::uint32_t proposeClusterBytes(std::span<const DotCluster> folders);

// Where cluster 2 lies, as most folders tell for clusters of `clusterBytes`.
std::optional<std::uint64_t> dataStartFrom(std::span<const DotCluster> folders,
                                           std::uint32_t clusterBytes);

}  // namespace talvix::fat
