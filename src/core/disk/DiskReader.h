#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/ContainerFile.h"

namespace talvix {

inline constexpr std::uint64_t kSectorBytes = 512;

// Why open() failed. `prompt` marks the failures that the reader itself reports to the user
// (a message box in the wizard); the others are reported by the caller in its own words.
struct ReaderError {
  std::string text;
  bool prompt = false;
};

// What the first page shows of a disk file, and what `talvix info` prints.
struct DiskInfo {
  struct Extent {
    std::string fileName;
    std::string type;
    std::uint64_t sectors = 0;
    std::string note;  // e.g. "missing: reads as zeros"
  };
  std::string kind;           // e.g. "VMDK monolithic sparse"
  std::string formatVersion;  // as the container states it
  std::uint64_t sectors = 0;  // guest disk size
  std::string cylinders, heads, sectorsPerTrack;
  std::vector<Extent> extents;
  std::string note;  // what was assumed to read the file, e.g. when its descriptor is missing
};

// Guest-disk ranges that could not be read (container area outside the file, short file, I/O
// error); they read as zeros. Sparse/unallocated areas are not unreadable.
struct UnreadableLog {
  std::uint64_t bytes = 0;        // total unreadable bytes so far
  std::uint64_t ranges = 0;       // count of separate ranges (adjacent ones merged)
  std::uint64_t firstOffset = 0;  // guest-disk byte offset of the first (valid when ranges > 0)
  std::string firstReason;        // e.g. "past the end of the container file", "Input/output error"
};

// "N bytes (M ranges) could not be read; the first at offset X", as the user is told.
std::string unreadableSummary(const UnreadableLog& log);

// The disk reader: the guest disk as a flat run of 512-byte sectors addressed by byte
// positions relative to `volumeBase`. Subclasses describe where the guest's bytes live
// (mapAt); reading, zero-filling and the position bookkeeping are shared here.
// A snapshot's link to the disk it was taken of.
struct ParentLink {
  std::string fileNameHint;  // as the snapshot names its parent
  std::string contentId;     // the parent's content id when the snapshot was taken; may be empty
  bool raw = false;          // the parent is raw sectors, whatever its first bytes look like
};

class readWriteInterface {
 public:
  virtual ~readWriteInterface() = default;

  // Opens the container and, for a snapshot, the chain of disks below it (followParent), so
  // that what the snapshot did not rewrite reads from its parent.
  bool open(const std::filesystem::path& path);
  // Off: a snapshot is read alone (its unwritten grains read as zeros).
  bool followParent = true;
  // On: a parent whose content id differs from what the snapshot recorded is read anyway.
  bool ignoreParentContentId = false;
  // The opened parent and its path; null for a disk without one (or read alone).
  const readWriteInterface* parent() const noexcept { return parent_.get(); }
  const std::filesystem::path& parentPath() const noexcept { return parentPath_; }
  virtual std::optional<ParentLink> parentLink() const { return std::nullopt; }
  virtual std::string contentId() const { return {}; }
  // Makes the bytes this reader holds no data for read from `backing` at `base` + offset.
  void setBacking(readWriteInterface* backing, std::uint64_t base) noexcept;

  // Reads `byteCount` bytes at the current position; unmapped sectors and bytes past the
  // disk's end read as zeros, and so do unreadable ranges, which unreadable() records. The
  // position advances by the whole sectors read. False only for a request that cannot be
  // served (a position that overflows).
  bool read(void* buffer, std::uint64_t byteCount);
  // Sets the position (relative to volumeBase). False for a negative or overflowing position
  // and where the reader refuses the position (seekAllowed).
  bool seek(std::int64_t position);

  // Whether the sector at the current position holds data in the container.
  bool sectorMapped();

  std::int64_t position() const noexcept { return position_; }
  // Length in bytes of the file that open() opened.
  std::int64_t fileLength() const noexcept { return fileLength_; }
  // The guest disk's size as open() learned it.
  std::uint64_t diskSectors() const noexcept { return diskSectors_; }
  const ReaderError& error() const noexcept { return error_; }
  virtual DiskInfo info() const = 0;

  // What could not be read so far. Callers learn that a read met unreadable data by comparing
  // `bytes` before and after it.
  const UnreadableLog& unreadable() const noexcept { return unreadable_; }
  // Starts a fresh log, e.g. before the content of one file.
  void clearUnreadable() noexcept;
  // Every file the reader holds open (all extents of a split set, descriptor and its
  // targets, the parents of a snapshot), so that an output can be refused when it is one of
  // them.
  std::vector<FileIdentity> openFiles() const;
  // Sends what this reader cannot read to `owner`'s log instead, its offsets moved by
  // `diskBase`: for a reader that serves one part of another reader's disk.
  void reportUnreadableTo(readWriteInterface* owner, std::uint64_t diskBase) noexcept;

  // Byte offset of the current volume; parsers set it to the volume's start sector x 512.
  std::int64_t volumeBase = 0;

  // Fills `out` with the guest disk's bytes from `diskOffset` (volumeBase not applied), as
  // read() does; with one system call per contiguous run of the container file.
  virtual bool readDisk(std::uint64_t diskOffset, std::span<std::byte> out);
  virtual bool isMapped(std::uint64_t diskOffset);
  // The first byte offset at or after `diskOffset` that the container holds data for, or the
  // disk's end: the unallocated grains and blocks before it read as zeros. A disk of unknown
  // size answers `diskOffset`.
  virtual std::uint64_t nextAllocatedOffset(std::uint64_t diskOffset);

 protected:
  virtual bool openContainer(const std::filesystem::path& path) = 0;
  // The files of this container alone.
  virtual std::vector<FileIdentity> containerFiles() const;
  // Gives the opened parent to the parts that read unwritten data from it.
  virtual void useParent(readWriteInterface& parent) { setBacking(&parent, 0); }

  // Where the byte at `diskOffset` lives, and for how many bytes from there the same answer
  // holds (to the end of its grain or block). `length` is never 0.
  // `unreadable`: the container's tables say the bytes exist but not where (a table that lies
  // past the end of the file, a missing extent file). `zeros` is a hole (it reads from the
  // parent when there is one); `zeroed` reads as zeros even over a parent (a cluster or block
  // the container marks as zeroed).
  struct Mapping {
    enum class Kind { zeros, stored, compressed, unreadable, zeroed };
    Kind kind = Kind::zeros;
    std::uint64_t fileOffset = 0;  // stored: the byte itself; compressed: its grain's marker
    std::uint64_t length = 0;
    std::string_view reason = {};  // unreadable: why (valid until the next mapAt)
  };
  virtual Mapping mapAt(std::uint64_t diskOffset) = 0;
  // The length of a run that starts `inBlock` bytes into block `first` and reaches the start
  // of block `last`, at most `limit`: block readers map blocks of one state as one run, so
  // that a walk over a large unallocated area takes one step rather than one per block.
  static std::uint64_t blockRun(std::uint64_t first, std::uint64_t last, std::uint64_t blockBytes,
                                std::uint64_t inBlock, std::uint64_t limit) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(last - first, blockBytes, &bytes)) return limit;
    return std::min(limit, bytes - inBlock);
  }
  // How far a block-state scan looks ahead in one mapAt: bounds the cost of one call.
  static constexpr std::uint64_t kBlockRunScan = 4096;
  // Reads bytes of a compressed grain; only readers that map compressed grains override it.
  virtual void readCompressed(const Mapping& mapping, std::uint64_t diskOffset,
                              std::span<std::byte> out);
  // Reads stored bytes from `file`; what cannot be read becomes zeros and is recorded.
  void readStored(ContainerFile& file, std::uint64_t fileOffset, std::uint64_t diskOffset,
                  std::span<std::byte> out);
  // Records `bytes` unreadable bytes at `diskOffset` (zeros in the caller's buffer).
  void noteUnreadable(std::uint64_t diskOffset, std::uint64_t bytes, std::string_view reason);
  virtual bool seekAllowed(std::uint64_t /*diskOffset*/) { return true; }

  bool fail(std::string text, bool prompt = false);
  bool failSystem(std::string_view what, int errorNumber);

  ContainerFile file_;
  std::int64_t fileLength_ = 0;
  std::uint64_t diskSectors_ = 0;
  ReaderError error_;

 private:
  bool openParent(const std::filesystem::path& path, const ParentLink& link);

  std::unique_ptr<readWriteInterface> parent_;
  std::filesystem::path parentPath_;
  std::vector<FileIdentity> descendants_;  // the snapshots above this disk in its chain
  readWriteInterface* backing_ = nullptr;
  std::uint64_t backingBase_ = 0;
  std::int64_t position_ = 0;
  UnreadableLog unreadable_;
  std::uint64_t unreadableEnd_ = 0;  // where the last recorded range ends
  readWriteInterface* reportTo_ = nullptr;
  std::uint64_t reportBase_ = 0;
};

// Reasons for unreadable ranges.
inline constexpr std::string_view kPastTheEnd = "past the end of the container file";

}  // namespace talvix
