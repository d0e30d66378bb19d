/*
 * Reads FAT12, FAT16 and FAT32 volumes into a flat list of entries, in two ways. scan() decodes
 * the boot sector, cuts its cluster count to the disk, then walks the root and every folder
 * reached from it with a work list. findCandidates() and scanFrom() handle a damaged volume: a
 * sector-by-sector search finds FAT starts and folder first clusters, a geometry is rebuilt from
 * the chosen FAT, and folders the walk misses are attached afterwards. All paths share geometry_,
 * entries_, visitedDirClusters and the lazily read FAT pieces, so startWalk() must run after
 * geometry_ is set and before any folder or chain is read. Feedback pointers live only between
 * useFeedback() and endScan().
 */
#include "fs/fat/FatParser.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>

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
// Progress bars are set to the range 0..kProgressRange and positions are fractions of it, so each
// step is a tenth of a percent.
constexpr std::int64_t kProgressRange = 1000;

// The damaged-volume search reads the volume in pieces of this size.
constexpr std::uint64_t kSearchPieceBytes = 8 * 1024 * 1024;
// Folders kept by the search: enough to tell the cluster size and where cluster 2 lies on any
// volume, few enough to hold in memory (16 bytes each).
constexpr std::size_t kMaxFoldersFound = 1 << 20;
// The candidate search reads on past its last FAT until this many folders tell the cluster size.
constexpr std::size_t kFoldersForClusterSize = 64;
// A fixed FAT12/16 root area holds at most 65535 entries; mkfs tools make 512 (16 KiB).
constexpr std::uint64_t kMaxRootBytes = 65535 * 32;
// The root area assumed when the damaged-volume search rebuilds a FAT12/16 geometry and no folders
// found say otherwise.
constexpr std::uint64_t kUsualRootBytes = 512 * 32;
// FAT32 keeps a copy of its boot sector at sector 6.
constexpr std::uint64_t kBackupBootOffset = 6 * 512;
// The largest FAT12 volume: 4084 clusters of 64 KiB.
constexpr std::uint64_t kMaxFat12Bytes = 4084ull * 64 * 1024;

// snprintf into a fixed buffer cuts longer texts at 127 characters; the pattern's conversion must
// take a long long.
std::string format(const char* pattern, long long value) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string format(const char* pattern, long long a, long long b) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// The same for two doubles, used with "%f" patterns; the buffer holds 159 characters.
std::string format(const char* pattern, double a, double b) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// Rounds up to a whole 512-byte sector: 1000 gives (1000 + 511) / 512 * 512 = 1024, and 1024 stays
// 1024.
std::uint64_t roundUpToSector(std::uint64_t bytes) {
  return (bytes + 511) / 512 * 512;
}

}  // namespace

// fat32_ follows from the label text alone, so Fat32Class and Fat16Class differ only in the label
// they pass; the label also appears in status and failure texts.
FatCore::FatCore(readWriteInterface& diskReader, const Volume& scannedVolume,
                 std::string_view label)
    : reader(&diskReader), volume(scannedVolume), label_(label), fat32_(label == "Fat32") {}
FatCore::~FatCore() = default;

// stopped_ is cleared here so that a stop latched by an earlier scan does not end the next one at
// its first checkpoint.
void FatCore::useFeedback(const ScanFeedback& feedback) {
  pageWnd = feedback.progress;
  statusCtrl = feedback.status;
  control = feedback.control;
  stopped_ = false;
}

// Drops everything an earlier scan built, then puts the root placeholder at index 0, so a parent
// index of 0 always means the root and appendEntry can link top-level items under it.
void FatCore::beginScan(const ScanFeedback& feedback) {
  useFeedback(feedback);
  failure_.clear();
  geometry_.reset();
  entries_.clear();
  fatPieces_.clear();
  liveFolders_.clear();
  deletedFolders_.clear();
  FatEntry root;
  root.name = kDummyEntryName;
  root.attributes = kAttrFolder;
  entries_.push_back(std::move(root));
}

void FatCore::endScan() {
  // The scan's feedback belongs to its worker; reading entries later reports nothing.
  pageWnd = nullptr;
  statusCtrl = nullptr;
  control = nullptr;
}

// Needs geometry_. Cluster numbers index visitedDirClusters directly and start at 2, hence the two
// extra slots. The FAT gets one empty slot per 1 MiB piece, rounded up: a FAT of 3 MiB plus one
// byte gets four. Clearing first keeps pieces cached under an earlier geometry from being reused.
void FatCore::startWalk() {
  if (pageWnd != nullptr) pageWnd->setProgressRange(0, kProgressRange);
  visitedDirClusters.assign(std::size_t{geometry_->clusterCount} + 2, false);
  fatPieces_.clear();
  fatPieces_.resize((geometry_->fatBytes + kFatPieceBytes - 1) / kFatPieceBytes);
}

// The mode is ignored. On a boot sector that is not FAT, only failure_ is set, which scanFailure()
// reports, and entries_ keeps just the root placeholder.
void FatCore::scan(ScanMode /*mode*/, const ScanFeedback& feedback) {
  beginScan(feedback);
  if (!readBootSector()) {
    failure_ = "Selected Drive is not in " + label_ + " Format";
    setStatus(failure_);
  } else {
    setStatus("Finding " + label_ + " File And Directory entries recursively....");
    startWalk();
    parseRootDirectory();
    parseFolders();
    setStatus("Tree Structure Created.");
    if (pageWnd != nullptr) pageWnd->setProgressPosition(kProgressRange);
  }
  endScan();
}

// Once the checkpoint answers true, stopped_ stays set, so later calls keep answering true until
// useFeedback clears it.
bool FatCore::shouldStop() {
  if (control != nullptr && control->checkpoint()) stopped_ = true;
  return stopped_;
}

void FatCore::setStatus(const std::string& text) {
  if (statusCtrl != nullptr) statusCtrl->setStatusText(text);
}

// Offsets above INT64_MAX are refused before the cast to the reader's signed seek position, so
// they cannot wrap to a negative one.
bool FatCore::readVolume(std::uint64_t offset, std::span<std::byte> out) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
      !reader->seek(static_cast<std::int64_t>(offset))) {
    return false;
  }
  return reader->read(out.data(), out.size());
}

// geometry_ is reset first, so a failed read or decode leaves no geometry rather than an old one.
bool FatCore::readBootSector() {
  std::array<std::byte, 512> sector{};
  geometry_.reset();
  if (!readVolume(0, sector)) return false;
  geometry_ = decodeFatBootSector(sector);
  if (!geometry_) return false;
  fitToDisk(*geometry_);
  return true;
}

// Example: 100 MiB of disk, volumeBase at 1 MiB and dataStart at 1 MiB leave (99 MiB − 1 MiB) /
// 4096 = 25088 clusters of 4 KiB, and the count becomes the smaller of that and the boot sector's.
// A disk size of 0 leaves the count as it is, and a negative volumeBase counts as 0.
void FatCore::fitToDisk(FatGeometry& g) const {
  // Clusters past the disk's end do not exist, whatever the boot sector claims.
  const std::uint64_t diskBytes = reader->diskSectors() * kSectorBytes;
  const std::uint64_t base =
      static_cast<std::uint64_t>(std::max<std::int64_t>(reader->volumeBase, 0));
  const std::uint64_t onDisk = diskBytes > base ? diskBytes - base : 0;
  if (diskBytes != 0) {
    const std::uint64_t clusters =
        onDisk > g.dataStart ? (onDisk - g.dataStart) / g.clusterBytes : 0;
    g.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(g.clusterCount, clusters));
  }
}

// Piece n covers FAT bytes from n MiB, and each piece is read at most once per walk. Offset
// 1,048,580 falls in piece 1 at byte 4. An offset at or past fatBytes answers nullptr.
const std::byte* FatCore::fatBytesAt(std::uint64_t offset) {
  const std::size_t n = offset / kFatPieceBytes;
  if (offset >= geometry_->fatBytes || n >= fatPieces_.size()) return nullptr;
  if (!fatPieces_[n]) {
    const std::uint64_t start = n * kFatPieceBytes;
    // Each piece reads four bytes into the next one, so an entry that starts near a piece's end,
    // such as a FAT12 entry spanning two bytes, is whole within the piece it starts in.
    const std::uint64_t length = std::min(kFatPieceBytes + 4, geometry_->fatBytes - start);
    // Four bytes more than read, so that the last entry's bytes are always there.
    auto piece = std::make_unique<std::vector<std::byte>>(length + 4);
    readVolume(geometry_->fatStart + start, std::span(*piece).first(length));
    fatPieces_[n] = std::move(piece);
  }
  return fatPieces_[n]->data() + (offset - n * kFatPieceBytes);
}

// The value 0 ends every chain walk in this file. It is answered for an invalid cluster, an offset
// outside the FAT, a link other than "next", and a next cluster outside the valid range. Four
// bytes are handed over whatever the FAT type, and fatEntryValue takes its own width from them.
std::uint32_t FatCore::getNextCluster(std::uint32_t cluster) {
  const FatGeometry& g = *geometry_;
  if (!g.validCluster(cluster)) return 0;
  const std::byte* bytes = fatBytesAt(fatEntryOffset(g.type, cluster));
  if (bytes == nullptr) return 0;
  const std::uint32_t value = fatEntryValue(g.type, cluster, std::span(bytes, 4));
  return fatLink(g.type, value) == FatLink::next && g.validCluster(value) ? value : 0;
}

// Entries are only appended, so an index stays valid for the life of the scan. A child is added to
// its folder in constant time through lastChild. A folder with a valid first cluster is queued for
// parseFolders, to the deleted queue when it or any folder above it is deleted.
std::uint32_t FatCore::appendEntry(DirItem&& item, std::uint32_t parent) {
  const auto index = static_cast<std::uint32_t>(entries_.size());
  FatEntry e;
  static_cast<DirEntry&>(e) = item.entry;
  e.deleted = item.deleted;
  // Read before push_back, while entries_ has not grown.
  e.inDeleted = entries_[parent].deleted || entries_[parent].inDeleted;
  e.name = std::move(item.name);
  e.parentIndex = parent;
  e.index = index;
  entries_.push_back(std::move(e));

  // The reference is taken after push_back because growing the vector may move its elements.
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
  // Status goes out only at indexes 0, 4096, 8192, and so on.
  if (index % kStatusEvery == 0) setStatus(format("filling entry =%lld in tree ", index));
  return index;
}

// FAT12/16 keep the root in a fixed area, decoded in one feed and appended under entry 0; if it
// cannot be read, the root stays empty. FAT32's root is a cluster chain, so entry 0 gets
// rootCluster and is queued for parseFolders like any folder.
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

// Walks folders from a work list instead of recursing, taking the newest first. visitedDirClusters
// is shared by every folder of the walk, so each cluster is read at most once: a chain that loops
// ends, and a cluster claimed by two folders is read only for the first.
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
    // The root has no parent cluster. A folder directly under the root has ".." pointing at
    // cluster 0 by FAT convention, which the test below also accepts.
    const std::uint32_t parentCluster =
        index == 0 ? 0 : entries_[entries_[index].parentIndex].firstCluster;

    // One decoder per folder, fed a cluster at a time. Its answer says whether more entries may
    // follow, and when it says no the chain is not read further.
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
        // Applies to every folder but the root: a first cluster that does not begin with a "."
        // folder entry is not read at all.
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
    // Example: 3 folders done and 5 queued give 3 × 1000 / (3 + 5 + 1) = 333. The queue can grow,
    // so the value can fall; the bar moves only forward, through shown.
    const auto position = static_cast<std::int64_t>(
        done * kProgressRange / (done + liveFolders_.size() + deletedFolders_.size() + 1));
    if (position > shown && pageWnd != nullptr) pageWnd->setProgressPosition(shown = position);
  }
}

std::vector<ClusterRun> FatCore::fileRuns(const FatEntry& file) {
  std::vector<ClusterRun> runs;
  const FatGeometry& g = *geometry_;
  // Clusters needed, rounded up: 10000 bytes in 4096-byte clusters need 3.
  const std::uint64_t need = (std::uint64_t{file.fileSize} + g.clusterBytes - 1) / g.clusterBytes;
  // Merges consecutive clusters: the chain 5, 6, 7, 10 gives the runs {5, 3} and {10, 1}.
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
    // c is advanced in the condition, so the scan stops at the first cluster number past the valid
    // range. A cluster whose FAT entry is nonzero is skipped without counting toward the size.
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
  // Stops at the size's cluster count, at the chain's end (0), or at a cluster already taken,
  // which ends a loop.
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

// Copies the file's runs in pieces of at most 4 MiB. A piece that cannot be read is written as
// zeros and added to missing, which is added to, not reset. False only when the sink refuses
// bytes.
bool FatCore::writeFile(const FatEntry& file, ByteSink& out, std::uint64_t& missing) {
  std::uint64_t remaining = file.fileSize;
  // No geometry or an empty file: nothing is written and the copy counts as done.
  if (!geometry_ || remaining == 0) return true;
  const FatGeometry& g = *geometry_;
  std::vector<std::byte> buffer;
  for (const ClusterRun& run : fileRuns(file)) {
    std::uint64_t offset = g.clusterOffset(run.first);
    // Each run gives no more than what is left of the size, so a final cluster's slack is not
    // written: 10000 bytes in one run of three 4096-byte clusters copy min(10000, 12288) = 10000.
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

// ---- The damaged-volume search ----

std::uint64_t FatCore::volumeBytes() const {
  // The size text counts MiB. A text of 0, or one larger than what the disk holds past volumeBase,
  // gives way to the disk's size; with no disk size known, the text's size stands.
  std::uint64_t bytes = sizeTextMegabytes(volume.sizeText) * 1024 * 1024;
  const std::uint64_t diskBytes = reader->diskSectors() * kSectorBytes;
  const std::uint64_t base =
      static_cast<std::uint64_t>(std::max<std::int64_t>(reader->volumeBase, 0));
  if (diskBytes != 0) {
    const std::uint64_t onDisk = diskBytes > base ? diskBytes - base : 0;
    if (bytes == 0 || bytes > onDisk) bytes = onDisk;
  }
  return bytes;
}

// Offsets given to visit are inside the volume, while the reader's allocation query takes absolute
// ones, hence base. The buffer is allocated once, no larger than the volume. Answers false only
// when stopped; a failed read ends the pass just as visit answering false does.
bool FatCore::readInPieces(
    std::uint64_t end,
    const std::function<bool(std::uint64_t, std::span<const std::byte>)>& visit) {
  if (pageWnd != nullptr) pageWnd->setProgressRange(0, kProgressRange);
  const std::uint64_t base =
      static_cast<std::uint64_t>(std::max<std::int64_t>(reader->volumeBase, 0));
  std::vector<std::byte> piece(static_cast<std::size_t>(std::min(kSearchPieceBytes, end)));
  for (std::uint64_t at = 0; at < end;) {
    if (shouldStop()) return false;
    // What the container holds no data for reads as zeros: nothing to find there.
    const std::uint64_t data = reader->nextAllocatedOffset(base + at);
    if (data > base + at) {
      // max keeps the position from moving back. Rounding the jump down to a whole kSectorBytes
      // keeps reads on sector boundaries.
      at = std::max(at, (data - base) / kSectorBytes * kSectorBytes);
      if (at >= end) break;
    }
    const auto span =
        std::span(piece).first(static_cast<std::size_t>(std::min(end - at, kSearchPieceBytes)));
    if (!readVolume(at, span)) break;
    if (pageWnd != nullptr) {
      pageWnd->setProgressPosition(static_cast<std::int64_t>(at * kProgressRange / end));
    }
    if (!visit(at, span)) break;
    at += span.size();
  }
  if (pageWnd != nullptr) pageWnd->setProgressPosition(kProgressRange);
  return true;
}

// A FAT32 object looks only for FAT32 starts. Others look for FAT16 starts, and for FAT12 starts
// only on volumes no larger than 4084 × 64 KiB = 267,649,024 bytes.
bool FatCore::beginsOwnFat(std::span<const std::byte> sector, std::uint64_t bytes) const {
  if (fat32_) return beginsFat(FatType::fat32, sector);
  return beginsFat(FatType::fat16, sector) ||
         (bytes <= kMaxFat12Bytes && beginsFat(FatType::fat12, sector));
}

// Read from disk on each call, so scanFrom checks the sector again rather than trusting the
// search. It is accepted only as FAT32, with its FAT after sector 6 and that FAT's first sector
// looking like a FAT32 FAT.
std::optional<FatGeometry> FatCore::backupBootSector() {
  if (!fat32_) return std::nullopt;
  std::array<std::byte, 512> sector{};
  if (!readVolume(kBackupBootOffset, sector)) return std::nullopt;
  std::optional<FatGeometry> g = decodeFatBootSector(sector);
  if (!g || g->type != FatType::fat32 || g->fatStart <= kBackupBootOffset) return std::nullopt;
  if (!readVolume(g->fatStart, sector) || !beginsFat(FatType::fat32, sector)) return std::nullopt;
  fitToDisk(*g);
  return g;
}

// maxCount 0 means 3. The backup boot sector, when accepted, is the first candidate and carries
// kBackupBootLabel; FAT starts carry an empty label, which useFoundFat relies on to tell them
// apart.
CandidateSearch FatCore::findCandidates(std::size_t maxCount, const ScanFeedback& feedback) {
  // The search leaves what an earlier scan read as it is.
  useFeedback(feedback);
  if (maxCount == 0) maxCount = 3;
  CandidateSearch found;
  found.itemPrefix = fat32_ ? "FAT32_ENTRY" : "FAT_ENTRY";
  const std::uint64_t bytes = volumeBytes();

  std::uint32_t bootClusterBytes = 0;
  if (const auto backup = backupBootSector()) {
    found.entries.push_back({kBackupBootOffset, std::string(kBackupBootLabel)});
    bootClusterBytes = backup->clusterBytes;
  }
  if (!fat32_) setStatus("Finding Fat entries....");

  std::size_t fats = 0;
  std::vector<DotCluster> folders;
  readInPieces(bytes, [&](std::uint64_t at, std::span<const std::byte> piece) {
    if (fat32_) {
      setStatus(format("Parsing Disk Currently at position %f of the disk of size %f",
                       static_cast<double>(at), static_cast<double>(bytes)));
    }
    for (std::size_t s = 0; s + 512 <= piece.size(); s += 512) {
      const auto sector = piece.subspan(s, 512);
      // Each 512-byte sector is tested as a FAT start first; one taken as a FAT start is not also
      // tested as a folder's first cluster.
      if (fats < maxCount && beginsOwnFat(sector, bytes)) {
        found.entries.push_back({at + s, {}});
        setStatus(format("found fat entry  %d ", static_cast<long long>(++fats)));
      } else if (folders.size() < kMaxFoldersFound) {
        if (auto folder = decodeDotCluster(sector, at + s)) folders.push_back(*folder);
      }
    }
    // Reading goes on until maxCount FATs are found and at least 64 folders are in, or the volume
    // ends.
    return fats < maxCount || folders.size() < kFoldersForClusterSize;
  });

  // The backup boot sector's cluster size, else the one the folders agree on, then the usual
  // sizes (in sectors) that mkfs tools and Windows pick.
  const std::uint32_t proposed =
      bootClusterBytes != 0 ? bootClusterBytes : proposeClusterBytes(folders);
  std::vector<std::uint32_t> sectors;
  if (proposed >= 512) sectors.push_back(proposed / 512);
  const auto usual = fat32_ ? std::vector<std::uint32_t>{2, 4, 16, 32, 64, 8, 1}
                            : std::vector<std::uint32_t>{4, 8, 16, 2, 32, 64, 128, 1};
  for (const std::uint32_t n : usual) {
    if (std::find(sectors.begin(), sectors.end(), n) == sectors.end()) sectors.push_back(n);
  }
  for (const std::uint32_t n : sectors) found.clusterSizes.push_back({std::to_string(n), n * 512});

  const auto count = static_cast<long long>(found.entries.size());
  if (fat32_ && count == 0) {
    found.summary = "NO FAT  FAT32-ENTRY found ..";
  } else {
    found.summary = format(fat32_ ? "Number of FAT32-ENTRY found = %d . Please select the choice "
                                    "from combo box and click Parse button to proceed."
                                  : "Number of FAT-ENTRY found = %d . Please select the choice "
                                    "from combo box and click Parse button to proceed.",
                           count);
  }
  setStatus("Parsing done.Click Next to continue.");
  // The feedback pointers are dropped here, but geometry_, entries_ and the other scan state are
  // left as they were.
  endScan();
  return found;
}

// Three cases: a candidate index past the list fails, the backup boot sector drives a normal walk
// from the root, and a found FAT drives a rebuilt geometry. Either way failure_ is shown as status
// before endScan.
void FatCore::scanFrom(const CandidateSearch& found, const AdvancedChoice& choice,
                       const ScanFeedback& feedback) {
  beginScan(feedback);
  if (choice.entry >= found.entries.size()) {
    failure_ = "No FAT was chosen: the search found none on this volume";
  } else if (found.entries[choice.entry].label == kBackupBootLabel) {
    // The backup boot sector describes the volume whole: the usual walk from the root.
    geometry_ = backupBootSector();
    if (!geometry_) {
      failure_ = "The backup boot sector no longer describes a " + label_ + " volume";
    } else {
      // A cluster size the user chose over the backup's own.
      FatGeometry& g = *geometry_;
      // The chosen size replaces the backup's own only when it is a power of two from one sector
      // up to 256 KiB and differs from it.
      if (choice.clusterBytes >= g.bytesPerSector && choice.clusterBytes <= 256 * 1024 &&
          std::has_single_bit(choice.clusterBytes) && choice.clusterBytes != g.clusterBytes) {
        g.clusterBytes = choice.clusterBytes;
        g.sectorsPerCluster = choice.clusterBytes / g.bytesPerSector;
        const std::uint64_t clusters =
            g.volumeBytes > g.dataStart ? (g.volumeBytes - g.dataStart) / g.clusterBytes : 0;
        g.clusterCount = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({clusters, g.fatBytes / 4 - 2, std::uint64_t{0x0FFFFFF5}}));
        fitToDisk(g);
      }
      startWalk();
      // No folders are handed on, so attachOrphans finds nothing lost on this path.
      parseFromFoundFat({});
    }
  } else {
    std::uint32_t clusterBytes = choice.clusterBytes;
    // A cluster size of 0 takes the search's first proposal.
    if (clusterBytes == 0 && !found.clusterSizes.empty()) {
      clusterBytes = found.clusterSizes.front().clusterBytes;
    }
    if (clusterBytes < 512 || clusterBytes > 256 * 1024 || !std::has_single_bit(clusterBytes)) {
      failure_ = "No cluster size was chosen";
    } else {
      const std::vector<DotCluster> folders = scanForDirectoryEntries();
      if (!useFoundFat(found, choice.entry, clusterBytes, folders)) {
        failure_ = "The chosen FAT lies outside the volume";
      } else {
        startWalk();
        parseFromFoundFat(folders);
      }
    }
  }
  if (!failure_.empty()) setStatus(failure_);
  endScan();
}

// Reads the whole volume, since visit always answers true, and keeps at most kMaxFoldersFound
// folder first clusters.
std::vector<DotCluster> FatCore::scanForDirectoryEntries() {
  const std::uint64_t bytes = volumeBytes();
  std::vector<DotCluster> folders;
  readInPieces(bytes, [&](std::uint64_t at, std::span<const std::byte> piece) {
    if (!fat32_) {
      setStatus(format("currently at sector %lld of %lld", static_cast<long long>(at / 512),
                       static_cast<long long>(bytes / 512)));
    }
    const std::size_t before = folders.size();
    for (std::size_t s = 0; s + 512 <= piece.size() && folders.size() < kMaxFoldersFound;
         s += 512) {
      if (auto folder = decodeDotCluster(piece.subspan(s, 512), at + s)) folders.push_back(*folder);
    }
    if (fat32_ && folders.size() != before) {
      setStatus(format("found file or directory =  %d ", static_cast<long long>(folders.size())));
    }
    return true;
  });
  return folders;
}

// Builds a geometry with no boot sector, assuming 512-byte sectors. Answers false, leaving
// geometry_ as it was, when the FAT start leaves less than two clusters, when cluster 2 would lie
// past the volume, or when the FAT has no entry for a data cluster.
bool FatCore::useFoundFat(const CandidateSearch& found, std::size_t entry,
                          std::uint32_t clusterBytes, std::span<const DotCluster> folders) {
  const std::uint64_t bytes = volumeBytes();
  const std::uint64_t fatStart = found.entries[entry].offset;
  if (fatStart >= bytes || bytes - fatStart < 2 * std::uint64_t{clusterBytes}) return false;

  FatGeometry g;
  g.bytesPerSector = 512;
  g.sectorsPerCluster = clusterBytes / 512;
  g.clusterBytes = clusterBytes;
  g.volumeBytes = bytes;
  g.fatStart = fatStart;
  const std::uint64_t most = (bytes - fatStart) / clusterBytes;
  g.type = fat32_ ? FatType::fat32 : most < 4085 ? FatType::fat12 : FatType::fat16;

  // A FAT is no larger than the clusters after it need; the next copy found tells its size.
  const std::uint64_t largest = roundUpToSector(fatEntryOffset(
      g.type, static_cast<std::uint32_t>(std::min<std::uint64_t>(most, 0x0FFFFFF5) + 2)));
  g.fatBytes = largest;
  auto isFat = [&](std::uint64_t offset) {
    return std::any_of(found.entries.begin(), found.entries.end(), [&](const ScanCandidate& c) {
      return c.label.empty() && c.offset == offset;
    });
  };
  // The nearest other FAT candidate, before or after, shrinks the size to the gap: candidates 2
  // MiB apart give a 2 MiB FAT when that does not exceed the largest.
  for (const ScanCandidate& c : found.entries) {
    if (!c.label.empty() || c.offset == fatStart) continue;
    const std::uint64_t apart = c.offset > fatStart ? c.offset - fatStart : fatStart - c.offset;
    if (apart <= largest && apart < g.fatBytes) g.fatBytes = apart;
  }
  std::uint64_t fatEnd = fatStart + g.fatBytes;
  while (fatEnd < bytes && isFat(fatEnd)) fatEnd += g.fatBytes;

  // Cluster 2 follows the FATs (and FAT12/16's root area, usually 512 entries), unless the
  // folders found say where it lies.
  g.rootStart = fatEnd;
  g.rootBytes = fat32_ ? 0 : static_cast<std::uint32_t>(kUsualRootBytes);
  g.dataStart = fatEnd + g.rootBytes;
  // The folders' vote counts only strictly between fatStart and the volume's end.
  if (const auto voted = dataStartFrom(folders, clusterBytes);
      voted && *voted > fatStart && *voted < bytes) {
    g.dataStart = *voted;
    if (!fat32_) {
      // Example: fatEnd 100,000 and cluster 2 voted at 116,384 leave a 16,384-byte gap, within the
      // largest root area, so the root fills it: 512 entries. With a larger gap, the root is taken
      // as the 16 KiB before cluster 2, but never before fatStart + 512.
      const bool rootAfterFats = g.dataStart > fatEnd && g.dataStart - fatEnd <= kMaxRootBytes;
      g.rootStart = rootAfterFats ? fatEnd
                                  : std::max(fatStart + 512,
                                             g.dataStart - std::min(g.dataStart, kUsualRootBytes));
      g.rootStart = std::min(g.rootStart, g.dataStart);
      g.rootBytes = static_cast<std::uint32_t>(g.dataStart - g.rootStart) / 32 * 32;
    }
  }
  if (g.dataStart >= bytes) return false;
  g.rootCluster = 2;

  const std::uint64_t clusters = (bytes - g.dataStart) / clusterBytes;
  // The type is decided again from the clusters after dataStart, using FAT's boundary of 4085
  // clusters.
  if (!fat32_) g.type = clusters < 4085 ? FatType::fat12 : FatType::fat16;
  const std::uint64_t entryBits = g.type == FatType::fat12   ? 12
                                  : g.type == FatType::fat16 ? 16
                                                             : 32;
  // Example: a FAT16 table of 65536 bytes holds 32768 entries, so at most 32766 clusters.
  const std::uint64_t fatEntries = g.fatBytes * 8 / entryBits;
  if (fatEntries <= 2) return false;
  g.clusterCount = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({clusters, fatEntries - 2, std::uint64_t{0x0FFFFFF5}}));
  fitToDisk(g);
  geometry_ = g;
  return true;
}

// The root and the walk from it come first, so that attachOrphans can tell which found folders the
// walk did not reach. The second status line replaces the first at once.
void FatCore::parseFromFoundFat(std::span<const DotCluster> folders) {
  setStatus("Maintaining directory Structure in AdvanceScanning");
  parseRootDirectory();
  parseFolders();
  attachOrphans(folders);
  setStatus(fat32_ ? "Maintaining TreeStructure for Tree Control"
                   : "Maintaining Tree Structure for Tree Control");
  setStatus("Tree Structure Created.");
  if (pageWnd != nullptr) pageWnd->setProgressPosition(kProgressRange);
}

// A found folder counts as lost only when the geometry puts its cluster exactly at the offset
// where it was found and the walk never read that cluster.
void FatCore::attachOrphans(std::span<const DotCluster> folders) {
  const FatGeometry& g = *geometry_;
  // Folders the walk did not reach, where the geometry puts a folder's first cluster.
  std::vector<DotCluster> lost;
  for (const DotCluster& f : folders) {
    if (g.validCluster(f.cluster) && g.clusterOffset(f.cluster) == f.offset &&
        !visitedDirClusters[f.cluster]) {
      lost.push_back(f);
    }
  }
  std::uint32_t orphans = 0;
  // True for a lost folder's cluster that no walk has read yet.
  auto lostAndUnread = [&](std::uint32_t cluster) {
    return g.validCluster(cluster) && !visitedDirClusters[cluster] &&
           std::any_of(lost.begin(), lost.end(),
                       [&](const DotCluster& f) { return f.cluster == cluster; });
  };
  // First the tops of lost subtrees; their walks reach most of the rest. What remains goes
  // under its parent folder where that is known.
  for (const bool tops : {true, false}) {
    if (stopped_) return;
    // Rebuilt each pass from entries_, so folders added by the first pass and its walk can be
    // parents in the second.
    std::map<std::uint32_t, std::uint32_t> folderAt;
    for (const FatEntry& e : entries_) {
      if (e.isFolder() && e.index != 0 && g.validCluster(e.firstCluster)) {
        folderAt.emplace(e.firstCluster, e.index);
      }
    }
    for (const DotCluster& f : lost) {
      if (visitedDirClusters[f.cluster] || (tops && lostAndUnread(f.parent))) continue;
      std::array<std::byte, kDirEntryBytes> dot{};
      readVolume(f.offset, dot);
      // Its details come from its own "." entry, read again from disk, and its name is made from
      // the cluster: cluster 1234 gives "FOLDER1234".
      DirItem item{decodeDirEntry(dot), "FOLDER" + std::to_string(f.cluster), false};
      const auto parent = folderAt.find(f.parent);
      std::uint32_t parentIndex = 0;
      if (parent != folderAt.end()) {
        parentIndex = parent->second;
      } else {
        // The ORPHAN ENTRY folder is created under the root only once and only when some folder's
        // parent is not found.
        if (orphans == 0) {
          DirItem holder;
          holder.entry.attributes = kAttrFolder;
          holder.name = kOrphanEntryName;
          orphans = appendEntry(std::move(holder), 0);
        }
        parentIndex = orphans;
      }
      // Recorded at once, so a later lost folder of the same pass can go under this one.
      // appendEntry also queues it for the pass's walk when its "." entry gives a valid cluster.
      folderAt[f.cluster] = appendEntry(std::move(item), parentIndex);
    }
    parseFolders();
  }
}

}  // namespace talvix::fat
