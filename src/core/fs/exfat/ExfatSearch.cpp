// The advanced path of the exFAT parser: a volume whose boot sector is lost is searched for
// its FAT, its cluster heap and its directory entry sets, and read from what the user picks.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "disk/DiskReader.h"
#include "fs/exfat/ExfatParser.h"
#include "util/ByteReader.h"
#include "util/Progress.h"
#include "volumes/Volume.h"

namespace talvix::exfat {
namespace {

// The volume is searched in pieces of this size, 512-byte sector by sector.
constexpr std::uint64_t kSearchPieceBytes = 4ull * 1024 * 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;
// Root directories and up-case tables beyond these counts add nothing: the first ones found
// already give the heap, and each pair costs a read of the table.
constexpr std::size_t kMaxRootSectors = 4;
constexpr std::size_t kMaxUpcaseSectors = 4;
// The largest entry set (a file entry, its stream and 17 name entries), read whole even when
// it crosses into the next piece.
constexpr std::size_t kMaxSetBytes = (kMaxNameSlots + 2) * kSlotBytes;
// The main and backup boot regions, 12 sectors each, in 512-byte sectors.
constexpr std::uint64_t kBootRegionsBytes = 24 * 512;
// Cluster sizes the format allows: 512 bytes (shift 0 over 512-byte sectors) to 32 MiB.
constexpr unsigned kMaxClusterShift = 16;
// The sizes the cluster list offers after those the search found, as shifts over 512 bytes.
constexpr unsigned kOfferedShifts[] = {8, 9, 10, 11};

bool validClusterBytes(std::uint64_t bytes) {
  return std::has_single_bit(bytes) && bytes >= 512 && bytes <= (512ull << kMaxClusterShift);
}

ClusterChoice clusterChoice(std::uint64_t clusterBytes) {
  const auto shift = static_cast<unsigned>(std::countr_zero(clusterBytes / 512));
  return {std::to_string(shift), static_cast<std::uint32_t>(clusterBytes)};
}

template <typename T, typename Same>
void addOnce(std::vector<T>& list, T item, std::size_t limit, Same same) {
  if (list.size() >= limit) return;
  if (std::none_of(list.begin(), list.end(), [&](const T& x) { return same(x, item); })) {
    list.push_back(std::move(item));
  }
}

bool sameOffset(const ScanCandidate& a, const ScanCandidate& b) {
  return a.offset == b.offset;
}
bool sameSize(const ClusterChoice& a, const ClusterChoice& b) {
  return a.clusterBytes == b.clusterBytes;
}

}  // namespace

std::uint64_t Fat64Class::volumeBytes() const {
  const std::uint64_t stated = sizeTextMegabytes(volume_.sizeText) * kMiB;
  const std::uint64_t diskBytes = reader_->diskSectors() * kSectorBytes;
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(0, reader_->volumeBase));
  const std::uint64_t fit = diskBytes > base ? diskBytes - base : 0;
  if (stated == 0) return fit;
  return diskBytes == 0 ? stated : std::min(stated, fit);
}

std::optional<BootSector> Fat64Class::bootRegion(std::uint64_t offset, bool& intact) {
  std::vector<std::byte> sector(kSectorBytes);
  if (!readVolume(offset, sector)) return std::nullopt;
  const auto boot = decodeBootSector(sector);
  if (!boot) return std::nullopt;
  // The backup region starts 12 sectors in, in the volume's own sector size.
  if (offset != 0 && offset != 12 * boot->sectorBytes()) return std::nullopt;
  const std::size_t sectorBytes = boot->sectorBytes();
  std::vector<std::byte> region(sectorBytes * 12);
  intact = readVolume(offset, region) &&
           bootChecksumMatches(std::span(region).first(sectorBytes * 11),
                               std::span(region).subspan(sectorBytes * 11), sectorBytes);
  return boot;
}

void Fat64Class::deriveHeaps(const std::vector<std::uint64_t>& rootHits,
                             const std::vector<std::uint64_t>& upcaseHits,
                             std::vector<ScanCandidate>& derivedHeaps,
                             std::vector<ClusterChoice>& derivedSizes) {
  // Each root names the clusters of its bitmap and up-case table; an up-case table found with
  // the checksum the root gives fixes, for each cluster size, where the heap starts. The size
  // is the one for which the root lies on a cluster boundary and the bitmap there marks the
  // bitmap's, the table's and the root's clusters as used.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> tableSums;
  for (const std::uint64_t root : rootHits) {
    std::vector<std::byte> sector(kSectorBytes);
    const auto found = readVolume(root, sector) ? decodeRootMarks(sector) : std::nullopt;
    if (!found) continue;
    const RootMarks& marks = *found;
    for (const std::uint64_t table : upcaseHits) {
      auto sum = tableSums.find({table, marks.upcaseBytes});
      if (sum == tableSums.end()) {
        std::vector<std::byte> bytes(marks.upcaseBytes);
        const std::uint32_t value = readVolume(table, bytes) ? upcaseTableChecksum(bytes) : 0;
        sum = tableSums.emplace(std::pair{table, marks.upcaseBytes}, value).first;
      }
      if (sum->second != marks.upcaseChecksum) continue;
      for (unsigned shift = 0; shift <= kMaxClusterShift; ++shift) {
        const std::uint64_t clusterBytes = 512ull << shift;
        const std::uint64_t tableSpan = std::uint64_t{marks.upcaseCluster - 2} * clusterBytes;
        if (tableSpan > table) continue;
        const std::uint64_t heap = table - tableSpan;
        if (root < heap || (root - heap) % clusterBytes != 0) continue;
        const std::uint64_t bitmap = heap + std::uint64_t{marks.bitmapCluster - 2} * clusterBytes;
        const auto used = [&](std::uint64_t cluster) {
          const std::uint64_t bit = cluster - 2;
          if (bit / 8 >= marks.bitmapBytes) return false;
          std::byte b{};
          return readVolume(bitmap + bit / 8, std::span(&b, 1)) &&
                 ((static_cast<unsigned>(b) >> (bit % 8)) & 1) != 0;
        };
        if (used(marks.bitmapCluster) && used(marks.upcaseCluster) &&
            used((root - heap) / clusterBytes + 2)) {
          addOnce(derivedHeaps, {heap, "found by its root directory"}, SIZE_MAX, sameOffset);
          addOnce(derivedSizes, clusterChoice(clusterBytes), SIZE_MAX, sameSize);
        }
      }
    }
  }
}

CandidateSearch Fat64Class::findCandidates(std::size_t maxCount, const ScanFeedback& feedback) {
  feedback_ = feedback;
  stopped_ = false;
  const std::size_t wanted = maxCount == 0 ? 3 : maxCount;
  CandidateSearch found;
  found.itemPrefix = "FAT64_ENTRY";
  setStatus("Finding Fat64 entries....");

  // A boot region names the FAT, the heap and the cluster size outright; intact ones (checksum
  // right) come first, a main region that lost its checksum is still worth a try.
  struct Region {
    std::string label;
    BootSector boot;
    bool intact = false;
  };
  std::vector<Region> regions;
  for (const std::uint64_t at : {0ull, 12ull * 512, 12ull * 1024, 12ull * 2048, 12ull * 4096}) {
    bool intact = false;
    if (const auto boot = bootRegion(at, intact)) {
      std::string label = at == 0 ? "boot sector" : "backup boot sector";
      if (!intact) label += " (checksum does not match)";
      regions.push_back({std::move(label), *boot, intact});
    }
  }
  std::stable_partition(regions.begin(), regions.end(), [](const Region& r) { return r.intact; });
  std::vector<ClusterChoice> bootSizes;
  bootRoots_.clear();
  for (const Region& r : regions) {
    const std::uint64_t heap = std::uint64_t{r.boot.heapOffsetSectors} * r.boot.sectorBytes();
    addOnce(found.entries, {std::uint64_t{r.boot.fatOffsetSectors} * r.boot.sectorBytes(), r.label},
            wanted, sameOffset);
    addOnce(found.heapOffsets, {heap, r.label}, wanted, sameOffset);
    addOnce(bootSizes, clusterChoice(r.boot.clusterBytes()), SIZE_MAX, sameSize);
    bootRoots_.push_back({heap, r.boot.clusterBytes(), r.boot.rootCluster});
  }

  // One pass over the volume, sector by sector: FAT starts (media F8, then an end of chain),
  // allocation bitmaps (set bits), root directories (bitmap and up-case entries) and up-case
  // tables. The root and its up-case table give the heap and the cluster size (deriveHeaps).
  std::vector<std::uint64_t> fatHits, bitmapHits, rootHits, upcaseHits;
  std::vector<ClusterChoice> derivedSizes;
  std::vector<ScanCandidate> derivedHeaps;
  const std::uint64_t end = volumeBytes();
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(0, reader_->volumeBase));
  if (feedback_.progress != nullptr) feedback_.progress->setProgressRange(0, 1000);
  std::vector<std::byte> piece;
  std::size_t marksSeen = 0;
  // A heap starts after the boot regions (whose OEM sectors may be all ones) and after the FAT.
  const auto afterFat = [&](std::uint64_t at) {
    return at >= kBootRegionsBytes && (fatHits.empty() || at > fatHits.front());
  };
  for (std::uint64_t at = 0; at < end; at += kSearchPieceBytes) {
    if (shouldStop()) break;
    if (feedback_.progress != nullptr) {
      feedback_.progress->setProgressPosition(static_cast<std::int64_t>(at / (end / 1000 + 1)));
    }
    // Unallocated parts of the container read as zeros: nothing to find there.
    if (reader_->nextAllocatedOffset(base + at) >= base + at + kSearchPieceBytes) continue;
    piece.resize(std::min(kSearchPieceBytes, end - at));
    if (!readVolume(at, piece)) continue;
    for (std::size_t s = 0; s + kSectorBytes <= piece.size(); s += kSectorBytes) {
      const auto sector = std::span<const std::byte>(piece).subspan(s, kSectorBytes);
      ByteReader r(sector);
      const std::uint32_t first = r.u32le(0), second = r.u32le(4);
      if (first == 0xFFFFFFF8 && second == kEndOfChain && fatHits.size() < wanted) {
        fatHits.push_back(at + s);
        char text[48];
        std::snprintf(text, sizeof text, "found fat entry  %zu ", fatHits.size());
        setStatus(text);
      } else if (first == 0xFFFFFFFF && second == 0xFFFFFFFF && bitmapHits.size() < wanted &&
                 afterFat(at + s)) {
        bitmapHits.push_back(at + s);
      } else if (rootHits.size() < kMaxRootSectors && decodeRootMarks(sector)) {
        rootHits.push_back(at + s);
      } else if (upcaseHits.size() < kMaxUpcaseSectors && looksLikeUpcaseStart(sector)) {
        upcaseHits.push_back(at + s);
      }
    }
    // Once the heap is known the search is done: the FAT lies before it, and what follows
    // is the heap's content.
    if (rootHits.size() + upcaseHits.size() != marksSeen && !rootHits.empty() &&
        !upcaseHits.empty()) {
      marksSeen = rootHits.size() + upcaseHits.size();
      deriveHeaps(rootHits, upcaseHits, derivedHeaps, derivedSizes);
      if (!derivedHeaps.empty()) break;
    }
    if (fatHits.size() >= wanted && bitmapHits.size() >= wanted) break;
  }
  if (feedback_.progress != nullptr) feedback_.progress->setProgressPosition(1000);

  // The FAT lies before the heap: a later hit is file content.
  if (!derivedHeaps.empty()) {
    std::erase_if(fatHits, [&](std::uint64_t at) { return at >= derivedHeaps.front().offset; });
  }

  for (const std::uint64_t fat : fatHits) addOnce(found.entries, {fat, ""}, wanted, sameOffset);
  for (const ScanCandidate& heap : derivedHeaps) {
    addOnce(found.heapOffsets, heap, wanted, sameOffset);
  }
  for (const std::uint64_t heap : bitmapHits) {
    addOnce(found.heapOffsets, {heap, ""}, wanted, sameOffset);
  }
  for (const auto& list : {bootSizes, derivedSizes}) {
    for (const ClusterChoice& size : list) addOnce(found.clusterSizes, size, SIZE_MAX, sameSize);
  }
  for (const unsigned shift : kOfferedShifts) {
    addOnce(found.clusterSizes, clusterChoice(512ull << shift), SIZE_MAX, sameSize);
  }

  char text[256];
  std::snprintf(text, sizeof text,
                "Number of FAT64-ENTRY found = %zu and Number of HeapOffset-ENTRY found =  %zu  . "
                "Please select the choice from ( Entry and Heap ) Combobox and click Parse button "
                "to proceed.",
                found.entries.size(), found.heapOffsets.size());
  found.summary = text;
  feedback_ = {};
  return found;
}

bool Fat64Class::setManualGeometry(std::uint64_t clusterBytes, std::uint64_t heapOffset,
                                   std::optional<std::uint64_t> fatOffset) {
  const std::uint64_t end = volumeBytes();
  if (!validClusterBytes(clusterBytes) || heapOffset >= end) return false;
  Geometry geometry{.clusterBytes = clusterBytes,
                    .fatOffset = fatOffset.value_or(0),
                    .heapOffset = heapOffset,
                    .clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                        (end - heapOffset) / clusterBytes, kMaxClusterCount)),
                    .hasFat = fatOffset.has_value()};
  // A FAT before the heap has room for no more clusters than lie between the two.
  if (fatOffset && *fatOffset < heapOffset) {
    const std::uint64_t fatEntries = (heapOffset - *fatOffset) / 4;
    geometry.clusterCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(geometry.clusterCount, fatEntries > 2 ? fatEntries - 2 : 0));
  }
  useGeometry(geometry);
  return geometry_.clusterCount != 0;
}

void Fat64Class::findEntrySets() {
  entrySetPositions_.clear();
  rootPositions_.clear();
  const std::uint64_t clusterBytes = geometry_.clusterBytes;
  const std::uint64_t start = geometry_.heapOffset;
  const std::uint64_t end = start + heapBytes();
  const std::uint64_t pieceBytes = std::max(clusterBytes, kSearchPieceBytes);
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(0, reader_->volumeBase));
  if (feedback_.progress != nullptr) feedback_.progress->setProgressRange(0, 1000);
  std::vector<std::byte> piece;
  std::size_t reported = 0;
  for (std::uint64_t at = start; at < end; at += pieceBytes) {
    if (shouldStop()) break;
    if (feedback_.progress != nullptr) {
      feedback_.progress->setProgressPosition(
          static_cast<std::int64_t>((at - start) / ((end - start) / 1000 + 1)));
    }
    if (reader_->nextAllocatedOffset(base + at) >= base + at + pieceBytes) continue;
    // The piece and the slots a set starting near its end may still take.
    piece.resize(std::min(pieceBytes + kMaxSetBytes, end - at));
    if (!readVolume(at, piece)) continue;
    const std::size_t own = std::min<std::size_t>(pieceBytes, piece.size());
    for (std::size_t s = 0; s < own; s += kSlotBytes) {
      if ((at + s - start) % clusterBytes == 0 && rootPositions_.size() < kMaxRootSectors &&
          decodeRootMarks(std::span(piece).subspan(s, std::min(piece.size() - s, kSectorBytes)))) {
        rootPositions_.push_back(at + s);
      }
      const auto type = static_cast<std::uint8_t>(piece[s]);
      if ((type | kInUse) != kFileType || s + kSlotBytes >= piece.size() ||
          (static_cast<std::uint8_t>(piece[s + kSlotBytes]) | kInUse) != kStreamType) {
        continue;
      }
      const auto set = decodeEntrySet(std::span(piece).subspan(s));
      if (!set || !set->sound || entrySetPositions_.size() >= kMaxEntries) continue;
      entrySetPositions_.push_back({at + s, set->firstCluster, set->isFolder()});
      s += (set->slots - 1) * kSlotBytes;
    }
    if (entrySetPositions_.size() != reported) {
      reported = entrySetPositions_.size();
      char text[48];
      std::snprintf(text, sizeof text, "found Entry %zu ", reported);
      setStatus(text);
    }
  }
  if (feedback_.progress != nullptr) feedback_.progress->setProgressPosition(1000);
}

void Fat64Class::parseFoundEntrySets() {
  // The root: the first directory holding the bitmap and up-case entries, else the one an
  // intact boot region names for this heap, else the directory of the first set found.
  const auto onBoundary = [&](std::uint64_t at) {
    return at >= geometry_.heapOffset && (at - geometry_.heapOffset) % geometry_.clusterBytes == 0;
  };
  std::uint32_t root = 0;
  if (auto r = std::find_if(rootPositions_.begin(), rootPositions_.end(), onBoundary);
      r != rootPositions_.end()) {
    root = clusterOf(*r);
  } else if (auto b = std::find_if(bootRoots_.begin(), bootRoots_.end(),
                                   [&](const BootRoot& boot) {
                                     return boot.heapOffset == geometry_.heapOffset &&
                                            boot.clusterBytes == geometry_.clusterBytes;
                                   });
             b != bootRoots_.end()) {
    root = b->rootCluster;
  } else if (!entrySetPositions_.empty()) {
    root = clusterOf(entrySetPositions_.front().offset);
  }
  geometry_.rootCluster = root;
  setStatus("Finding Fat64 File And Directory entries recursively....");
  ExfatEntry rootEntry;
  rootEntry.set.name = "DUMMY ENTRY";
  rootEntry.set.attributes = 0x10;
  rootEntry.set.firstCluster = validCluster(root) ? root : 0;
  rootEntry.set.sound = true;
  entries_.push_back(rootEntry);
  parseFolders({0});

  // Sets in clusters the tree did not reach. A found folder's first cluster is left to that
  // folder's own walk, so that its sets are listed inside it rather than beside it.
  std::unordered_set<std::uint32_t> orphanFolderStarts;
  for (const FoundSet& f : entrySetPositions_) {
    if (f.folder && !visitedClusters_.contains(clusterOf(f.offset))) {
      orphanFolderStarts.insert(f.firstCluster);
    }
  }
  // A second pass takes what the first left out: folders whose clusters name each other. A
  // cluster whose sets are being taken counts as read, so no folder reads it again.
  std::uint32_t orphans = kNoIndex;
  std::vector<std::byte> bytes;
  for (const bool leaveFolderStarts : {true, false}) {
    std::uint32_t current = 0;  // no cluster
    for (const FoundSet& f : entrySetPositions_) {
      const std::uint32_t cluster = clusterOf(f.offset);
      if (cluster != current) {
        if (visitedClusters_.contains(cluster) ||
            (leaveFolderStarts && orphanFolderStarts.contains(cluster))) {
          continue;
        }
        current = cluster;
        visitedClusters_.insert(cluster);
      }
      if (shouldStop()) break;
      bytes.resize(kMaxSetBytes);
      if (!readVolume(f.offset, bytes)) continue;
      auto set = decodeEntrySet(bytes);
      if (!set || !set->sound) continue;
      if (orphans == kNoIndex) {
        EntrySet folder;
        folder.name = "ORPHAN ENTRY";
        folder.attributes = 0x10;
        folder.sound = true;
        orphans = appendEntry(std::move(folder), 0);
        if (orphans == kNoIndex) return;
      }
      const std::uint32_t index = appendEntry(std::move(*set), orphans);
      if (index == kNoIndex) return;
      const EntrySet& added = entries_[index].set;
      if (added.isFolder() && added.hasStream && validCluster(added.firstCluster)) {
        parseFolders({index});
      }
    }
  }
  visitedClusters_.clear();
}

void Fat64Class::scanFrom(const CandidateSearch& found, const AdvancedChoice& choice,
                          const ScanFeedback& feedback) {
  feedback_ = feedback;
  failure_.clear();
  entries_.clear();
  const std::uint64_t clusterBytes =
      choice.clusterBytes != 0
          ? choice.clusterBytes
          : (found.clusterSizes.empty() ? 0 : found.clusterSizes[0].clusterBytes);
  std::optional<std::uint64_t> fat;
  if (choice.entry < found.entries.size()) fat = found.entries[choice.entry].offset;
  if (choice.heapOffset >= found.heapOffsets.size()) {
    failure_ = "no cluster heap was found on the volume";
  } else if (!validClusterBytes(clusterBytes)) {
    failure_ = "the cluster size must be a power of two from 512 bytes to 32 MiB";
  } else if (!setManualGeometry(clusterBytes, found.heapOffsets[choice.heapOffset].offset, fat)) {
    failure_ = "the chosen heap offset lies past the end of the volume";
  } else {
    findEntrySets();
    parseFoundEntrySets();
    if (!validCluster(geometry_.rootCluster) && entries_.size() <= 1) {
      failure_ = "no exFAT directory entries were found in the chosen heap";
    }
  }
  if (!failure_.empty()) {
    entries_.clear();
    setStatus(failure_);
    feedback_ = {};
    return;
  }
  linkChildren();
  setStatus("creating tree Structure...");
  fillTree();
  setStatus("done...");
  feedback_ = {};
}

}  // namespace talvix::exfat
