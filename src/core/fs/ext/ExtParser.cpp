/*
 * Reads an ext2/3/4 volume into a flat list of named entries. scan finds a superblock, loads the
 * group descriptor table, decodes each group's used inodes into inodes_ indexed by number, adds
 * the root entry, then walks folders depth-first, appending one ExtEntry per name linked under its
 * parent. forEachRun turns an extent tree or a classic block map into contiguous BlockRuns, which
 * both the folder walk and saveEntry consume. Reads are volume-relative and bounded by blockLimit;
 * once a checkpoint stops the scan it stays stopped.
 */
#include "fs/ext/ExtParser.h"

#include <algorithm>
#include <cstdio>

#include "disk/DiskReader.h"
#include "util/ByteReader.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix::ext {
namespace {

// Inode tables, descriptor tables and file content are read in pieces of up to this size.
constexpr std::uint64_t kReadPieceBytes = 4 * 1024 * 1024;
// The superblock search reads the volume in pieces of this size.
constexpr std::uint64_t kSearchPieceBytes = 4 * 1024 * 1024;
// Status lines are rewritten once per this many units: in the window each rewrite is a round
// trip to the user-interface thread.
constexpr std::uint32_t kStatusEvery = 64;
// Extent trees are at most this deep (the inode's root included).
constexpr int kMaxExtentDepth = 5;

// Both values go in as long long, so the pattern needs exactly two %lld.
std::string format(const char* pattern, long long a, long long b) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

}  // namespace

ext2Class::ext2Class(readWriteInterface& diskReader, const Volume& scannedVolume)
    : reader(&diskReader), volume(scannedVolume) {}
ext2Class::~ext2Class() = default;

// Feedback pointers live only for this call. Each step relies on state the one before it set:
// blockLimit from the descriptors, inodes_ before the walk, entry 0 before parseInodes.
void ext2Class::scan(ScanMode /*mode*/, const ScanFeedback& feedback) {
  pageWnd = feedback.progress;
  statusCtrl = feedback.status;
  control = feedback.control;
  // A size text giving zero megabytes fails the scan at once.
  volumeBytes = sizeTextMegabytes(volume.sizeText) * 1048576;
  entries_.clear();
  directoryBlocks_.clear();
  failure_.clear();
  if (volumeBytes != 0 && findSuperblock() && readGroupDescriptors()) {
    parseGroups();
    buildRoot();
    parseInodes();
  } else if (!stopped_) {
    failure_ =
        "Selected Drive is not in ext2/3/4 Format: no superblock with its group "
        "descriptors was found";
    setStatus(failure_);
  }
  directoryBlocks_ = {};
  pageWnd = nullptr;
  statusCtrl = nullptr;
  control = nullptr;
}

// stopped_ is sticky: once a checkpoint asks to stop, every later call returns true.
bool ext2Class::shouldStop() {
  if (control != nullptr && control->checkpoint()) stopped_ = true;
  return stopped_;
}

void ext2Class::setStatus(const std::string& text) {
  if (statusCtrl != nullptr) statusCtrl->setStatusText(text);
}

void ext2Class::setRange(std::int64_t high) {
  if (pageWnd != nullptr) pageWnd->setProgressRange(0, high);
}

void ext2Class::setPosition(std::int64_t position) {
  if (pageWnd != nullptr) pageWnd->setProgressPosition(position);
}

// The seek takes a signed position, so offsets above INT64_MAX are refused.
bool ext2Class::readVolume(std::uint64_t offset, std::span<std::byte> out) {
  if (reader == nullptr || offset > static_cast<std::uint64_t>(INT64_MAX) ||
      !reader->seek(static_cast<std::int64_t>(offset))) {
    return false;
  }
  return reader->read(out.data(), out.size());
}

// blockLimit is zero until readGroupDescriptors sets it, so every block read before that fails.
bool ext2Class::readBlock(std::uint64_t block, std::vector<std::byte>& out) {
  out.resize(superblock.blockSize);
  return block < blockLimit && readVolume(block * superblock.blockSize, out);
}

bool ext2Class::findSuperblock() {
  if (volumeBytes <= 1536) return false;
  std::vector<std::byte> bytes(1024);
  // A superblock lies at byte 1024, or (a backup) at the start of a block.
  const auto accept = [&](std::uint64_t position, std::span<const std::byte> candidate) {
    const auto sb = decodeSuperblock(candidate);
    // A backup must sit on a boundary of its own block size: with 4096-byte blocks 32768 passes,
    // 33280 does not.
    if (!sb || (position != 1024 && position % sb->blockSize != 0)) return false;
    superblock = *sb;
    superblockPosition = position;
    return true;
  };
  if (readVolume(1024, bytes) && accept(1024, bytes)) return true;
  if (shouldStop()) return false;
  setStatus("searching for the superblock...");
  // The extra 1024 bytes let a candidate 512 bytes before a piece's end be decoded whole.
  std::vector<std::byte> piece(kSearchPieceBytes + 1024);
  for (std::uint64_t start = 0; start + 1536 < volumeBytes; start += kSearchPieceBytes) {
    if (shouldStop() || !readVolume(start, piece)) return false;
    for (std::size_t at = 0; at < kSearchPieceBytes && start + at + 512 < volumeBytes; at += 512) {
      if (start + at == 1024) continue;
      if (accept(start + at, std::span(piece).subspan(at, 1024))) return true;
    }
  }
  return false;
}

bool ext2Class::readGroupDescriptors() {
  const Superblock& sb = superblock;
  const std::uint64_t diskBytes = reader->diskSectors() * 512;
  const std::uint64_t base =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, reader->volumeBase));
  // Blocks from the volume's start to the disk's end: a 1,048,576-byte disk, base 524,288 and
  // 4096-byte blocks give 128, so a superblock claiming 256 blocks gets blockLimit 128.
  const std::uint64_t onDisk = diskBytes > base ? (diskBytes - base) / sb.blockSize : 0;
  blockLimit = std::min(sb.blocksCount, onDisk);
  // The table starts in the block after the superblock's: a superblock at 1024 gives table block 2
  // with 1024-byte blocks and block 1 with 4096-byte blocks.
  const std::uint64_t tableBlock = superblockPosition / sb.blockSize + 1;
  const std::uint64_t tableBytes = std::uint64_t{sb.groupCount} * sb.descriptorSize;
  // Rounded up: 100 descriptors of 32 bytes are 3200 bytes, four 1024-byte blocks.
  const std::uint64_t tableBlocks = (tableBytes + sb.blockSize - 1) / sb.blockSize;
  if (tableBlock + tableBlocks > blockLimit) return false;
  groupDescriptors.resize(tableBytes);
  return readVolume(tableBlock * sb.blockSize, groupDescriptors);
}

void ext2Class::parseGroups() {
  const Superblock& sb = superblock;
  setRange(sb.groupCount);
  std::vector<std::byte> piece;
  for (std::uint32_t g = 0; g < sb.groupCount; ++g) {
    if (shouldStop()) break;
    if (g % kStatusEvery == 0 || g + 1 == sb.groupCount) {
      setStatus(format("parsing group %lld  of %lld ", g + 1LL, sb.groupCount));
      setPosition(g + 1);
    }
    const auto d = decodeGroupDescriptor(groupDescriptors, sb, g);
    if (!d || d->inodesUninitialised()) continue;  // no inode of it was ever used
    // Inode numbers start at 1: with 8192 per group, group 2 begins at 16385, and number 0 never
    // enters the index.
    const std::uint64_t firstNumber = std::uint64_t{g} * sb.inodesPerGroup + 1;
    if (firstNumber > sb.inodesCount) break;
    std::uint64_t used =
        std::min<std::uint64_t>(sb.inodesPerGroup, sb.inodesCount - firstNumber + 1);
    // When unused inodes are tracked only the leading used part of the table is read; an unused
    // count above used is ignored.
    if (sb.tracksUnusedInodes() && d->unusedInodes <= used) used -= d->unusedInodes;
    // Rounded up: 100 inodes of 256 bytes are 25600 bytes, seven 4096-byte blocks.
    const std::uint64_t tableBlocks = (used * sb.inodeSize + sb.blockSize - 1) / sb.blockSize;
    if (used == 0 || d->inodeTable == 0 || d->inodeTable >= blockLimit ||
        tableBlocks > blockLimit - d->inodeTable) {
      continue;  // a table outside the volume holds nothing readable
    }
    const std::uint64_t perPiece = kReadPieceBytes / sb.inodeSize;
    for (std::uint64_t s = 0; s < used; s += perPiece) {
      const std::uint64_t count = std::min(perPiece, used - s);
      piece.resize(count * sb.inodeSize);
      // A failed read drops only the rest of this group.
      if (!readVolume(d->inodeTable * sb.blockSize + s * sb.inodeSize, piece)) break;
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto bytes = std::span(piece).subspan(i * sb.inodeSize, sb.inodeSize);
        if (ByteReader(bytes).u16le(0) == 0) continue;  // never used
        auto inode = decodeInode(bytes);
        if (!inode) continue;
        // The index holds positions in inodes_, so growing inodes_ does not invalidate it; emplace
        // keeps the first decoding of a repeated number.
        inodeIndex_.emplace(static_cast<std::uint32_t>(firstNumber + s + i),
                            static_cast<std::uint32_t>(inodes_.size()));
        inodes_.push_back(std::move(*inode));
      }
      if (s + count < used && shouldStop()) break;
    }
  }
}

const Inode* ext2Class::inodeAt(std::uint32_t number) const {
  const auto it = inodeIndex_.find(number);
  return it == inodeIndex_.end() ? nullptr : &inodes_[it->second];
}

void ext2Class::buildRoot() {
  setStatus("clearing vector....");
  // Must be entry 0: parseInodes starts at id 0 and ExtEntries treats id 0 as the root.
  entries_.push_back(ExtEntry{.name = "ROOT", .inode = kRootInode, .folder = true});
}

// Appending through lastChild keeps children in the order found without walking the sibling chain.
void ext2Class::linkParent(std::uint32_t child, std::uint32_t parent) {
  ExtEntry& p = entries_[parent];
  if (p.lastChild == kNone) {
    p.firstChild = child;
  } else {
    entries_[p.lastChild].nextSibling = child;
  }
  p.lastChild = child;
  entries_[child].parent = parent;
}

void ext2Class::parseInodes() {
  setStatus("Maintaining Parent Child....");
  // Folders walked can differ from folder inodes counted, so the last line reports done of done
  // and the bar is set to full.
  const auto folders = std::count_if(inodes_.begin(), inodes_.end(),
                                     [](const Inode& inode) { return inode.isFolder(); });
  setRange(folders);
  std::vector<std::uint32_t> pending{0};
  // Keyed by inode number: a folder reached under two names is expanded only under the first.
  std::unordered_set<std::uint32_t> walked{kRootInode};  // a folder met again is not re-read
  std::uint64_t done = 0;
  while (!pending.empty() && !shouldStop()) {
    const std::uint32_t folder = pending.back();
    pending.pop_back();
    std::vector<std::uint32_t> found;
    parseDirectory(folder, found);
    for (const std::uint32_t child : found) {
      if (walked.insert(entries_[child].inode).second) pending.push_back(child);
    }
    if (++done % kStatusEvery == 0) {
      setStatus(format("parsing inode entry %lld  of %lld ", static_cast<long long>(done),
                       static_cast<long long>(folders)));
      setPosition(static_cast<std::int64_t>(done));
    }
  }
  setStatus(format("parsed inode entry %lld  of %lld ", static_cast<long long>(done),
                   static_cast<long long>(done)));
  setPosition(folders);
  setStatus("filling root entries in  tree....");
}

void ext2Class::parseDirectory(std::uint32_t folder, std::vector<std::uint32_t>& subfolders) {
  const Inode* dir = inodeAt(entries_[folder].inode);
  if (dir == nullptr || !dir->isFolder()) return;
  // For a hashed folder's first block the decoder's last argument is false.
  const bool hashed = (dir->flags & kIndexFlag) != 0;
  const auto take = [&](std::span<const std::byte> bytes, bool firstBlock) {
    for (const DirEntry& d : decodeDirectoryBlock(
             bytes, superblock.hasFileType(), superblock.inodesCount, !(hashed && firstBlock))) {
      if (d.name == "." || d.name == "..") continue;
      const Inode* inode = inodeAt(d.inode);
      ExtEntry e{.name = d.name, .inode = d.inode};
      // Every name found under a deleted folder is marked deleted too.
      e.deleted = d.removed || entries_[folder].deleted;
      // Without an indexed inode, the entry's file type 2 decides whether it is a folder.
      e.folder = inode != nullptr ? inode->isFolder() : d.fileType == 2;
      if (e.deleted) {
        // The inode now belongs to a live file, or its blocks were let go.
        e.noData = inode == nullptr || inode->inUse() || !hasContent(*inode);
        if (e.noData) e.folder = false;
        // Inode 0 is never indexed, so details and readStream show nothing of the live file.
        if (inode != nullptr && inode->inUse()) e.inode = 0;  // another file's inode now
      }
      const auto id = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back(std::move(e));
      linkParent(id, folder);
      if (entries_[id].folder) subfolders.push_back(id);
    }
  };
  if (const auto inInode = contentInInode(*dir)) {
    // An inline folder: the parent's number, then entries.
    if (inInode->size() > 4) take(std::span(*inInode).subspan(4), false);
    return;
  }
  std::vector<std::byte> block;
  forEachRun(*dir, [&](const BlockRun& run) {
    for (std::uint64_t i = 0; i < run.count && !run.zeros; ++i) {
      // No two folders share a block: one claimed again is read once.
      if (!directoryBlocks_.insert(run.physical + i).second) continue;
      // The block stays marked even when its read fails, and the walk moves on to the next run.
      if (!readBlock(run.physical + i, block)) return true;
      take(block, run.logical + i == 0);
    }
    return true;
  });
}

std::optional<std::vector<std::byte>> ext2Class::contentInInode(const Inode& inode) const {
  const auto& area = inode.blockArea;
  if ((inode.flags & kInlineDataFlag) != 0) {
    std::vector<std::byte> bytes(area.begin(), area.end());
    bytes.insert(bytes.end(), inode.inlineTail.begin(), inode.inlineTail.end());
    if (!inode.isFolder() && bytes.size() > inode.size) bytes.resize(inode.size);
    return bytes;
  }
  // A short link keeps its target where the block map would be.
  if (inode.isSymlink() && inode.size < area.size() && (inode.flags & kExtentsFlag) == 0) {
    return std::vector<std::byte>(area.begin(),
                                  area.begin() + static_cast<std::ptrdiff_t>(inode.size));
  }
  return std::nullopt;
}

void ext2Class::forEachRun(const Inode& inode, const RunVisitor& take) {
  if (contentInInode(inode)) return;
  // Rounded up: a 5000-byte file with 4096-byte blocks spans 2; runs are clipped to this.
  const std::uint64_t blocks = (inode.size + superblock.blockSize - 1) / superblock.blockSize;
  if ((inode.flags & kExtentsFlag) != 0) {
    std::unordered_set<std::uint64_t> seen;
    // One seen set covers the whole tree, so no index or leaf block is read twice.
    extentRuns(inode.blockArea, kMaxExtentDepth, blocks, seen, take);
  } else {
    mappedRuns(inode, blocks, take);
  }
}

bool ext2Class::extentRuns(std::span<const std::byte> bytes, int depthLeft, std::uint64_t blocks,
                           std::unordered_set<std::uint64_t>& seen, const RunVisitor& take) {
  const auto node = decodeExtentNode(bytes);
  // A node that fails to decode, or claims a depth not below the levels left, counts as empty
  // rather than failing the walk.
  if (!node || depthLeft == 0 || node->depth >= depthLeft) return true;
  std::vector<std::byte> child;
  for (const ExtentNode::Entry& e : node->entries) {
    // The walk stops at the first entry starting past the file's end.
    if (e.logical >= blocks) break;
    if (node->depth == 0) {
      if (e.length == 0) continue;
      // An extent at logical 0 of length 8 in a 2-block file gives a run of 2.
      const std::uint64_t count = std::min<std::uint64_t>(e.length, blocks - e.logical);
      if (!take({e.logical, e.physical, count, e.uninitialised})) return false;
      continue;
    }
    // Each index or leaf block is followed once: a tree that points back ends there.
    if (!seen.insert(e.physical).second || !readBlock(e.physical, child)) continue;
    const auto inner = decodeExtentNode(child);
    // A child must be exactly one level below its parent.
    if (!inner || inner->depth + 1 != node->depth) continue;
    if (!extentRuns(child, depthLeft - 1, blocks, seen, take)) return false;
  }
  return true;
}

bool ext2Class::mappedRuns(const Inode& inode, std::uint64_t blocks, const RunVisitor& take) {
  ByteReader area(inode.blockArea);
  const std::uint64_t perBlock = superblock.blockSize / 4;
  std::uint64_t logical = 0;
  BlockRun pending;
  std::unordered_set<std::uint64_t> seen;  // an indirect block is followed once
  // Called once per logical block: pointer 0 is a hole that only advances logical, and consecutive
  // blocks merge, so logical 0 to 2 at physical 500 to 502 become run {0, 500, 3}.
  const auto add = [&](std::uint64_t physical) {
    if (physical != 0) {
      if (pending.count != 0 && pending.logical + pending.count == logical &&
          pending.physical + pending.count == physical) {
        ++pending.count;
      } else {
        if (pending.count != 0 && !take(pending)) return false;
        pending = {logical, physical, 1, false};
      }
    }
    ++logical;
    return true;
  };
  // `level` 0 is a data block; above that, a block of pointers covering perBlock^level blocks.
  std::function<bool(std::uint64_t, int)> walk = [&](std::uint64_t pointer, int level) {
    if (level == 0) return add(pointer);
    std::uint64_t span = 1;
    // perBlock to the level: with 256 pointers, level 2 covers 65536 blocks.
    for (int i = 0; i < level; ++i) span *= perBlock;
    std::vector<std::byte> block;
    // A zero, repeated or unreadable pointer block is a hole over its whole span.
    if (pointer == 0 || !seen.insert(pointer).second || !readBlock(pointer, block)) {
      logical += span;  // a hole
      return true;
    }
    for (std::uint64_t i = 0; i < perBlock && logical < blocks; ++i) {
      if (!walk(tableEntryLe32(block, i), level - 1)) return false;
    }
    return true;
  };
  // Twelve direct slots, then slots 12, 13 and 14 at levels 1, 2 and 3.
  for (std::size_t i = 0; i < 15 && logical < blocks; ++i) {
    const int level = i < 12 ? 0 : static_cast<int>(i) - 11;
    if (!walk(area.u32le(i * 4), level)) return false;
  }
  return pending.count == 0 || take(pending);
}

bool ext2Class::hasContent(const Inode& inode) {
  // Inline content counts only when the size is non-zero.
  if (contentInInode(inode)) return inode.size != 0;
  bool any = false;
  forEachRun(inode, [&](const BlockRun&) {
    any = true;
    return false;
  });
  return any;
}

bool ext2Class::saveEntry(const Inode& inode, ByteSink& out, std::uint64_t& outside) {
  if (const auto bytes = contentInInode(inode)) return out.write(*bytes);
  const std::uint64_t blockSize = superblock.blockSize;
  std::uint64_t written = 0;
  std::vector<std::byte> piece;
  bool ok = true;
  forEachRun(inode, [&](const BlockRun& run) {
    const std::uint64_t start = run.logical * blockSize;
    if (start < written) return true;  // overlaps what is written: a damaged map
    // A gap before a run is a hole, written as zeros.
    if (start > written && !(ok = out.zeros(start - written))) return false;
    written = start;
    // The last run is clipped: a 5000-byte file with 4096-byte blocks and a run at logical 1 gives
    // start 4096, length 904.
    const std::uint64_t length = std::min(run.count * blockSize, inode.size - start);
    for (std::uint64_t done = 0; done < length && ok;) {
      const std::uint64_t n = std::min(kReadPieceBytes, length - done);
      const std::uint64_t block = run.physical + done / blockSize;
      if (run.zeros) {
        ok = out.zeros(n);
      } else {
        piece.assign(n, std::byte{0});
        // The whole piece must lie below blockLimit; the subtraction keeps the check from
        // overflowing.
        if (block >= blockLimit || (n + blockSize - 1) / blockSize > blockLimit - block) {
          // Past the volume's end: nothing there to read.
          outside += n;
          ok = out.zeros(n);
        } else {
          // The piece is zero-filled first and the read's result does not stop the save;
          // readStream reports failures through the reader's unreadable total.
          readVolume(block * blockSize, piece);
          ok = out.write(piece);
        }
      }
      done += n;
      written += n;
    }
    return ok;
  });
  if (ok && written < inode.size) ok = out.zeros(inode.size - written);  // a hole at the end
  return ok;
}

}  // namespace talvix::ext
