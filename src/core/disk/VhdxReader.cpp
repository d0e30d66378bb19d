#include "disk/VhdxReader.h"

#include <algorithm>
#include <array>
#include <limits>

#include "util/ByteReader.h"
#include "util/Unicode.h"

namespace talvix {
namespace {

constexpr std::uint64_t kInfinite = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
constexpr std::uint64_t kHeaderAt[] = {64 * kKiB, 128 * kKiB};
constexpr std::uint64_t kRegionTableAt[] = {192 * kKiB, 256 * kKiB};
constexpr std::size_t kHeaderBytes = 4 * kKiB, kRegionTableBytes = 64 * kKiB;
// The format's own limits: at most 2047 region table and metadata entries, blocks of 1 to
// 256 MiB, disks of at most 64 TiB; no metadata region is written larger than a few MiB.
constexpr std::uint32_t kMaxEntries = 2047;
constexpr std::uint64_t kMaxDiskBytes = std::uint64_t{64} << 40;
constexpr std::uint64_t kMaxMetadataBytes = 32 * kMiB;
// A sector bitmap block covers 2^23 logical sectors; at most this many are kept at once.
constexpr std::uint64_t kBitmapSectors = std::uint64_t{1} << 23;
constexpr std::size_t kMaxCachedBitmaps = 64;

constexpr std::string_view kBatGuid = "{2dc27766-f623-4200-9d64-115e9bfd4a08}";
constexpr std::string_view kMetadataGuid = "{8b7ca206-4790-4b9a-b8fe-575f050f886e}";
constexpr std::string_view kFileParametersGuid = "{caa16737-fa36-4d43-b3b6-33f0aa44e76b}";
constexpr std::string_view kDiskSizeGuid = "{2fa54224-cd1b-4876-b211-5dbed83bf4b8}";
constexpr std::string_view kLogicalSectorGuid = "{8141bf1d-a96f-4709-ba47-f233a8faab5f}";
constexpr std::string_view kParentLocatorGuid = "{a8d35f2d-b30b-454d-abf7-d3d84834ab0c}";
constexpr std::string_view kKnownOptionalItems[] = {
    "{beca12ab-b2e6-4523-93ef-c309e000c746}",  // virtual disk id
    "{cda348c7-445d-4471-9cc9-e9885251c556}",  // physical sector size
};

// Payload block states (bits 0-2 of a BAT entry); bits 20-63 give the file offset in MiB.
enum : std::uint64_t {
  kNotPresent = 0,
  kUndefined = 1,
  kZero = 2,
  kUnmapped = 3,
  kFullyPresent = 6,
  kPartiallyPresent = 7,
};
constexpr std::uint64_t kBitmapPresent = 6;

constexpr std::string_view kBatPastTheEnd =
    "the VHDX block allocation table lies past the end of the file";
constexpr std::string_view kDamagedEntry = "a damaged VHDX block allocation table entry";

constexpr std::array<std::uint32_t, 256> kCrc32cTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0x82F63B78 ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}();

// Whether `bytes` carry `signature` and a CRC-32C at offset 4 computed with that field zero.
bool checksummed(std::span<const std::byte> bytes, std::string_view signature) {
  ByteReader r(bytes);
  if (bytes.size() < 8 || r.text(0, signature.size()) != signature) return false;
  const std::uint32_t stored = r.u32le(4);
  std::vector<std::byte> copy(bytes.begin(), bytes.end());
  std::fill(copy.begin() + 4, copy.begin() + 8, std::byte{0});
  return crc32c(copy) == stored;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

}  // namespace

std::uint32_t crc32c(std::span<const std::byte> bytes) {
  std::uint32_t c = 0xFFFFFFFF;
  for (const std::byte b : bytes)
    c = kCrc32cTable[(c ^ std::to_integer<std::uint32_t>(b)) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::string guidText(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (bytes.size() < 16) return {};
  // Data1-3 are little-endian; Data4 is stored as written.
  static constexpr int kOrder[] = {3,  2, 1, 0,  -1, 5,  4,  -1, 7,  6,
                                   -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  std::string text = "{";
  for (const int i : kOrder) {
    if (i < 0) {
      text += '-';
      continue;
    }
    const auto v = std::to_integer<unsigned>(bytes[static_cast<std::size_t>(i)]);
    text += kDigits[v >> 4];
    text += kDigits[v & 0xF];
  }
  return text + "}";
}

// Header (4 KiB at 64 KiB and at 128 KiB):
// | 0  | 4  | signature "head" | 48 | 16 | log GUID (zero: the log is empty)  |
// | 4  | 4  | CRC-32C          | 64 | 2  | log version                        |
// | 8  | 8  | sequence number  | 66 | 2  | version (1)                        |
// | 16 | 16 | file write GUID  | 68 | 4+8 | log length, log offset            |
// | 32 | 16 | data write GUID  |
std::optional<VhdxHeader> VhdxHeader::decode(std::span<const std::byte> bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  bytes = bytes.first(kHeaderBytes);
  if (!checksummed(bytes, "head")) return std::nullopt;
  ByteReader r(bytes);
  VhdxHeader h;
  h.sequence = r.u64le(8);
  h.dataWriteGuid = guidText(r.bytes(32, 16));
  const auto log = r.bytes(48, 16);
  h.logActive = std::any_of(log.begin(), log.end(), [](std::byte b) { return b != std::byte{0}; });
  h.version = r.u16le(66);
  return h;
}

bool FileReadSeekVhdx::openContainer(const std::filesystem::path& path) {
  if (!file_.open(path)) return fail("invalid handle ...", true);
  fileLength_ = file_.length();
  std::array<std::byte, 8> identifier{};
  if (!file_.readAt(0, identifier).complete() || ByteReader(identifier).text(0, 8) != "vhdxfile")
    return fail("no VHDX file type identifier (\"vhdxfile\") was found");
  // The valid header with the higher sequence number is the current one.
  std::optional<VhdxHeader> current;
  for (const std::uint64_t at : kHeaderAt) {
    std::vector<std::byte> raw(kHeaderBytes);
    if (!file_.readAt(at, raw).complete()) continue;
    const auto h = VhdxHeader::decode(raw);
    if (h && (!current || h->sequence > current->sequence)) current = h;
  }
  if (!current) return fail("both VHDX headers are damaged (bad signature or checksum)");
  header_ = *current;
  if (header_.version != 1)
    return fail("VHDX version " + std::to_string(header_.version) +
                " is not one this version reads");
  if (header_.logActive)
    return fail(
        "the VHDX log holds changes not yet written into the disk (it was not closed cleanly); "
        "this version does not replay the log");

  std::uint64_t batOffset = 0, batBytes = 0, metaOffset = 0, metaBytes = 0;
  if (!readRegions(batOffset, batBytes, metaOffset, metaBytes)) return false;
  if (!readMetadata(metaOffset, metaBytes)) return false;

  chunkRatio_ = (kBitmapSectors * logicalSectorBytes_) / blockBytes_;
  const std::uint64_t dataBlocks = (diskBytes_ + blockBytes_ - 1) / blockBytes_;
  const std::uint64_t bitmapBlocks = (dataBlocks + chunkRatio_ - 1) / chunkRatio_;
  batEntries_ =
      hasParent_ ? bitmapBlocks * (chunkRatio_ + 1) : dataBlocks + (dataBlocks - 1) / chunkRatio_;
  // As many entries as the region and the file hold; the blocks of the rest are unreadable.
  const auto fileBytes = static_cast<std::uint64_t>(fileLength_);
  const std::uint64_t present =
      batOffset < fileBytes ? std::min({batEntries_, batBytes / 8, (fileBytes - batOffset) / 8})
                            : 0;
  std::vector<std::byte> raw(static_cast<std::size_t>(present * 8));
  const ReadResult read = file_.readAt(batOffset, raw);
  if (read.ioError())
    return failSystem("cannot read the VHDX block allocation table", file_.error());
  bat_.resize(read.bytes / 8);
  ByteReader r(raw);
  for (std::size_t i = 0; i < bat_.size(); ++i) bat_[i] = r.u64le(i * 8);
  diskSectors_ = diskBytes_ / kSectorBytes;
  return true;
}

// Region table (64 KiB at 192 KiB, a copy at 256 KiB):
// | 0 | 4 | signature "regi" | 4 | 4 | CRC-32C | 8 | 4 | entries | 12 | 4 | reserved |
// entries of 32 bytes from 16: GUID (16), file offset (8), length (4), required (bit 0 of 4).
bool FileReadSeekVhdx::readRegions(std::uint64_t& batOffset, std::uint64_t& batBytes,
                                   std::uint64_t& metaOffset, std::uint64_t& metaBytes) {
  std::vector<std::byte> raw(kRegionTableBytes);
  bool valid = false;
  for (const std::uint64_t at : kRegionTableAt) {
    if (file_.readAt(at, raw).complete() && checksummed(raw, "regi")) {
      valid = true;
      break;
    }
  }
  if (!valid) return fail("both VHDX region tables are damaged (bad signature or checksum)");
  ByteReader r(raw);
  const std::uint32_t entries = r.u32le(8);
  if (entries > kMaxEntries)
    return fail("the VHDX region table gives an impossible " + std::to_string(entries) +
                " entries");
  bool bat = false, metadata = false;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t at = 16 + std::size_t{i} * 32;
    const std::string guid = guidText(r.bytes(at, 16));
    const std::uint64_t offset = r.u64le(at + 16);
    const std::uint32_t length = r.u32le(at + 24);
    const bool required = (r.u32le(at + 28) & 1) != 0;
    if (guid == kBatGuid) {
      batOffset = offset;
      batBytes = length;
      bat = true;
    } else if (guid == kMetadataGuid) {
      metaOffset = offset;
      metaBytes = length;
      metadata = true;
    } else if (required) {
      return fail("the VHDX file needs a region this version does not know: " + guid);
    }
  }
  if (!bat || !metadata)
    return fail("the VHDX region table names no block allocation table or no metadata region");
  return true;
}

// Metadata region: | 0 | 8 | signature "metadata" | 10 | 2 | entries |; entries of 32 bytes
// from 32: item GUID (16), offset from the region's start (4), length (4), flags (4: bit 2
// required). Items: file parameters (block size 4, flags 4: bit 0 blocks stay allocated, bit 1
// has a parent), virtual disk size (8), logical sector size (4), parent locator.
bool FileReadSeekVhdx::readMetadata(std::uint64_t offset, std::uint64_t bytes) {
  if (bytes > kMaxMetadataBytes)
    return fail("the VHDX metadata region is impossibly large (" + std::to_string(bytes) +
                " bytes)");
  std::vector<std::byte> raw(static_cast<std::size_t>(bytes));
  if (!file_.readAt(offset, raw).complete())
    return fail("the VHDX metadata region lies outside the file");
  ByteReader r(raw);
  if (r.text(0, 8) != "metadata") return fail("the VHDX metadata region is damaged");
  const std::uint16_t entries = r.u16le(10);
  if (entries > kMaxEntries)
    return fail("the VHDX metadata table gives an impossible " + std::to_string(entries) +
                " entries");
  bool parameters = false, size = false, sector = false;
  for (std::uint16_t i = 0; i < entries; ++i) {
    const std::size_t at = 32 + std::size_t{i} * 32;
    const std::string guid = guidText(r.bytes(at, 16));
    const std::uint32_t itemOffset = r.u32le(at + 16);
    const std::uint32_t itemLength = r.u32le(at + 20);
    const bool required = (r.u32le(at + 24) & 4) != 0;
    const auto item = r.bytes(itemOffset, itemLength);
    if (!r.ok()) return fail("a VHDX metadata item lies outside its region");
    ByteReader v(item);
    if (guid == kFileParametersGuid) {
      blockBytes_ = v.u32le(0);
      fixed_ = (v.u32le(4) & 1) != 0;
      hasParent_ = (v.u32le(4) & 2) != 0;
      parameters = v.ok();
    } else if (guid == kDiskSizeGuid) {
      diskBytes_ = v.u64le(0);
      size = v.ok();
    } else if (guid == kLogicalSectorGuid) {
      logicalSectorBytes_ = v.u32le(0);
      sector = v.ok();
    } else if (guid == kParentLocatorGuid) {
      readParentLocator(item);
    } else if (required && std::find(std::begin(kKnownOptionalItems), std::end(kKnownOptionalItems),
                                     guid) == std::end(kKnownOptionalItems)) {
      return fail("the VHDX file needs a metadata item this version does not know: " + guid);
    }
  }
  if (!parameters || !size || !sector)
    return fail("the VHDX metadata lacks the file parameters, the disk size or the sector size");
  if (blockBytes_ < kMiB || blockBytes_ > 256 * kMiB || (blockBytes_ & (blockBytes_ - 1)) != 0)
    return fail("the VHDX metadata gives an impossible block size of " +
                std::to_string(blockBytes_));
  if (logicalSectorBytes_ != 512 && logicalSectorBytes_ != 4096)
    return fail("the VHDX metadata gives an impossible sector size of " +
                std::to_string(logicalSectorBytes_));
  if (diskBytes_ == 0 || diskBytes_ > kMaxDiskBytes || diskBytes_ % logicalSectorBytes_ != 0)
    return fail("the VHDX metadata gives an impossible disk size of " + std::to_string(diskBytes_));
  return true;
}

// Parent locator: | 0 | 16 | locator type GUID | 18 | 2 | entries |; entries of 12 bytes from
// 20: key offset (4), value offset (4), key length (2), value length (2); offsets from the
// item's start, texts in UTF-16LE. Keys: parent_linkage (the parent's data write GUID),
// relative_path, absolute_win32_path, volume_path.
void FileReadSeekVhdx::readParentLocator(std::span<const std::byte> item) {
  ByteReader r(item);
  const std::uint16_t entries = r.u16le(18);
  int best = 0;
  for (std::uint16_t i = 0; i < entries && r.ok(); ++i) {
    const std::size_t at = 20 + std::size_t{i} * 12;
    const std::string key = utf16leToUtf8(r.bytes(r.u32le(at), r.u16le(at + 8)));
    const std::string value = utf16leToUtf8(r.bytes(r.u32le(at + 4), r.u16le(at + 10)));
    if (key == "parent_linkage") parentLinkage_ = lowered(value);
    const int rank = key == "relative_path"         ? 3
                     : key == "absolute_win32_path" ? 2
                     : key == "volume_path"         ? 1
                                                    : 0;
    if (rank > best && !value.empty()) {
      parentHint_ = value;
      best = rank;
    }
  }
}

const std::vector<std::byte>* FileReadSeekVhdx::sectorBitmap(std::uint64_t chunk) {
  if (const auto it = bitmaps_.find(chunk); it != bitmaps_.end()) return &it->second;
  const std::uint64_t index = chunk * (chunkRatio_ + 1) + chunkRatio_;
  if (index >= bat_.size() || (bat_[index] & 7) != kBitmapPresent) return nullptr;
  if (bitmaps_.size() >= kMaxCachedBitmaps) bitmaps_.clear();
  std::vector<std::byte> bitmap(kMiB);
  if (!file_.readAt(bat_[index] & ~(kMiB - 1), bitmap).complete()) return nullptr;
  return &bitmaps_.emplace(chunk, std::move(bitmap)).first->second;
}

readWriteInterface::Mapping FileReadSeekVhdx::mapAt(std::uint64_t diskOffset) {
  if (diskOffset >= diskBytes_) return {Mapping::Kind::zeros, 0, kInfinite};
  const std::uint64_t block = diskOffset / blockBytes_;
  const std::uint64_t inBlock = diskOffset % blockBytes_;
  const std::uint64_t length = std::min(blockBytes_ - inBlock, diskBytes_ - diskOffset);
  const std::uint64_t index = block + block / chunkRatio_;
  if (index >= bat_.size()) return {Mapping::Kind::unreadable, 0, length, kBatPastTheEnd};
  const std::uint64_t entry = bat_[index];
  const std::uint64_t blockAt = entry & ~(kMiB - 1);
  switch (entry & 7) {
    case kNotPresent:
    case kUndefined:
    case kUnmapped: {  // hold no data of this disk: zeros, or the parent's data
      // One answer for the whole run of such blocks, so a walk over a sparse disk takes one
      // step per run; the run stops where the table the file holds ends.
      std::uint64_t run = length;
      for (std::uint64_t next = block + 1; run < diskBytes_ - diskOffset; ++next) {
        const std::uint64_t at = next + next / chunkRatio_;
        if (at >= bat_.size()) break;
        const std::uint64_t state = bat_[at] & 7;
        if (state != kNotPresent && state != kUndefined && state != kUnmapped) break;
        run = std::min(run + blockBytes_, diskBytes_ - diskOffset);
      }
      return {Mapping::Kind::zeros, 0, run};
    }
    case kZero:
      return {Mapping::Kind::zeroed, 0, length};
    case kFullyPresent:
    case kPartiallyPresent:
      break;
    default:
      return {Mapping::Kind::unreadable, 0, length, kDamagedEntry};
  }
  if (blockAt == 0) return {Mapping::Kind::unreadable, 0, length, kDamagedEntry};
  if ((entry & 7) == kFullyPresent || !hasParent_)
    return {Mapping::Kind::stored, blockAt + inBlock, length};
  // A partly present block of a differencing disk: the chunk's sector bitmap (least
  // significant bit first) tells which logical sectors it holds; the run ends where it changes.
  const std::vector<std::byte>* bitmap = sectorBitmap(block / chunkRatio_);
  if (!bitmap) return {Mapping::Kind::unreadable, 0, length, kDamagedEntry};
  const std::uint64_t sectorBytes = logicalSectorBytes_;
  const std::uint64_t chunkStart = block / chunkRatio_ * chunkRatio_ * blockBytes_;
  const auto held = [&](std::uint64_t sector) {
    return (std::to_integer<unsigned>((*bitmap)[sector / 8]) >> (sector % 8) & 1) != 0;
  };
  const std::uint64_t first = (diskOffset - chunkStart) / sectorBytes;
  const std::uint64_t last = (diskOffset - chunkStart + length + sectorBytes - 1) / sectorBytes;
  const bool here = held(first);
  std::uint64_t end = first + 1;
  while (end < last && held(end) == here) ++end;
  const std::uint64_t run = std::min(length, end * sectorBytes - (diskOffset - chunkStart));
  if (!here) return {Mapping::Kind::zeros, 0, run};
  return {Mapping::Kind::stored, blockAt + inBlock, run};
}

std::optional<ParentLink> FileReadSeekVhdx::parentLink() const {
  if (!hasParent_) return std::nullopt;
  return ParentLink{parentHint_, parentLinkage_};
}

DiskInfo FileReadSeekVhdx::info() const {
  DiskInfo info;
  info.kind = hasParent_ ? "VHDX differencing" : fixed_ ? "VHDX fixed" : "VHDX dynamic";
  info.formatVersion = std::to_string(header_.version);
  info.sectors = diskSectors_;
  return info;
}

}  // namespace talvix
