#include "disk/VhdReader.h"

#include <algorithm>
#include <array>
#include <limits>

#include "util/ByteReader.h"
#include "util/Text.h"
#include "util/Unicode.h"

namespace talvix {
namespace {

constexpr std::uint64_t kInfinite = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kUnallocated = 0xFFFFFFFF;
// VDI marks a block that reads as zeros without being stored with this entry.
constexpr std::uint32_t kVdiZeroBlock = 0xFFFFFFFE;
// Blocks larger than this are not written by any known tool (VHD: 2 MiB, VDI: 1 MiB), and
// the bound keeps every block offset far from 64-bit overflow.
constexpr std::uint64_t kMaxBlockBytes = std::uint64_t{1} << 30;

constexpr std::string_view kBlockTablePastTheEnd =
    "the block table lies past the end of the container file";

// Entries of a table of big- or little-endian 32-bit values at `offset`: as many of `count` as
// the file holds (the blocks of the rest are unreadable). False on an I/O error.
bool readTable(ContainerFile& file, std::uint64_t offset, std::uint64_t count, bool bigEndian,
               std::vector<std::uint32_t>& table) {
  const auto fileBytes = static_cast<std::uint64_t>(file.length());
  const std::uint64_t present = offset < fileBytes ? std::min(count, (fileBytes - offset) / 4) : 0;
  std::vector<std::byte> raw(static_cast<std::size_t>(present * 4));
  const ReadResult read = file.readAt(offset, raw);
  if (read.ioError()) return false;
  table.resize(read.bytes / 4);
  ByteReader r(raw);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = bigEndian ? r.u32be(i * 4) : r.u32le(i * 4);
  return true;
}

std::string hexText(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::byte b : bytes) {
    text += kDigits[std::to_integer<unsigned>(b) >> 4];
    text += kDigits[std::to_integer<unsigned>(b) & 0xF];
  }
  return text;
}

}  // namespace

// Footer (512 bytes at the end of the file; dynamic disks keep a copy at offset 0):
// | 0  | 8 | cookie "conectix"   | 40 | 8 | original size (bytes)    |
// | 12 | 4 | file format version | 48 | 8 | current size (bytes)     |
// | 16 | 8 | dynamic header offset | 56 | 2+1+1 | cylinders, heads, sectors per track |
// | 60 | 4 | disk type: 2 fixed, 3 dynamic, 4 differencing |
bool FileReadSeekVHD::readFooter(std::uint64_t offset, Footer& footer) {
  std::array<std::byte, kSectorBytes> raw{};
  if (!file_.readAt(offset, raw).complete()) return false;
  ByteReader r(raw);
  if (r.text(0, 8) != "conectix") return false;
  footer.version = r.u32be(12);
  footer.dataOffset = r.u64be(16);
  footer.originalSize = r.u64be(40);
  footer.currentSize = r.u64be(48);
  footer.cylinders = r.u16be(56);
  footer.heads = r.u8(58);
  footer.sectorsPerTrack = r.u8(59);
  footer.diskType = r.u32be(60);
  std::copy_n(r.bytes(68, 16).begin(), std::min<std::size_t>(16, r.bytes(68, 16).size()),
              footer.uniqueId.begin());
  return r.ok();
}

bool FileReadSeekVHD::openContainer(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (checkName && name.size() > 3 && !endsWithNoCase(name, "vhd"))
    return fail("not a vhd file", true);
  if (!file_.open(path)) return fail("invalid handle ...", true);
  fileLength_ = file_.length();
  const auto fileBytes = static_cast<std::uint64_t>(fileLength_);
  // The footer at the end is authoritative; a dynamic disk's copy at offset 0 stands in for
  // a damaged or truncated end.
  const bool atEnd = fileBytes >= kSectorBytes && readFooter(fileBytes - kSectorBytes, footer_);
  if (!atEnd && !readFooter(0, footer_)) return fail("no VHD footer (\"conectix\") was found");
  if (footer_.diskType != kFixed && footer_.diskType != kDynamic &&
      footer_.diskType != kDifferencing)
    return fail("unknown VHD disk type " + std::to_string(footer_.diskType));
  if (footer_.diskType != kFixed && !openDynamic()) return false;
  diskSectors_ = footer_.currentSize / kSectorBytes;
  return true;
}

// Dynamic header (1024 bytes at the footer's data offset, normally 512):
// | 0 | 8 | cookie "cxsparse" | 16 | 8 | block table offset | 28 | 4 | max table entries |
// | 32 | 4 | block size (bytes) |
bool FileReadSeekVHD::openDynamic() {
  std::array<std::byte, 1024> raw{};
  if (footer_.dataOffset > static_cast<std::uint64_t>(fileLength_) ||
      file_.readAt(footer_.dataOffset, raw).ioError())
    return fail("the VHD dynamic header lies outside the file");
  ByteReader r(raw);
  if (r.text(0, 8) != "cxsparse")
    return fail("the VHD dynamic header is damaged (no \"cxsparse\")");
  const std::uint64_t tableOffset = r.u64be(16);
  tableEntries_ = r.u32be(28);
  blockBytes_ = r.u32be(32);
  if (blockBytes_ == 0 || blockBytes_ % kSectorBytes != 0 || blockBytes_ > kMaxBlockBytes)
    return fail("the VHD dynamic header gives an impossible block size of " +
                std::to_string(blockBytes_));
  // Each block is led by a bitmap with one bit per sector, padded to whole sectors.
  const std::uint64_t blockSectors = blockBytes_ / kSectorBytes;
  bitmapBytes_ = (blockSectors / 8 + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
  if (!readTable(file_, tableOffset, tableEntries_, true, blockTable_))
    return failSystem("cannot read the VHD block table", file_.error());
  if (footer_.diskType == kDifferencing) readParentLocators(r);
  return true;
}

// A differencing disk's dynamic header names its parent:
// | 40 | 16 | parent's unique id | 64 | 512 | parent's name, UTF-16BE |
// | 576 | 8 x 24 | locators: platform code (4), data space (4), data length (4), reserved (4),
//                  data offset (8); "W2ru" a relative and "W2ku" an absolute Windows path in
//                  UTF-16LE, "MacX" a file URL in UTF-8 |
void FileReadSeekVHD::readParentLocators(ByteReader& header) {
  std::copy_n(header.bytes(40, 16).begin(), 16, parentUniqueId_.begin());
  const auto name = header.bytes(64, 512);
  std::size_t units = 0;
  while (units < name.size() / 2 &&
         (name[2 * units] != std::byte{0} || name[2 * units + 1] != std::byte{0}))
    ++units;
  parentHint_ = utf16beToUtf8(name.first(2 * units));
  // A locator's path is the better hint: a relative one first, then an absolute one.
  int best = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = 576 + i * 24;
    const std::string_view code = header.text(at, 4);
    const int rank = code == "W2ru" ? 3 : code == "W2ku" ? 2 : code == "MacX" ? 1 : 0;
    const std::uint32_t length = header.u32be(at + 8);
    const std::uint64_t offset = header.u64be(at + 16);
    if (rank <= best || length == 0 || length > 4096) continue;
    std::vector<std::byte> data(length);
    if (!file_.readAt(offset, data).complete()) continue;
    std::string path = rank == 1
                           ? std::string(reinterpret_cast<const char*>(data.data()), data.size())
                           : utf16leToUtf8(data);
    if (rank == 1 && path.starts_with("file://")) path.erase(0, 7);
    while (!path.empty() && path.back() == '\0') path.pop_back();
    if (path.empty()) continue;
    parentHint_ = std::move(path);
    best = rank;
  }
}
bool FileReadSeekVHD::seekAllowed(std::uint64_t diskOffset) {
  if (footer_.diskType == kFixed) return true;
  return diskOffset / blockBytes_ < tableEntries_;
}

readWriteInterface::Mapping FileReadSeekVHD::mapAt(std::uint64_t diskOffset) {
  if (diskOffset >= footer_.currentSize) return {Mapping::Kind::zeros, 0, kInfinite};
  const std::uint64_t toEnd = footer_.currentSize - diskOffset;
  if (footer_.diskType == kFixed) return {Mapping::Kind::stored, diskOffset, toEnd};
  const std::uint64_t block = diskOffset / blockBytes_;
  const std::uint64_t inBlock = diskOffset % blockBytes_;
  const std::uint64_t length = std::min(blockBytes_ - inBlock, toEnd);
  if (block >= tableEntries_) return {Mapping::Kind::zeros, 0, toEnd};
  if (block >= blockTable_.size()) {
    return {Mapping::Kind::unreadable, 0,
            blockRun(block, tableEntries_, blockBytes_, inBlock, toEnd), kBlockTablePastTheEnd};
  }
  if (blockTable_[block] == kUnallocated) {
    std::uint64_t last = block + 1;
    const std::uint64_t scanEnd =
        std::min<std::uint64_t>(blockTable_.size(), block + kBlockRunScan);
    while (last < scanEnd && blockTable_[last] == kUnallocated) ++last;
    return {Mapping::Kind::zeros, 0, blockRun(block, last, blockBytes_, inBlock, toEnd)};
  }
  const std::uint64_t blockStart = std::uint64_t{blockTable_[block]} * kSectorBytes + bitmapBytes_;
  if (footer_.diskType != kDifferencing)
    return {Mapping::Kind::stored, blockStart + inBlock, length};
  // A differencing disk holds the sectors whose bit is set (most significant bit first); the
  // run ends where the bit changes.
  const std::vector<std::byte>* bitmap = blockBitmap(block);
  if (!bitmap) return {Mapping::Kind::unreadable, 0, length, kPastTheEnd};
  const auto held = [&](std::uint64_t sector) {
    return (std::to_integer<unsigned>((*bitmap)[sector / 8]) >> (7 - sector % 8) & 1) != 0;
  };
  const std::uint64_t first = inBlock / kSectorBytes;
  const bool here = held(first);
  std::uint64_t end = first + 1;
  const std::uint64_t lastSector = (inBlock + length + kSectorBytes - 1) / kSectorBytes;
  while (end < lastSector && held(end) == here) ++end;
  const std::uint64_t run = std::min(length, end * kSectorBytes - inBlock);
  if (!here) return {Mapping::Kind::zeros, 0, run};
  return {Mapping::Kind::stored, blockStart + inBlock, run};
}

std::optional<ParentLink> FileReadSeekVHD::parentLink() const {
  if (footer_.diskType != kDifferencing) return std::nullopt;
  return ParentLink{parentHint_, hexText(parentUniqueId_)};
}

std::string FileReadSeekVHD::contentId() const {
  return hexText(footer_.uniqueId);
}

const std::vector<std::byte>* FileReadSeekVHD::blockBitmap(std::uint64_t block) {
  if (const auto it = bitmaps_.find(block); it != bitmaps_.end()) return &it->second;
  std::vector<std::byte> bitmap(static_cast<std::size_t>(bitmapBytes_));
  if (!file_.readAt(std::uint64_t{blockTable_[block]} * kSectorBytes, bitmap).complete())
    return nullptr;
  return &bitmaps_.emplace(block, std::move(bitmap)).first->second;
}

DiskInfo FileReadSeekVHD::info() const {
  DiskInfo info;
  info.kind = footer_.diskType == kFixed     ? "VHD fixed"
              : footer_.diskType == kDynamic ? "VHD dynamic"
                                             : "VHD differencing";
  info.formatVersion =
      std::to_string(footer_.version >> 16) + "." + std::to_string(footer_.version & 0xFFFF);
  info.sectors = diskSectors_;
  info.cylinders = std::to_string(footer_.cylinders);
  info.heads = std::to_string(footer_.heads);
  info.sectorsPerTrack = std::to_string(footer_.sectorsPerTrack);
  return info;
}

// Header (offsets from the start of the file):
// | 0x40  | 4 | signature 0xBEDA107F | 0x158 | 4 | data offset          |
// | 0x44  | 4 | version              | 0x15C | 4+4+4 | cylinders, heads, sectors |
// | 0x48  | 4 | header size          | 0x170 | 8 | disk size (bytes)    |
// | 0x154 | 4 | block map offset     | 0x178 | 4 | block size (bytes)   |
// | 0x17C | 4 | extra data per block | 0x180 | 4 | blocks               |
// | 0x184 | 4 | allocated blocks     |
bool FileReadSeekVdi::openContainer(const std::filesystem::path& path) {
  if (!file_.open(path)) return fail("invalid handle ...", true);
  fileLength_ = file_.length();
  std::array<std::byte, 472> raw{};
  if (file_.readAt(0, raw).ioError())
    return failSystem("cannot read the VDI header", file_.error());
  ByteReader r(raw);
  version_ = r.u32le(0x44);
  const std::uint32_t headerSize = r.u32le(0x48);
  const std::uint32_t mapOffset = r.u32le(0x154);
  const std::uint32_t dataOffset = r.u32le(0x158);
  cylinders_ = r.u32le(0x15C);
  heads_ = r.u32le(0x160);
  sectors_ = r.u32le(0x164);
  diskBytes_ = r.u64le(0x170);
  blockBytes_ = r.u32le(0x178);
  const std::uint32_t extraBytes = r.u32le(0x17C);
  blocks_ = r.u32le(0x180);
  const std::uint32_t allocated = r.u32le(0x184);
  if (diskBytes_ == 0 || headerSize == 0 || allocated == 0 || blockBytes_ == 0)
    return fail("not a usable VDI header (a size or the allocated block count is 0)");
  if (blockBytes_ > kMaxBlockBytes || extraBytes > kMaxBlockBytes)
    return fail("the VDI header gives an impossible block size of " + std::to_string(blockBytes_));
  blockStride_ = blockBytes_ + extraBytes;
  blockDataStart_ = std::uint64_t{dataOffset} + extraBytes;
  if (!readTable(file_, mapOffset, blocks_, false, blockMap_))
    return failSystem("cannot read the VDI block map", file_.error());
  diskSectors_ = diskBytes_ / kSectorBytes;
  return true;
}

bool FileReadSeekVdi::seekAllowed(std::uint64_t diskOffset) {
  return diskOffset / blockBytes_ < blocks_;
}

readWriteInterface::Mapping FileReadSeekVdi::mapAt(std::uint64_t diskOffset) {
  if (diskOffset >= diskBytes_) return {Mapping::Kind::zeros, 0, kInfinite};
  const std::uint64_t block = diskOffset / blockBytes_;
  const std::uint64_t inBlock = diskOffset % blockBytes_;
  const std::uint64_t toEnd = diskBytes_ - diskOffset;
  const std::uint64_t length = std::min(blockBytes_ - inBlock, toEnd);
  if (block >= blocks_) return {Mapping::Kind::zeros, 0, toEnd};
  if (block >= blockMap_.size()) {
    return {Mapping::Kind::unreadable, 0, blockRun(block, blocks_, blockBytes_, inBlock, toEnd),
            kBlockTablePastTheEnd};
  }
  if (blockMap_[block] >= kVdiZeroBlock) {
    std::uint64_t last = block + 1;
    const std::uint64_t scanEnd = std::min<std::uint64_t>(blockMap_.size(), block + kBlockRunScan);
    while (last < scanEnd && blockMap_[last] >= kVdiZeroBlock) ++last;
    return {Mapping::Kind::zeros, 0, blockRun(block, last, blockBytes_, inBlock, toEnd)};
  }
  return {Mapping::Kind::stored, blockMap_[block] * blockStride_ + blockDataStart_ + inBlock,
          length};
}

DiskInfo FileReadSeekVdi::info() const {
  DiskInfo info;
  info.kind = "VDI";
  info.formatVersion = std::to_string(version_ >> 16) + "." + std::to_string(version_ & 0xFFFF);
  info.sectors = diskSectors_;
  info.cylinders = std::to_string(cylinders_);
  info.heads = std::to_string(heads_);
  info.sectorsPerTrack = std::to_string(sectors_);
  return info;
}

}  // namespace talvix
