#include "disk/Qcow2Reader.h"

#include <algorithm>
#include <array>
#include <limits>

#include "util/ByteReader.h"

namespace talvix {
namespace {

constexpr std::uint64_t kInfinite = std::numeric_limits<std::uint64_t>::max();
// Bits 9-55 of L1 and standard L2 entries hold a host offset.
constexpr std::uint64_t kOffsetMask = 0x00FFFFFFFFFFFE00;
constexpr std::uint64_t kCompressedFlag = std::uint64_t{1} << 62;
constexpr std::uint64_t kZeroFlag = 1;  // version 3: the cluster reads as zeros
// qemu's own bounds: clusters of 512 bytes to 2 MiB, an L1 table of at most 32 MiB.
constexpr std::uint32_t kMinClusterBits = 9, kMaxClusterBits = 21;
constexpr std::uint64_t kMaxL1Entries = (std::uint64_t{32} << 20) / 8;
constexpr std::uint32_t kMaxBackingNameBytes = 1023;
// The header and its extensions lie in the first cluster; 64 KiB holds every extension
// qemu writes.
constexpr std::size_t kHeaderReadBytes = 64 * 1024;
// Cached L2 tables are dropped together beyond this (64 MiB of entries): a walk over a
// huge disk must not keep every table.
constexpr std::size_t kMaxCachedL2Entries = std::size_t{8} << 20;

constexpr std::uint32_t kExtBackingFormat = 0xE2792ACA;
constexpr std::uint32_t kExtEncryption = 0x0537BE77;
constexpr std::uint32_t kExtExternalData = 0x44415441;

constexpr std::string_view kL1PastTheEnd = "the qcow2 L1 table lies past the end of the file";
constexpr std::string_view kDamagedEntry = "a damaged qcow2 table entry";
constexpr std::string_view kDamagedCluster = "a damaged compressed cluster";

std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

}  // namespace

// Header (big-endian):
// | 0  | 4 | magic "QFI\xfb"          | 32 | 4 | encryption: 0 none, 1 AES, 2 LUKS |
// | 4  | 4 | version (2, 3)           | 36 | 4 | L1 entries                |
// | 8  | 8 | backing file name offset | 40 | 8 | L1 table offset           |
// | 16 | 4 | backing file name bytes  | 48 | 8+4 | refcount table offset, clusters |
// | 20 | 4 | cluster bits             | 60 | 4+8 | snapshots: count, offset     |
// | 24 | 8 | disk size (bytes)        |
// Version 3 adds: | 72 | 8 | incompatible features | 80 | 8 | compatible features |
// | 88 | 8 | autoclear features | 96 | 4 | refcount order | 100 | 4 | header bytes |
// | 104 | 1 | compression type (when the header is longer than 104 bytes) |
// Extensions follow the header: type (4), length (4), data padded to 8 bytes; type 0 ends.
std::optional<Qcow2Header> Qcow2Header::decode(std::span<const std::byte> bytes) {
  ByteReader r(bytes);
  if (r.text(0, 4) != "QFI\xfb") return std::nullopt;
  Qcow2Header h;
  h.version = r.u32be(4);
  h.backingNameOffset = r.u64be(8);
  h.backingNameBytes = r.u32be(16);
  h.clusterBits = r.u32be(20);
  h.diskBytes = r.u64be(24);
  h.encryption = r.u32be(32);
  h.l1Entries = r.u32be(36);
  h.l1Offset = r.u64be(40);
  h.headerBytes = 72;
  if (h.version >= 3) {
    h.incompatibleFeatures = r.u64be(72);
    h.headerBytes = r.u32be(100);
    if (h.headerBytes > 104) h.compressionType = r.u8(104);
  }
  if (!r.ok()) return std::nullopt;
  // Each extension moves the walk on by at least 8 bytes, so it ends.
  for (std::uint64_t at = h.headerBytes; at + 8 <= bytes.size();) {
    const std::uint32_t type = r.u32be(static_cast<std::size_t>(at));
    const std::uint32_t length = r.u32be(static_cast<std::size_t>(at) + 4);
    if (type == 0) break;
    const std::uint64_t data = at + 8;
    if (type == kExtBackingFormat && length <= bytes.size() - data)
      h.backingFormat = r.text(static_cast<std::size_t>(data), length);
    if (type == kExtEncryption) h.encryptionExtension = true;
    if (type == kExtExternalData) h.externalDataExtension = true;
    at = data + (std::uint64_t{length} + 7) / 8 * 8;
  }
  return h;
}

std::string Qcow2Header::refusal() const {
  if (version != 2 && version != 3)
    return "qcow2 version " + std::to_string(version) + " is not one this version reads";
  if (encryption != 0 || encryptionExtension) {
    std::string text = "the qcow2 image is encrypted";
    text += encryption == 1 ? " (AES)" : encryption == 2 ? " (LUKS)" : "";
    return text + "; it cannot be read without its key";
  }
  if ((incompatibleFeatures & kExternalData) != 0 || externalDataExtension)
    return "the qcow2 image keeps its data in an external data file, which this version does "
           "not read";
  if ((incompatibleFeatures & kCompressionType) != 0 && compressionType != 0)
    return "the qcow2 image's clusters are zstd-compressed, which this version does not read";
  if ((incompatibleFeatures & kExtendedL2) != 0)
    return "the qcow2 image uses extended L2 entries (subclusters), which this version does not "
           "read";
  const std::uint64_t unknown = incompatibleFeatures & ~std::uint64_t{31};
  if (unknown != 0) return "the qcow2 image uses unknown incompatible features " + hex(unknown);
  if (clusterBits < kMinClusterBits || clusterBits > kMaxClusterBits)
    return "the qcow2 header gives an impossible cluster size (2^" + std::to_string(clusterBits) +
           " bytes)";
  if (l1Entries > kMaxL1Entries)
    return "the qcow2 header gives an impossible L1 table of " + std::to_string(l1Entries) +
           " entries";
  // At most 2^22 entries of at most 2^39 bytes each: no overflow.
  const std::uint64_t perL1Entry = std::uint64_t{1} << (2 * clusterBits - 3);
  if (diskBytes > l1Entries * perL1Entry)
    return "the qcow2 L1 table is too small for the disk size of " + std::to_string(diskBytes) +
           " bytes";
  if (backingNameBytes > kMaxBackingNameBytes)
    return "the qcow2 header gives an impossible backing file name of " +
           std::to_string(backingNameBytes) + " bytes";
  return {};
}

bool FileReadSeekQcow2::openContainer(const std::filesystem::path& path) {
  if (!file_.open(path)) return fail("invalid handle ...", true);
  fileLength_ = file_.length();
  std::vector<std::byte> head(kHeaderReadBytes);
  const ReadResult headRead = file_.readAt(0, head);
  if (headRead.ioError()) return failSystem("cannot read the qcow2 header", file_.error());
  head.resize(headRead.bytes);
  const auto header = Qcow2Header::decode(head);
  if (!header) return fail("no qcow2 header was found");
  if (auto why = header->refusal(); !why.empty()) return fail(std::move(why));
  header_ = *header;
  clusterBytes_ = std::uint64_t{1} << header_.clusterBits;
  l2Entries_ = clusterBytes_ / 8;

  if (header_.backingNameOffset != 0 && header_.backingNameBytes != 0) {
    std::string name(header_.backingNameBytes, '\0');
    if (!file_.readAt(header_.backingNameOffset, std::as_writable_bytes(std::span(name)))
             .complete())
      return fail("the qcow2 backing file name lies outside the file");
    backingName_ = std::move(name);
  }

  const auto fileBytes = static_cast<std::uint64_t>(fileLength_);
  const std::uint64_t l1Offset = header_.l1Offset;
  const std::uint64_t present =
      l1Offset < fileBytes ? std::min<std::uint64_t>(header_.l1Entries, (fileBytes - l1Offset) / 8)
                           : 0;
  std::vector<std::byte> raw(static_cast<std::size_t>(present * 8));
  const ReadResult l1Read = file_.readAt(l1Offset, raw);
  if (l1Read.ioError()) return failSystem("cannot read the qcow2 L1 table", file_.error());
  l1Table_.resize(l1Read.bytes / 8);
  ByteReader r(raw);
  for (std::size_t i = 0; i < l1Table_.size(); ++i) l1Table_[i] = r.u64be(i * 8);
  diskSectors_ = header_.diskBytes / kSectorBytes;
  return true;
}

const std::vector<std::uint64_t>* FileReadSeekQcow2::l2Table(std::uint64_t offset) {
  if (const auto it = l2Tables_.find(offset); it != l2Tables_.end()) return &it->second;
  if (l2Tables_.size() * l2Entries_ >= kMaxCachedL2Entries) l2Tables_.clear();
  std::vector<std::byte> raw(static_cast<std::size_t>(clusterBytes_));
  const ReadResult read = file_.readAt(offset, raw);
  if (read.ioError()) {
    tableError_ = systemErrorText(file_.error());
    return nullptr;
  }
  std::vector<std::uint64_t> table(read.bytes / 8);
  ByteReader r(raw);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = r.u64be(i * 8);
  return &l2Tables_.emplace(offset, std::move(table)).first->second;
}

readWriteInterface::Mapping FileReadSeekQcow2::mapAt(std::uint64_t diskOffset) {
  if (diskOffset >= header_.diskBytes) return {Mapping::Kind::zeros, 0, kInfinite};
  const std::uint64_t toEnd = header_.diskBytes - diskOffset;
  const std::uint64_t cluster = diskOffset >> header_.clusterBits;
  const std::uint64_t inCluster = diskOffset & (clusterBytes_ - 1);
  const std::uint64_t clusterLength = std::min(clusterBytes_ - inCluster, toEnd);
  const std::uint64_t l1Index = cluster / l2Entries_;
  const std::uint64_t l2Index = cluster % l2Entries_;
  const std::uint64_t toTableEnd =
      std::min((l2Entries_ - l2Index) * clusterBytes_ - inCluster, toEnd);
  if (l1Index >= l1Table_.size()) return {Mapping::Kind::unreadable, 0, toTableEnd, kL1PastTheEnd};
  const std::uint64_t tableOffset = l1Table_[l1Index] & kOffsetMask;
  if (tableOffset == 0) return {Mapping::Kind::zeros, 0, toTableEnd};
  if (tableOffset % clusterBytes_ != 0)
    return {Mapping::Kind::unreadable, 0, toTableEnd, kDamagedEntry};
  const std::vector<std::uint64_t>* table = l2Table(tableOffset);
  if (!table) return {Mapping::Kind::unreadable, 0, toTableEnd, tableError_};
  if (l2Index >= table->size()) return {Mapping::Kind::unreadable, 0, toTableEnd, kPastTheEnd};

  const std::uint64_t entry = (*table)[l2Index];
  // The entry itself stands for the compressed cluster's place; readCompressed decodes it.
  if ((entry & kCompressedFlag) != 0) return {Mapping::Kind::compressed, entry, clusterLength};
  const std::uint64_t host = entry & kOffsetMask;
  if (header_.version >= 3 && (entry & kZeroFlag) != 0)
    return {Mapping::Kind::zeroed, 0, clusterLength};
  if (host == 0) {
    // One answer for the whole run of unallocated clusters, so a walk over a sparse disk
    // takes one step per run.
    const auto unallocated = [](std::uint64_t e) { return (e & ~(std::uint64_t{1} << 63)) == 0; };
    const auto next = std::find_if_not(table->begin() + static_cast<std::ptrdiff_t>(l2Index) + 1,
                                       table->end(), unallocated);
    const std::uint64_t run = static_cast<std::uint64_t>(next - table->begin()) - l2Index;
    return {Mapping::Kind::zeros, 0, std::min(run * clusterBytes_ - inCluster, toEnd)};
  }
  if (host % clusterBytes_ != 0)
    return {Mapping::Kind::unreadable, 0, clusterLength, kDamagedEntry};
  return {Mapping::Kind::stored, host + inCluster, clusterLength};
}

bool FileReadSeekQcow2::readDisk(std::uint64_t diskOffset, std::span<std::byte> out) {
  inflateAhead(diskOffset, out);
  const bool ok = readWriteInterface::readDisk(diskOffset, out);
  batch_.units.clear();
  return ok;
}

// The whole compressed clusters of the range, fetched in order and inflated together
// straight into `out`.
void FileReadSeekQcow2::inflateAhead(std::uint64_t diskOffset, std::span<std::byte> out) {
  if (out.size() < 2 * clusterBytes_ || diskOffset >= header_.diskBytes) return;
  const std::uint64_t end = std::min(diskOffset + out.size(), header_.diskBytes);
  for (std::uint64_t at = (diskOffset + clusterBytes_ - 1) & ~(clusterBytes_ - 1);
       at + clusterBytes_ <= end; at += clusterBytes_) {
    const Mapping m = mapAt(at);
    if (m.kind != Mapping::Kind::compressed) continue;
    InflateBatch::Unit& unit = batch_.units.emplace_back();
    unit.index = at >> header_.clusterBits;
    unit.target = out.subspan(static_cast<std::size_t>(at - diskOffset),
                              static_cast<std::size_t>(clusterBytes_));
    fetchCluster(m.fileOffset, unit.packed, unit.fetchFailure);
  }
  if (batch_.units.size() < 2)
    batch_.units.clear();
  else
    batch_.inflateAll(false);
}

void FileReadSeekQcow2::readCompressed(const Mapping& mapping, std::uint64_t diskOffset,
                                       std::span<std::byte> out) {
  const std::uint64_t cluster = diskOffset >> header_.clusterBits;
  const auto inCluster = static_cast<std::size_t>(diskOffset & (clusterBytes_ - 1));
  const std::byte* data = nullptr;
  std::size_t inflated = 0;
  std::string_view failure;
  std::string batchFailure;
  if (const InflateBatch::Unit* unit = batch_.find(cluster)) {
    data = unit->target.data();  // inflated in place: `out` is part of its target
    inflated = inflatedBytes(unit->result, unit->fetchFailure, batchFailure);
    failure = batchFailure;
  } else {
    if (cluster != cachedCluster_) inflateCluster(cluster, mapping.fileOffset);
    data = clusterBuffer_.data();
    inflated = clusterInflated_;
    failure = clusterFailure_;
  }
  if (data + inCluster != out.data()) std::copy_n(data + inCluster, out.size(), out.begin());
  // The part of the cluster that did not inflate reads as zeros.
  const std::size_t end = inCluster + out.size();
  const std::size_t from = std::max(inCluster, inflated);
  if (from < end) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(from - inCluster), out.end(), std::byte{0});
    noteUnreadable(diskOffset + (from - inCluster), end - from, failure);
  }
}

// A compressed L2 entry: with x = 62 - (cluster bits - 8), bits 0..x-1 hold the host offset
// of the deflate data and bits x..61 the count of 512-byte sectors it spans beyond the first.
void FileReadSeekQcow2::fetchCluster(std::uint64_t entry, std::vector<std::byte>& packed,
                                     std::string& failure) {
  const std::uint32_t offsetBits = 62 - (header_.clusterBits - 8);
  const std::uint64_t host = entry & ((std::uint64_t{1} << offsetBits) - 1);
  const std::uint64_t extraSectors =
      (entry >> offsetBits) & ((std::uint64_t{1} << (header_.clusterBits - 8)) - 1);
  // At most 2^(cluster bits - 8) sectors: twice a cluster.
  const std::uint64_t dataBytes = (extraSectors + 1) * kSectorBytes - host % kSectorBytes;
  packed.resize(static_cast<std::size_t>(dataBytes));
  const ReadResult read = file_.readAt(host, packed);
  packed.resize(read.bytes);
  // The last cluster's sector count may reach past the end of the file: only a stream that
  // does not inflate whole makes the cut a failure.
  if (read.ioError())
    failure = systemErrorText(file_.error());
  else if (!read.complete())
    failure = kPastTheEnd;
}

void FileReadSeekQcow2::inflateCluster(std::uint64_t cluster, std::uint64_t entry) {
  std::string fetchFailure;
  fetchCluster(entry, compressedBuffer_, fetchFailure);
  clusterBuffer_.assign(static_cast<std::size_t>(clusterBytes_), std::byte{0});
  const InflateResult result = inflateInto(compressedBuffer_, clusterBuffer_, false);
  cachedCluster_ = cluster;
  clusterInflated_ = inflatedBytes(result, fetchFailure, clusterFailure_);
}

// Damage or a cut keeps what inflated before it; a stream that ends short of its cluster is
// damage too.
std::size_t FileReadSeekQcow2::inflatedBytes(InflateResult result, const std::string& fetchFailure,
                                             std::string& failure) const {
  if (result.produced < clusterBytes_)
    failure = fetchFailure.empty() ? std::string(kDamagedCluster) : fetchFailure;
  return result.produced;
}

std::optional<ParentLink> FileReadSeekQcow2::parentLink() const {
  if (backingName_.empty()) return std::nullopt;
  return ParentLink{backingName_, {}, header_.backingFormat == "raw"};
}

DiskInfo FileReadSeekQcow2::info() const {
  DiskInfo info;
  info.kind = "qcow2";
  info.formatVersion = std::to_string(header_.version);
  info.sectors = diskSectors_;
  return info;
}

}  // namespace talvix
