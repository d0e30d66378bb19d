#include "fs/ntfs/NtfsParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disk/DiskReader.h"
#include "fs/ntfs/FileNameAttribute.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NtfsBootSector.h"
#include "util/ByteReader.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix::ntfs {
namespace {

// The searches for records read the volume in pieces of this size.
constexpr std::uint64_t kSearchChunkBytes = 10 * 1024 * 1024;
// The $MFT is read in pieces of this size, cut into records.
constexpr std::uint64_t kMftReadBytes = 4 * 1024 * 1024;
// Status lines are rewritten once per this many records: in the window each rewrite is a
// round trip to the user-interface thread.
constexpr std::int64_t kStatusEvery = 4096;
// NTFS gives a file at most 1024 names; damaged extension records could name far more.
constexpr std::size_t kMaxLinks = 1024;
// Deep mode puts at most this many folders directly under "ORPHAN_ENTRY".
constexpr int kMaxDeepFolders = 100000;

// A parent reference: the record number (48 bits) sign-extended from bit 47.
std::int64_t parentIndexOf(std::uint64_t record) {
  record &= 0xFFFF'FFFF'FFFFu;
  if ((record & 0x8000'0000'0000u) != 0) record |= 0xFFFF'0000'0000'0000u;
  return static_cast<std::int64_t>(record);
}

bool isDosName(const FileName& name) {
  return name.nameSpace == static_cast<std::uint8_t>(NameSpace::dos);
}

void setName(NtfsEntry& entry, FileName&& name) {
  entry.named = true;
  entry.dosName = isDosName(name);
  entry.name = std::move(name.name);
  entry.parentIndex = parentIndexOf(name.parentRecord);
  entry.allocatedSize = name.allocatedSize;
  entry.nameFlags = name.flags;
}

// Takes one $FILE_NAME of the entry's record. Every Win32 or POSIX name is a name of the file
// (hard links have several); a DOS 8.3 name only stands in while the record shows no other.
void takeName(NtfsEntry& entry, FileName&& name) {
  if (!entry.named || (entry.dosName && !isDosName(name))) {
    setName(entry, std::move(name));
    return;
  }
  if (isDosName(name) || entry.moreNames.size() + 1 >= kMaxLinks ||
      (entry.name == name.name && entry.parentIndex == parentIndexOf(name.parentRecord))) {
    return;
  }
  entry.moreNames.push_back(std::move(name));
}

std::string format(const char* pattern, long long value) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

ntfs::ntfs(readWriteInterface& diskReader, const Volume& scannedVolume)
    : reader(&diskReader), volume(scannedVolume) {}
ntfs::~ntfs() = default;

void ntfs::scan(ScanMode mode, const ScanFeedback& feedback) {
  pageWnd = feedback.progress;
  statusCtrl = feedback.status;
  control = feedback.control;
  orphanIndex = -1;
  failure_.clear();
  readBootSector();
  recoveryMode = static_cast<int>(mode);
  if (mode == ScanMode::deep) {
    setStatus(" scanning for mft entries in deep mode ....");
    deepScanMftRecords();
  } else {
    setStatus(" ParsingBasedOnMFT is going on....");
    locateMftRun();
  }
  collectMftRecords();
  buildEntryTree();
  // The scan's feedback belongs to its worker; reading entries later reports nothing.
  pageWnd = nullptr;
  statusCtrl = nullptr;
  control = nullptr;
}

bool ntfs::shouldStop() {
  if (control != nullptr && control->checkpoint()) stopped_ = true;
  return stopped_;
}

void ntfs::setStatus(const std::string& text) {
  if (statusCtrl != nullptr) statusCtrl->setStatusText(text);
}

void ntfs::setRange(std::int64_t high) {
  if (pageWnd != nullptr) pageWnd->setProgressRange(0, high);
}

void ntfs::setPosition(std::int64_t position) {
  if (pageWnd != nullptr) pageWnd->setProgressPosition(position);
}

bool ntfs::readVolume(std::uint64_t offset, std::span<std::byte> out) {
  if (reader == nullptr || offset > static_cast<std::uint64_t>(INT64_MAX) ||
      !reader->seek(static_cast<std::int64_t>(offset))) {
    return false;
  }
  return reader->read(out.data(), out.size());
}

std::vector<std::byte> ntfs::readRecord(std::uint64_t offset) {
  std::vector<std::byte> record(recordBytes);
  if (!readVolume(offset, record)) return {};
  applyFixups(record);
  return record;
}

std::uint64_t ntfs::volumeClusters() const {
  return clusterBytes == 0 ? 0 : volumeBytes / clusterBytes;
}

bool ntfs::readBootSector() {
  bootSector.fill(std::byte{0});
  if (reader == nullptr || !reader->seek(0)) return false;
  reader->read(bootSector.data(), bootSector.size());
  const BootSector boot = decodeBootSector(bootSector);
  if (boot.verdict != Verdict::notThisStructure) {
    volumeBytes = boot.totalSectors * 512;
    if (boot.verdict == Verdict::valid) {
      recordBytes = boot.mftRecordBytes == 4096 ? 4096 : 1024;
    }
  } else {
    volumeBytes = sizeTextMegabytes(volume.sizeText) * 1024 * 1024;
  }
  // A volume ends with its disk, whatever a damaged boot sector claims: the searches would
  // otherwise read zeros far past the disk's end.
  const std::uint64_t diskBytes = reader->diskSectors() * 512;
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(reader->volumeBase, 0));
  if (diskBytes != 0) volumeBytes = std::min(volumeBytes, diskBytes > base ? diskBytes - base : 0);
  return volumeBytes != 0;
}

// ---------------------------------------------------------------------------------------------
// Finding the $MFT

bool ntfs::locateMftRun() {
  const BootSector boot = decodeBootSector(bootSector);
  clusterBytes = boot.clusterBytes;
  if (boot.verdict != Verdict::notThisStructure && clusterBytes != 0 &&
      boot.mftCluster <= UINT64_MAX / clusterBytes) {
    mftReady = true;
    setStatus("boot sector is fine.Getting run of mft entry...");
    mftRuns = mftRunsAt(boot.mftCluster * clusterBytes);
    setStatus("Got run...");
    runsPending = false;
    // A boot sector that names no readable $MFT is as good as none: search for it.
    if (!mftRuns.empty()) return true;
    mftReady = false;
    runsPending = true;
  }

  clusterBytes = 4096;
  setStatus("boot sector corrupt.Scanning for first mft entry...");
  mftReady = false;
  // Found records are not record numbers: they go under "ORPHAN_ENTRY" unless the $MFT turns
  // up.
  indexIsRecordNumber_ = false;
  setRange(static_cast<std::int64_t>(volumeBytes / kSearchChunkBytes));
  scanForRecords(100, [&](std::uint64_t offset, std::span<std::byte> record) {
    NtfsEntry& entry = appendFoundRecord(offset, record);
    if (!entry.named || entry.name.rfind("$MF", 0) != 0) return Find::taken;
    setStatus("found mft entry.getting its run ...");
    mftRuns = mftRunsAt(entry.recordOffset);
    setStatus("got run ...");
    if (mftRuns.empty()) return Find::taken;
    adoptClusterSizeFrom(entry.recordOffset);
    mftReady = true;
    runsPending = false;
    entries_.clear();
    extensionFacts_.clear();
    offsetByNumber_.clear();
    indexIsRecordNumber_ = true;
    return Find::done;
  });
  return mftReady;
}

void ntfs::scanForRecords(std::uint64_t progressEvery, const FoundRecord& found) {
  // A small volume needs no more than its own size.
  std::vector<std::byte> chunk(std::min(kSearchChunkBytes, volumeBytes) + recordBytes);
  std::vector<std::byte> record(recordBytes);
  std::uint64_t position = 0;
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(reader->volumeBase, 0));
  for (std::uint64_t n = 0; position < volumeBytes; ++n) {
    if (shouldStop()) return;
    // What the container never stored holds no records: a sparse disk is passed over.
    const std::uint64_t next = reader->nextAllocatedOffset(base + position);
    if (next > base + position) {
      position = (next - base) / 512 * 512;
      if (position >= volumeBytes) break;
    }
    if (n % progressEvery == 0)
      setPosition(static_cast<std::int64_t>(position / kSearchChunkBytes));
    std::fill(chunk.begin(), chunk.end(), std::byte{0});
    const std::uint64_t chunkStart = position;
    if (!readVolume(chunkStart, chunk)) {
      position = chunkStart + kSearchChunkBytes;
      continue;
    }
    // Records are searched for inside the volume only, though the chunk may read past it.
    const std::uint64_t chunkEnd = std::min(kSearchChunkBytes, volumeBytes - chunkStart);
    std::uint64_t offset = 0;
    while (offset < chunkEnd) {
      if (std::memcmp(chunk.data() + offset, "FILE", 4) != 0) {
        offset += 512;
        continue;
      }
      std::memcpy(record.data(), chunk.data() + offset, recordBytes);
      const Find answer = found(chunkStart + offset, record);
      if (answer == Find::done) return;
      offset += answer == Find::taken ? recordBytes : 512;
    }
    position = chunkStart + offset;
  }
}

NtfsEntry& ntfs::appendFoundRecord(std::uint64_t offset, std::span<std::byte> record) {
  NtfsEntry& entry = entries_.emplace_back();
  std::memcpy(entry.signature.data(), "FILE", 4);
  entry.recordOffset = offset;
  entry.index = static_cast<std::int64_t>(entries_.size() - 1);
  parseRecordBytes(record, entry.index);
  return entries_.back();
}

// Without a boot sector the cluster size is unknown. The $MFT's first run starts at the
// record found, so the one power of two that maps that run there is the cluster size.
void ntfs::adoptClusterSizeFrom(std::uint64_t mftRecordOffset) {
  if (mftRuns.empty() || mftRuns.front().sparse || mftRuns.front().startCluster == 0) return;
  for (std::uint64_t size = 512; size <= 65536; size *= 2) {
    if (mftRuns.front().startCluster * size == mftRecordOffset) {
      clusterBytes = size;
      return;
    }
  }
}

bool ntfs::useFoundMft(std::uint64_t recordOffset) {
  mftRuns = mftRunsAt(recordOffset);
  mftReady = !mftRuns.empty();
  runsPending = !mftReady;
  return mftReady;
}

// The runs of the $MFT whose record 0 lies at `recordOffset`. A much fragmented $MFT keeps
// the later part of its run list in extension records named by its attribute list; those
// records lie in the part already known.
std::vector<DataRun> ntfs::mftRunsAt(std::uint64_t recordOffset) {
  mftRuns = getAttributeRuns(recordOffset, kAttrData);
  if (mftRuns.empty()) return mftRuns;
  const std::vector<DataStream> streams = streamsOf(readRecord(recordOffset), 0);
  if (!streams.empty() && streams.front().name.empty() && !streams.front().resident &&
      streams.front().runs.size() > mftRuns.size()) {
    return streams.front().runs;
  }
  return mftRuns;
}

std::vector<DataRun> ntfs::getAttributeRuns(std::uint64_t recordOffset, std::uint32_t type) {
  std::vector<DataRun> runs;
  const std::vector<std::byte> record = readRecord(recordOffset);
  if (record.empty()) return runs;
  for (const Attribute& a : walkAttributes(record).attributes) {
    if (a.type != type || !a.nonResident || !a.sound) continue;
    const RunList list =
        decodeRunList(runListBytes(record, a), a.lastVcn - a.firstVcn + 1, volumeClusters());
    runs.insert(runs.end(), list.runs.begin(), list.runs.end());
    if (list.ended) break;
  }
  return runs;
}

// ---------------------------------------------------------------------------------------------
// Collecting and parsing the records

void ntfs::collectMftRecords() {
  if (!mftReady || shouldStop()) return;
  if (clusterBytes == 0) clusterBytes = 4096;
  if (runsPending && !entries_.empty()) {
    setStatus("getting run of mft...");
    mftRuns = getAttributeRuns(entries_[0].recordOffset, kAttrData);
    setStatus("got run...");
  }
  entries_.clear();
  extensionFacts_.clear();
  orphanIndex = -1;

  // An MFT cannot be larger than its volume: a damaged run list must not make millions of
  // slots. Unknown volume sizes are bounded by the disk.
  std::uint64_t limit = volumeBytes != 0 ? volumeBytes : reader->diskSectors() * 512;
  std::uint64_t total = 0;
  for (const DataRun& run : mftRuns) {
    total += std::min<std::uint64_t>(run.clusterCount, limit / clusterBytes + 1) * clusterBytes;
  }
  total = std::min(total, limit);
  setRange(static_cast<std::int64_t>(total / recordBytes));
  // Every slot exists before parsing starts, so that an entry can hang under a parent whose
  // record comes later, as it would after reading the whole $MFT first.
  entries_.resize(total / recordBytes);
  collected_ = 0;

  // The $MFT's data is one stream: a record may begin in one run and end in the next. Such a
  // record is taken whole from the two pieces; its offset is where its first byte lies.
  std::vector<std::byte> piece;
  std::vector<std::byte> carry;
  std::uint64_t carryOffset = 0;
  std::uint64_t streamed = 0;
  indexIsRecordNumber_ = true;
  parsedWhileCollecting_ = true;
  for (const DataRun& run : mftRuns) {
    setStatus(format("parsing %lld cluster of MFT run.", static_cast<long long>(run.startCluster)));
    if (shouldStop()) break;
    std::uint64_t k = 0;
    while (k < run.clusterCount && streamed < total && !shouldStop()) {
      const std::uint64_t clusters =
          std::min<std::uint64_t>({run.clusterCount - k, kMftReadBytes / clusterBytes + 1,
                                   (total - streamed + clusterBytes - 1) / clusterBytes});
      const std::uint64_t pieceOffset = (run.startCluster + k) * clusterBytes;
      piece.assign(clusters * clusterBytes, std::byte{0});
      // A hole in the $MFT holds no records: its slots read as empty.
      if (!run.sparse) readVolume(pieceOffset, piece);
      k += clusters;
      streamed += piece.size();
      std::span<const std::byte> rest(piece);
      if (!carry.empty()) {
        const std::size_t need = std::min<std::size_t>(recordBytes - carry.size(), rest.size());
        carry.insert(carry.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(need));
        rest = rest.subspan(need);
        if (carry.size() == recordBytes) {
          appendMftSlots(carry, carryOffset);
          carry.clear();
        }
      }
      const std::size_t whole = rest.size() / recordBytes * recordBytes;
      appendMftSlots(rest.first(whole), pieceOffset + (piece.size() - rest.size()));
      if (whole < rest.size()) {
        carryOffset = pieceOffset + (piece.size() - rest.size()) + whole;
        carry.assign(rest.begin() + static_cast<std::ptrdiff_t>(whole), rest.end());
      }
      setPosition(static_cast<std::int64_t>(collected_));
    }
    if (streamed >= total) break;
  }
  dropUncollectedSlots();
}

// A stopped or short read leaves slots that were never read: they go.
void ntfs::dropUncollectedSlots() {
  if (collected_ < entries_.size()) entries_.resize(collected_);
}

// Appends one entry per record slot of `slots`, whose first byte lies at `firstOffset`.
void ntfs::appendMftSlots(std::span<const std::byte> slots, std::uint64_t firstOffset) {
  std::vector<std::byte> record(recordBytes);
  for (std::size_t at = 0; at + recordBytes <= slots.size(); at += recordBytes) {
    if (collected_ == entries_.size()) entries_.emplace_back();
    NtfsEntry& entry = entries_[collected_];
    std::memcpy(entry.signature.data(), slots.data() + at, 4);
    entry.recordOffset = firstOffset + at;
    entry.index = static_cast<std::int64_t>(collected_++);
    if (!entry.isRecord()) continue;
    if (entry.index % kStatusEvery == 0) {
      setStatus(format("parsing MFT entry %lld...", static_cast<long long>(entry.index)));
    }
    std::memcpy(record.data(), slots.data() + at, recordBytes);
    parseRecordBytes(record, entry.index);
  }
}

bool ntfs::parseMftRecord(std::uint64_t recordOffset, std::int64_t index) {
  std::vector<std::byte> record(recordBytes);
  if (!readVolume(recordOffset, record)) return false;
  parseRecordBytes(record, index);
  return true;
}

// Takes what the browser shows of a record: its names with their parents and sizes, the folder
// mark, the times, the size of the file's content. Linking waits until every record is known:
// a folder's name may lie in an extension record that comes after the folder's files.
void ntfs::parseRecordBytes(std::span<std::byte> record, std::int64_t index) {
  NtfsEntry& entry = entries_[static_cast<std::size_t>(index)];
  const RecordHeader header = decodeRecordHeader(record);
  if (header.verdict != Verdict::valid) return;
  applyFixups(record);
  entry.recordFlags = header.flags;
  if (header.updateSequenceOffset >= 48) {
    entry.recordNumber = ByteReader(record).u32le(44);
    if (!indexIsRecordNumber_) {
      offsetByNumber_.emplace(static_cast<std::uint64_t>(entry.recordNumber), entry.recordOffset);
    }
  }

  const bool extension = header.baseRecord != 0;
  const auto base = static_cast<std::int64_t>(header.baseRecord);
  const bool inUse = (header.flags & kRecordInUse) != 0;
  // A folder is marked in its base record's header and holds the file name index ($I30).
  if (!extension && (header.flags & kRecordIsDirectory) != 0) entry.kind = 'D';
  for (const Attribute& a : walkAttributes(record).attributes) {
    if (!a.sound) continue;
    if (a.type == kAttrStandardInformation && !a.nonResident) {
      ByteReader v(residentValue(record, a));
      entry.creationTime = v.u64le(0);
      entry.modificationTime = v.u64le(8);
      entry.accessTime = v.u64le(24);
    } else if (a.type == kAttrFileName && !a.nonResident) {
      FileName name = decodeFileName(residentValue(record, a));
      if (name.verdict != Verdict::valid) continue;
      if (extension) {
        extensionFacts_.push_back({base, inUse, {}, std::move(name)});
        continue;
      }
      if (name.isDirectory()) entry.kind = 'D';
      takeName(entry, std::move(name));
    } else if (a.type == kAttrData && a.nameLength == 0 && a.firstVcn == 0) {
      const std::uint64_t size = a.nonResident ? a.realSize : a.valueLength;
      if (extension) {
        extensionFacts_.push_back({base, inUse, size, {}});
      } else {
        entry.dataSize = size;
      }
    } else if (a.type == kAttrAttributeList) {
      entry.hasAttributeList = true;
    } else if ((a.type == kAttrIndexRoot || a.type == kAttrIndexAllocation) && !extension &&
               utf16leToUtf8(attributeName(record, a)) == "$I30") {
      entry.kind = 'D';
    }
  }
}

void ntfs::appendSibling(std::int64_t index) {
  NtfsEntry& entry = entries_[static_cast<std::size_t>(index)];
  NtfsEntry& parent = entries_[static_cast<std::size_t>(entry.parentIndex)];
  entry.nextSibling = 0;
  entry.linked = true;
  if (parent.firstChild == 0) {
    parent.firstChild = index;
  } else {
    entries_[static_cast<std::size_t>(parent.lastChild)].nextSibling = index;
  }
  parent.lastChild = index;
}

// Sizes and names that extension records hold for their base records (a file with many
// attributes may keep even its $FILE_NAME in one). A left-over extension record of a deleted
// file gives a live record nothing.
void ntfs::finishExtensionRecords() {
  std::unordered_map<std::int64_t, std::int64_t> byNumber;
  if (!indexIsRecordNumber_ && !extensionFacts_.empty()) {
    for (const NtfsEntry& e : entries_) {
      if (e.recordNumber >= 0) byNumber.emplace(e.recordNumber, e.index);
    }
  }
  for (ExtensionFact& fact : extensionFacts_) {
    std::int64_t target = fact.base;
    if (!indexIsRecordNumber_) {
      const auto it = byNumber.find(fact.base);
      if (it == byNumber.end()) continue;
      target = it->second;
    }
    if (!validIndex(target)) continue;
    NtfsEntry& e = entries_[static_cast<std::size_t>(target)];
    if (!fact.inUse && !e.deleted()) continue;
    if (fact.size) e.dataSize = *fact.size;
    if (fact.name.verdict != Verdict::valid) continue;
    if (fact.name.isDirectory()) e.kind = 'D';
    takeName(e, std::move(fact.name));
  }
  extensionFacts_.clear();
}

// Each further name of a file becomes an entry past "ORPHAN_ENTRY" (a folder has one name).
// Entry 0 can be nobody's child, as 0 ends a chain: record 0 (the $MFT) shows through such an
// entry for each of its names.
void ntfs::addNameEntries() {
  const std::size_t records = recordSlots();
  for (std::size_t i = 0; i < records; ++i) {
    std::vector<FileName> names = std::move(entries_[i].moreNames);
    entries_[i].moreNames.clear();
    const NtfsEntry& record = entries_[i];
    if (!record.named || (i != 0 && (names.empty() || record.isFolder()))) continue;
    NtfsEntry copy = record;
    copy.recordIndex = static_cast<std::int64_t>(i);
    if (i == 0) {
      copy.index = static_cast<std::int64_t>(entries_.size());
      entries_.push_back(copy);
    }
    for (FileName& name : names) {
      NtfsEntry& link = entries_.emplace_back(copy);
      link.index = static_cast<std::int64_t>(entries_.size() - 1);
      setName(link, std::move(name));
    }
  }
}

void ntfs::buildEntryTree() {
  if (mftReady && !shouldStop() && !parsedWhileCollecting_) {
    setRange(static_cast<std::int64_t>(entries_.size()));
    for (std::size_t i = 0; i < entries_.size() && !shouldStop(); ++i) {
      if (i % kStatusEvery == 0)
        setStatus(format("parsing MFT entry %lld...", static_cast<long long>(i)));
      setPosition(static_cast<std::int64_t>(i));
      if (entries_[i].isRecord())
        parseMftRecord(entries_[i].recordOffset, static_cast<std::int64_t>(i));
    }
  }
  finishExtensionRecords();

  NtfsEntry orphans;
  std::memcpy(orphans.signature.data(), "FILE", 4);
  orphans.name = std::string(kOrphanEntryName);
  orphans.named = true;
  orphans.kind = 'D';
  orphans.recordFlags = 1;
  orphanIndex = static_cast<std::int64_t>(entries_.size());
  orphans.index = orphanIndex;
  entries_.push_back(std::move(orphans));
  addNameEntries();

  rootIndex = static_cast<std::int64_t>(entries_.size());
  for (const NtfsEntry& e : entries_) {
    if (e.named && e.name == "." && e.isFolder() && e.recordIndex < 0) {
      rootIndex = e.index;
      break;
    }
  }
  linkEntries();
}

std::int64_t ntfs::parentEntry(
    std::int64_t index, const std::unordered_map<std::int64_t, std::int64_t>& byNumber) const {
  const NtfsEntry& e = entries_[static_cast<std::size_t>(index)];
  std::int64_t parent = e.parentIndex;
  if (!indexIsRecordNumber_) {
    // Records found by a search link by the numbers their headers state; a second copy of a
    // numbered record is placed as if it had no number.
    const std::int64_t own = e.recordIndex >= 0 ? e.recordIndex : index;
    const auto self = byNumber.find(entries_[static_cast<std::size_t>(own)].recordNumber);
    const auto it = byNumber.find(parent);
    if (self == byNumber.end() || self->second != own || it == byNumber.end()) return -1;
    parent = it->second;
  }
  // The parent must be a named folder record other than the entry's own.
  if (parent <= 0 || parent >= orphanIndex || parent == index || parent == e.recordIndex) {
    return -1;
  }
  const NtfsEntry& p = entries_[static_cast<std::size_t>(parent)];
  return p.isRecord() && p.named && p.isFolder() ? parent : -1;
}

// Hangs every named entry under its parent folder, each file's further names right after its
// record, in record order; "ORPHAN_ENTRY" becomes the root's last child.
void ntfs::linkEntries() {
  const auto count = static_cast<std::int64_t>(entries_.size());
  setRange(count);
  std::unordered_map<std::int64_t, std::int64_t> byNumber;
  if (!indexIsRecordNumber_) {
    for (std::int64_t i = 0; i < orphanIndex; ++i) {
      const NtfsEntry& e = entries_[static_cast<std::size_t>(i)];
      if (e.named && e.recordNumber >= 0) byNumber.emplace(e.recordNumber, i);
    }
  }
  std::vector<std::int64_t> unlinked;
  const auto place = [&](std::int64_t i) {
    NtfsEntry& e = entries_[static_cast<std::size_t>(i)];
    if (i == rootIndex || !e.named) return;
    const std::int64_t parent = parentEntry(i, byNumber);
    if (parent < 0) {
      unlinked.push_back(i);
      return;
    }
    e.parentIndex = parent;
    appendSibling(i);
  };
  std::int64_t nextName = orphanIndex + 1;
  for (std::int64_t i = 0; i < orphanIndex; ++i) {
    if (i != 0) place(i);
    for (; nextName < count && entries_[static_cast<std::size_t>(nextName)].recordIndex == i;
         ++nextName) {
      place(nextName);
    }
  }
  placeUnlinked(unlinked);
  releaseParentLoops();
  if (rootIndex > 0 && rootIndex < count) {
    entries_[static_cast<std::size_t>(orphanIndex)].parentIndex = rootIndex;
    appendSibling(orphanIndex);
  }
}

// Entries whose parent cannot take them go under "ORPHAN_ENTRY". In deep mode they are grouped
// by where they were found instead: each folder under "ORPHAN_ENTRY", the files found after
// it inside it.
void ntfs::placeUnlinked(const std::vector<std::int64_t>& unlinked) {
  std::int64_t current = orphanIndex;
  int folders = 0;
  for (const std::int64_t i : unlinked) {
    NtfsEntry& e = entries_[static_cast<std::size_t>(i)];
    if (recoveryMode != 3) {
      e.parentIndex = orphanIndex;
    } else if (e.isFolder() && folders < kMaxDeepFolders) {
      ++folders;
      e.parentIndex = orphanIndex;
      current = i;
    } else {
      e.parentIndex = current;
    }
    appendSibling(i);
  }
}

// Folders that are each other's parents (directly or through others) hang below nothing that
// is shown. Each such loop is cut at one of its folders, which goes under "ORPHAN_ENTRY" with
// everything below it.
void ntfs::releaseParentLoops() {
  const auto count = static_cast<std::int64_t>(entries_.size());
  const auto at = [&](std::int64_t i) -> NtfsEntry& {
    return entries_[static_cast<std::size_t>(i)];
  };
  std::vector<bool> reached(entries_.size());
  const auto reach = [&](std::int64_t top) {
    std::vector<std::int64_t> pending{top};
    while (!pending.empty()) {
      const std::int64_t n = pending.back();
      pending.pop_back();
      if (n <= 0 || n >= count || reached[static_cast<std::size_t>(n)]) continue;
      reached[static_cast<std::size_t>(n)] = true;
      for (std::int64_t c = at(n).firstChild; c > 0 && c < count; c = at(c).nextSibling) {
        if (reached[static_cast<std::size_t>(c)]) break;
        pending.push_back(c);
      }
    }
  };
  if (rootIndex > 0 && rootIndex < count) reach(rootIndex);
  reach(orphanIndex);

  // A linked entry that is not reached lies in or below a loop: its parents lead back to one
  // of themselves. Each walk marks the entries it passes with where it started.
  std::vector<std::int64_t> walkedFrom(entries_.size(), -1);
  for (std::int64_t i = 1; i < count; ++i) {
    if (reached[static_cast<std::size_t>(i)] || !at(i).linked) continue;
    std::int64_t n = i;
    while (n > 0 && n < count && !reached[static_cast<std::size_t>(n)] &&
           walkedFrom[static_cast<std::size_t>(n)] != i) {
      walkedFrom[static_cast<std::size_t>(n)] = i;
      n = at(n).parentIndex;
    }
    if (n <= 0 || n >= count || reached[static_cast<std::size_t>(n)]) continue;
    // Take n out of its parent's chain and put it first under "ORPHAN_ENTRY".
    NtfsEntry& parent = at(at(n).parentIndex);
    std::int64_t before = 0;
    for (std::int64_t c = parent.firstChild; c > 0 && c < count && c != n; c = at(c).nextSibling) {
      before = c;
    }
    if (before == 0) {
      parent.firstChild = at(n).nextSibling > 0 ? at(n).nextSibling : 0;
    } else {
      at(before).nextSibling = at(n).nextSibling;
    }
    if (parent.lastChild == n) parent.lastChild = before;
    NtfsEntry& orphans = at(orphanIndex);
    at(n).nextSibling = orphans.firstChild == 0 ? -1 : orphans.firstChild;
    at(n).parentIndex = orphanIndex;
    orphans.firstChild = n;
    reach(n);
  }
}

}  // namespace talvix::ntfs
