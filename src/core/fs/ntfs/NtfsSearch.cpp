// The damaged-volume search of the NTFS parser and the advanced scan that starts from what it
// found: a volume whose boot sector is gone is read from an $MFT record 0 found on it.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "disk/DiskReader.h"
#include "fs/ntfs/FileNameAttribute.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NtfsBootSector.h"
#include "fs/ntfs/NtfsParser.h"
#include "util/ByteReader.h"
#include "util/Progress.h"

namespace talvix::ntfs {
namespace {

// Cluster sizes NTFS allows, smallest first.
constexpr std::uint64_t kSmallestCluster = 512;
constexpr std::uint64_t kLargestCluster = 65536;
// The list the page offers after the size the search found, in sectors per cluster.
constexpr std::uint32_t kOfferedSectorsPerCluster[] = {8, 4, 2, 16, 32, 64};
// A volume's size is known in whole MiB: its last sector lies within 1 MiB either side of the
// end that size gives.
constexpr std::uint64_t kBackupWindowBytes = 1024 * 1024;
// The search reads the volume in pieces of this size (as the record searches do).
constexpr std::uint64_t kChunkBytes = 10 * 1024 * 1024;

std::string formatCount(const char* pattern, std::size_t count) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, static_cast<int>(count));
  return text;
}

// The name of a base record's first Win32 or POSIX $FILE_NAME (a DOS name only when it has no
// other); empty for an extension record or a record without a name.
std::string baseRecordName(std::span<const std::byte> record) {
  const RecordHeader header = decodeRecordHeader(record);
  if (header.verdict != Verdict::valid || header.baseRecord != 0) return {};
  std::string dosName;
  for (const Attribute& a : walkAttributes(record).attributes) {
    if (!a.sound || a.type != kAttrFileName || a.nonResident) continue;
    FileName name = decodeFileName(residentValue(record, a));
    if (name.verdict != Verdict::valid) continue;
    if (name.nameSpace != static_cast<std::uint8_t>(NameSpace::dos)) return name.name;
    dosName = name.name;
  }
  return dosName;
}

// The record search's test: "FILE" and header offsets that fit the first sector.
bool plausibleRecordHeader(std::span<const std::byte> record) {
  ByteReader r(record);
  return r.u16le(4) < 512 && r.u16le(6) < 512 && r.u16le(20) < 512;
}

}  // namespace

void ntfs::attachFeedback(const ScanFeedback& feedback) {
  pageWnd = feedback.progress;
  statusCtrl = feedback.status;
  control = feedback.control;
}

std::uint64_t ntfs::sizeFromVolumeRecord() const {
  const std::uint64_t diskBytes = reader->diskSectors() * 512;
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(reader->volumeBase, 0));
  const std::uint64_t toDiskEnd = diskBytes > base ? diskBytes - base : 0;
  const std::uint64_t megabytes = sizeTextMegabytes(volume.sizeText);
  if (megabytes == 0 || megabytes > toDiskEnd / (1024 * 1024)) return toDiskEnd;
  return megabytes * 1024 * 1024;
}

bool ntfs::isMftRecordAt(std::uint64_t offset) {
  const std::vector<std::byte> record = readRecord(offset);
  return !record.empty() && baseRecordName(record) == "$MFT" && !mftRunsAt(offset).empty();
}

std::optional<std::uint64_t> ntfs::mftNamedBy(std::span<const std::byte> sector) {
  const BootSector boot = decodeBootSector(sector);
  if (boot.verdict != Verdict::valid || boot.mftCluster > UINT64_MAX / boot.clusterBytes) {
    return std::nullopt;
  }
  const std::uint64_t offset = boot.mftCluster * boot.clusterBytes;
  if (!isMftRecordAt(offset)) return std::nullopt;
  return offset;
}

std::optional<std::uint64_t> ntfs::mftNamedByBackup() {
  const std::uint64_t from =
      volumeBytes > kBackupWindowBytes ? volumeBytes - kBackupWindowBytes : 0;
  const std::uint64_t diskBytes = reader->diskSectors() * 512;
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(reader->volumeBase, 0));
  const std::uint64_t toDiskEnd = diskBytes > base ? diskBytes - base : 0;
  const std::uint64_t to = std::min(volumeBytes + kBackupWindowBytes, toDiskEnd);
  if (to <= from + 512) return std::nullopt;
  std::vector<std::byte> window(to - from);
  if (!readVolume(from, window)) return std::nullopt;
  // The copy lies in the sector that its own sector count leaves out; searching backwards
  // takes the last one, as the volume's end is where the copy is kept.
  for (std::uint64_t at = window.size() / 512; at-- > 0;) {
    const std::span<const std::byte> sector = std::span(window).subspan(at * 512, 512);
    const BootSector boot = decodeBootSector(sector);
    if (boot.verdict != Verdict::valid || boot.totalSectors != from / 512 + at) continue;
    if (const auto mft = mftNamedBy(sector)) return mft;
  }
  return std::nullopt;
}

std::uint64_t ntfs::clusterBytesMapping(std::uint64_t runsAt, std::uint64_t at) {
  const std::uint64_t saved = clusterBytes;
  // The smallest size bounds run lists by the most clusters: every size can be decoded.
  clusterBytes = kSmallestCluster;
  const std::vector<DataRun> runs = getAttributeRuns(runsAt, kAttrData);
  clusterBytes = saved;
  if (runs.empty() || runs.front().sparse || runs.front().startCluster == 0) return 0;
  for (std::uint64_t size = kSmallestCluster; size <= kLargestCluster; size *= 2) {
    if (runs.front().startCluster * size == at) return size;
  }
  return 0;
}

bool ntfs::isMirrorCopyAt(std::uint64_t recordOffset) {
  const std::uint64_t mirror = recordOffset + recordBytes;
  return baseRecordName(readRecord(mirror)) == "$MFTMirr" &&
         clusterBytesMapping(mirror, recordOffset) != 0;
}

std::uint64_t ntfs::clusterBytesShownAt(std::uint64_t recordOffset) {
  // A copy of record 0 in the $MFTMirr is followed by the copy of record 1, the $MFTMirr,
  // whose runs lead back to the copies. Asked first: a copy's runs may map the $MFT to the
  // copy's own place at some wrong power of two.
  if (isMirrorCopyAt(recordOffset))
    return clusterBytesMapping(recordOffset + recordBytes, recordOffset);
  return clusterBytesMapping(recordOffset, recordOffset);
}

CandidateSearch ntfs::findCandidates(std::size_t maxCount, const ScanFeedback& feedback) {
  attachFeedback(feedback);
  stopped_ = false;
  if (maxCount == 0) maxCount = 3;
  // The search sizes things its own way; entries of an earlier scan keep being read with theirs.
  const std::uint64_t scannedVolumeBytes = volumeBytes, scannedClusterBytes = clusterBytes;
  const std::uint32_t scannedRecordBytes = recordBytes;
  const std::vector<DataRun> scannedMftRuns = mftRuns;
  recordBytes = kDefaultRecordBytes;
  clusterBytes = kSmallestCluster;
  // The boot sector is not trusted here: the volume is as large as its record says.
  volumeBytes = sizeFromVolumeRecord();

  CandidateSearch found;
  found.itemPrefix = "MFT_ENTRY";
  const auto add = [&](std::uint64_t offset, std::string label) {
    const bool known = std::any_of(found.entries.begin(), found.entries.end(),
                                   [&](const ScanCandidate& c) { return c.offset == offset; });
    if (!known) found.entries.push_back({offset, std::move(label)});
  };
  std::array<std::byte, 512> sector{};
  if (readVolume(0, sector)) {
    if (const auto mft = mftNamedBy(sector)) add(*mft, "boot sector");
  }
  if (const auto mft = mftNamedByBackup()) add(*mft, "backup boot sector");

  const auto chunks = static_cast<std::int64_t>((volumeBytes + kChunkBytes - 1) / kChunkBytes);
  setRange(chunks);
  if (found.entries.size() < maxCount) {
    scanForRecords(1, [&](std::uint64_t offset, std::span<std::byte> record) {
      if (shouldStop()) return Find::done;
      if (!plausibleRecordHeader(record)) return Find::skip;
      applyFixups(record);
      if (baseRecordName(record) == "$MFT" && isMftRecordAt(offset)) {
        add(offset, isMirrorCopyAt(offset) ? "copy in $MFTMirr" : "");
        setStatus(formatCount("MFT ENTRY %d Found.Parsing it ...", found.entries.size()));
      }
      return found.entries.size() >= maxCount ? Find::done : Find::taken;
    });
  }
  setPosition(chunks);

  found.summary = formatCount(
      "Number of MFT-ENTRY found = %d . Please select the choice from combo box and click Parse "
      "button to proceed.",
      found.entries.size());
  // The first candidate's own cluster size first, then the usual ones.
  std::vector<std::uint32_t> sectors;
  if (!found.entries.empty()) {
    if (const std::uint64_t shown = clusterBytesShownAt(found.entries.front().offset)) {
      sectors.push_back(static_cast<std::uint32_t>(shown / 512));
    }
  }
  for (const std::uint32_t n : kOfferedSectorsPerCluster) {
    if (std::find(sectors.begin(), sectors.end(), n) == sectors.end()) sectors.push_back(n);
  }
  for (const std::uint32_t n : sectors) found.clusterSizes.push_back({std::to_string(n), n * 512});
  volumeBytes = scannedVolumeBytes;
  clusterBytes = scannedClusterBytes;
  recordBytes = scannedRecordBytes;
  mftRuns = scannedMftRuns;
  attachFeedback({});
  return found;
}

void ntfs::scanFrom(const CandidateSearch& found, const AdvancedChoice& choice,
                    const ScanFeedback& feedback) {
  attachFeedback(feedback);
  stopped_ = false;
  failure_.clear();
  recoveryMode = static_cast<int>(ScanMode::advanced);
  entries_.clear();
  extensionFacts_.clear();
  offsetByNumber_.clear();
  mftRuns.clear();
  mftReady = false;
  runsPending = true;
  orphanIndex = -1;
  indexIsRecordNumber_ = true;
  parsedWhileCollecting_ = false;
  collected_ = 0;
  volumeBytes = sizeFromVolumeRecord();

  if (choice.entry >= found.entries.size()) {
    failure_ = "no MFT_ENTRY was chosen: the search found none to start from";
    attachFeedback({});
    return;
  }
  const std::uint64_t offset = found.entries[choice.entry].offset;
  // A record's header states its allocated size: 1024 bytes, or 4096 on 4 KiB-sector disks.
  std::array<std::byte, 32> header{};
  recordBytes = readVolume(offset, header) && ByteReader(header).u32le(28) == 4096
                    ? 4096
                    : kDefaultRecordBytes;
  std::uint64_t size = choice.clusterBytes;
  if (size == 0) size = clusterBytesShownAt(offset);
  if (size == 0 && !found.clusterSizes.empty()) size = found.clusterSizes.front().clusterBytes;
  clusterBytes = size != 0 ? size : 4096;

  if (!useFoundMft(offset)) {
    failure_ = "the chosen MFT_ENTRY maps no $MFT clusters on this volume";
  } else {
    collectMftRecords();
    buildEntryTree();
  }
  attachFeedback({});
}

}  // namespace talvix::ntfs
