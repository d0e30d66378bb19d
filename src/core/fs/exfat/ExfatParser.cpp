#include "fs/exfat/ExfatParser.h"

#include <algorithm>
#include <cstdio>

#include "disk/DiskReader.h"
#include "util/ByteReader.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix::exfat {
namespace {

// The format caps a directory at 256 MiB; a longer chain is damage.
constexpr std::uint64_t kMaxDirectoryBytes = 256ull * 1024 * 1024;
// Content and directories are read in pieces of at most this size.
constexpr std::uint64_t kReadPieceBytes = 4ull * 1024 * 1024;
// The FAT is cached in blocks of this size; at most kMaxFatBlocks of them are kept (16 MiB).
constexpr std::uint64_t kFatBlockBytes = 64 * 1024;
constexpr std::size_t kMaxFatBlocks = 256;
// Status lines are rewritten once per this many entries: in the window each rewrite is a round
// trip to the user-interface thread.
constexpr std::size_t kStatusEvery = 4096;

}  // namespace

Fat64Class::Fat64Class(readWriteInterface& diskReader, const Volume& scannedVolume)
    : reader_(&diskReader), volume_(scannedVolume) {}

void Fat64Class::scan(ScanMode /*mode*/, const ScanFeedback& feedback) {
  feedback_ = feedback;
  failure_.clear();
  if (!readBootSector()) {
    failure_ = "Selected Drive is not in exFat Format";
    setStatus(failure_);
  } else {
    geometry_ = Geometry{.clusterBytes = boot_.clusterBytes(),
                         .fatOffset = std::uint64_t{boot_.fatOffsetSectors} * boot_.sectorBytes(),
                         .heapOffset = std::uint64_t{boot_.heapOffsetSectors} * boot_.sectorBytes(),
                         .clusterCount = boot_.clusterCount,
                         .rootCluster = boot_.rootCluster};
    scanGeometry(geometry_, feedback);
  }
  feedback_ = {};
}

void Fat64Class::useGeometry(const Geometry& geometry) {
  geometry_ = geometry;
  geometry_.clusterCount = std::min(geometry_.clusterCount, kMaxClusterCount);
  // Clusters past the disk's end hold nothing: a heap is no longer than the disk lets it be.
  const std::uint64_t diskBytes = reader_->diskSectors() * kSectorBytes;
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(0, reader_->volumeBase));
  if (diskBytes != 0 && geometry_.clusterBytes != 0) {
    const std::uint64_t heapStart = base + geometry_.heapOffset;
    const std::uint64_t fit =
        diskBytes > heapStart ? (diskBytes - heapStart) / geometry_.clusterBytes : 0;
    geometry_.clusterCount =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(geometry_.clusterCount, fit));
  }
  entries_.clear();
  visitedClusters_.clear();
  fatBlocks_.clear();
  stopped_ = false;
}

void Fat64Class::scanGeometry(const Geometry& geometry, const ScanFeedback& feedback) {
  feedback_ = feedback;
  useGeometry(geometry);
  if (!readRootCluster()) {
    setStatus("error...");
    feedback_ = {};
    return;
  }
  setStatus("processing file and directory entries...");
  setStatus("Finding Fat64 File And Directory entries recursively....");
  parseRootDirectory();
  linkChildren();
  setStatus("creating tree Structure...");
  fillTree();
  setStatus("done...");
  feedback_ = {};
}

bool Fat64Class::shouldStop() {
  if (feedback_.control != nullptr && feedback_.control->checkpoint()) stopped_ = true;
  return stopped_;
}

void Fat64Class::setStatus(const std::string& text) {
  if (feedback_.status != nullptr) feedback_.status->setStatusText(text);
}

bool Fat64Class::readVolume(std::uint64_t offset, std::span<std::byte> out) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
      !reader_->seek(static_cast<std::int64_t>(offset))) {
    return false;
  }
  return reader_->read(out.data(), out.size());
}

bool Fat64Class::readBootSector() {
  std::vector<std::byte> sector(kSectorBytes);
  if (!readVolume(0, sector)) return false;
  const auto boot = decodeBootSector(sector);
  if (!boot) return false;
  boot_ = *boot;
  // The boot region's checksum sector: a mismatch is worth telling, yet standard mode goes on
  // with the boot sector as it is.
  const std::size_t sectorBytes = boot_.sectorBytes();
  std::vector<std::byte> region(sectorBytes * 12);
  if (readVolume(0, region) &&
      !bootChecksumMatches(std::span(region).first(sectorBytes * 11),
                           std::span(region).subspan(sectorBytes * 11), sectorBytes)) {
    setStatus("boot region checksum does not match: the boot sector may be damaged");
  }
  return true;
}

bool Fat64Class::readRootCluster() {
  if (geometry_.clusterBytes == 0 || !validCluster(geometry_.rootCluster)) return false;
  std::vector<std::byte> first(geometry_.clusterBytes);
  return readVolume(clusterOffset(geometry_.rootCluster), first);
}

std::uint32_t Fat64Class::readFatEntry(std::uint32_t cluster) {
  if (!geometry_.hasFat || !validCluster(cluster)) return kEndOfChain;
  const std::uint64_t at = geometry_.fatOffset + std::uint64_t{cluster} * 4;
  const std::uint64_t block = at / kFatBlockBytes;
  auto it = fatBlocks_.find(block);
  if (it == fatBlocks_.end()) {
    if (fatBlocks_.size() >= kMaxFatBlocks) fatBlocks_.clear();
    std::vector<std::byte> bytes(kFatBlockBytes);
    if (!readVolume(block * kFatBlockBytes, bytes)) return kEndOfChain;
    it = fatBlocks_.emplace(block, std::move(bytes)).first;
  }
  return ByteReader(it->second).u32le(static_cast<std::size_t>(at % kFatBlockBytes));
}

std::vector<Fat64Class::Run> Fat64Class::clusterRuns(std::uint32_t firstCluster, bool contiguous,
                                                     std::uint64_t maxClusters, bool followOnBreak,
                                                     bool skipVisited) {
  std::vector<Run> runs;
  if (!validCluster(firstCluster) || maxClusters == 0) return runs;
  const std::uint64_t heapEnd = std::uint64_t{geometry_.clusterCount} + 2;
  if (contiguous) {
    runs.push_back({firstCluster, std::min(maxClusters, heapEnd - firstCluster)});
    return runs;
  }
  // A chain only loops by jumping back to a cluster it jumped to before (a run of
  // consecutive clusters cannot close a loop): the jump targets are remembered, and the walk
  // takes at most maxClusters steps anyway.
  std::unordered_set<std::uint32_t> jumpTargets;
  std::uint64_t taken = 0;
  std::uint32_t cluster = firstCluster;
  while (taken < maxClusters) {
    if (skipVisited && !visitedClusters_.insert(cluster).second) break;
    if (!runs.empty() && runs.back().first + runs.back().count == cluster) {
      ++runs.back().count;
    } else {
      if (!jumpTargets.insert(cluster).second) break;
      runs.push_back({cluster, 1});
    }
    ++taken;
    if (taken == maxClusters) break;
    const std::uint32_t next = readFatEntry(cluster);
    if (!validCluster(next)) {
      if (followOnBreak) {
        const std::uint64_t rest = std::min(maxClusters - taken, heapEnd - cluster - 1);
        if (rest > 0) runs.push_back({cluster + 1, rest});
      }
      break;
    }
    cluster = next;
  }
  return runs;
}

void Fat64Class::parseRootDirectory() {
  ExfatEntry root;
  root.set.name = "DUMMY ENTRY";
  root.set.attributes = 0x10;
  root.set.firstCluster = geometry_.rootCluster;
  root.set.sound = true;
  entries_.push_back(root);
  parseFolders({0});
  visitedClusters_.clear();
}

void Fat64Class::parseFolders(std::vector<std::uint32_t> pending) {
  while (!pending.empty() && !shouldStop()) {
    const std::uint32_t folder = pending.back();
    pending.pop_back();
    parseDirectory(folder, pending);
  }
}

std::uint32_t Fat64Class::appendEntry(EntrySet set, std::uint32_t parent) {
  if (entries_.size() >= kMaxEntries) return kNoIndex;
  // A size past the heap cannot be read; the set is damaged.
  if (set.dataLength > heapBytes()) {
    set.dataLength = heapBytes();
    set.sound = false;
  }
  set.validDataLength = std::min(set.validDataLength, set.dataLength);
  ExfatEntry entry;
  entry.set = std::move(set);
  entry.parentIndex = parent;
  entry.index = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(std::move(entry));
  return entries_.back().index;
}

void Fat64Class::parseDirectory(std::uint32_t folder, std::vector<std::uint32_t>& pending) {
  const EntrySet dir = entries_[folder].set;
  // The root states no length; a folder's length counts its clusters, up to the format's cap.
  const std::uint64_t dirBytes = folder == 0 || dir.dataLength == 0
                                     ? kMaxDirectoryBytes
                                     : std::min(dir.dataLength, kMaxDirectoryBytes);
  const std::uint64_t maxClusters =
      std::max<std::uint64_t>(1, (dirBytes + geometry_.clusterBytes - 1) / geometry_.clusterBytes);
  const bool contiguous = folder != 0 && dir.contiguous();
  std::vector<Run> runs = clusterRuns(dir.firstCluster, contiguous, maxClusters, false, true);
  // A contiguous folder's clusters are marked read one by one, as a chain's are on its walk.
  if (contiguous) {
    for (Run& run : runs) {
      std::uint64_t fresh = 0;
      while (fresh < run.count &&
             visitedClusters_.insert(static_cast<std::uint32_t>(run.first + fresh)).second) {
        ++fresh;
      }
      run.count = fresh;
    }
  }

  // A deleted or torn folder may have had its clusters reused: only sound sets are taken from
  // it, as a torn one there cannot be told from other data.
  const bool trusted = folder == 0 || (!dir.deleted && dir.sound);
  std::vector<std::byte> bytes;
  for (const Run& run : runs) {
    for (std::uint64_t done = 0; done < run.count;) {
      if (shouldStop()) return;
      const std::uint64_t clusters = std::min(
          run.count - done, std::max<std::uint64_t>(1, kReadPieceBytes / geometry_.clusterBytes));
      const std::size_t at = bytes.size();
      bytes.resize(at + clusters * geometry_.clusterBytes);
      if (!readVolume(clusterOffset(static_cast<std::uint32_t>(run.first + done)),
                      std::span(bytes).subspan(at))) {
        bytes.resize(at);
        break;
      }
      done += clusters;
    }
  }

  for (std::size_t at = 0; at + kSlotBytes <= bytes.size();) {
    auto set = decodeEntrySet(std::span(bytes).subspan(at));
    if (!set) {
      at += kSlotBytes;
      continue;
    }
    at += set->slots * kSlotBytes;
    if (!set->sound && !trusted) continue;
    const std::uint32_t index = appendEntry(std::move(*set), folder);
    if (index == kNoIndex) return;
    const EntrySet& added = entries_[index].set;
    if (added.isFolder() && added.hasStream && validCluster(added.firstCluster)) {
      pending.push_back(index);
    }
  }
}

void Fat64Class::linkChildren() {
  for (ExfatEntry& e : entries_) {
    e.firstChild = e.nextSibling = e.lastChild = kNoIndex;
  }
  // Each entry's parent comes before it in the list, so appending keeps directory order.
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    ExfatEntry& parent = entries_[entries_[i].parentIndex];
    const auto index = static_cast<std::uint32_t>(i);
    if (parent.firstChild == kNoIndex) {
      parent.firstChild = index;
    } else {
      entries_[parent.lastChild].nextSibling = index;
    }
    parent.lastChild = index;
  }
}

void Fat64Class::fillTree() {
  const std::size_t count = entries_.size();
  for (std::size_t i = 0; i < count; i += kStatusEvery) {
    char text[64];
    std::snprintf(text, sizeof text, "filling entry =%zu in tree ", i);
    setStatus(text);
  }
}

bool Fat64Class::saveEntry(std::uint32_t index, ByteSink& out, std::uint64_t& missing) {
  const ExfatEntry& e = entries_[index];
  const EntrySet& set = e.set;
  const std::uint64_t clusterBytes = geometry_.clusterBytes;
  const std::uint64_t wanted = std::min(set.validDataLength, set.dataLength);
  const std::uint64_t clusters = clusterBytes == 0 ? 0 : (wanted + clusterBytes - 1) / clusterBytes;
  const std::vector<Run> runs =
      clusterRuns(set.firstCluster, set.contiguous(), clusters, e.deleted(), false);
  std::uint64_t sent = 0;
  std::vector<std::byte> piece;
  for (const Run& run : runs) {
    const std::uint64_t start = clusterOffset(run.first);
    const std::uint64_t runBytes = std::min(run.count * clusterBytes, wanted - sent);
    for (std::uint64_t done = 0; done < runBytes;) {
      const std::uint64_t n = std::min(runBytes - done, kReadPieceBytes);
      piece.resize(n);
      if (!readVolume(start + done, piece)) std::fill(piece.begin(), piece.end(), std::byte{0});
      if (!out.write(piece)) return false;
      done += n;
    }
    sent += runBytes;
  }
  // Bytes whose clusters the chain does not name, then the zeros past the valid data length.
  missing = wanted - sent;
  return out.zeros(missing) && out.zeros(set.dataLength - wanted);
}

}  // namespace talvix::exfat
