#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fs/FileSystem.h"
#include "fs/hfsplus/HfsEntries.h"
#include "fs/hfsplus/HfsStructures.h"
#include "volumes/Volume.h"

namespace talvix {
class readWriteInterface;
class ByteSink;
}  // namespace talvix

namespace talvix::hfsplus {

inline constexpr std::string_view kOrphanEntryName = "ORPHAN_ENTRY";

// One folder or file of the catalog, as the browser shows it.
struct HfsRecord {
  CatalogRecord catalog;
  bool deleted = false;          // found by the deep scan outside the live catalog
  std::int64_t firstChild = -1;  // index into the records; -1 ends a chain
  std::int64_t nextSibling = -1;
  std::int64_t contentOf = -1;  // a hard link: the record of its iNode file
};

// An HFS+ or HFSX volume read through the disk reader. Positions are byte offsets inside the
// volume (the caller sets the reader's volumeBase to the volume's start). File data is read
// wherever its extents point, also past the partition's declared end.
class HFSP final : public FileSystem {
 public:
  HFSP(readWriteInterface& diskReader, const Volume& scannedVolume);
  ~HFSP() override;
  HFSP(const HFSP&) = delete;
  HFSP& operator=(const HFSP&) = delete;

  // Standard mode reads the live catalog B-tree; deep mode also searches every block of the
  // volume for catalog leaf nodes and adds the records the live tree no longer holds.
  void scan(ScanMode mode, const ScanFeedback& feedback) override;
  EntrySource& entries() override { return adapter_; }
  std::string scanFailure() const override { return failure_; }

 private:
  std::string failure_;  // why the last scan found no HFS+ volume
  friend class talvix::HfsEntries;

  readWriteInterface* reader = nullptr;
  Volume volume;
  ProgressTarget* pageWnd = nullptr;
  StatusLine* statusCtrl = nullptr;
  WorkerControl* control = nullptr;
  bool stopped_ = false;

  std::optional<VolumeHeader> volumeHeader;
  std::uint32_t blockSize = 0;
  std::uint16_t nodeSize = 0;  // of the catalog; 0 until its header node is read
  // Further extents of forks, by (file ID, resource fork), in the order of their start block.
  std::map<std::pair<std::uint32_t, bool>, std::vector<OverflowRecord>> overflow_;
  std::map<std::uint32_t, HfsRecord> found_;  // by CNID, while collecting
  std::vector<HfsRecord> records_;            // in CNID order once linked
  std::int64_t rootIndex_ = -1;
  std::int64_t orphanIndex_ = -1;
  HfsEntries adapter_{*this};

  bool readVolumeHeader();
  bool walkExtentsFile();
  bool walkCatalog();
  void scanVolumeForNodes();
  void collectRecords(std::span<const std::byte> leaf, bool deleted);
  void linkParents();
  void resolveHardLinks();

  // The extents of a fork: its own eight, then those of the extents overflow file.
  std::vector<Extent> forkExtents(std::uint32_t fileId, bool resourceFork,
                                  const ForkData& fork) const;
  // A fork's bytes that lie on the disk: where in the fork, where in the volume, how many.
  struct ForkRange {
    std::uint64_t forkOffset, volumeOffset, length;
  };
  std::vector<ForkRange> diskRanges(const std::vector<Extent>& extents) const;
  // Fills `out` from `offset` bytes into the fork; bytes its extents do not hold read as
  // zeros and are counted in `missing`. False when the reader refuses.
  bool readFork(const std::vector<Extent>& extents, std::uint64_t offset, std::span<std::byte> out,
                std::uint64_t& missing);
  // Visits every allocated leaf node of the B-tree stored in `extents`, in position order;
  // false when its header node is not readable.
  template <typename Visit>
  bool walkLeaves(const std::vector<Extent>& extents, std::uint16_t* nodeSizeOut, Visit visit);
  // Sends one fork of a record to `out`; false when the sink refuses.
  bool writeFork(const HfsRecord& record, bool resourceFork, ByteSink& out, std::uint64_t& missing);
  const HfsRecord& contentRecord(const HfsRecord& record) const;
  // The bytes a fork holds: its logical size, at most its blocks.
  std::uint64_t forkSize(const HfsRecord& record, bool resourceFork) const;
  // The volume's bytes up to the disk's end.
  std::uint64_t diskBytes() const;

  bool readVolume(std::uint64_t offset, std::span<std::byte> out);
  bool shouldStop();
  void setStatus(const std::string& text);
  void setRange(std::int64_t high);
  void setPosition(std::int64_t position);
};

}  // namespace talvix::hfsplus
