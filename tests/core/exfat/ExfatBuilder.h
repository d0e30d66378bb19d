// exFAT structures built byte by byte for the decoder and parser tests, so that every field
// can hold what a test needs, including what no formatter writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace talvix::exfat::test {

using talvix::test::Bytes;
using talvix::test::putLe16;
using talvix::test::putLe32;
using talvix::test::putLe64;

// 2016-05-17 12:34:56 as a packed timestamp.
inline constexpr std::uint32_t kStamp =
    (36u << 25) | (5u << 21) | (17u << 16) | (12u << 11) | (34u << 5) | (56u / 2);

struct SetSpec {
  std::u16string name = u"file.txt";
  std::uint16_t attributes = 0x20;
  std::uint8_t flags = 0x03;  // allocation possible, NoFatChain
  std::uint32_t firstCluster = 0;
  std::uint64_t dataLength = 0;
  std::int64_t validDataLength = -1;  // -1: the data length
  std::uint32_t modified = kStamp;
  std::uint8_t modified10ms = 0;
  std::uint8_t modifiedUtcOffset = 0;
  bool deleted = false;
};

inline std::uint16_t setChecksum(const Bytes& set) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) +
                                     static_cast<std::uint8_t>(set[i]));
  }
  return sum;
}

// A file entry, its stream extension and its name entries, checksum right; a deleted set as
// deleting leaves it: checksummed in use, then the in-use bits cleared.
inline Bytes entrySet(const SetSpec& spec) {
  const std::size_t nameSlots = (spec.name.size() + 14) / 15;
  Bytes set((2 + nameSlots) * 32);
  set[0] = std::byte{0x85};
  set[1] = static_cast<std::byte>(1 + nameSlots);
  putLe16(set, 4, spec.attributes);
  putLe32(set, 8, kStamp);
  putLe32(set, 12, spec.modified);
  putLe32(set, 16, kStamp);
  set[21] = std::byte{spec.modified10ms};
  set[23] = std::byte{spec.modifiedUtcOffset};
  set[32] = std::byte{0xC0};
  set[33] = std::byte{spec.flags};
  set[35] = static_cast<std::byte>(spec.name.size());
  putLe64(set, 40,
          spec.validDataLength < 0 ? spec.dataLength
                                   : static_cast<std::uint64_t>(spec.validDataLength));
  putLe32(set, 52, spec.firstCluster);
  putLe64(set, 56, spec.dataLength);
  for (std::size_t i = 0; i < nameSlots; ++i) {
    const std::size_t at = (2 + i) * 32;
    set[at] = std::byte{0xC1};
    for (std::size_t u = 0; u < 15 && i * 15 + u < spec.name.size(); ++u) {
      putLe16(set, at + 2 + u * 2, spec.name[i * 15 + u]);
    }
  }
  putLe16(set, 2, setChecksum(set));
  if (spec.deleted) {
    for (std::size_t at = 0; at < set.size(); at += 32) set[at] &= std::byte{0x7F};
  }
  return set;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A volume of 512-byte sectors and clusters: boot sector at 0, the FAT at sector 16, the heap
// at sector 32 with `clusterCount` clusters. The root directory starts at cluster 2.
struct VolumeImage {
  static constexpr std::size_t kCluster = 512;
  static constexpr std::size_t kFatAt = 16 * 512;
  static constexpr std::size_t kHeapAt = 32 * 512;
  std::uint32_t clusterCount = 64;
  std::uint32_t rootCluster = 2;
  Bytes bytes;

  VolumeImage() : bytes(kHeapAt + clusterCount * kCluster) {
    bytes[0] = std::byte{0xEB};
    bytes[1] = std::byte{0x76};
    bytes[2] = std::byte{0x90};
    talvix::test::putText(bytes, 3, "EXFAT   ");
    putLe64(bytes, 0x48, bytes.size() / 512);
    putLe32(bytes, 0x50, 16);
    putLe32(bytes, 0x54, 1);
    putLe32(bytes, 0x58, 32);
    putLe32(bytes, 0x5C, clusterCount);
    putLe32(bytes, 0x60, rootCluster);
    bytes[0x6C] = std::byte{9};
    bytes[0x6D] = std::byte{0};
    bytes[0x6E] = std::byte{1};
    bytes[0x1FE] = std::byte{0x55};
    bytes[0x1FF] = std::byte{0xAA};
    fat(0, 0xFFFFFFF8);
    fat(1, 0xFFFFFFFF);
  }

  void fat(std::uint32_t cluster, std::uint32_t value) {
    putLe32(bytes, kFatAt + cluster * 4, value);
  }
  std::size_t clusterAt(std::uint32_t cluster) const { return kHeapAt + (cluster - 2) * kCluster; }

  // Writes `data` over the clusters of `chain` in turn and links them in the FAT.
  void chain(const std::vector<std::uint32_t>& clusters, const Bytes& data) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
      const std::size_t from = i * kCluster;
      if (from >= data.size()) continue;
      const std::size_t n = std::min(kCluster, data.size() - from);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), n,
                  bytes.begin() + static_cast<std::ptrdiff_t>(clusterAt(clusters[i])));
    }
  }
  // Writes `data` from cluster `first` on, without touching the FAT.
  void put(std::uint32_t first, const Bytes& data) {
    std::copy(data.begin(), data.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(clusterAt(first)));
  }
};

}  // namespace talvix::exfat::test
