/*
 * Decodes the on-disk records of an ext volume from raw byte spans: the superblock, group
 * descriptors, inodes, extent nodes, directory blocks, and the in-inode attribute that holds the
 * rest of inline data. Each decoder reads little-endian fields at fixed offsets through a
 * ByteReader and checks ok() after its reads. It returns nullopt or an empty result when the bytes
 * run short or the fields fail its checks. decodeGroupDescriptor needs a decoded Superblock for
 * its descriptor stride and widths. decodeInode calls inlineDataTail itself when the inline-data
 * flag is set.
 */
#include "fs/ext/ExtStructures.h"

#include "util/ByteReader.h"

namespace talvix::ext {
namespace {

constexpr std::uint16_t kSuperblockMagic = 0xEF53;
constexpr std::uint16_t kExtentMagic = 0xF30A;
constexpr std::uint32_t kXattrMagic = 0xEA020000;
constexpr std::uint8_t kSystemXattrs = 7;

// Rounds up to a multiple of 4, the alignment of directory and attribute entries: 13 becomes 16,
// and 16 stays 16.
std::size_t align4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// A time field with its optional extra word: two more epoch bits and the nanoseconds.
EntryTime inodeTime(std::uint32_t base, std::optional<std::uint32_t> extra) {
  // The base word is taken as signed 32-bit, and the low two bits of the extra word then add
  // multiples of 2^32. So base 0x80000000 (−2^31) with extra bits 1 gives 2^31.
  EntryTime t{.seconds = static_cast<std::int32_t>(base)};
  if (extra) {
    t.seconds += static_cast<std::int64_t>(*extra & 3) << 32;
    t.nanoseconds = *extra >> 2;
    // A nanosecond count above 999,999,999 cannot be right, so it is dropped to 0 while the
    // seconds are kept.
    if (t.nanoseconds > 999'999'999) t.nanoseconds = 0;
  }
  return t;
}

}  // namespace

std::optional<Superblock> decodeSuperblock(std::span<const std::byte> bytes) {
  ByteReader r(bytes);
  if (r.u16le(0x38) != kSuperblockMagic) return std::nullopt;
  Superblock sb;
  sb.inodesCount = r.u32le(0x00);
  sb.firstDataBlock = r.u32le(0x14);
  const std::uint32_t logBlock = r.u32le(0x18);
  sb.blocksPerGroup = r.u32le(0x20);
  sb.inodesPerGroup = r.u32le(0x28);
  const std::uint32_t revision = r.u32le(0x4C);
  sb.featureIncompat = r.u32le(0x60);
  sb.featureRoCompat = r.u32le(0x64);
  sb.blocksCount = r.u32le(0x04);
  // The 64-bit feature widens the block count with a high word and makes the descriptor size
  // explicit. Without it, descriptors keep the default of 32 bytes.
  if ((sb.featureIncompat & kIncompat64Bit) != 0) {
    sb.blocksCount |= static_cast<std::uint64_t>(r.u32le(0x150)) << 32;
    sb.descriptorSize = r.u16le(0xFE);
  }
  // Revision 0 has no inode size field, so inodeSize keeps its default of 128.
  if (revision >= 1) sb.inodeSize = r.u16le(0x58);
  // ok() is checked once, after all the reads. Refusing logBlock above 6 caps blockSize at 1024 <<
  // 6 = 65536.
  if (!r.ok() || logBlock > 6) return std::nullopt;
  sb.blockSize = 1024u << logBlock;
  // Zero also passes this bit test, but the check below refuses any size under 128.
  const bool powerOfTwo = (sb.inodeSize & (sb.inodeSize - 1)) == 0;
  if (sb.blocksPerGroup == 0 || sb.inodesPerGroup == 0 || sb.inodeSize < 128 || !powerOfTwo ||
      sb.inodeSize > sb.blockSize || sb.descriptorSize < 32 || sb.descriptorSize > 1024 ||
      sb.firstDataBlock >= sb.blocksCount) {
    return std::nullopt;
  }
  // This is the data blocks divided by blocksPerGroup, rounded up. For example, blocksCount 8193,
  // firstDataBlock 1 and 8192 per group give (8192 + 8191) / 8192 = 1.
  const std::uint64_t groups =
      (sb.blocksCount - sb.firstDataBlock + sb.blocksPerGroup - 1) / sb.blocksPerGroup;
  // Every group holds at least its inode table; more groups than inodes is no volume.
  if (groups == 0 || groups > sb.inodesCount) return std::nullopt;
  // groups is at most inodesCount, a 32-bit value, so the narrowing keeps it whole.
  sb.groupCount = static_cast<std::uint32_t>(groups);
  return sb;
}

std::optional<GroupDescriptor> decodeGroupDescriptor(std::span<const std::byte> table,
                                                     const Superblock& sb, std::uint32_t group) {
  // Descriptors lie back to back at descriptorSize steps, so group 3 with 64-byte descriptors
  // starts at byte 192. Only the start is checked here; a descriptor cut short by the table's end
  // fails the ok() check below.
  const std::uint64_t at = std::uint64_t{group} * sb.descriptorSize;
  if (at >= table.size()) return std::nullopt;
  ByteReader r(table.subspan(static_cast<std::size_t>(at)));
  GroupDescriptor d;
  d.inodeTable = r.u32le(0x08);
  d.flags = r.u16le(0x12);
  d.unusedInodes = r.u16le(0x1C);
  // Descriptors of 64 bytes or more carry high halves for the inode table block and for the unused
  // count.
  if (sb.descriptorSize >= 64) {
    d.inodeTable |= static_cast<std::uint64_t>(r.u32le(0x28)) << 32;
    d.unusedInodes |= static_cast<std::uint32_t>(r.u16le(0x32)) << 16;
  }
  if (!r.ok()) return std::nullopt;
  return d;
}

std::optional<Inode> decodeInode(std::span<const std::byte> bytes) {
  ByteReader r(bytes);
  Inode in;
  in.mode = r.u16le(0);
  // The low word of the size is at 4 and its high word at 108.
  in.size = r.u32le(4) | static_cast<std::uint64_t>(r.u32le(108)) << 32;
  in.deletionTime = r.u32le(20);
  in.linksCount = r.u16le(26);
  in.flags = r.u32le(32);
  // The 60-byte area at 40 is copied whole; what it holds depends on flags and type, which is for
  // the caller to sort out.
  const auto area = r.bytes(40, in.blockArea.size());
  if (!r.ok()) return std::nullopt;
  std::copy(area.begin(), area.end(), in.blockArea.begin());
  // The extra fields exist as far as the inode says its extra part reaches.
  const std::size_t extraEnd = bytes.size() > 128 ? 128u + r.u16le(128) : 128u;
  const auto extra = [&](std::size_t offset) -> std::optional<std::uint32_t> {
    // A field counts only if it ends inside both the declared extra part and the bytes given.
    if (offset + 4 > extraEnd || offset + 4 > bytes.size()) return std::nullopt;
    return r.u32le(offset);
  };
  in.accessTime = inodeTime(r.u32le(8), extra(0x8C));
  in.changeTime = inodeTime(r.u32le(12), extra(0x84));
  in.modificationTime = inodeTime(r.u32le(16), extra(0x88));
  if ((in.flags & kInlineDataFlag) != 0) in.inlineTail = inlineDataTail(bytes);
  return in;
}

std::string permissionText(std::uint16_t mode) {
  static constexpr const char* kLetters[] = {"-OE", "-OW", "-OR", "-GE", "-GW",
                                             "-GR", "-UE", "-UW", "-UR"};
  std::string text;
  // Bits are taken from the lowest up, bit 0 giving "-OE" and bit 8 "-UR". Mode 0644 gives
  // "-OR-GR-UW-UR".
  for (unsigned bit = 0; bit < 9; ++bit) {
    if ((mode & (1u << bit)) != 0) text += kLetters[bit];
  }
  return text;
}

std::optional<ExtentNode> decodeExtentNode(std::span<const std::byte> bytes) {
  ByteReader r(bytes);
  if (r.u16le(0) != kExtentMagic) return std::nullopt;
  const std::uint16_t count = r.u16le(2);
  ExtentNode node;
  node.depth = r.u16le(6);
  // The 12-byte header is followed by count entries of 12 bytes each, all of which must fit. Four
  // entries need 60 bytes, the size of an inode's block area.
  if (!r.ok() || 12 + std::size_t{count} * 12 > bytes.size()) return std::nullopt;
  node.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 12 + i * 12;
    ExtentNode::Entry e{.logical = r.u32le(at)};
    // In a leaf, the 16-bit length is at 4, the high 16 bits of the block at 6 and its low 32 bits
    // at 8. In an index entry, the child's low 32 bits are at 4 and its high 16 bits at 8.
    if (node.depth == 0) {
      const std::uint16_t length = r.u16le(at + 4);
      // A raw length above 32768 marks an uninitialised extent of that length minus 32768, so
      // 32770 gives 2 blocks. Exactly 32768 stays an ordinary extent of 32768 blocks.
      e.uninitialised = length > 32768;
      e.length = e.uninitialised ? length - 32768u : length;
      e.physical = r.u32le(at + 8) | static_cast<std::uint64_t>(r.u16le(at + 6)) << 32;
    } else {
      e.physical = r.u32le(at + 4) | static_cast<std::uint64_t>(r.u16le(at + 8)) << 32;
    }
    node.entries.push_back(e);
  }
  return node;
}

std::vector<DirEntry> decodeDirectoryBlock(std::span<const std::byte> block, bool hasFileType,
                                           std::uint32_t inodesCount, bool searchTails) {
  std::vector<DirEntry> out;
  ByteReader r(block);
  // An entry at `at` whose fields are those of a real one, limited to `end`.
  const auto plausible = [&](std::size_t at, std::size_t end, DirEntry& e) {
    if (at + 8 > end) return false;
    e.inode = r.u32le(at);
    // With the file-type feature, the name length is one byte and byte 7 is the type. Without it,
    // the length is the whole 16-bit word and the type reads as 0.
    const std::size_t nameLength = hasFileType ? r.u8(at + 6) : r.u16le(at + 6);
    e.fileType = hasFileType ? r.u8(at + 7) : 0;
    // An empty name, a name running past end, or a type above 7 is refused; a name holding NUL or
    // '/' is refused below.
    if (nameLength == 0 || at + 8 + nameLength > end || e.fileType > 7) return false;
    e.name.assign(r.text(at + 8, nameLength));
    return e.name.find_first_of(std::string_view("\0/", 2)) == std::string::npos;
  };
  std::size_t at = 0;
  while (at + 8 <= block.size()) {
    const std::size_t recordLength = r.u16le(at + 4);
    // A record length under 8, not a multiple of 4, or reaching past the block stops the walk,
    // since later records can only be found through it.
    if (recordLength < 8 || recordLength % 4 != 0 || recordLength > block.size() - at) break;
    const std::size_t end = at + recordLength;
    DirEntry e;
    std::size_t used = 8;
    if (plausible(at, end, e)) {
      // A live entry uses only its header and its name aligned to 4. A 24-byte record named
      // "a.txt" uses align4(13) = 16, leaving bytes 16 to 23 to search. An entry that is not
      // plausible leaves used at 8.
      used = align4(8 + e.name.size());
      // An entry with inode 0 or an inode number past inodesCount is not returned, but its record
      // length still moves the walk on.
      if (e.inode != 0 && e.inode <= inodesCount) out.push_back(e);
    }
    // A removed entry's bytes stay in the tail of the entry that took over its space.
    // In a hashed directory the ".." entry and the empty entries of index blocks span the
    // index itself, which is no removed entry.
    const bool indexTail =
        !searchTails && (e.name == ".." || (e.inode == 0 && recordLength == block.size()));
    // The tail is searched in 4-byte steps, the alignment any former entry had there; a hit skips
    // its own aligned length. "." and ".." are never reported as removed.
    for (std::size_t q = at + used; !indexTail && q + 8 <= end;) {
      DirEntry hidden;
      if (plausible(q, end, hidden) && hidden.inode != 0 && hidden.inode <= inodesCount &&
          hidden.name != "." && hidden.name != "..") {
        hidden.removed = true;
        out.push_back(hidden);
        q += align4(8 + hidden.name.size());
      } else {
        q += 4;
      }
    }
    at = end;
  }
  return out;
}

std::vector<std::byte> inlineDataTail(std::span<const std::byte> inode) {
  ByteReader r(inode);
  // The attribute area starts right after the extra inode fields, at 128 plus the extra size word,
  // and must open with the magic.
  const std::size_t start = 128u + r.u16le(128);
  if (!r.ok() || r.u32le(start) != kXattrMagic) return {};
  // Value offsets count from the first entry, just past the magic, not from the start of the
  // inode.
  const std::size_t first = start + 4;
  for (std::size_t at = first; at + 16 <= inode.size();) {
    const std::uint8_t nameLength = r.u8(at);
    // Four zero bytes end the entry list.
    if (nameLength == 0 && r.u32le(at) == 0) break;
    const std::uint8_t nameIndex = r.u8(at + 1);
    const std::size_t valueOffset = r.u16le(at + 2);
    const std::uint32_t valueInode = r.u32le(at + 4);
    const std::size_t valueSize = r.u32le(at + 8);
    const std::string_view name = r.text(at + 16, nameLength);
    if (!r.ok()) break;
    // Only the "data" entry under name index kSystemXattrs whose value lies in the inode itself
    // (valueInode 0) is taken.
    if (nameIndex == kSystemXattrs && name == "data" && valueInode == 0) {
      const auto value = r.bytes(first + valueOffset, valueSize);
      if (!r.ok()) return {};
      return {value.begin(), value.end()};
    }
    // Each entry is a 16-byte header followed by its name, padded to 4 bytes, so "data" takes
    // align4(20) = 20 bytes.
    at += align4(16 + nameLength);
  }
  return {};
}

}  // namespace talvix::ext
