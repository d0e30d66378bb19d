#include "fs/fat/FatParser.h"

#include <algorithm>
#include <cstdio>

#include "disk/DiskReader.h"
#include "fs/fat/FatTable.h"
#include "util/ByteReader.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix::fat {
namespace {

// The FAT is read in pieces of this size (and 4 bytes more, so no entry straddles a piece).
constexpr std::uint64_t kFatPieceBytes = 1024 * 1024;
// File data is read in pieces of at most this size.
constexpr std::uint64_t kCopyBytes = 4 * 1024 * 1024;
// Status lines are rewritten once per this many entries: in the window each rewrite is a
// round trip to the user-interface thread.
constexpr std::size_t kStatusEvery = 4096;
constexpr std::int64_t kProgressRange = 1000;

std::string format(const char* pattern, long long value) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

FatCore::FatCore(readWriteInterface& diskReader, const Volume& scannedVolume,
                 std::string_view label)
    : reader(&diskReader), volume(scannedVolume), label_(label) {}
FatCore::~FatCore() = default;

void FatCore::scan(ScanMode /*mode*/, const ScanFeedback& feedback) {
  pageWnd = feedback.progress;
  statusCtrl = feedback.status;
  control = feedback.control;
  stopped_ = false;
  entries_.clear();
  fatPieces_.clear();
  liveFolders_.clear();
  deletedFolders_.clear();
  FatEntry root;
  root.name = kDummyEntryName;
  root.attributes = kAttrFolder;
  entries_.push_back(std::move(root));

  failure_.clear();
  if (!readBootSector()) {
    failure_ = "Selected Drive is not in " + label_ + " Format";
    setStatus(failure_);
  } else {
    setStatus("Finding " + label_ + " File And Directory entries recursively....");
    if (pageWnd != nullptr) pageWnd->setProgressRange(0, kProgressRange);
    visitedDirClusters.assign(std::size_t{geometry_->clusterCount} + 2, false);
    fatPieces_.resize((geometry_->fatBytes + kFatPieceBytes - 1) / kFatPieceBytes);
    parseRootDirectory();
    parseFolders();
    setStatus("Tree Structure Created.");
    if (pageWnd != nullptr) pageWnd->setProgressPosition(kProgressRange);
  }
  // The scan's feedback belongs to its worker; reading entries later reports nothing.
  pageWnd = nullptr;
  statusCtrl = nullptr;
  control = nullptr;
}

bool FatCore::shouldStop() {
  if (control != nullptr && control->checkpoint()) stopped_ = true;
  return stopped_;
}

void FatCore::setStatus(const std::string& text) {
  if (statusCtrl != nullptr) statusCtrl->setStatusText(text);
}

bool FatCore::readVolume(std::uint64_t offset, std::span<std::byte> out) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
      !reader->seek(static_cast<std::int64_t>(offset))) {
    return false;
  }
  return reader->read(out.data(), out.size());
}

bool FatCore::readBootSector() {
  std::array<std::byte, 512> sector{};
  geometry_.reset();
  if (!readVolume(0, sector)) return false;
  geometry_ = decodeFatBootSector(sector);
  if (!geometry_) return false;
  // Clusters past the disk's end do not exist, whatever the boot sector claims.
  const std::uint64_t diskBytes = reader->diskSectors() * kSectorBytes;
  const std::uint64_t base =
      static_cast<std::uint64_t>(std::max<std::int64_t>(reader->volumeBase, 0));
  const std::uint64_t onDisk = diskBytes > base ? diskBytes - base : 0;
  if (diskBytes != 0) {
    const std::uint64_t clusters = onDisk > geometry_->dataStart
                                       ? (onDisk - geometry_->dataStart) / geometry_->clusterBytes
                                       : 0;
    geometry_->clusterCount =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(geometry_->clusterCount, clusters));
  }
  return true;
}

const std::byte* FatCore::fatBytesAt(std::uint64_t offset) {
  const std::size_t n = offset / kFatPieceBytes;
  if (offset >= geometry_->fatBytes || n >= fatPieces_.size()) return nullptr;
  if (!fatPieces_[n]) {
    const std::uint64_t start = n * kFatPieceBytes;
    const std::uint64_t length = std::min(kFatPieceBytes + 4, geometry_->fatBytes - start);
    // Four bytes more than read, so that the last entry's bytes are always there.
    auto piece = std::make_unique<std::vector<std::byte>>(length + 4);
    readVolume(geometry_->fatStart + start, std::span(*piece).first(length));
    fatPieces_[n] = std::move(piece);
  }
  return fatPieces_[n]->data() + (offset - n * kFatPieceBytes);
}

std::uint32_t FatCore::getNextCluster(std::uint32_t cluster) {
  const FatGeometry& g = *geometry_;
  if (!g.validCluster(cluster)) return 0;
  const std::byte* bytes = fatBytesAt(fatEntryOffset(g.type, cluster));
  if (bytes == nullptr) return 0;
  const std::uint32_t value = fatEntryValue(g.type, cluster, std::span(bytes, 4));
  return fatLink(g.type, value) == FatLink::next && g.validCluster(value) ? value : 0;
}

std::uint32_t FatCore::appendEntry(DirItem&& item, std::uint32_t parent) {
  const auto index = static_cast<std::uint32_t>(entries_.size());
  FatEntry e;
  static_cast<DirEntry&>(e) = item.entry;
  e.deleted = item.deleted;
  e.inDeleted = entries_[parent].deleted || entries_[parent].inDeleted;
  e.name = std::move(item.name);
  e.parentIndex = parent;
  e.index = index;
  entries_.push_back(std::move(e));

  FatEntry& folder = entries_[parent];
  if (folder.firstChild == kNoEntry) {
    folder.firstChild = index;
  } else {
    entries_[folder.lastChild].nextSibling = index;
  }
  folder.lastChild = index;

  const FatEntry& added = entries_.back();
  if (added.isFolder() && geometry_->validCluster(added.firstCluster)) {
    (added.deleted || added.inDeleted ? deletedFolders_ : liveFolders_).push_back(index);
  }
  if (index % kStatusEvery == 0) setStatus(format("filling entry =%lld in tree ", index));
  return index;
}

void FatCore::parseRootDirectory() {
  const FatGeometry& g = *geometry_;
  if (g.type != FatType::fat32) {
    std::vector<std::byte> area(g.rootBytes);
    if (!readVolume(g.rootStart, area)) return;
    DirectoryDecoder decoder;
    std::vector<DirItem> items;
    decoder.feed(area, items);
    for (DirItem& item : items) appendEntry(std::move(item), 0);
    return;
  }
  entries_[0].firstCluster = g.rootCluster;
  liveFolders_.push_back(0);
}

void FatCore::parseFolders() {
  const FatGeometry& g = *geometry_;
  std::vector<std::byte> cluster(g.clusterBytes);
  std::vector<DirItem> items;
  std::uint64_t done = 0;
  std::int64_t shown = 0;
  while (!liveFolders_.empty() || !deletedFolders_.empty()) {
    if (shouldStop()) return;
    auto& pending = liveFolders_.empty() ? deletedFolders_ : liveFolders_;
    const std::uint32_t index = pending.back();
    pending.pop_back();
    const bool deleted = entries_[index].deleted || entries_[index].inDeleted;
    const std::uint32_t parentCluster =
        index == 0 ? 0 : entries_[entries_[index].parentIndex].firstCluster;

    DirectoryDecoder decoder;
    std::uint32_t c = entries_[index].firstCluster;
    for (bool first = true; g.validCluster(c) && !visitedDirClusters[c]; first = false) {
      visitedDirClusters[c] = true;
      if (!readVolume(g.clusterOffset(c), cluster)) break;
      // A folder's first cluster begins with its dot entries; a deleted folder's cluster that
      // was taken again for other data (or another folder) is no longer its own.
      if (first && index != 0) {
        const DirEntry dot = decodeDirEntry(std::span(cluster).first(kDirEntryBytes));
        const DirEntry dotDot = decodeDirEntry(std::span(cluster).subspan(32, kDirEntryBytes));
        if (dot.shortName[0] != '.' || !dot.isFolder()) break;
        if (deleted && (dot.firstCluster != c ||
                        (dotDot.firstCluster != parentCluster &&
                         !(dotDot.firstCluster == 0 && entries_[index].parentIndex == 0)))) {
          break;
        }
      }
      items.clear();
      const bool more = decoder.feed(cluster, items);
      for (DirItem& item : items) appendEntry(std::move(item), index);
      // Only the first cluster of a deleted folder is known: its chain was freed.
      if (!more || deleted || shouldStop()) break;
      c = getNextCluster(c);
    }

    ++done;
    const auto position = static_cast<std::int64_t>(
        done * kProgressRange / (done + liveFolders_.size() + deletedFolders_.size() + 1));
    if (position > shown && pageWnd != nullptr) pageWnd->setProgressPosition(shown = position);
  }
}

std::vector<ClusterRun> FatCore::fileRuns(const FatEntry& file) {
  std::vector<ClusterRun> runs;
  const FatGeometry& g = *geometry_;
  const std::uint64_t need = (std::uint64_t{file.fileSize} + g.clusterBytes - 1) / g.clusterBytes;
  auto add = [&](std::uint32_t c) {
    if (!runs.empty() && runs.back().first + runs.back().count == c) {
      ++runs.back().count;
    } else {
      runs.push_back({c, 1});
    }
  };
  std::uint32_t c = file.firstCluster;
  if (need == 0 || !g.validCluster(c)) return runs;
  if (file.deleted || file.inDeleted) {
    // The chain was freed: the data is taken to lie in the first cluster and the free ones
    // after it.
    add(c);
    for (std::uint64_t taken = 1; taken < need && g.validCluster(++c);) {
      const std::byte* bytes = fatBytesAt(fatEntryOffset(g.type, c));
      if (bytes == nullptr) break;
      if (fatEntryValue(g.type, c, std::span(bytes, 4)) != 0) continue;
      add(c);
      ++taken;
    }
    return runs;
  }
  // A chain that loops back ends there. The runs so far tell; a file of many fragments gets
  // a map of the volume's clusters instead.
  constexpr std::size_t kRunsScanned = 32;
  std::vector<bool> seen;
  auto taken = [&](std::uint32_t cluster) {
    if (!seen.empty()) return static_cast<bool>(seen[cluster]);
    return std::any_of(runs.begin(), runs.end(), [&](const ClusterRun& r) {
      return cluster >= r.first && cluster - r.first < r.count;
    });
  };
  for (std::uint64_t n = 0; n < need && c != 0 && !taken(c); ++n) {
    add(c);
    if (seen.empty() && runs.size() > kRunsScanned) {
      seen.assign(std::size_t{g.clusterCount} + 2, false);
      for (const ClusterRun& r : runs) {
        for (std::uint32_t k = 0; k < r.count; ++k) seen[r.first + k] = true;
      }
    } else if (!seen.empty()) {
      seen[c] = true;
    }
    c = getNextCluster(c);
  }
  return runs;
}

bool FatCore::writeFile(const FatEntry& file, ByteSink& out, std::uint64_t& missing) {
  std::uint64_t remaining = file.fileSize;
  if (!geometry_ || remaining == 0) return true;
  const FatGeometry& g = *geometry_;
  std::vector<std::byte> buffer;
  for (const ClusterRun& run : fileRuns(file)) {
    std::uint64_t offset = g.clusterOffset(run.first);
    std::uint64_t left = std::min(remaining, std::uint64_t{run.count} * g.clusterBytes);
    while (left > 0) {
      const std::uint64_t n = std::min(left, kCopyBytes);
      buffer.resize(n);
      if (!readVolume(offset, buffer)) {
        missing += n;
        if (!out.zeros(n)) return false;
      } else if (!out.write(buffer)) {
        return false;
      }
      offset += n;
      left -= n;
      remaining -= n;
    }
  }
  // What the chain does not reach is lost.
  missing += remaining;
  return out.zeros(remaining);
}

}  // namespace talvix::fat
