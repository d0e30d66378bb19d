#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/FileSystem.h"
#include "fs/fat/FatBootSector.h"
#include "fs/fat/FatDirectory.h"
#include "fs/fat/FatEntries.h"
#include "fs/fat/FatSearch.h"
#include "volumes/Volume.h"

namespace talvix {
class readWriteInterface;
}  // namespace talvix

namespace talvix::fat {

// One file or folder of a FAT volume; entry 0, "DUMMY ENTRY", stands for the root.
struct FatEntry : DirEntry {
  bool deleted = false;    // this entry is marked deleted
  bool inDeleted = false;  // its folder is marked deleted
  std::string name;        // UTF-8
  std::uint32_t parentIndex = 0;
  std::uint32_t index = 0;
  EntryId firstChild = kNoEntry, nextSibling = kNoEntry, lastChild = kNoEntry;
};

inline constexpr std::string_view kDummyEntryName = "DUMMY ENTRY";
// The folder that holds what the damaged-volume scan found outside the tree from the root.
inline constexpr std::string_view kOrphanEntryName = "ORPHAN ENTRY";
// How the damaged-volume search marks a FAT32 backup boot sector among the FAT candidates.
inline constexpr std::string_view kBackupBootLabel = "backup boot sector";

// A run of `count` clusters from `first` on.
struct ClusterRun {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The FAT core shared by FAT12, FAT16 and FAT32 volumes: the boot sector's geometry, the first
// FAT read in large cached pieces, every folder reached from the root walked without recursion,
// and the entries linked into folders as they are found. Positions are byte offsets inside the
// volume (the caller sets the reader's volumeBase to the volume's start).
class FatCore : public FileSystem {
 public:
  FatCore(readWriteInterface& diskReader, const Volume& scannedVolume, std::string_view label);
  ~FatCore() override;
  FatCore(const FatCore&) = delete;
  FatCore& operator=(const FatCore&) = delete;

  void scan(ScanMode mode, const ScanFeedback& feedback) override;
  // The damaged-volume search: where a FAT begins (FAT32: the backup boot sector first when
  // it is intact), and cluster sizes, the one the folders found agree on first.
  CandidateSearch findCandidates(std::size_t maxCount, const ScanFeedback& feedback) override;
  // Reads the volume from a FAT the search found, with the chosen cluster size; folders that
  // the walk from the root does not reach are listed under "ORPHAN ENTRY".
  void scanFrom(const CandidateSearch& found, const AdvancedChoice& choice,
                const ScanFeedback& feedback) override;
  EntrySource& entries() override { return adapter_; }
  std::string scanFailure() const override { return failure_; }

  // The geometry found by the last scan; none when the boot sector was not a FAT one.
  const std::optional<FatGeometry>& geometry() const { return geometry_; }

 private:
  friend class talvix::FatEntries;

  // The scan's steps, in the order scan() takes them.
  bool readBootSector();
  void parseRootDirectory();
  void parseFolders();

  // The damaged-volume scan's steps, in the order scanFrom() takes them.
  std::vector<DotCluster> scanForDirectoryEntries();
  bool useFoundFat(const CandidateSearch& found, std::size_t entry, std::uint32_t clusterBytes,
                   std::span<const DotCluster> folders);
  void parseFromFoundFat(std::span<const DotCluster> folders);
  void attachOrphans(std::span<const DotCluster> folders);

  void useFeedback(const ScanFeedback& feedback);
  void beginScan(const ScanFeedback& feedback);
  void endScan();
  // Prepares the walk over the geometry found.
  void startWalk();
  // Cuts the cluster count to the clusters that exist on the disk.
  void fitToDisk(FatGeometry& g) const;
  // The volume's size as its record gives it, cut at the disk's end.
  std::uint64_t volumeBytes() const;
  // FAT32's backup boot sector at sector 6, when it describes a FAT32 volume whose FAT is there.
  std::optional<FatGeometry> backupBootSector();
  // Reads the volume in large pieces from byte 0, skipping what the disk holds no data for;
  // `visit` answers whether to go on. False when stopped.
  bool readInPieces(std::uint64_t end,
                    const std::function<bool(std::uint64_t, std::span<const std::byte>)>& visit);
  bool beginsOwnFat(std::span<const std::byte> sector, std::uint64_t volumeBytes) const;

  // The next cluster of a chain; 0 when the chain ends or leaves the volume.
  std::uint32_t getNextCluster(std::uint32_t cluster);
  // The clusters of a folder: its whole chain, or the first cluster of a deleted one.
  std::vector<std::uint32_t> folderClusters(const FatEntry& folder);
  // Where a file's bytes lie: its FAT chain, or for a deleted file its first cluster and the
  // free clusters after it, up to its size.
  std::vector<ClusterRun> fileRuns(const FatEntry& file);
  bool writeFile(const FatEntry& file, ByteSink& out, std::uint64_t& missing);

  // Appends one decoded item under folder `parent`; answers its index.
  std::uint32_t appendEntry(DirItem&& item, std::uint32_t parent);
  bool readVolume(std::uint64_t offset, std::span<std::byte> out);
  const std::byte* fatBytesAt(std::uint64_t offset);
  bool shouldStop();
  void setStatus(const std::string& text);

  readWriteInterface* reader = nullptr;
  Volume volume;
  std::string label_;  // "Fat32" or "Fat16", as the scan's texts name the volume
  bool fat32_ = false;
  ProgressTarget* pageWnd = nullptr;
  StatusLine* statusCtrl = nullptr;
  WorkerControl* control = nullptr;
  bool stopped_ = false;
  std::string failure_;

  std::optional<FatGeometry> geometry_;
  std::vector<FatEntry> entries_;
  std::vector<bool> visitedDirClusters;
  // Folders still to be parsed: live ones first, so that a deleted folder whose cluster was
  // taken again never claims a live folder's entries.
  std::vector<std::uint32_t> liveFolders_, deletedFolders_;

  // The first FAT, read in pieces of kFatPieceBytes on first use.
  std::vector<std::unique_ptr<std::vector<std::byte>>> fatPieces_;

  FatEntries adapter_{*this};
};

// FAT32 volumes.
class Fat32Class final : public FatCore {
 public:
  Fat32Class(readWriteInterface& diskReader, const Volume& scannedVolume)
      : FatCore(diskReader, scannedVolume, "Fat32") {}
};

// FAT12 and FAT16 volumes.
class Fat16Class final : public FatCore {
 public:
  Fat16Class(readWriteInterface& diskReader, const Volume& scannedVolume)
      : FatCore(diskReader, scannedVolume, "Fat16") {}
};

}  // namespace talvix::fat
