#include "fs/hfsplus/HfsParser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "disk/DiskReader.h"
#include "util/ByteReader.h"
#include "util/ByteSink.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix::hfsplus {
namespace {

// B-tree files are read in pieces of about this size, cut into nodes.
constexpr std::uint64_t kNodePieceBytes = 4 * 1024 * 1024;
// The deep scan reads the volume in pieces of this size.
constexpr std::uint64_t kDeepPieceBytes = 52428800;
// Forks are copied in pieces of at most this size.
constexpr std::uint64_t kCopyBytes = 1024 * 1024;
// A fork has at most this many overflow records; more means the extents file loops.
constexpr std::size_t kMaxOverflowRecords = 1 << 20;
// Map nodes followed from the header node before the chain is taken as looping.
constexpr int kMaxMapNodes = 1 << 16;
// The node sizes a catalog may have, tried on a leaf found without a readable header node.
constexpr std::uint16_t kNodeSizes[] = {4096, 8192, 2048, 16384, 32768, 1024, 512};

const char kPrivateData[] = "\0\0\0\0HFS+ Private Data";
const std::string_view kPrivateDataName(kPrivateData, sizeof kPrivateData - 1);
constexpr std::string_view kPrivateFoldersName = ".HFS+ Private Directory Data\r";

bool isPrivateFolder(const CatalogRecord& r) {
  return r.isFolder() && r.parentId == kRootFolderId &&
         (r.name == kPrivateDataName || r.name == kPrivateFoldersName);
}

std::uint64_t extentBlocks(const std::vector<Extent>& extents) {
  std::uint64_t blocks = 0;
  for (const Extent& e : extents) blocks += e.blockCount;
  return blocks;
}

void appendExtents(std::vector<Extent>& to, const ExtentRecord& from) {
  for (const Extent& e : from) {
    if (e.blockCount == 0) break;
    to.push_back(e);
  }
}

}  // namespace

HFSP::HFSP(readWriteInterface& diskReader, const Volume& scannedVolume)
    : reader(&diskReader), volume(scannedVolume) {}
HFSP::~HFSP() = default;

void HFSP::scan(ScanMode mode, const ScanFeedback& feedback) {
  pageWnd = feedback.progress;
  statusCtrl = feedback.status;
  control = feedback.control;
  stopped_ = false;
  found_.clear();
  overflow_.clear();
  records_.clear();
  rootIndex_ = orphanIndex_ = -1;

  bool ok = readVolumeHeader();
  failure_ = ok || stopped_ ? std::string()
                            : std::string(
                                  "Scanning process Aborted....: no HFS+ volume header "
                                  "(\"H+\" or \"HX\") at the volume's start");
  if (ok) walkExtentsFile();  // a volume without further extents has an empty one
  const bool live = ok && walkCatalog();
  if (mode == ScanMode::deep && ok) {
    scanVolumeForNodes();
  } else if (mode == ScanMode::deep) {
    setStatus("BlockSize not valid .Aborting..");
  }
  ok = ok && (live || !found_.empty());
  if (ok) {
    setStatus("Maintaining Parent Child....");
    linkParents();
  }
  setStatus(ok ? "Scanning process Done." : "Scanning process Aborted....");
  // The scan's feedback belongs to its worker; reading entries later reports nothing.
  pageWnd = nullptr;
  statusCtrl = nullptr;
  control = nullptr;
}

bool HFSP::shouldStop() {
  if (control != nullptr && control->checkpoint()) stopped_ = true;
  return stopped_;
}

void HFSP::setStatus(const std::string& text) {
  if (statusCtrl != nullptr) statusCtrl->setStatusText(text);
}

void HFSP::setRange(std::int64_t high) {
  if (pageWnd != nullptr) pageWnd->setProgressRange(0, high);
}

void HFSP::setPosition(std::int64_t position) {
  if (pageWnd != nullptr) pageWnd->setProgressPosition(position);
}

bool HFSP::readVolume(std::uint64_t offset, std::span<std::byte> out) {
  if (reader == nullptr || offset > static_cast<std::uint64_t>(INT64_MAX) ||
      !reader->seek(static_cast<std::int64_t>(offset))) {
    return false;
  }
  return reader->read(out.data(), out.size());
}

bool HFSP::readVolumeHeader() {
  std::vector<std::byte> bytes(kVolumeHeaderBytes);
  if (!readVolume(kVolumeHeaderOffset, bytes)) return false;
  volumeHeader = decodeVolumeHeader(bytes);
  if (!volumeHeader) return false;
  blockSize = volumeHeader->blockSize;
  return true;
}

std::vector<Extent> HFSP::forkExtents(std::uint32_t fileId, bool resourceFork,
                                      const ForkData& fork) const {
  std::vector<Extent> extents;
  appendExtents(extents, fork.extents);
  const auto it = overflow_.find({fileId, resourceFork});
  if (it != overflow_.end()) {
    // Each overflow record continues the fork where the extents before it end.
    for (const OverflowRecord& r : it->second) {
      if (extentBlocks(extents) >= fork.totalBlocks) break;
      if (r.startBlock == extentBlocks(extents)) appendExtents(extents, r.extents);
    }
  }
  return extents;
}

std::uint64_t HFSP::diskBytes() const {
  const std::uint64_t disk = reader->diskSectors() * kSectorBytes;
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(reader->volumeBase, 0));
  if (disk == 0) return UINT64_MAX;
  return disk > base ? disk - base : 0;
}

std::vector<HFSP::ForkRange> HFSP::diskRanges(const std::vector<Extent>& extents) const {
  // Blocks past the disk's end hold nothing: a damaged extent cannot make a read run for ever.
  const std::uint64_t diskBlocks = diskBytes() / blockSize;
  std::vector<ForkRange> ranges;
  std::uint64_t forkBlock = 0;
  for (const Extent& e : extents) {
    const std::uint64_t onDisk =
        e.startBlock < diskBlocks ? std::min<std::uint64_t>(e.blockCount, diskBlocks - e.startBlock)
                                  : 0;
    if (onDisk > 0) {
      ranges.push_back(
          {forkBlock * blockSize, std::uint64_t{e.startBlock} * blockSize, onDisk * blockSize});
    }
    forkBlock += e.blockCount;
  }
  return ranges;
}

bool HFSP::readFork(const std::vector<Extent>& extents, std::uint64_t offset,
                    std::span<std::byte> out, std::uint64_t& missing) {
  std::fill(out.begin(), out.end(), std::byte{0});
  std::uint64_t read = 0;
  const std::uint64_t end = offset + out.size();
  for (const ForkRange& r : diskRanges(extents)) {
    const std::uint64_t from = std::max(offset, r.forkOffset);
    const std::uint64_t to = std::min(end, r.forkOffset + r.length);
    if (from >= to) continue;
    const auto at = static_cast<std::size_t>(from - offset);
    if (!readVolume(r.volumeOffset + (from - r.forkOffset),
                    out.subspan(at, static_cast<std::size_t>(to - from)))) {
      return false;
    }
    read += to - from;
  }
  missing += out.size() - read;
  return true;
}

template <typename Visit>
bool HFSP::walkLeaves(const std::vector<Extent>& extents, std::uint16_t* nodeSizeOut, Visit visit) {
  std::uint64_t missing = 0;
  std::vector<std::byte> first(512);
  if (!readFork(extents, 0, first, missing) || missing != 0) return false;
  const auto header = decodeBTreeHeader(first);
  if (!header) return false;
  const std::uint16_t size = header->nodeSize;
  if (nodeSizeOut != nullptr) *nodeSizeOut = size;
  std::vector<std::byte> headerNode(size);
  if (!readFork(extents, 0, headerNode, missing)) return false;

  // The node bitmap: the header node's map record, continued in map nodes.
  const auto ranges = diskRanges(extents);
  const std::uint64_t backedEnd =
      ranges.empty() ? 0 : ranges.back().forkOffset + ranges.back().length;
  const std::uint64_t totalNodes = std::min<std::uint64_t>(header->totalNodes, backedEnd / size);
  std::vector<std::byte> bitmap;
  const auto headerRecords = nodeRecords(headerNode);
  if (headerRecords.size() >= 3) {
    bitmap.assign(headerRecords[2].begin(), headerRecords[2].end());
    std::vector<std::byte> mapNode(size);
    std::uint32_t next = decodeNodeDescriptor(headerNode).fLink;
    // The chain ends where the bitmap covers every node: a looping one holds no more.
    for (int hops = 0;
         next != 0 && next < totalNodes && hops < kMaxMapNodes && bitmap.size() * 8 < totalNodes;
         ++hops) {
      if (!readFork(extents, std::uint64_t{next} * size, mapNode, missing)) break;
      const auto records = nodeRecords(mapNode);
      if (decodeNodeDescriptor(mapNode).kind != static_cast<std::int8_t>(NodeKind::map) ||
          records.empty()) {
        break;
      }
      bitmap.insert(bitmap.end(), records[0].begin(), records[0].end());
      next = decodeNodeDescriptor(mapNode).fLink;
    }
  }
  // Nodes past what the bitmap covers (a map node lost) count as allocated.
  const auto allocated = [&](std::uint64_t n) {
    return n / 8 >= bitmap.size() ||
           (std::to_integer<unsigned>(bitmap[n / 8]) & (0x80u >> (n % 8))) != 0;
  };

  const std::uint64_t nodesPerPiece = std::max<std::uint64_t>(1, kNodePieceBytes / size);
  std::vector<std::byte> piece;
  setRange(static_cast<std::int64_t>(totalNodes));
  // The nodes that start on the disk, in position order.
  std::uint64_t n = 1;
  for (const ForkRange& r : ranges) {
    n = std::max(n, (r.forkOffset + size - 1) / size);
    const std::uint64_t rangeEnd =
        std::min(totalNodes, (r.forkOffset + r.length + size - 1) / size);
    while (n < rangeEnd) {
      if (shouldStop()) return true;
      setPosition(static_cast<std::int64_t>(n));
      const std::uint64_t count = std::min(nodesPerPiece, rangeEnd - n);
      piece.resize(count * size);
      if (!readFork(extents, n * size, piece, missing)) return true;
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::span<const std::byte> node(piece.data() + i * size, size);
        if (allocated(n + i) &&
            decodeNodeDescriptor(node).kind == static_cast<std::int8_t>(NodeKind::leaf)) {
          visit(node);
        }
      }
      n += count;
    }
  }
  return true;
}

bool HFSP::walkExtentsFile() {
  const auto extents = forkExtents(kExtentsFileId, false, volumeHeader->extentsFile);
  std::size_t kept = 0;
  const bool read = walkLeaves(extents, nullptr, [&](std::span<const std::byte> node) {
    for (const auto record : nodeRecords(node)) {
      auto r = decodeOverflowRecord(record);
      if (!r || kept >= kMaxOverflowRecords) continue;
      overflow_[{r->fileId, r->resourceFork}].push_back(*r);
      ++kept;
    }
  });
  for (auto& [fork, list] : overflow_) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.startBlock < b.startBlock; });
  }
  return read;
}

bool HFSP::walkCatalog() {
  const auto extents = forkExtents(kCatalogFileId, false, volumeHeader->catalogFile);
  return walkLeaves(extents, &nodeSize,
                    [&](std::span<const std::byte> node) { collectRecords(node, false); });
}

void HFSP::collectRecords(std::span<const std::byte> leaf, bool deleted) {
  for (const auto bytes : nodeRecords(leaf)) {
    auto r = decodeCatalogRecord(bytes);
    if (!r) continue;
    // The first record of a CNID stays: the live tree is read before the deep scan.
    found_.try_emplace(r->cnid, HfsRecord{.catalog = std::move(*r), .deleted = deleted});
  }
}

void HFSP::scanVolumeForNodes() {
  const bool live = !found_.empty();
  const std::uint64_t volumeBytes = std::min(
      diskBytes(), std::max<std::uint64_t>(std::uint64_t{volumeHeader->totalBlocks} * blockSize,
                                           sizeTextMegabytes(volume.sizeText) * 1048576));
  // Nodes start at block boundaries, or every node size within a block of several nodes.
  const std::uint64_t step = nodeSize != 0 ? std::min<std::uint64_t>(blockSize, nodeSize) : 512;
  // A piece also holds the start of the next one, so that a node across the seam is whole.
  const std::uint64_t overlap = 32768;
  std::vector<std::byte> piece;
  setRange(static_cast<std::int64_t>(volumeBytes / step));
  for (std::uint64_t at = 0; at < volumeBytes; at += kDeepPieceBytes) {
    if (shouldStop()) return;
    setPosition(static_cast<std::int64_t>(at / step));
    piece.assign(std::min(kDeepPieceBytes + overlap, volumeBytes - at), std::byte{0});
    if (!readVolume(at, piece)) return;
    const std::uint64_t ends = std::min<std::uint64_t>(kDeepPieceBytes, piece.size());
    for (std::uint64_t b = 0; b < ends; b += step) {
      const std::span<const std::byte> rest(piece.data() + b, piece.size() - b);
      if (decodeNodeDescriptor(rest).kind != static_cast<std::int8_t>(NodeKind::leaf)) continue;
      // Without the catalog's header node, the node size is the one whose offset table fits.
      for (const std::uint16_t size : kNodeSizes) {
        if ((nodeSize != 0 && size != nodeSize) || size > rest.size()) continue;
        if (!looksLikeLeaf(rest.first(size))) continue;
        collectRecords(rest.first(size), live);
        break;
      }
    }
  }
}

void HFSP::linkParents() {
  records_.reserve(found_.size() + 1);
  std::unordered_map<std::uint32_t, std::int64_t> byCnid;
  for (auto& [cnid, record] : found_) {
    byCnid.emplace(cnid, static_cast<std::int64_t>(records_.size()));
    records_.push_back(std::move(record));
  }
  found_.clear();
  if (const auto root = byCnid.find(kRootFolderId);
      root != byCnid.end() && records_[root->second].catalog.isFolder()) {
    rootIndex_ = root->second;
  }
  resolveHardLinks();

  const auto count = static_cast<std::int64_t>(records_.size());
  std::vector<std::int64_t> orphans;
  setRange(count);
  for (std::int64_t i = 0; i < count; ++i) {
    // No stop here: what the walks found is linked whole.
    if (i % 4096 == 0) setPosition(i);
    HfsRecord& r = records_[i];
    if (i == rootIndex_ || isPrivateFolder(r.catalog)) continue;
    const auto parent = byCnid.find(r.catalog.parentId);
    if (parent == byCnid.end() || parent->second == i ||
        !records_[parent->second].catalog.isFolder()) {
      if (r.catalog.parentId != kRootParentId) orphans.push_back(i);
      continue;
    }
    // Pushed onto the front: a folder lists its entries highest CNID first.
    HfsRecord& p = records_[parent->second];
    r.nextSibling = p.firstChild;
    p.firstChild = i;
  }
  if (orphans.empty()) return;

  HfsRecord orphan;
  orphan.catalog.type = CatalogType::folder;
  orphan.catalog.name = kOrphanEntryName;
  orphan.catalog.cnid = records_.empty() ? kRootFolderId + 1 : records_.back().catalog.cnid + 1;
  orphan.catalog.parentId = kRootFolderId;
  orphanIndex_ = count;
  records_.push_back(std::move(orphan));
  for (const std::int64_t i : orphans) {
    records_[i].nextSibling = records_[orphanIndex_].firstChild;
    records_[orphanIndex_].firstChild = i;
  }
  if (rootIndex_ >= 0) {
    records_[orphanIndex_].nextSibling = records_[rootIndex_].firstChild;
    records_[rootIndex_].firstChild = orphanIndex_;
  }
}

void HFSP::resolveHardLinks() {
  // A hard link's content lives in the file "iNode<number>" of the private data folder.
  std::unordered_map<std::uint32_t, std::int64_t> privateFolders;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (isPrivateFolder(records_[i].catalog)) privateFolders.emplace(records_[i].catalog.cnid, i);
  }
  std::unordered_map<std::string, std::int64_t> inodes;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const CatalogRecord& c = records_[i].catalog;
    if (!c.isFolder() && privateFolders.contains(c.parentId) && c.name.starts_with("iNode")) {
      inodes.emplace(c.name, static_cast<std::int64_t>(i));
    }
  }
  for (HfsRecord& r : records_) {
    if (!r.catalog.isHardLink()) continue;
    const auto it = inodes.find("iNode" + std::to_string(r.catalog.special));
    if (it != inodes.end()) r.contentOf = it->second;
  }
}

const HfsRecord& HFSP::contentRecord(const HfsRecord& record) const {
  return record.contentOf >= 0 ? records_[record.contentOf] : record;
}

std::uint64_t HFSP::forkSize(const HfsRecord& record, bool resourceFork) const {
  const CatalogRecord& c = contentRecord(record).catalog;
  const ForkData& fork = resourceFork ? c.resourceFork : c.dataFork;
  // A fork never holds more than its blocks.
  return std::min<std::uint64_t>(fork.logicalSize, std::uint64_t{fork.totalBlocks} * blockSize);
}

bool HFSP::writeFork(const HfsRecord& record, bool resourceFork, ByteSink& out,
                     std::uint64_t& missing) {
  const CatalogRecord& c = contentRecord(record).catalog;
  const auto extents =
      forkExtents(c.cnid, resourceFork, resourceFork ? c.resourceFork : c.dataFork);
  const std::uint64_t size = forkSize(record, resourceFork);
  // What no extent on the disk holds cannot be read: zeros, counted.
  std::uint64_t at = 0;
  const auto gapTo = [&](std::uint64_t to) {
    if (to <= at) return true;
    missing += to - at;
    const bool written = out.zeros(to - at);
    at = to;
    return written;
  };
  std::vector<std::byte> buffer;
  for (const ForkRange& r : diskRanges(extents)) {
    if (r.forkOffset >= size) break;
    if (!gapTo(r.forkOffset)) return false;
    const std::uint64_t end = std::min(size, r.forkOffset + r.length);
    for (; at < end; at += buffer.size()) {
      buffer.resize(static_cast<std::size_t>(std::min(kCopyBytes, end - at)));
      if (!readVolume(r.volumeOffset + (at - r.forkOffset), buffer) || !out.write(buffer)) {
        return false;
      }
    }
  }
  return gapTo(size);
}

}  // namespace talvix::hfsplus
