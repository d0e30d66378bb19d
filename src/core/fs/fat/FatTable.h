#pragma once

#include <cstdint>
#include <span>

#include "fs/fat/FatBootSector.h"

namespace talvix::fat {

// Where entry `cluster` of a FAT begins (bytes from the FAT's start): FAT12 packs two entries
// into three bytes, FAT16 and FAT32 take two and four bytes.
std::uint64_t fatEntryOffset(FatType type, std::uint32_t cluster);

// Entry `cluster` of a FAT whose bytes from `fatEntryOffset` on are `bytes` (at least 2, or 4
// for FAT32); FAT32's top four bits are reserved and dropped. 0 when `bytes` is too short.
std::uint32_t fatEntryValue(FatType type, std::uint32_t cluster, std::span<const std::byte> bytes);

// What a FAT entry says of its cluster.
enum class FatLink { free, next, end, bad };
FatLink fatLink(FatType type, std::uint32_t value);

}  // namespace talvix::fat
