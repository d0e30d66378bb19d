#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/FileSystem.h"
#include "fs/ext/ExtEntries.h"
#include "fs/ext/ExtStructures.h"
#include "util/ByteSink.h"
#include "volumes/Volume.h"

namespace talvix {
class readWriteInterface;
}  // namespace talvix

namespace talvix::ext {

inline constexpr std::uint32_t kNone = ~std::uint32_t{0};

// One name of the volume: a directory entry, with the inode it names. A file with several
// names (hard links) has one entry per name, all reading the same inode.
struct ExtEntry {
  std::string name;
  std::uint32_t inode = 0;
  std::uint32_t parent = kNone;
  std::uint32_t firstChild = kNone, nextSibling = kNone, lastChild = kNone;
  bool folder = false;
  bool deleted = false;  // a removed name, or below a removed folder
  bool noData = false;   // deleted and its blocks are no longer mapped by the file system
};

// A piece of an inode's content: `count` blocks from logical block `logical`, at `physical`
// on the volume, or zeros (an uninitialised extent).
struct BlockRun {
  std::uint64_t logical = 0;
  std::uint64_t physical = 0;
  std::uint64_t count = 0;
  bool zeros = false;
};

// An ext2, ext3 or ext4 volume: every inode table read, every directory followed from the
// root, each name an entry linked under its folder. Positions are byte offsets inside the
// volume (the caller sets the reader's volumeBase to the volume's start).
class ext2Class final : public FileSystem {
 public:
  ext2Class(readWriteInterface& diskReader, const Volume& scannedVolume);
  ~ext2Class() override;
  ext2Class(const ext2Class&) = delete;
  ext2Class& operator=(const ext2Class&) = delete;

  void scan(ScanMode mode, const ScanFeedback& feedback) override;
  EntrySource& entries() override { return adapter_; }
  std::string scanFailure() const override { return failure_; }

 private:
  std::string failure_;  // why the last scan found no ext volume
  friend class talvix::ExtEntries;

  // The scan's steps, in order.
  bool findSuperblock();
  bool readGroupDescriptors();
  void parseGroups();
  void buildRoot();
  void parseInodes();

  // Walks one folder's entries, appending an entry per name and queueing subfolders.
  void parseDirectory(std::uint32_t folder, std::vector<std::uint32_t>& pending);
  void linkParent(std::uint32_t child, std::uint32_t parent);
  // Calls `take` for the inode's content in logical order until it answers false.
  using RunVisitor = std::function<bool(const BlockRun&)>;
  void forEachRun(const Inode& inode, const RunVisitor& take);
  bool extentRuns(std::span<const std::byte> node, int depthLeft, std::uint64_t blockLimit,
                  std::unordered_set<std::uint64_t>& seen, const RunVisitor& take);
  bool mappedRuns(const Inode& inode, std::uint64_t blockLimit, const RunVisitor& take);
  // The inode's content bytes when they are kept in the inode itself (inline data or a short
  // link's target); nullopt when they are in blocks.
  std::optional<std::vector<std::byte>> contentInInode(const Inode& inode) const;
  bool hasContent(const Inode& inode);
  // Writes the inode's content to `out`; false when the sink refused. Blocks that lie past
  // the volume's end are sent as zeros and counted in `outside`.
  bool saveEntry(const Inode& inode, ByteSink& out, std::uint64_t& outside);

  const Inode* inodeAt(std::uint32_t number) const;
  bool readVolume(std::uint64_t offset, std::span<std::byte> out);
  bool readBlock(std::uint64_t block, std::vector<std::byte>& out);
  bool shouldStop();
  void setStatus(const std::string& text);
  void setRange(std::int64_t high);
  void setPosition(std::int64_t position);

  ProgressTarget* pageWnd = nullptr;
  StatusLine* statusCtrl = nullptr;
  WorkerControl* control = nullptr;
  readWriteInterface* reader = nullptr;
  Volume volume;
  std::uint64_t volumeBytes = 0;
  std::uint64_t superblockPosition = 0;
  Superblock superblock;
  std::uint64_t blockLimit = 0;  // blocks of the volume that the disk holds
  std::vector<std::byte> groupDescriptors;
  std::vector<Inode> inodes_;
  std::unordered_map<std::uint32_t, std::uint32_t> inodeIndex_;  // inode number -> inodes_
  std::vector<ExtEntry> entries_;                      // entry 0 is the root folder, the top item
  std::unordered_set<std::uint64_t> directoryBlocks_;  // the folder blocks read
  bool stopped_ = false;
  ExtEntries adapter_{*this};
};

}  // namespace talvix::ext
