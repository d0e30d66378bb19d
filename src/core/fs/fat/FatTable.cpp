/*
 * Reads a FAT entry in three steps. fatEntryOffset says where the entry begins, the caller hands
 * the bytes from there to fatEntryValue, and fatLink tells what the decoded value means.
 */
#include "fs/fat/FatTable.h"

#include "util/ByteReader.h"

namespace talvix::fat {

std::uint64_t fatEntryOffset(FatType type, std::uint32_t cluster) {
  switch (type) {
    case FatType::fat12:
      // The offset is cluster times 1.5, rounded down. For example, cluster 5 starts at byte 7.
      return std::uint64_t{cluster} + cluster / 2;
    case FatType::fat16:
      return std::uint64_t{cluster} * 2;
    case FatType::fat32:
      return std::uint64_t{cluster} * 4;
  }
  return 0;
}

std::uint32_t fatEntryValue(FatType type, std::uint32_t cluster, std::span<const std::byte> bytes) {
  ByteReader r(bytes);
  switch (type) {
    case FatType::fat12: {
      const std::uint16_t pair = r.u16le(0);
      // An odd cluster takes the high 12 bits of the little-endian pair, and an even one the low
      // 12 bits.
      return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
    }
    case FatType::fat16:
      return r.u16le(0);
    case FatType::fat32:
      return r.u32le(0) & 0x0FFF'FFFFu;
  }
  return 0;
}

FatLink fatLink(FatType type, std::uint32_t value) {
  // The bad-cluster mark of each type. Any value above it is an end-of-chain mark.
  const std::uint32_t bad = type == FatType::fat12   ? 0xFF7u
                            : type == FatType::fat16 ? 0xFFF7u
                                                     : 0x0FFF'FFF7u;
  if (value == 0) return FatLink::free;
  if (value == bad) return FatLink::bad;
  if (value > bad) return FatLink::end;
  // 1 and the reserved values below `bad` name no cluster.
  return value >= 2 ? FatLink::next : FatLink::bad;
}

}  // namespace talvix::fat
