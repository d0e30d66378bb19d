/*
 * Provides the reading machinery that every disk format shares. open follows the snapshot chain,
 * and readDisk fills a buffer run by run, as mapAt describes each run: from the container file,
 * from the backing parent, as zeros, or through readCompressed. Errors are kept by fail.
 * Unreadable bytes are zero-filled and logged by noteUnreadable, which forwards to the owner set
 * by reportUnreadableTo, so a whole chain reports into its top reader's log. A parent is located
 * from the snapshot's hint and opened with the list of its descendants' files, which refuses
 * loops. Its content ID is checked before useParent receives it.
 */
#include "disk/DiskReader.h"

#include <algorithm>
#include <limits>

#include "disk/DiskChoice.h"

namespace talvix {
namespace {

// Where a snapshot's parent lies: the hint beside the snapshot (relative hints from its
// folder), else the hint's file name in the snapshot's folder; a Windows path counts by its
// file name, since the disk was copied away from the host that wrote it.
std::filesystem::path parentPathFor(const std::filesystem::path& snapshot,
                                    const std::string& hint) {
  // Examples for snapshot /d/a.vmdk: hint "C:\vm\base.vmdk" gives /d/base.vmdk, and hint
  // "sub/b.vmdk" gives /d/sub/b.vmdk when that exists, else /d/b.vmdk.
  const auto folder = snapshot.parent_path();
  const auto nameStart = hint.find_last_of("/\\");
  const std::string name = nameStart == std::string::npos ? hint : hint.substr(nameStart + 1);
  if (hint.find('\\') == std::string::npos) {
    const std::filesystem::path asGiven = folder / hint;  // an absolute hint stays absolute
    std::error_code ec;
    if (std::filesystem::exists(asGiven, ec)) return asGiven;
  }
  return folder / name;
}

}  // namespace

bool readWriteInterface::open(const std::filesystem::path& path) {
  // Chain state from an earlier open is dropped before anything else, so a reopened reader keeps
  // no old parent.
  parent_.reset();
  parentPath_.clear();
  backing_ = nullptr;
  if (!openContainer(path)) return false;
  // If any file of this container already appears among the descendants, the chain loops back on
  // itself.
  for (const FileIdentity& mine : containerFiles()) {
    if (std::find(descendants_.begin(), descendants_.end(), mine) != descendants_.end())
      return fail(std::string("the snapshot chain comes back to ").append(path.string()));
  }
  const auto link = parentLink();
  // With no parent link, or with following switched off, the disk opens alone; with no backing
  // set, runs it does not hold read as zeros.
  if (!link || !followParent) return true;
  return openParent(path, *link);
}

bool readWriteInterface::openParent(const std::filesystem::path& path, const ParentLink& link) {
  if (link.fileNameHint.empty()) return fail("the snapshot names no parent disk");
  const auto parentPath = parentPathFor(path, link.fileNameHint);
  const std::string parentName = parentPath.filename().string();
  // Only a regular file: a hint must not make the reader open a device or a pipe.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(parentPath, ec)) {
    std::string text = "cannot open the parent disk " + parentName + " of this snapshot: ";
    text += std::filesystem::exists(parentPath, ec) ? "not a regular file" : "no such file";
    text.append(" (").append(parentPath.string()).append(")");
    return fail(std::move(text));
  }
  // A raw parent is read as raw even when its sectors (guest data) look like a container
  // that names a parent of its own.
  DiskChoice choice = detectDiskChoice(parentPath);
  // This reader's raw link overrides whatever detection found in the parent file.
  if (link.raw) choice = DiskChoice{DiskKind::vmdk, parentPath, false, false, "FLAT", false};
  // detectDiskChoice never yields DiskKind::none, so a reader is always built here.
  auto parent = makeDiskReader(choice);
  parent->ignoreParentContentId = ignoreParentContentId;
  // The parent inherits the descendant list plus this container's files, which is what lets a
  // deeper open detect a loop.
  parent->descendants_ = descendants_;
  const auto mine = containerFiles();
  parent->descendants_.insert(parent->descendants_.end(), mine.begin(), mine.end());
  if (!parent->open(parentPath)) {
    std::string text = "cannot open the parent disk " + parentName + " of this snapshot: ";
    text += parent->error().text;
    return fail(std::move(text));
  }
  // The content ID check is skipped when the link carries no ID or ignoreParentContentId is set.
  if (!link.contentId.empty() && parent->contentId() != link.contentId && !ignoreParentContentId) {
    std::string text = "the parent disk " + parentName;
    text.append(" changed after this snapshot was taken (its CID is ").append(parent->contentId());
    text += ", the snapshot expects " + link.contentId + ")";
    return fail(std::move(text));
  }
  // With base 0, the parent's unreadable ranges land in this reader's log at the same disk
  // offsets.
  parent->reportUnreadableTo(this, 0);
  parent_ = std::move(parent);
  parentPath_ = parentPath;
  useParent(*parent_);
  return true;
}

void readWriteInterface::setBacking(readWriteInterface* backing, std::uint64_t base) noexcept {
  backing_ = backing;
  backingBase_ = base;
}

bool readWriteInterface::seek(std::int64_t position) {
  std::int64_t diskOffset = 0;
  // position is relative to volumeBase. A negative position or an overflowing sum is refused
  // before the format's own seekAllowed check runs.
  if (position < 0 || __builtin_add_overflow(position, volumeBase, &diskOffset) || diskOffset < 0)
    return false;
  if (!seekAllowed(static_cast<std::uint64_t>(diskOffset))) return false;
  position_ = position;
  return true;
}

bool readWriteInterface::read(void* buffer, std::uint64_t byteCount) {
  std::int64_t diskOffset = 0;
  if (__builtin_add_overflow(position_, volumeBase, &diskOffset) || diskOffset < 0) return false;
  if (byteCount > std::numeric_limits<std::size_t>::max()) return false;
  const bool ok = readDisk(static_cast<std::uint64_t>(diskOffset),
                           {static_cast<std::byte*>(buffer), static_cast<std::size_t>(byteCount)});
  // The position advances by whole sectors only, whether or not the read succeeded; for example,
  // 1000 bytes advance it by 512.
  const auto advance = static_cast<std::int64_t>(byteCount / kSectorBytes * kSectorBytes);
  if (position_ > std::numeric_limits<std::int64_t>::max() - advance) return false;
  position_ += advance;
  return ok;
}

bool readWriteInterface::sectorMapped() {
  std::int64_t diskOffset = 0;
  if (__builtin_add_overflow(position_, volumeBase, &diskOffset) || diskOffset < 0) return false;
  return isMapped(static_cast<std::uint64_t>(diskOffset));
}

bool readWriteInterface::isMapped(std::uint64_t diskOffset) {
  const Mapping::Kind kind = mapAt(diskOffset).kind;
  // Explicitly zeroed runs are not mapped and the parent is not consulted. Runs this disk does not
  // hold defer to the backing disk. Stored, compressed and unreadable runs all count as mapped.
  if (kind == Mapping::Kind::zeroed) return false;
  if (kind != Mapping::Kind::zeros) return true;
  return backing_ && backing_->isMapped(backingBase_ + diskOffset);
}

std::uint64_t readWriteInterface::nextAllocatedOffset(std::uint64_t diskOffset) {
  // The result is the first offset at or after diskOffset that holds data here or in the parent.
  // When there is none, the result is the disk end, or diskOffset if it is already past the end. A
  // disk of zero sectors returns its input.
  if (diskSectors_ == 0) return diskOffset;
  // The end is saturated rather than wrapped when the sector count times 512 would overflow.
  const std::uint64_t end = diskSectors_ > std::numeric_limits<std::uint64_t>::max() / kSectorBytes
                                ? std::numeric_limits<std::uint64_t>::max()
                                : diskSectors_ * kSectorBytes;
  const std::uint64_t backingEnd = backing_ ? backing_->diskSectors() * kSectorBytes : 0;
  while (diskOffset < end) {
    const Mapping m = mapAt(diskOffset);
    if (m.kind != Mapping::Kind::zeros && m.kind != Mapping::Kind::zeroed) return diskOffset;
    // The run is clipped to the disk end. mapAt must give a nonzero length inside the disk, or
    // this loop does not advance.
    const std::uint64_t runEnd = diskOffset + std::min(m.length, end - diskOffset);
    // A run this disk does not hold may hold data in the parent.
    if (m.kind == Mapping::Kind::zeros && backing_ && backingBase_ + diskOffset < backingEnd) {
      const std::uint64_t inParent = backing_->nextAllocatedOffset(backingBase_ + diskOffset);
      // The parent answers in its own coordinates; its offset is used only when it falls inside
      // this run, translated back by backingBase_.
      if (inParent < backingBase_ + runEnd) return inParent - backingBase_;
    }
    diskOffset = runEnd;
  }
  return diskOffset;
}

bool readWriteInterface::readDisk(std::uint64_t diskOffset, std::span<std::byte> out) {
  while (!out.empty()) {
    Mapping m = mapAt(diskOffset);
    // Each step covers at most the current mapping run and the space left in the buffer.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m.length, out.size()));
    switch (m.kind) {
      case Mapping::Kind::zeros:
        // A run this disk does not hold is read from the backing disk at backingBase_ plus the
        // offset; without a backing disk it reads as zeros.
        if (backing_)
          backing_->readDisk(backingBase_ + diskOffset, out.first(take));
        else
          std::fill_n(out.begin(), take, std::byte{0});
        break;
      case Mapping::Kind::zeroed:
        std::fill_n(out.begin(), take, std::byte{0});
        break;
      case Mapping::Kind::unreadable:
        std::fill_n(out.begin(), take, std::byte{0});
        noteUnreadable(diskOffset, take, m.reason);
        break;
      case Mapping::Kind::compressed:
        readCompressed(m, diskOffset, out.first(take));
        break;
      case Mapping::Kind::stored: {
        // Grow the run while the following units lie right behind it in the file, so a
        // large read of contiguous data costs one system call.
        while (take < out.size()) {
          const Mapping next = mapAt(diskOffset + take);
          if (next.kind != Mapping::Kind::stored || next.fileOffset != m.fileOffset + take) break;
          take += static_cast<std::size_t>(std::min<std::uint64_t>(next.length, out.size() - take));
        }
        readStored(file_, m.fileOffset, diskOffset, out.first(take));
        break;
      }
    }
    out = out.subspan(take);
    diskOffset += take;
  }
  // This always returns true: failures show up as zero-filled bytes in the unreadable log, not as
  // a false result.
  return true;
}

void readWriteInterface::readStored(ContainerFile& file, std::uint64_t fileOffset,
                                    std::uint64_t diskOffset, std::span<std::byte> out) {
  while (!out.empty()) {
    const ReadResult r = file.readAt(fileOffset, out);
    if (r.complete()) return;
    if (!r.ioError()) {
      // A short read without an error means the run passes the end of the container file; the
      // remainder is logged once as past the end.
      noteUnreadable(diskOffset + r.bytes, out.size() - r.bytes, kPastTheEnd);
      return;
    }
    // The sector that failed reads as zeros; the rest of the run is tried again after it, so
    // one bad sector of the host disk costs no more than itself.
    const std::uint64_t failedAt = fileOffset + r.bytes;
    // Example: fileOffset 1000 with 100 bytes read gives failedAt 1100, and 1100 % 512 = 76. That
    // makes bad = 436, so the next attempt starts at file offset 1536, the next sector boundary.
    const std::size_t bad = static_cast<std::size_t>(
        std::min<std::uint64_t>(kSectorBytes - failedAt % kSectorBytes, out.size() - r.bytes));
    noteUnreadable(diskOffset + r.bytes, bad, systemErrorText(file.error()));
    const std::size_t done = r.bytes + bad;
    out = out.subspan(done);
    fileOffset += done;
    diskOffset += done;
  }
}

void readWriteInterface::readCompressed(const Mapping&, std::uint64_t diskOffset,
                                        std::span<std::byte> out) {
  std::fill(out.begin(), out.end(), std::byte{0});
  noteUnreadable(diskOffset, out.size(), "compressed data this reader cannot inflate");
}

void readWriteInterface::noteUnreadable(std::uint64_t diskOffset, std::uint64_t bytes,
                                        std::string_view reason) {
  if (bytes == 0) return;
  if (reportTo_) {
    reportTo_->noteUnreadable(reportBase_ + diskOffset, bytes, reason);
    return;
  }
  auto& log = unreadable_;
  // A range that starts where the previous one ended only adds bytes; a gap starts a new range.
  // Example: notes at (0,512) and (512,512) give 1 range of 1024 bytes, and a further note at
  // (4096,512) makes 2 ranges. The first offset and first reason come from the first range.
  if (log.ranges == 0 || diskOffset != unreadableEnd_) {
    if (log.ranges == 0) {
      log.firstOffset = diskOffset;
      log.firstReason = reason;
    }
    ++log.ranges;
  }
  log.bytes += bytes;
  unreadableEnd_ = diskOffset + bytes;
}

void readWriteInterface::clearUnreadable() noexcept {
  unreadable_ = {};
  unreadableEnd_ = 0;
}

void readWriteInterface::reportUnreadableTo(readWriteInterface* owner,
                                            std::uint64_t diskBase) noexcept {
  reportTo_ = owner;
  reportBase_ = diskBase;
}

std::vector<FileIdentity> readWriteInterface::containerFiles() const {
  if (!file_.isOpen()) return {};
  return {file_.identity()};
}

std::vector<FileIdentity> readWriteInterface::openFiles() const {
  // The result lists this container's files followed by those of every parent down the chain,
  // nearest parent first.
  std::vector<FileIdentity> files = containerFiles();
  if (parent_) {
    const auto below = parent_->openFiles();
    files.insert(files.end(), below.begin(), below.end());
  }
  return files;
}

std::string unreadableSummary(const UnreadableLog& log) {
  // Example: "1024 bytes (1 range) could not be read; the first at offset 0".
  const auto counted = [](std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return counted(log.bytes, "byte", "bytes") + " (" + counted(log.ranges, "range", "ranges") +
         ") could not be read; the first at offset " + std::to_string(log.firstOffset);
}

bool readWriteInterface::fail(std::string text, bool prompt) {
  // It always returns false, so that callers can write `return fail(...)`.
  error_ = {std::move(text), prompt};
  return false;
}

bool readWriteInterface::failSystem(std::string_view what, int errorNumber) {
  return fail(std::string(what) + ": " + systemErrorText(errorNumber));
}

}  // namespace talvix
