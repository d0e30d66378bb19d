#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/FileSystem.h"
#include "fs/exfat/ExfatEntries.h"
#include "fs/exfat/ExfatLayout.h"
#include "util/ByteSink.h"
#include "volumes/Volume.h"

namespace talvix {
class readWriteInterface;
}  // namespace talvix

namespace talvix::exfat {

inline constexpr std::uint32_t kNoIndex = ~std::uint32_t{0};
// Entry ids are 32-bit indices; a volume cannot hold more sets than this anyway.
inline constexpr std::size_t kMaxEntries = 0xFFFF'FFF0;

// One file or folder of the volume, in use or deleted. Entry 0 stands for the root directory.
struct ExfatEntry {
  EntrySet set;
  std::uint32_t parentIndex = 0;
  std::uint32_t index = 0;
  std::uint32_t firstChild = kNoIndex;
  std::uint32_t nextSibling = kNoIndex;
  std::uint32_t lastChild = kNoIndex;  // end of the child chain: appending is O(1)

  bool deleted() const { return set.deleted; }
  bool damaged() const { return !set.sound; }
};

// Where the volume's structures lie, in bytes from the volume's start: read from the boot
// sector, or, for a volume whose boot sector is lost, from a found FAT, heap and root.
struct Geometry {
  std::uint64_t clusterBytes = 0;
  std::uint64_t fatOffset = 0;
  std::uint64_t heapOffset = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t rootCluster = 0;
  bool hasFat = true;  // false: no FAT was found, every chain ends after its first cluster
};

// An exFAT volume read through the disk reader: every entry set of the root directory and of
// the folders below it (deleted ones too) as entries, linked into a tree. Positions are byte
// offsets inside the volume (the caller sets the reader's volumeBase to the volume's start).
class Fat64Class final : public FileSystem {
 public:
  Fat64Class(readWriteInterface& diskReader, const Volume& scannedVolume);
  Fat64Class(const Fat64Class&) = delete;
  Fat64Class& operator=(const Fat64Class&) = delete;

  // Standard mode: the boot sector is trusted and the folders are read from the root down.
  void scan(ScanMode mode, const ScanFeedback& feedback) override;
  // Reads the folder tree from `geometry`'s root; the way in once a heap and root are found.
  void scanGeometry(const Geometry& geometry, const ScanFeedback& feedback);
  // The damaged-volume search: FAT copies, cluster-heap starts and cluster sizes, those of an
  // intact boot region first, then those a pass over the volume finds.
  CandidateSearch findCandidates(std::size_t maxCount, const ScanFeedback& feedback) override;
  // Reads the volume from the chosen FAT, heap and cluster size: the folder tree from the root
  // directory found in the heap, then the entry sets found nowhere in it under "ORPHAN ENTRY".
  void scanFrom(const CandidateSearch& found, const AdvancedChoice& choice,
                const ScanFeedback& feedback) override;
  EntrySource& entries() override { return adapter_; }
  std::string scanFailure() const override { return failure_; }

 private:
  std::string failure_;  // why the last scan found no exFAT volume
  friend class talvix::ExfatEntries;

  // The scan's steps, in the order scan() takes them.
  bool readBootSector();
  bool readRootCluster();
  void parseRootDirectory();
  void linkChildren();
  void fillTree();

  // Appends the entry sets of folder `folder`'s directory and queues its subfolders.
  void parseDirectory(std::uint32_t folder, std::vector<std::uint32_t>& pending);
  // Parses the folders of `pending` and every folder below them.
  void parseFolders(std::vector<std::uint32_t> pending);
  // Appends `set` as a child of `parent`; its index, or kNoIndex when the list is full.
  std::uint32_t appendEntry(EntrySet set, std::uint32_t parent);
  // Takes `geometry`, bounded by the format and the disk, and starts with no entries.
  void useGeometry(const Geometry& geometry);

  // The advanced path, in the order scanFrom() takes it.
  bool setManualGeometry(std::uint64_t clusterBytes, std::uint64_t heapOffset,
                         std::optional<std::uint64_t> fatOffset);
  void findEntrySets();
  void parseFoundEntrySets();
  // The heaps (and their cluster sizes) that a found root directory and a found up-case table
  // agree on.
  void deriveHeaps(const std::vector<std::uint64_t>& rootHits,
                   const std::vector<std::uint64_t>& upcaseHits,
                   std::vector<ScanCandidate>& derivedHeaps,
                   std::vector<ClusterChoice>& derivedSizes);
  // The boot region at `offset`, when its boot sector decodes; `intact`: its checksum sector
  // matches.
  std::optional<BootSector> bootRegion(std::uint64_t offset, bool& intact);
  // The volume's length in bytes: its stated size, within the disk.
  std::uint64_t volumeBytes() const;
  std::uint32_t clusterOf(std::uint64_t offset) const {
    return static_cast<std::uint32_t>((offset - geometry_.heapOffset) / geometry_.clusterBytes + 2);
  }
  // The clusters of a directory or file, in order, as runs of consecutive clusters; at most
  // `maxClusters` of them. A chain that breaks early gives fewer (`followOnBreak`: the clusters
  // after the last one found stand in for the rest, as a deleted file's were freed).
  struct Run {
    std::uint32_t first = 0;
    std::uint64_t count = 0;
  };
  std::vector<Run> clusterRuns(std::uint32_t firstCluster, bool contiguous,
                               std::uint64_t maxClusters, bool followOnBreak, bool skipVisited);
  std::uint32_t readFatEntry(std::uint32_t cluster);
  bool validCluster(std::uint64_t cluster) const {
    return cluster >= 2 && cluster - 2 < geometry_.clusterCount;
  }
  std::uint64_t clusterOffset(std::uint32_t cluster) const {
    return geometry_.heapOffset + std::uint64_t{cluster - 2} * geometry_.clusterBytes;
  }
  std::uint64_t heapBytes() const { return geometry_.clusterCount * geometry_.clusterBytes; }

  // Sends the content of entry `index` to `out`: its valid data length read from its clusters,
  // then zeros up to its size. False when the sink refuses; `missing` counts the bytes whose
  // clusters the volume does not name (sent as zeros).
  bool saveEntry(std::uint32_t index, ByteSink& out, std::uint64_t& missing);

  bool shouldStop();
  void setStatus(const std::string& text);
  bool readVolume(std::uint64_t offset, std::span<std::byte> out);

  readWriteInterface* reader_;
  Volume volume_;
  ScanFeedback feedback_;
  bool stopped_ = false;
  BootSector boot_;
  Geometry geometry_;
  std::vector<ExfatEntry> entries_;
  // What the searches found. A set is remembered with what its recursion needs.
  struct FoundSet {
    std::uint64_t offset = 0;
    std::uint32_t firstCluster = 0;
    bool folder = false;
  };
  std::vector<FoundSet> entrySetPositions_;
  std::vector<std::uint64_t> rootPositions_;  // directory clusters holding bitmap and up-case
  struct BootRoot {
    std::uint64_t heapOffset = 0, clusterBytes = 0;
    std::uint32_t rootCluster = 0;
  };
  std::vector<BootRoot> bootRoots_;  // the roots intact boot regions name
  std::unordered_set<std::uint32_t> visitedClusters_;
  // The FAT in blocks, read once each.
  std::unordered_map<std::uint64_t, std::vector<std::byte>> fatBlocks_;
  ExfatEntries adapter_{*this};
};

}  // namespace talvix::exfat
