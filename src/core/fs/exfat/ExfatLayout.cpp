/*
 * Decodes exFAT on-disk structures from raw byte spans: the boot sector and its region checksum,
 * directory entry sets with their set checksum, timestamps, the root's bitmap and up-case entries,
 * and attribute text. Each function keeps no state and reads through ByteReader, whose ok()
 * reports reads past the span. Decoders answer none when the bytes do not fit the format. The
 * three checksums share one step: rotate right by one bit, then add the byte, at 16 or 32 bits.
 */
#include "fs/exfat/ExfatLayout.h"

#include <vector>

#include "fs/DosTime.h"
#include "fs/ntfs/FileNameAttribute.h"
#include "util/ByteReader.h"

namespace talvix::exfat {
namespace {

// Bytes 2 and 3 are skipped because they hold the stored checksum. For a deleted set, bit 7 is put
// back on each slot's type byte, so 0x05 counts as 0x85.
std::uint16_t setChecksum(std::span<const std::byte> set, bool restoreInUse) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;
    auto value = static_cast<std::uint8_t>(set[i]);
    if (restoreInUse && i % kSlotBytes == 0) value |= kInUse;
    // Rotate right one bit, add the byte, and keep 16 bits.
    sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + value);
  }
  return sum;
}

// A tenMsOffset of 0 means the stamp has no 10 ms byte, as for the access stamp.
Stamp stampAt(ByteReader& r, std::size_t timeOffset, std::size_t tenMsOffset,
              std::size_t utcOffsetOffset) {
  return {r.u32le(timeOffset), tenMsOffset != 0 ? r.u8(tenMsOffset) : std::uint8_t{0},
          r.u8(utcOffsetOffset)};
}

}  // namespace

std::optional<BootSector> decodeBootSector(std::span<const std::byte> sector) {
  ByteReader r(sector);
  // All 8 characters must match, padding spaces included.
  if (r.text(3, 8) != "EXFAT   ") return std::nullopt;
  BootSector b;
  b.volumeSectors = r.u64le(0x48);
  b.fatOffsetSectors = r.u32le(0x50);
  b.fatLengthSectors = r.u32le(0x54);
  b.heapOffsetSectors = r.u32le(0x58);
  b.clusterCount = r.u32le(0x5C);
  b.rootCluster = r.u32le(0x60);
  b.sectorShift = r.u8(0x6C);
  b.clusterShift = r.u8(0x6D);
  // Sectors of 512 to 4096 bytes and clusters of at most 32 MiB, as the format allows.
  if (!r.ok() || b.sectorShift < 9 || b.sectorShift > 12 || b.sectorShift + b.clusterShift > 25 ||
      b.clusterCount > kMaxClusterCount) {
    // Also reached when the sector is too short for a read. For example, sector shift 12 with
    // cluster shift 13 gives 25 and is accepted, while cluster shift 14 gives 26 and is refused.
    return std::nullopt;
  }
  return b;
}

std::uint32_t bootRegionChecksum(std::span<const std::byte> sectors, std::size_t sectorBytes) {
  std::uint32_t sum = 0;
  // The sum is capped at 11 sectors, so a longer span still covers only the region, and a shorter
  // one sums what is there.
  const std::size_t count = std::min(sectors.size(), sectorBytes * 11);
  for (std::size_t i = 0; i < count; ++i) {
    // i runs from the region's start, so the skipped offsets fall only in sector 0.
    if (i == 0x6A || i == 0x6B || i == 0x70) continue;
    sum = ((sum & 1) != 0 ? 0x80000000u : 0u) + (sum >> 1) + static_cast<std::uint8_t>(sectors[i]);
  }
  return sum;
}

bool bootChecksumMatches(std::span<const std::byte> sectors, std::span<const std::byte> checksum,
                         std::size_t sectorBytes) {
  // Short input fails rather than being compared as a partial sum. Every 4-byte word must equal
  // the sum: 128 words for 512-byte sectors.
  if (sectors.size() < sectorBytes * 11 || checksum.size() < sectorBytes) return false;
  const std::uint32_t sum = bootRegionChecksum(sectors, sectorBytes);
  ByteReader r(checksum);
  for (std::size_t at = 0; at < sectorBytes; at += 4) {
    if (r.u32le(at) != sum) return false;
  }
  return true;
}

std::optional<EntrySet> decodeEntrySet(std::span<const std::byte> slots) {
  if (slots.size() < kSlotBytes) return std::nullopt;
  ByteReader r(slots);
  const std::uint8_t type = r.u8(0);
  // Only 0x85 or 0x05 is accepted; any other type gives none.
  if ((type != kFileType && type != (kFileType & ~kInUse))) return std::nullopt;
  EntrySet set;
  set.deleted = type != kFileType;
  const std::uint8_t secondaryCount = r.u8(1);
  const std::uint16_t storedChecksum = r.u16le(2);
  set.attributes = r.u16le(4);
  set.created = stampAt(r, 8, 20, 22);
  set.modified = stampAt(r, 12, 21, 23);
  set.accessed = stampAt(r, 16, 0, 24);

  // The secondary slots that belong to the set: in use (or deleted) as its file entry is, the
  // stream extension first. The first slot that does not fit ends the set there.
  const std::uint8_t useBit = set.deleted ? 0 : kInUse;
  std::vector<std::byte> nameUnits;
  std::size_t nameSlots = 0;
  std::size_t taken = 1;
  // The loop stops after secondaryCount slots or at the last whole slot in the span. taken counts
  // the file entry, so a loop that runs to the end leaves taken at secondaryCount + 1.
  for (; taken <= secondaryCount && (taken + 1) * kSlotBytes <= slots.size(); ++taken) {
    const std::size_t at = taken * kSlotBytes;
    const std::uint8_t slotType = r.u8(at);
    // The set ends at a slot whose in-use bit differs from the file entry's, or whose type, with
    // bit 7 set, is below the stream type.
    if ((slotType & kInUse) != useBit || (slotType | kInUse) < kStreamType) break;
    const auto kind = static_cast<std::uint8_t>(slotType | kInUse);
    // Slot 1 must be the stream extension; otherwise the set ends after one slot with no stream.
    if (taken == 1) {
      if (kind != kStreamType) break;
      set.hasStream = true;
      set.streamFlags = r.u8(at + 1);
      set.nameLength = r.u8(at + 3);
      set.validDataLength = r.u64le(at + 8);
      set.firstCluster = r.u32le(at + 20);
      set.dataLength = r.u64le(at + 24);
    } else if (kind == kNameType && nameSlots < kMaxNameSlots) {
      const auto units = r.bytes(at + 2, 30);
      nameUnits.insert(nameUnits.end(), units.begin(), units.end());
      ++nameSlots;
    } else if (kind == kStreamType || kind == kNameType) {
      break;  // a second stream, or an 18th name slot: not this set's
    }
  }
  set.slots = taken;

  // The name: nameLength units when the slots hold them, else up to the first NUL.
  std::size_t units = nameUnits.size() / 2;
  // nameLength is trusted only when the slots hold that many units; for example, nameLength 20
  // needs two name slots (30 units).
  const bool wholeName = set.hasStream && set.nameLength > 0 && set.nameLength <= units;
  if (wholeName) {
    units = set.nameLength;
  } else {
    // Otherwise the name is cut at the first NUL unit, or keeps every unit when there is none.
    for (std::size_t i = 0; i < units; ++i) {
      if (nameUnits[2 * i] == std::byte{0} && nameUnits[2 * i + 1] == std::byte{0}) {
        units = i;
        break;
      }
    }
  }
  set.name = ntfs::utf16leToUtf8(std::span<const std::byte>(nameUnits).first(units * 2));

  // A set is sound only with every secondary slot present, the whole name, and a checksum over
  // just the set's slots that matches.
  const bool complete = taken == std::size_t{secondaryCount} + 1;
  set.sound = complete && wholeName &&
              setChecksum(slots.first(taken * kSlotBytes), set.deleted) == storedChecksum;
  return set;
}

std::optional<EntryTime> stampTime(const Stamp& stamp, bool toUtc) {
  auto time = dosTime(static_cast<std::uint16_t>(stamp.packed >> 16),
                      static_cast<std::uint16_t>(stamp.packed & 0xFFFF), stamp.tenMilliseconds);
  // dosTime may give none for an invalid date, and then no offset is applied.
  if (time && toUtc && stamp.hasUtcOffset()) {
    // The low 7 bits: a two's complement count of 15-minute steps east of UTC.
    int steps = stamp.utcOffset & 0x7F;
    // The 7 bits are sign-extended. 0x84 gives 4 steps (an hour east), so 3600 seconds are
    // subtracted; 0xFC gives -4, which adds an hour.
    if (steps >= 0x40) steps -= 0x80;
    time->seconds -= static_cast<std::int64_t>(steps) * 15 * 60;
  }
  return time;
}

std::optional<RootMarks> decodeRootMarks(std::span<const std::byte> slots) {
  // The critical entries come first in the root; a label and a volume GUID set may go before.
  constexpr std::size_t kLeadingSlots = 16;
  ByteReader r(slots);
  std::optional<RootMarks> marks;
  bool bitmap = false, upcase = false;
  // At most 16 slots are examined, and only whole slots within the span.
  for (std::size_t i = 0; i < kLeadingSlots && (i + 1) * kSlotBytes <= slots.size(); ++i) {
    const std::size_t at = i * kSlotBytes;
    const std::uint8_t type = r.u8(at);
    // The first slot not in use ends the search.
    if ((type & kInUse) == 0) break;  // the root's entries so far are all in use
    const std::uint32_t cluster = r.u32le(at + 20);
    const std::uint64_t bytes = r.u64le(at + 24);
    // A slot with a cluster below 2 or a zero length cannot be either table and is stepped over.
    if (cluster < 2 || bytes == 0) continue;
    if (!marks) marks.emplace();
    // Only the first fitting entry of each type is kept; a bitmap with flags above 1, or a table
    // that is too long or odd-sized, is passed over.
    if (type == 0x81 && !bitmap && r.u8(at + 1) <= 1 && bytes <= kMaxBitmapBytes) {
      bitmap = true;
      marks->bitmapCluster = cluster;
      marks->bitmapBytes = bytes;
    } else if (type == 0x82 && !upcase && bytes <= kMaxUpcaseBytes && bytes % 2 == 0) {
      upcase = true;
      marks->upcaseCluster = cluster;
      marks->upcaseChecksum = r.u32le(at + 4);
      marks->upcaseBytes = bytes;
    }
  }
  // Both tables must be found, or the answer is none.
  if (!bitmap || !upcase) return std::nullopt;
  return marks;
}

bool looksLikeUpcaseStart(std::span<const std::byte> sector) {
  ByteReader r(sector);
  // Units 0x00 to 0x60 must each map to themselves, which takes 194 bytes. The final r.ok()
  // rejects a span too short for those reads.
  for (std::uint16_t unit = 0; unit < 0x61; ++unit) {
    if (r.u16le(std::size_t{unit} * 2) != unit) return false;
  }
  return r.ok();
}

std::uint32_t upcaseTableChecksum(std::span<const std::byte> table) {
  // The same rotate-and-add step, at 32 bits over every byte of the table.
  std::uint32_t sum = 0;
  for (const std::byte b : table) {
    sum = ((sum & 1) != 0 ? 0x80000000u : 0u) + (sum >> 1) + static_cast<std::uint8_t>(b);
  }
  return sum;
}

// Letters come in the fixed order R, H, S, A, each after a '-'; 0x21 gives "-R-A". The folder bit
// 0x10 is not shown.
std::string attributeText(std::uint16_t attributes) {
  std::string text;
  if ((attributes & 0x01) != 0) text += "-R";
  if ((attributes & 0x02) != 0) text += "-H";
  if ((attributes & 0x04) != 0) text += "-S";
  if ((attributes & 0x20) != 0) text += "-A";
  return text;
}

}  // namespace talvix::exfat
