#include "disk/VmdkReader.h"

#include <algorithm>
#include <array>
#include <limits>

#include "disk/VmdkSplitReader.h"
#include "util/ByteReader.h"
#include "util/Text.h"

namespace talvix {
namespace {

constexpr std::uint64_t kInfinite = std::numeric_limits<std::uint64_t>::max();
// Bounds on header values. VMware's largest sparse extent is 2 TiB with 64 KiB grains and
// 512-entry tables; the bounds leave ample room for other writers while keeping every table
// and grain buffer small and every byte offset far from 64-bit overflow.
constexpr std::uint64_t kMaxCapacitySectors = std::uint64_t{1} << 40;  // 512 TiB
constexpr std::uint64_t kMaxGrainSectors = std::uint64_t{1} << 14;     // 8 MiB grains
constexpr std::uint64_t kMaxGtesPerGt = std::uint64_t{1} << 14;        // 64 KiB tables
// Grain tables kept in memory at once; a whole 2 TiB disk needs 1024 of 512 entries.
constexpr std::size_t kMaxCachedTables = 4096;
// A compressed grain's marker: its first guest sector (8 bytes) and the data's length (4).
constexpr std::uint64_t kGrainMarkerBytes = 12;

constexpr std::string_view kNoDirectory = "the header locates no grain directory";
constexpr std::string_view kDirectoryPastTheEnd =
    "the grain directory lies past the end of the container file";
constexpr std::string_view kTablePastTheEnd =
    "the grain table lies past the end of the container file";
constexpr std::string_view kDamagedGrain = "the compressed grain is damaged";

}  // namespace

void FileReadSeekVmdk::setExtent(const VmdkExtent& extent) {
  assignedExtent_ = extent;
  extentType = extent.extentType;
}

bool FileReadSeekVmdk::openContainer(const std::filesystem::path& path) {
  path_ = path;
  if (!file_.open(path)) return fail(systemErrorText(file_.error()));
  fileLength_ = file_.length();

  std::array<std::byte, kSectorBytes> sector{};
  if (file_.readAt(0, sector).ioError()) return failSystem("cannot read the file", file_.error());
  if (auto header = VmdkSparseHeader::decode(sector)) return openSparse(*header);

  // Flat extent: the file's bytes are the guest's sectors.
  const auto fileSectors = static_cast<std::uint64_t>(fileLength_) / kSectorBytes;
  if (assignedExtent_) {
    extents_ = {*assignedExtent_};
    flatDataOffset_ = std::min(assignedExtent_->offset, kMaxCapacitySectors) * kSectorBytes;
    extentSectors_ = assignedExtent_->sectorCount;
  } else {
    extents_ = {VmdkExtent{}};
    // A raw image of a disk is read as a flat extent would be; it is named for what it is.
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    rawImage_ = extension == ".img" || extension == ".raw" || extension == ".dd";
  }
  if (extentSectors_ == 0)
    extentSectors_ = fileSectors - std::min(fileSectors, flatDataOffset_ / kSectorBytes);
  diskSectors_ = extentSectors_;
  return true;
}

bool FileReadSeekVmdk::openSparse(VmdkSparseHeader header) {
  if (header.gdOffset == VmdkSparseHeader::kGdAtEnd) {
    // streamOptimized files written in one pass keep the real header in a footer: the
    // footer marker's sector, the footer (a copy of the header), the end-of-stream marker.
    std::array<std::byte, kSectorBytes> footer{};
    if (fileLength_ >= 3 * static_cast<std::int64_t>(kSectorBytes) &&
        file_.readAt(static_cast<std::uint64_t>(fileLength_) - 2 * kSectorBytes, footer)
            .complete()) {
      if (auto real = VmdkSparseHeader::decode(footer)) header = *real;
    }
  }
  if (header.capacity > kMaxCapacitySectors)
    return fail("the sparse header gives an impossible capacity of " +
                std::to_string(header.capacity) + " sectors");
  if (header.grainSize == 0 || header.grainSize > kMaxGrainSectors)
    return fail("the sparse header gives an impossible grain size of " +
                std::to_string(header.grainSize) + " sectors");
  if (header.numGTEsPerGT == 0 || header.numGTEsPerGT > kMaxGtesPerGt)
    return fail("the sparse header gives an impossible grain table size of " +
                std::to_string(header.numGTEsPerGT) + " entries");
  header_ = header;
  grainBytes_ = header.grainSize * kSectorBytes;
  gtesPerGt_ = header.numGTEsPerGT;
  const std::uint64_t sectorsPerGt = header.grainSize * gtesPerGt_;
  gdEntryCount_ = header.capacity / sectorsPerGt + (header.capacity % sectorsPerGt ? 1 : 0);

  // Embedded descriptor: both its offset and size lie strictly inside the capacity.
  const std::uint64_t capacityBytes = header.capacity * kSectorBytes;
  const std::uint64_t descriptorBytes = header.descriptorSize * kSectorBytes;
  if (header.descriptorOffset > 0 && header.descriptorSize > 0 &&
      header.descriptorOffset < header.capacity && header.descriptorSize < header.capacity &&
      descriptorBytes < capacityBytes &&
      descriptorBytes <= static_cast<std::uint64_t>(fileLength_)) {
    std::string text(static_cast<std::size_t>(descriptorBytes), '\0');
    if (file_
            .readAt(header.descriptorOffset * kSectorBytes, std::as_writable_bytes(std::span(text)))
            .ioError())
      return failSystem("cannot read the embedded descriptor", file_.error());
    // Extents of a split set keep an empty area where a single-file disk has its descriptor.
    if (const auto embedded = descriptorText(text); !embedded.empty()) {
      descriptor_ = parseEmbeddedDescriptor(embedded);
      descriptorRefused_ = !descriptor_.has_value();
    }
  }

  if (!loadGrainDirectory()) return false;

  if (assignedExtent_) {
    extents_ = {*assignedExtent_};
  } else if (descriptor_) {
    extents_ = descriptor_->extents;
    if (!extents_.empty()) extentType = extents_.back().extentType;
  }
  // The grain directory alone locates every grain, so the data stays readable when the
  // descriptor is missing, damaged or names another file (a renamed disk).
  extentSectors_ = header.capacity;
  const std::uint64_t listed = (descriptor_ && !assignedExtent_) ? descriptor_->extentSectors() : 0;
  diskSectors_ = listed > 0 ? listed : header.capacity;
  return true;
}

bool FileReadSeekVmdk::loadGrainDirectory() {
  std::uint64_t gdSector = header_->rgdOffset;
  if (gdSector == 0 || gdSector == VmdkSparseHeader::kGdAtEnd) gdSector = header_->gdOffset;
  if (gdSector == 0 || gdSector == VmdkSparseHeader::kGdAtEnd || gdSector > kMaxCapacitySectors) {
    // Nothing locates the grains: a stream cut before its footer loses its only directory.
    directoryShortBy_ = kNoDirectory;
    return true;
  }
  directoryShortBy_ = kDirectoryPastTheEnd;  // for the entries that the file does not hold
  const std::uint64_t gdByteOffset = gdSector * kSectorBytes;
  const auto fileBytes = static_cast<std::uint64_t>(fileLength_);
  if (gdByteOffset >= fileBytes) return true;
  // Only entries that lie inside the file are read; the grains of the rest are unreadable.
  const std::uint64_t present = std::min(gdEntryCount_, (fileBytes - gdByteOffset) / 4);
  std::vector<std::byte> raw(static_cast<std::size_t>(present * 4));
  const ReadResult read = file_.readAt(gdByteOffset, raw);
  if (read.ioError()) return failSystem("cannot read the grain directory", file_.error());
  grainDirectory_.resize(read.bytes / 4);
  for (std::size_t i = 0; i < grainDirectory_.size(); ++i)
    grainDirectory_[i] = tableEntryLe32(raw, i);
  return true;
}

const std::vector<std::uint32_t>* FileReadSeekVmdk::grainTable(std::uint64_t directoryIndex,
                                                               std::uint64_t tableSector) {
  if (auto it = grainTables_.find(directoryIndex); it != grainTables_.end()) return &it->second;
  std::vector<std::byte> raw(static_cast<std::size_t>(gtesPerGt_ * 4));
  const ReadResult read = file_.readAt(tableSector * kSectorBytes, raw);
  if (read.ioError()) {
    tableError_ = systemErrorText(file_.error());
    return nullptr;  // not kept: a later read tries again
  }
  if (grainTables_.size() >= kMaxCachedTables) grainTables_.clear();
  // A table cut by the end of the file keeps the entries it holds.
  auto& table = grainTables_[directoryIndex];
  table.resize(read.bytes / 4);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = tableEntryLe32(raw, i);
  return &table;
}

readWriteInterface::Mapping FileReadSeekVmdk::mapAt(std::uint64_t diskOffset) {
  if (!header_) {
    const std::uint64_t extentBytes = extentSectors_ * kSectorBytes;
    if (diskOffset >= extentBytes) return {Mapping::Kind::zeros, 0, kInfinite};
    return {Mapping::Kind::stored, flatDataOffset_ + diskOffset, extentBytes - diskOffset};
  }
  const std::uint64_t capacityBytes = header_->capacity * kSectorBytes;
  if (diskOffset >= capacityBytes) return {Mapping::Kind::zeros, 0, kInfinite};
  const std::uint64_t toCapacity = capacityBytes - diskOffset;
  const std::uint64_t tableSpan = gtesPerGt_ * grainBytes_;  // guest bytes one table covers
  const std::uint64_t toTableEnd = std::min(tableSpan - diskOffset % tableSpan, toCapacity);
  const std::uint64_t toGrainEnd = std::min(grainBytes_ - diskOffset % grainBytes_, toCapacity);
  const std::uint64_t grain = diskOffset / grainBytes_;
  const std::uint64_t directoryIndex = grain / gtesPerGt_;
  if (directoryIndex >= grainDirectory_.size())
    return {Mapping::Kind::unreadable, 0, toTableEnd, directoryShortBy_};
  // 0: no table (nothing written there); negative: not a sector number.
  const auto tableSector = static_cast<std::int32_t>(grainDirectory_[directoryIndex]);
  if (tableSector <= 0) return {Mapping::Kind::zeros, 0, toTableEnd};
  const auto* table = grainTable(directoryIndex, static_cast<std::uint64_t>(tableSector));
  if (!table) return {Mapping::Kind::unreadable, 0, toTableEnd, tableError_};
  const std::uint64_t index = grain % gtesPerGt_;
  if (index >= table->size()) return {Mapping::Kind::unreadable, 0, toTableEnd, kTablePastTheEnd};
  // 0: never written; 1: a grain known to be zeros; negative: not a sector number.
  const auto written = [](std::uint32_t value) { return static_cast<std::int32_t>(value) > 1; };
  const auto entry = static_cast<std::int32_t>((*table)[index]);
  if (!written((*table)[index])) {
    // A hole answer covers the whole run of unwritten grains, so that a walk over a large
    // sparse disk takes one step per run, not one per grain.
    const auto next = std::find_if(table->begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                   table->end(), written);
    const std::uint64_t holeGrains = static_cast<std::uint64_t>(next - table->begin()) - index;
    return {Mapping::Kind::zeros, 0,
            std::min(holeGrains * grainBytes_ - diskOffset % grainBytes_, toTableEnd)};
  }
  const std::uint64_t grainOffset = static_cast<std::uint64_t>(entry) * kSectorBytes;
  if (header_->compressedGrains()) return {Mapping::Kind::compressed, grainOffset, toGrainEnd};
  return {Mapping::Kind::stored, grainOffset + diskOffset % grainBytes_, toGrainEnd};
}

bool FileReadSeekVmdk::readDisk(std::uint64_t diskOffset, std::span<std::byte> out) {
  inflateAhead(diskOffset, out);
  const bool ok = readWriteInterface::readDisk(diskOffset, out);
  batch_.units.clear();
  return ok;
}

// The whole compressed grains of the range, fetched in order and inflated together straight
// into `out`; grains cut by the range's ends, and a range of one grain, take the one-grain
// path.
void FileReadSeekVmdk::inflateAhead(std::uint64_t diskOffset, std::span<std::byte> out) {
  if (!header_ || !header_->compressedGrains() || out.size() < 2 * grainBytes_) return;
  const std::uint64_t end = diskOffset + out.size();
  for (std::uint64_t at = (diskOffset + grainBytes_ - 1) / grainBytes_ * grainBytes_;
       at + grainBytes_ <= end; at += grainBytes_) {
    const Mapping m = mapAt(at);
    if (m.kind != Mapping::Kind::compressed) continue;
    InflateBatch::Unit& unit = batch_.units.emplace_back();
    unit.index = at / grainBytes_;
    unit.target = out.subspan(static_cast<std::size_t>(at - diskOffset),
                              static_cast<std::size_t>(grainBytes_));
    fetchGrain(m.fileOffset, unit.packed, unit.fetchFailure);
  }
  if (batch_.units.size() < 2)
    batch_.units.clear();
  else
    batch_.inflateAll(true);
}

void FileReadSeekVmdk::readCompressed(const Mapping& mapping, std::uint64_t diskOffset,
                                      std::span<std::byte> out) {
  const std::uint64_t grain = diskOffset / grainBytes_;
  const auto inGrain = static_cast<std::size_t>(diskOffset % grainBytes_);
  const std::byte* data = nullptr;
  std::size_t inflated = 0;
  std::string_view failure;
  std::string batchFailure;
  if (const InflateBatch::Unit* unit = batch_.find(grain)) {
    data = unit->target.data();  // inflated in place: `out` is part of its target
    inflated = inflatedBytes(unit->result, unit->fetchFailure, batchFailure);
    failure = batchFailure;
  } else {
    if (grain != cachedGrain_) inflateGrain(grain, mapping.fileOffset);
    data = grainBuffer_.data();
    inflated = grainInflated_;
    failure = grainFailure_;
  }
  if (data + inGrain != out.data()) std::copy_n(data + inGrain, out.size(), out.begin());
  // The part of the grain that did not inflate reads as zeros.
  const std::size_t end = inGrain + out.size();
  const std::size_t from = std::max(inGrain, inflated);
  if (from < end) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(from - inGrain), out.end(), std::byte{0});
    noteUnreadable(diskOffset + (from - inGrain), end - from, failure);
  }
}

void FileReadSeekVmdk::fetchGrain(std::uint64_t markerOffset, std::vector<std::byte>& packed,
                                  std::string& failure) {
  packed.clear();
  std::array<std::byte, kGrainMarkerBytes> marker{};
  const ReadResult markerRead = file_.readAt(markerOffset, marker);
  if (!markerRead.complete()) {
    failure = markerRead.ioError() ? systemErrorText(file_.error()) : std::string(kPastTheEnd);
    return;
  }
  // Deflate can grow incompressible data slightly; anything far beyond a grain is damage.
  const std::uint64_t dataBytes =
      std::min<std::uint64_t>(ByteReader(marker).u32le(8), 2 * grainBytes_ + 4096);
  packed.resize(static_cast<std::size_t>(dataBytes));
  const ReadResult dataRead = file_.readAt(markerOffset + kGrainMarkerBytes, packed);
  packed.resize(dataRead.bytes);
  if (dataRead.ioError())
    failure = systemErrorText(file_.error());
  else if (!dataRead.complete())
    failure = kPastTheEnd;
}

void FileReadSeekVmdk::inflateGrain(std::uint64_t grain, std::uint64_t markerOffset) {
  std::string fetchFailure;
  fetchGrain(markerOffset, compressedBuffer_, fetchFailure);
  grainBuffer_.assign(static_cast<std::size_t>(grainBytes_), std::byte{0});
  const InflateResult result = inflateInto(compressedBuffer_, grainBuffer_, true);
  cachedGrain_ = grain;
  grainInflated_ = inflatedBytes(result, fetchFailure, grainFailure_);
}

// A whole stream may be shorter than its grain (the disk's last grain): zeros follow. A
// damaged or cut grain keeps what inflated before the damage.
std::size_t FileReadSeekVmdk::inflatedBytes(InflateResult result, const std::string& fetchFailure,
                                            std::string& failure) const {
  if (result.ended || result.produced == grainBytes_) return static_cast<std::size_t>(grainBytes_);
  failure = fetchFailure.empty() ? std::string(kDamagedGrain) : fetchFailure;
  return result.produced;
}

DiskInfo FileReadSeekVmdk::info() const {
  DiskInfo info;
  info.sectors = diskSectors_;
  const std::string sectors = std::to_string(diskSectors_) + " sectors";
  if (!header_) {
    info.kind = rawImage_ ? "raw disk image" : "VMDK flat extent (raw sectors)";
    if (!assignedExtent_)
      info.note =
          bareExtentNote(path_, "one flat extent: the whole file from its first byte, " + sectors);
    return info;
  }
  info.kind =
      header_->compressedGrains() ? "VMDK sparse extent, compressed grains" : "VMDK sparse extent";
  info.formatVersion = std::to_string(header_->version);
  if (descriptor_) {
    if (!descriptor_->createType.empty()) info.kind += " (" + descriptor_->createType + ")";
    if (auto v = trimmed(descriptor_->version); !v.empty()) info.formatVersion = v;
    info.cylinders = descriptor_->cylinders;
    info.heads = descriptor_->heads;
    info.sectorsPerTrack = descriptor_->sectorsPerTrack;
    for (const auto& e : descriptor_->extents)
      info.extents.push_back({e.fileName, e.extentType, e.sectorCount, {}});
  } else {
    info.kind +=
        descriptorRefused_ ? " (embedded descriptor damaged)" : " (no embedded descriptor)";
    if (!assignedExtent_)
      info.note =
          bareExtentNote(path_, "one sparse extent of " + sectors + ", as its header gives them");
  }
  return info;
}

std::optional<ParentLink> FileReadSeekVmdk::parentLink() const {
  if (!descriptor_ || !descriptor_->hasParent()) return std::nullopt;
  return ParentLink{descriptor_->parentFileNameHint, descriptor_->parentContentId};
}

std::string FileReadSeekVmdk::contentId() const {
  return descriptor_ ? descriptor_->contentId : std::string();
}

}  // namespace talvix
