/*
 * Decodes HFS+ on-disk structures from big-endian byte spans with ByteReader: the volume header,
 * B-tree node descriptors and header records, a node's record offset table, catalog folder and
 * file records, and extents overflow records. Most decoders read every field first, then check
 * in.ok() and the structure's own rules, returning nullopt on failure, so a short span yields no
 * value rather than partial data. A caller can test raw blocks with looksLikeLeaf, split them with
 * nodeRecords and hand each record to decodeCatalogRecord.
 */
#include "fs/hfsplus/HfsStructures.h"

#include <bit>

#include "fs/hfsplus/HfsName.h"
#include "util/ByteReader.h"

namespace talvix::hfsplus {
namespace {

// Packs four characters with the first in the top byte, matching how the catalog stores file type
// and creator.
constexpr std::uint32_t fourCc(const char (&text)[5]) {
  return static_cast<std::uint32_t>(text[0]) << 24 | static_cast<std::uint32_t>(text[1]) << 16 |
         static_cast<std::uint32_t>(text[2]) << 8 | static_cast<std::uint32_t>(text[3]);
}

// Eight (start block, block count) pairs of 8 bytes each; for example, extent 3 is read from at+24
// and at+28.
ExtentRecord decodeExtents(ByteReader& in, std::size_t at) {
  ExtentRecord extents;
  for (std::size_t i = 0; i < extents.size(); ++i) {
    extents[i] = {in.u32be(at + i * 8), in.u32be(at + i * 8 + 4)};
  }
  return extents;
}

// Logical size at 0, total blocks at 12 (the 4 bytes at 8 are skipped), extents from 16.
ForkData decodeFork(ByteReader& in, std::size_t at) {
  return {in.u64be(at), in.u32be(at + 12), decodeExtents(in, at + 16)};
}

}  // namespace

std::optional<VolumeHeader> decodeVolumeHeader(std::span<const std::byte> bytes) {
  ByteReader in(bytes);
  const std::uint16_t signature = in.u16be(0);
  VolumeHeader h;
  h.caseSensitive = signature == 0x4858;
  h.blockSize = in.u32be(0x28);
  h.totalBlocks = in.u32be(0x2C);
  h.extentsFile = decodeFork(in, 0xC0);
  h.catalogFile = decodeFork(in, 0x110);
  // The check comes after reading, so a span too short for the catalog fork, which ends at 0x160,
  // fails through in.ok().
  if (!in.ok() || (signature != 0x482B && signature != 0x4858)) return std::nullopt;
  if (h.blockSize < 512 || !std::has_single_bit(h.blockSize)) return std::nullopt;
  return h;
}

NodeDescriptor decodeNodeDescriptor(std::span<const std::byte> node) {
  ByteReader in(node);
  return {in.u32be(0), in.u32be(4), static_cast<std::int8_t>(in.u8(8)), in.u8(9), in.u16be(10)};
}

std::optional<BTreeHeader> decodeBTreeHeader(std::span<const std::byte> node) {
  ByteReader in(node);
  const NodeDescriptor d = decodeNodeDescriptor(node);
  // The header record follows the 14-byte descriptor, with firstLeafNode at +10, nodeSize at +18
  // and totalNodes at +22.
  BTreeHeader h{in.u32be(14 + 10), in.u16be(14 + 18), in.u32be(14 + 22)};
  if (!in.ok() || d.kind != static_cast<std::int8_t>(NodeKind::header)) return std::nullopt;
  if (h.nodeSize < 512 || h.nodeSize > 32768 || !std::has_single_bit(h.nodeSize)) {
    return std::nullopt;
  }
  return h;
}

std::vector<std::span<const std::byte>> nodeRecords(std::span<const std::byte> node) {
  ByteReader in(node);
  const std::size_t count = decodeNodeDescriptor(node).numRecords;
  // The offset table at the node's end: record 0's offset last, then the free space's.
  if (node.size() < kNodeDescriptorBytes || (count + 1) * 2 > node.size() - kNodeDescriptorBytes) {
    return {};
  }
  const std::size_t tableStart = node.size() - (count + 1) * 2;
  std::vector<std::span<const std::byte>> records;
  records.reserve(count);
  std::size_t start = in.u16be(node.size() - 2);
  // The last table entry is record 0's start, which must directly follow the descriptor.
  if (start != kNodeDescriptorBytes) return {};
  for (std::size_t i = 1; i <= count; ++i) {
    const std::size_t end = in.u16be(node.size() - 2 - i * 2);
    // Ends must rise and stay before the table; with 2 records in a 4096-byte node, that table
    // starts at byte 4090.
    if (end <= start || end > tableStart) return {};
    records.push_back(node.subspan(start, end - start));
    start = end;
  }
  return records;
}

bool looksLikeLeaf(std::span<const std::byte> node) {
  const NodeDescriptor d = decodeNodeDescriptor(node);
  return node.size() >= 512 && d.kind == static_cast<std::int8_t>(NodeKind::leaf) &&
         d.height != 0 && d.numRecords >= 1 && d.numRecords <= 999 &&
         ByteReader(node).u16be(node.size() - 2) == kNodeDescriptorBytes;
}

bool CatalogRecord::isHardLink() const {
  return type == CatalogType::file && fileType == fourCc("hlnk") && creator == fourCc("hfs+");
}

bool CatalogRecord::isSymlink() const {
  return type == CatalogType::file && fileType == fourCc("slnk") && creator == fourCc("rhap");
}

std::optional<CatalogRecord> decodeCatalogRecord(std::span<const std::byte> record) {
  ByteReader key(record);
  const std::size_t keyLength = key.u16be(0);
  const std::size_t nameLength = key.u16be(6);
  // The key holds a 4-byte parent ID, a 2-byte name length and 2 bytes per UTF-16 unit, so a
  // 5-unit name needs key length 16; thread records, with empty names, fail here.
  if (!key.ok() || nameLength == 0 || nameLength > 255 || keyLength != 6 + nameLength * 2) {
    return std::nullopt;
  }
  const auto nameBytes = key.bytes(8, nameLength * 2);
  if (nameBytes.size() != nameLength * 2 || record.size() < 2 + keyLength) return std::nullopt;

  // Record data follows the 2-byte key length field and the key itself.
  ByteReader in(record.subspan(2 + keyLength));
  CatalogRecord r;
  const std::uint16_t type = in.u16be(0);
  if (type != 1 && type != 2) return std::nullopt;
  r.type = static_cast<CatalogType>(type);
  r.parentId = key.u32be(2);
  r.valence = in.u32be(4);
  r.cnid = in.u32be(8);
  r.createDate = in.u32be(12);
  r.contentModDate = in.u32be(16);
  r.accessDate = in.u32be(24);
  r.fileMode = in.u16be(42);
  r.special = in.u32be(44);
  if (r.isFolder()) {
    // Reading the folder layout's last field makes in.ok() false for any record shorter than 88
    // bytes.
    in.u32be(84);  // a folder record is 88 bytes
  } else {
    r.fileType = in.u32be(48);
    r.creator = in.u32be(52);
    // The resource fork ends at 248, so shorter file records are rejected by in.ok().
    r.dataFork = decodeFork(in, 88);
    r.resourceFork = decodeFork(in, 168);
  }
  if (!in.ok() || r.cnid == 0) return std::nullopt;
  r.name = composedName(nameBytes);
  return r;
}

std::optional<OverflowRecord> decodeOverflowRecord(std::span<const std::byte> record) {
  ByteReader in(record);
  const std::size_t keyLength = in.u16be(0);
  OverflowRecord r;
  r.resourceFork = in.u8(2) == 0xFF;
  r.fileId = in.u32be(4);
  r.startBlock = in.u32be(8);
  // A length of 10 covers fork type, pad byte, file ID and start block; the extents follow at 12.
  if (keyLength != 10) return std::nullopt;
  r.extents = decodeExtents(in, 12);
  if (!in.ok()) return std::nullopt;
  return r;
}

std::string permissionText(std::uint16_t fileMode) {
  // For mode 0x1A4 the loop yields "-Owner:W-Owner:R-OR-GR", following this table's order rather
  // than the order of the bits.
  static constexpr std::pair<std::uint16_t, const char*> kBits[] = {
      {0x040, "-Owner:X"}, {0x080, "-Owner:W"}, {0x100, "-Owner:R"}, {0x001, "-OX"}, {0x002, "-OW"},
      {0x004, "-OR"},      {0x008, "-GX"},      {0x010, "-GW"},      {0x020, "-GR"}};
  std::string text;
  for (const auto& [bit, piece] : kBits) {
    if ((fileMode & bit) != 0) text += piece;
  }
  return text;
}

}  // namespace talvix::hfsplus
