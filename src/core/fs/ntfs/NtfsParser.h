#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/FileSystem.h"
#include "fs/ntfs/FileNameAttribute.h"
#include "fs/ntfs/NtfsEntries.h"
#include "fs/ntfs/RunList.h"
#include "util/ByteSink.h"
#include "volumes/Volume.h"

namespace talvix {
class readWriteInterface;
}  // namespace talvix

namespace talvix::ntfs {

// One MFT record slot of the volume, or one further name of a file. In standard and advanced
// mode a record slot's `index` is its MFT record number. A file with several names (hard
// links) shows each further one through an entry of its own past "ORPHAN_ENTRY", which shares
// its record's content, times and size.
struct NtfsEntry {
  std::array<char, 4> signature{};  // as read; "FILE" for a record
  std::uint64_t recordOffset = 0;   // byte offset of the record within the volume
  std::string name;                 // UTF-8
  bool named = false;               // a $FILE_NAME gave a name (it may still be empty)
  bool dosName = false;             // the name is a DOS 8.3 one: the record had no other
  // The name's parent reference, low 48 bits sign-extended from bit 47; once the entries are
  // linked, the parent's entry.
  std::int64_t parentIndex = 0;
  std::uint64_t allocatedSize = 0;  // from the $FILE_NAME taken
  std::uint16_t recordFlags = 0;    // bit 0 set: in use; clear: deleted
  std::uint8_t kind = 0;            // 'D' for a folder
  std::int64_t index = 0;
  std::int64_t recordIndex = -1;  // a further name's entry: its record's entry
  std::int64_t firstChild = 0;    // 0: none
  std::int64_t nextSibling = 0;   // 0 or negative ends the chain
  std::int64_t lastChild = 0;     // end of the child chain: appending is O(1)
  bool linked = false;            // in a parent's chain

  // Taken while parsing, so that listing a folder reads nothing again.
  std::uint64_t dataSize = 0;  // the unnamed $DATA's real size
  std::uint64_t creationTime = 0, modificationTime = 0, accessTime = 0;  // $STANDARD_INFORMATION
  std::uint32_t nameFlags = 0;     // file attribute bits of the $FILE_NAME taken
  std::int64_t recordNumber = -1;  // as the record states it (NTFS 3.1 headers); -1 unknown
  bool hasAttributeList = false;
  std::vector<FileName> moreNames;  // the record's further names, until they become entries

  bool isRecord() const { return std::string_view(signature.data(), 4) == "FILE"; }
  bool isFolder() const { return kind == 'D'; }
  bool deleted() const { return (recordFlags & 1) == 0; }
};

struct NtfsTimes {
  std::uint64_t creationTime = 0;
  std::uint64_t modificationTime = 0;
  std::uint64_t accessTime = 0;
  std::string attributeText;  // "-R-H-S-A-C-E" pieces
};

// One data stream of a file: the unnamed $DATA (the file's content) or a named one.
struct DataStream {
  std::string name;  // UTF-8; empty for the file's content
  bool resident = false;
  std::vector<std::byte> residentBytes;
  std::vector<DataRun> runs;  // in VCN order, gaps filled with sparse runs
  std::uint64_t realSize = 0;
  std::uint64_t initializedSize = 0;
  std::uint16_t compressionUnit = 0;  // log2 clusters per unit; 0 when not compressed
  std::uint16_t flags = 0;            // attribute flags of the first piece
  bool compressed() const;
};

inline constexpr std::string_view kOrphanEntryName = "ORPHAN_ENTRY";

// An NTFS volume read through the disk reader: the MFT's record slots as entries, linked into
// a folder tree by first-child / next-sibling indices. Positions are byte offsets inside the
// volume (the caller sets the reader's volumeBase to the volume's start).
class ntfs final : public FileSystem {
 public:
  ntfs(readWriteInterface& diskReader, const Volume& scannedVolume);
  ~ntfs() override;
  ntfs(const ntfs&) = delete;
  ntfs& operator=(const ntfs&) = delete;

  // Standard mode reads the $MFT (found through the boot sector, or by a search when the boot
  // sector is damaged); deep mode searches the whole volume for records.
  void scan(ScanMode mode, const ScanFeedback& feedback) override;
  // The damaged-volume search: $MFT records from which scanFrom() reads the volume, those that
  // intact boot sectors name first (the backup in the volume's last sector), then the records
  // the search meets, in volume order.
  CandidateSearch findCandidates(std::size_t maxCount, const ScanFeedback& feedback) override;
  // Reads the $MFT whose record 0 the chosen candidate is, with the chosen cluster size (or
  // the one the candidate's own runs show).
  void scanFrom(const CandidateSearch& found, const AdvancedChoice& choice,
                const ScanFeedback& feedback) override;
  EntrySource& entries() override { return adapter_; }
  std::string scanFailure() const override { return failure_; }

 private:
  friend class talvix::NtfsEntries;

  ProgressTarget* pageWnd = nullptr;
  StatusLine* statusCtrl = nullptr;
  readWriteInterface* reader = nullptr;
  WorkerControl* control = nullptr;  // pause gate and stop of the worker driving the scan
  Volume volume;

  std::array<std::byte, 512> bootSector{};
  std::uint64_t volumeBytes = 0;
  std::uint64_t clusterBytes = 4096;
  std::uint32_t recordBytes = 1024;
  std::vector<DataRun> mftRuns;
  std::vector<NtfsEntry> entries_;
  bool mftReady = false;
  bool runsPending = true;
  bool stopped_ = false;
  std::string failure_;           // why the last advanced scan read nothing
  int recoveryMode = 0;           // 1 standard, 2 advanced, 3 deep
  std::int64_t orphanIndex = -1;  // past the record slots; further names follow it
  std::int64_t rootIndex = 5;

  // The scan's steps, in the order scan() takes them.
  bool readBootSector();
  bool locateMftRun();
  // The advanced scan's start: the runs of the $MFT record at `recordOffset`.
  bool useFoundMft(std::uint64_t recordOffset);
  void collectMftRecords();
  void buildEntryTree();
  bool deepScanMftRecords();
  // Parses the record at `recordOffset` into entry `index`: names, parents, kind, times, size
  // (linkEntries links them once all records are parsed). False when the record cannot be read.
  bool parseMftRecord(std::uint64_t recordOffset, std::int64_t index);
  // The runs of the first non-resident attribute of `type` (continued in later ones of the
  // same type when a run list ends without its end byte).
  std::vector<DataRun> getAttributeRuns(std::uint64_t recordOffset, std::uint32_t type);

  // Reading an entry.
  NtfsTimes readTimes(std::int64_t index) const;
  // The file's content first, then its named streams; a folder's named streams; empty for a
  // lost record.
  std::vector<DataStream> dataStreams(std::int64_t index);
  // Writes a stream's bytes (`stream.realSize` of them) to `out`. False when the sink fails.
  bool writeStream(const DataStream& stream, ByteSink& out);

  bool validIndex(std::int64_t index) const {
    return index >= 0 && static_cast<std::uint64_t>(index) < entries_.size() &&
           entries_[static_cast<std::size_t>(index)].isRecord();
  }
  // The record slots come first; "ORPHAN_ENTRY" and the further names follow them.
  std::size_t recordSlots() const {
    return orphanIndex >= 0 ? static_cast<std::size_t>(orphanIndex) : entries_.size();
  }

  bool shouldStop();
  void setStatus(const std::string& text);
  void setRange(std::int64_t high);
  void setPosition(std::int64_t position);
  bool readVolume(std::uint64_t offset, std::span<std::byte> out);
  // The record at `offset`, fix-ups applied; empty when it cannot be read.
  std::vector<std::byte> readRecord(std::uint64_t offset);
  void parseRecordBytes(std::span<std::byte> record, std::int64_t index);
  void addNameEntries();
  // The entry that entry `index` hangs under; -1 when its parent is missing or cannot hold it.
  std::int64_t parentEntry(std::int64_t index,
                           const std::unordered_map<std::int64_t, std::int64_t>& byNumber) const;
  void linkEntries();
  void placeUnlinked(const std::vector<std::int64_t>& unlinked);
  void appendSibling(std::int64_t index);
  void releaseParentLoops();
  void appendMftSlots(std::span<const std::byte> slots, std::uint64_t firstOffset);
  void finishExtensionRecords();
  void dropUncollectedSlots();
  std::uint64_t volumeClusters() const;
  // MFT record `number`, fix-ups applied; empty when it is not among the entries.
  std::vector<std::byte> recordByNumber(std::uint64_t number);
  // Entry `index`'s record, fix-ups applied; empty when it cannot be read.
  std::vector<std::byte> entryRecord(std::int64_t index);
  std::vector<DataStream> streamsOf(std::vector<std::byte> record, std::int64_t ownNumber);
  void adoptClusterSizeFrom(std::uint64_t mftRecordOffset);

  // The damaged-volume search (NtfsSearch.cpp).
  void attachFeedback(const ScanFeedback& feedback);
  // The volume's size as its record tells, or up to the disk's end when it tells none; never
  // past the disk's end.
  std::uint64_t sizeFromVolumeRecord() const;
  // The $MFT record 0 that the boot sector copy in `sector` names, when the copy is valid and
  // the record is there.
  std::optional<std::uint64_t> mftNamedBy(std::span<const std::byte> sector);
  // The backup boot sector: the one in the last sector of the volume, which counts itself out.
  std::optional<std::uint64_t> mftNamedByBackup();
  // Whether the record at `offset` is an $MFT's record 0 that maps a readable run.
  bool isMftRecordAt(std::uint64_t offset);
  // The cluster size at which the first run of the record at `runsAt` starts at `at`; 0 when
  // no power of two does.
  std::uint64_t clusterBytesMapping(std::uint64_t runsAt, std::uint64_t at);
  // Whether the record at `recordOffset` is the copy of record 0 at the $MFTMirr's start.
  bool isMirrorCopyAt(std::uint64_t recordOffset);
  // The cluster size that puts the $MFT (or, for a copy, the $MFTMirr) where its record lies;
  // 0 when no power of two does.
  std::uint64_t clusterBytesShownAt(std::uint64_t recordOffset);
  // The record searches: the volume read in 10 MiB chunks, every 512-byte step that begins
  // with "FILE" offered (its offset and a copy of the record there). A record taken moves the
  // step on by a whole record; done ends the search. Progress every `progressEvery` chunks.
  enum class Find { skip, taken, done };
  using FoundRecord = std::function<Find(std::uint64_t offset, std::span<std::byte> record)>;
  void scanForRecords(std::uint64_t progressEvery, const FoundRecord& found);
  // Appends a record found by a search as an entry, parsed.
  NtfsEntry& appendFoundRecord(std::uint64_t offset, std::span<std::byte> record);
  std::vector<DataRun> mftRunsAt(std::uint64_t recordOffset);
  // Where MFT record `number` lies, through the $MFT's runs; nullopt outside them.
  std::optional<std::uint64_t> mftRecordOffset(std::uint64_t number) const;

  struct ExtensionFact {
    std::int64_t base = 0;  // the base record's number
    bool inUse = true;      // the extension record's own in-use flag
    std::optional<std::uint64_t> size;
    FileName name;  // verdict valid when the extension record held one of the file's names
  };
  std::vector<ExtensionFact> extensionFacts_;
  // Whether an entry's index is its MFT record number (records read from the $MFT), or the
  // records were found by a search and know their numbers only from their headers.
  bool indexIsRecordNumber_ = true;
  // Found records by the number their header states: record offsets, the unnamed ones too
  // (extension records hold data of named ones).
  std::unordered_map<std::uint64_t, std::uint64_t> offsetByNumber_;
  bool parsedWhileCollecting_ = false;
  std::size_t collected_ = 0;  // slots of the $MFT read so far
  NtfsEntries adapter_{*this};
};

}  // namespace talvix::ntfs
