/*
 * Finds FAT structures in raw volume bytes without a boot sector. beginsFat tests whether a sector
 * opens a FAT of a given type. decodeDotCluster picks out sectors that open a folder's first
 * cluster, and it checks each used slot with plausibleDirEntry. The DotClusters gathered this way
 * feed proposeClusterBytes, which votes on a cluster size from pairs of folders. That size then
 * goes to dataStartFrom, which votes on where cluster 2 lies.
 */
#include "fs/fat/FatSearch.h"

#include <algorithm>
#include <bit>
#include <map>

#include "fs/fat/FatDirectory.h"
#include "util/ByteReader.h"

namespace talvix::fat {
namespace {

// The largest cluster FAT allows is 64 KiB (128 sectors of 512 bytes); 4 KiB sectors reach
// 256 KiB.
constexpr std::uint32_t kMaxClusterBytes = 256 * 1024;

// 0xFF, though a media byte once, is left out: a FAT's later sectors are full of end marks
// whose low byte is 0xFF.
bool mediaByte(std::uint32_t b) {
  return b == 0xF0 || (b >= 0xF8 && b < 0xFF);
}

bool validDate(std::uint16_t date) {
  // The day is in bits 0-4 and the month in bits 5-8, and the year bits are not checked. For
  // example, 0x0021 gives day 1 and month 1, so it is valid. A day of 0 or a month of 0 or 13-15
  // fails unless the whole date is 0.
  const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F;
  return date == 0 || (day >= 1 && month >= 1 && month <= 12);
}

bool validTime(std::uint16_t time) {
  // Hours are in bits 11-15, minutes in bits 5-10, and two-second units in bits 0-4. A unit below
  // 30 means at most 58 seconds.
  return (time >> 11) < 24 && ((time >> 5) & 0x3F) < 60 && (time & 0x1F) < 30;
}

bool named(const DirEntry& e, std::string_view name11) {
  // Reads name11.size() bytes from shortName, which must hold at least that many.
  return std::equal(name11.begin(), name11.end(), e.shortName.begin());
}

}  // namespace

bool beginsFat(FatType type, std::span<const std::byte> sector) {
  ByteReader r(sector);
  switch (type) {
    case FatType::fat12:
      return mediaByte(r.u8(0)) && r.u8(1) == 0xFF && r.u8(2) == 0xFF && r.ok();
    case FatType::fat16:
      // Entry 0, for example 0xFFF8, has the media byte 0xF8 low and 0xFF high. The 0x3FFF mask on
      // entry 1 lets its two top flag bits be clear.
      return mediaByte(r.u16le(0) & 0xFF) && (r.u16le(0) >> 8) == 0xFF &&
             (r.u16le(2) & 0x3FFF) == 0x3FFF && r.ok();
    case FatType::fat32: {
      // e0 drops the four reserved bits, so 0x0FFFFFF8 gives media byte 0xF8 and upper bits
      // 0x0FFFFF. The e1 mask ignores those four bits and the two flag bits.
      const std::uint32_t e0 = r.u32le(0) & 0x0FFF'FFFF, e1 = r.u32le(4);
      return mediaByte(e0 & 0xFF) && (e0 >> 8) == 0x0F'FFFF && (e1 & 0x03FF'FFFF) == 0x03FF'FFFF &&
             r.ok();
    }
  }
  // Reached only for a FatType value outside the three cases.
  return false;
}

bool plausibleDirEntry(std::span<const std::byte> slot) {
  if (slot.size() < kDirEntryBytes) return false;
  ByteReader r(slot);
  // A long-name piece must have a zero byte 12 and a zero u16 at 26.
  if (r.u8(11) == kAttrLongName) return r.u8(12) == 0 && r.u16le(26) == 0;
  const DirEntry e = decodeDirEntry(slot);
  // Attribute bits 0x40 and 0x80 reject the slot.
  if ((e.attributes & 0xC0) != 0) return false;
  for (std::size_t i = 0; i < e.shortName.size(); ++i) {
    // A first byte of 0x05 is allowed, since FAT stores it for a name whose first character is
    // 0xE5.
    if (e.shortName[i] < 0x20 && !(i == 0 && e.shortName[i] == 0x05)) return false;
  }
  return validDate(e.createDate) && validDate(e.writeDate) && validDate(e.accessDate) &&
         validTime(e.createTime) && validTime(e.writeTime);
}

std::optional<DotCluster> decodeDotCluster(std::span<const std::byte> sector,
                                           std::uint64_t offset) {
  // Every sector of the volume comes here: most fail at the first byte.
  if (sector.size() < 2 * kDirEntryBytes || sector[0] != std::byte{'.'} ||
      sector[32] != std::byte{'.'}) {
    return std::nullopt;
  }
  const DirEntry dot = decodeDirEntry(sector.first(kDirEntryBytes));
  const DirEntry dotDot = decodeDirEntry(sector.subspan(kDirEntryBytes, kDirEntryBytes));
  // Clusters 0 and 1 are not data clusters, so "." needs at least 2. ".." may be 0, for a folder
  // whose parent is the root.
  if (!named(dot, ".          ") || !named(dotDot, "..         ") || !dot.isFolder() ||
      !dotDot.isFolder() || dot.firstCluster < 2 || dotDot.firstCluster == dot.firstCluster) {
    return std::nullopt;
  }
  // Checks every slot, including the two dot entries, up to the first slot whose first byte is 0.
  // One implausible slot rejects the whole sector.
  for (std::size_t at = 0; at + kDirEntryBytes <= sector.size(); at += kDirEntryBytes) {
    const auto slot = sector.subspan(at, kDirEntryBytes);
    if (slot[0] == std::byte{0}) break;
    if (!plausibleDirEntry(slot)) return std::nullopt;
  }
  return DotCluster{offset, dot.firstCluster, dotDot.firstCluster};
}

std::uint32_t proposeClusterBytes(std::span<const DotCluster> folders) {
  std::vector<DotCluster> byOffset(folders.begin(), folders.end());
  // Sorting by offset puts folders that are neighbours on disk next to each other.
  std::sort(byOffset.begin(), byOffset.end(),
            [](const DotCluster& a, const DotCluster& b) { return a.offset < b.offset; });
  std::map<std::uint32_t, std::size_t> votes;
  for (std::size_t i = 1; i < byOffset.size(); ++i) {
    const DotCluster& a = byOffset[i - 1];
    const DotCluster& b = byOffset[i];
    // A pair whose cluster number does not rise with offset is skipped, which keeps the unsigned
    // subtraction below from wrapping.
    if (b.cluster <= a.cluster) continue;
    // For example, cluster 10 at byte 1,048,576 and cluster 14 at byte 1,064,960 are 16,384 bytes
    // and 4 clusters apart. That gives a vote for 4096.
    const std::uint64_t bytes = b.offset - a.offset, clusters = b.cluster - a.cluster;
    if (bytes % clusters != 0) continue;
    const std::uint64_t size = bytes / clusters;
    // Only powers of two from 512 to kMaxClusterBytes get a vote.
    if (size >= 512 && size <= kMaxClusterBytes && std::has_single_bit(size)) {
      ++votes[static_cast<std::uint32_t>(size)];
    }
  }
  // max_element keeps the first maximum, and the map is ordered by size, so a tie goes to the
  // smaller size.
  const auto best = std::max_element(
      votes.begin(), votes.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return best == votes.end() ? 0 : best->first;
}

std::optional<std::uint64_t> dataStartFrom(std::span<const DotCluster> folders,
                                           std::uint32_t clusterBytes) {
  std::map<std::uint64_t, std::size_t> votes;
  for (const DotCluster& f : folders) {
    // For example, cluster 5 at byte 1,060,864 with 4096-byte clusters is 12,288 bytes past
    // cluster 2. That gives a vote for 1,048,576.
    const std::uint64_t before = std::uint64_t{f.cluster - 2} * clusterBytes;
    // A folder lying before its own cluster-2 distance would put the data start below 0, so it
    // casts no vote.
    if (f.offset >= before) ++votes[f.offset - before];
  }
  const auto best = std::max_element(
      votes.begin(), votes.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // Empty when no folders are given or none could vote.
  if (best == votes.end()) return std::nullopt;
  return best->first;
}

}  // namespace talvix::fat
