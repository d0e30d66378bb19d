/*
 * Tests the wizard's pure logic, with no window: reading volume rows and custom settings into a
 * Volume record, dropping duplicate finds of a sector search, which recovery modes each file
 * system offers, the advanced input page's texts, reading disk-file facts and the single-instance
 * lock. Most cases are tables walked in a loop, with the failing case's input streamed into the
 * message. The sector-search and disk-file tests read real fixture images; the rest work on values
 * built in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "TestFiles.h"
#include "disk/VmdkReader.h"
#include "fs/FileSystems.h"
#include "volumes/Partition.h"
#include "wizard/AdvancedInput.h"
#include "wizard/DiskFileInfo.h"
#include "wizard/RecoveryModes.h"
#include "wizard/SingleInstance.h"
#include "wizard/VolumeChoice.h"

namespace talvix {
namespace {

// The end sector is start plus the size in 2048-sector megabytes, minus one. Size text with or
// without "MB" counts as megabytes, so 2048 plus 100 MB gives 2048 + 204800 - 1 = 206847. Zero,
// empty or non-numeric size text gives 0, and a sum past the int64 range is clamped to INT64_MAX.
TEST(VolumeChoice, EndSectorFromStartAndSizeText) {
  struct Case {
    std::int64_t start;
    std::string size;
    std::int64_t end;
  } cases[] = {
      {2048, "100   MB", 206847},
      {2048, "100", 206847},
      {0, "1  MB", 2047},
      {34816, "0", 0},
      {34816, "", 0},
      {34816, "Linux", 0},
      // A damaged record's size must not overflow the end.
      {9'000'000'000'000'000'000, "99999999999999999 MB", INT64_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(endSectorFor(c.start, c.size), c.end) << c.start << " " << c.size;
}

// Row text matches a choice without regard to case, and "FAT" maps to FAT16. FAT12, Unknown, empty
// text and foreign type names such as "Linux filesystem" have no choice. When a choice is found,
// it is checked against the shared fileSystemChoices list.
TEST(VolumeChoice, FileSystemChoiceBeginsWithRowText) {
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"extX", "EXTX"},          {"NTFS", "NTFS"},   {"fat32", "FAT32"},
      {"FAT", "FAT16"},          {"HFS+", "HFS+"},   {"FAT12", std::nullopt},
      {"Unknown", std::nullopt}, {"", std::nullopt}, {"Linux filesystem", std::nullopt}};
  for (const auto& [row, expected] : cases) {
    const auto index = fileSystemChoiceFor(row);
    ASSERT_EQ(index.has_value(), expected.has_value()) << row;
    if (index) {
      EXPECT_EQ(fileSystemChoices()[*index], *expected) << row;
    }
  }
}

// spinStep moves by one but stops at 0 going down and at INT64_MAX going up. editNumber accepts
// surrounding spaces and a sign, and gives 0 for empty text or text with trailing letters.
TEST(VolumeChoice, SpinAndEditNumbers) {
  EXPECT_EQ(spinStep(0, true), 1);
  EXPECT_EQ(spinStep(0, false), 0);
  EXPECT_EQ(spinStep(5, false), 4);
  EXPECT_EQ(spinStep(INT64_MAX, true), INT64_MAX);
  EXPECT_EQ(editNumber(" 2048 "), 2048);
  EXPECT_EQ(editNumber("-5"), -5);
  EXPECT_EQ(editNumber("12ab"), 0);
  EXPECT_EQ(editNumber(""), 0);
}

// The row as the volume list shows it, paired with the Volume record it came from; each case below
// starts from a fresh copy of the record.
const VolumeRow kNtfsRow{"0", "NTFS", "16   MB", "2048"};
Volume ntfsRecord() {
  return {"NTFS", "", "0", "16   MB", 2048};
}

// A ticked box replaces start, size and file system; the size is (end - start + 1) / 2048 in whole
// megabytes, so 2048..206847 gives "100". A single sector, as in 63..63, or an end before its
// start gives "0". Names are rewritten into the parsers' spelling, such as "fat32" and "extX". RAW
// leaves the record's type and takes the raw route, and an unticked box keeps the record. applied
// follows the tick.
TEST(VolumeChoice, CustomSettingsOverrideTheRecord) {
  struct Case {
    const char* name;
    CustomSettings custom;
    VolumeRoute route;
    std::string fileSystem, sizeText;
    std::int64_t start;
  } cases[] = {
      {"custom range",
       {true, "2048", "206847", std::nullopt},
       VolumeRoute::recoveryMode,
       "NTFS",
       "100",
       2048},
      {"end before start",
       {true, "5000", "4000", "FAT32"},
       VolumeRoute::recoveryMode,
       "fat32",
       "0",
       5000},
      {"names as the parsers know them",
       {true, "63", "63", "EXTX"},
       VolumeRoute::recoveryMode,
       "extX",
       "0",
       63},
      {"RAW even for an NTFS row",
       {true, "2048", "206847", "RAW"},
       VolumeRoute::raw,
       "RAW",
       "100",
       2048},
      {"not ticked",
       {false, "1", "99999", "FAT16"},
       VolumeRoute::recoveryMode,
       "NTFS",
       "16   MB",
       2048},
  };
  for (const auto& c : cases) {
    Volume v = ntfsRecord();
    bool applied = false;
    EXPECT_EQ(applyVolumeChoice(v, applied, kNtfsRow, c.custom), c.route) << c.name;
    EXPECT_EQ(v.fileSystem, c.fileSystem) << c.name;
    EXPECT_EQ(v.sizeText, c.sizeText) << c.name;
    EXPECT_EQ(v.startSector, c.start) << c.name;
    EXPECT_EQ(applied, c.custom.ticked) << c.name;
  }
}

// The applied flag from the first call makes a later unticked call restore the row's values. The
// restored size text is the bare number "16", without its unit.
TEST(VolumeChoice, PlainNextAfterCustomRestoresTheRow) {
  Volume v = ntfsRecord();
  bool applied = false;
  applyVolumeChoice(v, applied, kNtfsRow, {true, "4096", "8191", "FAT32"});
  ASSERT_EQ(v.fileSystem, "fat32");
  EXPECT_EQ(applyVolumeChoice(v, applied, kNtfsRow, {}), VolumeRoute::recoveryMode);
  EXPECT_EQ(v, (Volume{"NTFS", "", "0", "16", 2048}));
}

// An unknown type, in any letter case, keeps the unknown route, even with a custom range, until a
// custom file system is named. The named file system is then stored in the parsers' lower-case
// spelling.
TEST(VolumeChoice, UnknownVolumesNeedAFileSystem) {
  for (const char* unknown : {"Unknown", "UNKNOWN", "unknown"}) {
    Volume v{unknown, "", "0", "95   MB", 1};
    const VolumeRow row = rowFor(v);
    bool applied = false;
    EXPECT_EQ(applyVolumeChoice(v, applied, row, {}), VolumeRoute::unknownVolume);
    EXPECT_EQ(applyVolumeChoice(v, applied, row, {true, "1", "2048", std::nullopt}),
              VolumeRoute::unknownVolume);
    EXPECT_EQ(applyVolumeChoice(v, applied, row, {true, "1", "2048", "NTFS"}),
              VolumeRoute::recoveryMode);
    EXPECT_EQ(v.fileSystem, "ntfs");
  }
}

// A placeholder record: the "CUSTOM " type with its trailing space, the given number as index
// text, and zero size and start.
TEST(VolumeChoice, CustomVolumeRecord) {
  EXPECT_EQ(customVolume(3), (Volume{"CUSTOM ", "", "3", "0", 0}));
}

// The listings of a sector search on the partitioned fixtures, as `talvix volumes` prints them.
VolumeList advancedFinds(const std::string& disk, bool skipVolumeSize) {
  FileReadSeekVmdk reader;
  const auto path = test::fixtureDir().parent_path() / "partitioned" / (disk + ".vmdk");
  EXPECT_TRUE(reader.open(path)) << path;
  // One local object stands in for every sink and view Partition needs. Only found volumes are
  // kept; status, progress and filter calls are ignored.
  struct Collect : VolumeSink, VolumeScanView, StatusLine, ProgressTarget {
    VolumeList volumes;
    void volumeFound(const Volume& v) override { volumes.push_back(v); }
    void setFilterEntriesEnabled(bool) override {}
    void setStatusText(std::string_view) override {}
    void setProgressRange(std::int64_t, std::int64_t) override {}
    void setProgressPosition(std::int64_t) override {}
  } found;
  Partition partition(reader, found, found);
  // With skipVolumeSize set, the search jumps past each volume it finds. Otherwise it also reports
  // the boot-record copies inside volumes.
  partition.skipVolumeSize = skipVolumeSize;
  partition.advancedScan(reader.diskSectors(), found, found);
  return found.volumes;
}

// Reduces the chosen volumes to (file system, size, start) and sorts them, so two lists compare
// without regard to finding order or index text.
std::vector<std::tuple<std::string, std::string, std::int64_t>> keyed(
    const VolumeList& volumes, const std::vector<std::size_t>& indices) {
  std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
  for (const auto i : indices)
    out.emplace_back(volumes[i].fileSystem, volumes[i].sizeText, volumes[i].startSector);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FilterEntries, DropsTheBootRecordCopiesOfARealSectorSearch) {
  // Searching inside volumes finds the NTFS backup boot sector, the FAT32 backup boot sector
  // and the exFAT backup boot region; the filter leaves what the search finds when it skips
  // over each volume.
  for (const char* disk : {"mbr", "gpt", "hfsplus"}) {
    const VolumeList all = advancedFinds(disk, false);
    const VolumeList skipping = advancedFinds(disk, true);
    // The search that looks inside volumes must find more, or the filter would have nothing to
    // drop.
    ASSERT_GT(all.size(), skipping.size()) << disk;
    // Every find of the skipping search is kept, so its indices are simply 0..n-1.
    std::vector<std::size_t> everyOne(skipping.size());
    for (std::size_t i = 0; i < everyOne.size(); ++i) everyOne[i] = i;
    EXPECT_EQ(keyed(all, distinctVolumes(all)), keyed(skipping, everyOne)) << disk;
  }
}

TEST(FilterEntries, KeepsNeighboursThatDiffer) {
  const VolumeList volumes = {
      {"NTFS", "", "0", "15   MB", 2048},   // kept
      {"FAT32", "", "1", "15  MB", 2050},   // other file system: kept
      {"NTFS", "", "2", "16   MB", 2060},   // other size: kept
      {"NTFS", "", "3", "15   MB", 34816},  // behind the first volume: kept
      {"CUSTOM ", "", "4", "0", 0},         // no size: kept
      {"CUSTOM ", "", "5", "0", 0},         // no size: kept
      {"ntfs", "", "6", "15   MB", 3000},   // inside the first, same kind: dropped
  };
  // Only index 6 is dropped. Its lower-case "ntfs" still counts as the same kind as index 0's
  // "NTFS". An empty list gives no indices.
  EXPECT_EQ(distinctVolumes(volumes), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(distinctVolumes({}).empty());
}

TEST(RecoveryModes, OfferedPerFileSystem) {
  struct Case {
    const char* fileSystem;
    bool standard, advanced, deep, formattedHint;
  } cases[] = {
      {"NTFS", true, true, true, false},   {"ntfs", true, true, true, false},
      {"FAT32", true, true, false, true},  {"fat16", true, true, false, true},
      {"FAT64", true, true, false, true},  {"FAT12", true, true, false, true},
      {"exFAT", true, true, false, false}, {"extX", true, false, false, false},
      {"HFS+", true, false, true, false},  {"  NTFS", true, true, true, false},
  };
  for (const auto& c : cases) {
    // Matching ignores leading spaces and letter case. Only the FAT variants, FAT64 among them,
    // carry the formatted hint. Deep mode is offered for NTFS and HFS+ but not for FAT or exFAT.
    const RecoveryModes m = recoveryModesFor(c.fileSystem);
    EXPECT_EQ(m.standard, c.standard) << c.fileSystem;
    EXPECT_EQ(m.advanced, c.advanced) << c.fileSystem;
    EXPECT_EQ(m.deep, c.deep) << c.fileSystem;
    EXPECT_EQ(m.formattedHint, c.formattedHint) << c.fileSystem;
  }
  // fsPrefix is the first three letters after the leading spaces are dropped, and empty for empty
  // input.
  EXPECT_EQ(recoveryModesFor("  NTFS").fsPrefix, "NTF");
  EXPECT_EQ(recoveryModesFor("").fsPrefix, "");
}

// A mode is open only where its page exists: the registry says which file systems can be
// browsed and which have a damaged-volume search.
TEST(RecoveryModes, ModesWithoutAPageSayWhy) {
  const std::string advanced =
      "The damaged-volume search (Advanced mode) is not available yet in this version.";
  for (const char* fs : {"NTFS", "FAT32", "FAT16", "exFAT", "extX", "HFS+", "Unknown"}) {
    SCOPED_TRACE(fs);
    const RecoveryModes m = recoveryModesFor(fs);
    const FileSystemRow* row = findFileSystem(fs);
    // A file system the registry doesn't list counts as browsable, so no message is expected for
    // it. A listed one without an open function names its label in the message.
    const bool browsable = row == nullptr || row->open != nullptr;
    const std::string browser = browsable ? ""
                                          : "The file browser for " + std::string(row->label) +
                                                " volumes is not available yet in this version.";
    EXPECT_EQ(m.standardMissing, browser);
    EXPECT_EQ(m.deepMissing, browser);
    // The damaged-volume search needs a registry row that has both its advanced flag and an open
    // function.
    const bool searchable = row != nullptr && row->advanced && row->open != nullptr;
    EXPECT_EQ(m.advancedMissing, searchable ? "" : advanced);
  }
  EXPECT_TRUE(recoveryModesFor("NTFS").standardMissing.empty());
  EXPECT_TRUE(recoveryModesFor("extX").standardMissing.empty());
  EXPECT_TRUE(recoveryModesFor("exFAT").advancedMissing.empty());
}

// The recovery mode page's count box: 0, a negative number or no number means 3.
TEST(AdvancedInput, MaxCandidatesFromTheCountBox) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"3", 3}, {"12", 12}, {" 5 ", 5}, {"0", 3}, {"-4", 3}, {"", 3}, {"many", 3}, {"7x", 3}};
  for (const auto& [text, count] : cases) EXPECT_EQ(maxCandidates(text), count) << text;
}

// Item i is candidate i; a candidate with an origin says so after its number.
TEST(AdvancedInput, CandidateItemsNumberInFoundOrder) {
  std::vector<ScanCandidate> found(12);
  found[0].label = "backup boot sector";
  // Each item is the prefix, a colon and the candidate's index. A label, when set, follows in
  // parentheses. An empty candidate list gives no items.
  const auto items = candidateItems("FAT32_ENTRY", found);
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[0], "FAT32_ENTRY:0 (backup boot sector)");
  EXPECT_EQ(items[1], "FAT32_ENTRY:1");
  EXPECT_EQ(items[10], "FAT32_ENTRY:10");
  EXPECT_TRUE(candidateItems("MFT_ENTRY", {}).empty());
}

TEST(AdvancedInput, LookPerFileSystem) {
  // The texts are compared exactly, spacing and odd capitals included, because the page shows them
  // as they are. heapOffsets is off for NTFS and on for exFAT.
  const AdvancedLook ntfs = advancedLook(FileSystemKind::ntfs);
  EXPECT_EQ(ntfs.entriesLabel, "TFS :");
  EXPECT_EQ(ntfs.searchStatus, "ntfs partition selected....");
  EXPECT_EQ(ntfs.doneStatus, "Parsing done.Click next to continue.");
  EXPECT_FALSE(ntfs.heapOffsets);
  const AdvancedLook fat16 = advancedLook(FileSystemKind::fat16);
  EXPECT_EQ(fat16.entriesLabel, "Total fat16 Entries Found:");
  EXPECT_EQ(fat16.searchStatus, "Finding Fat entries....");
  const AdvancedLook fat32 = advancedLook(FileSystemKind::fat32);
  EXPECT_EQ(fat32.entriesLabel, "TFS :");
  EXPECT_EQ(fat32.searchStatus, "");
  EXPECT_EQ(fat32.doneStatus, "Parsing done.Click Next to continue.");
  const AdvancedLook exfat = advancedLook(FileSystemKind::exfat);
  EXPECT_EQ(exfat.entriesLabel, "Total fat64 Entries Found:");
  EXPECT_EQ(exfat.searchStatus, "Finding Fat64 entries....");
  EXPECT_TRUE(exfat.heapOffsets);
}

TEST(DiskFileInfo, FollowsTheContent) {
  struct Case {
    const char* file;
    DiskKind kind;
    const char* container;
    bool shown;
    DiskFileInfo info;
  } cases[] = {
      {"monolithicSparse.vmdk",
       DiskKind::vmdk,
       "VMDK sparse extent (monolithicSparse)",
       true,
       {"1", "48 MB", "63", "16", "97"}},
      {"dynamic.vhd", DiskKind::vhd, "VHD dynamic", true, {"1.0", "48 MB", "17", "6", "964"}},
      {"disk.vdi", DiskKind::vdi, "VDI", true, {"1.1", "48 MB", "0", "0", "0"}},
      {"monolithicFlat-flat.vmdk", DiskKind::vmdk, "VMDK flat extent (raw sectors)", false, {}},
      {"guest.raw", DiskKind::vmdk, "raw disk image", false, {}},
      // Descriptors are read by their content, whatever the page's boxes say at first.
      {"monolithicFlat.vmdk",
       DiskKind::vmdk,
       "VMDK descriptor (monolithicFlat)",
       true,
       {"1", "48 MB", "63", "16", "97"}},
      {"no-such-file.vmdk", DiskKind::vmdk, "", false, {}},
  };
  for (const auto& c : cases) {
    // Each file is classed by its content. Geometry is shown only for formats that carry it, so
    // flat extents and raw images show none. A missing file gives an empty container description.
    const ChosenDiskFile chosen = examineDiskFile(test::fixtureDir() / c.file);
    EXPECT_EQ(chosen.kind, c.kind) << c.file;
    EXPECT_EQ(chosen.container, c.container) << c.file;
    // Missing files and valid images alike leave notADisk empty; only a folder sets it.
    EXPECT_TRUE(chosen.notADisk.empty()) << c.file;
    ASSERT_EQ(chosen.info.has_value(), c.shown) << c.file;
    if (!chosen.info) continue;
    EXPECT_EQ(chosen.info->formatVersion, c.info.formatVersion) << c.file;
    EXPECT_EQ(chosen.info->sizeText, c.info.sizeText) << c.file;
    EXPECT_EQ(chosen.info->sectorsPerTrack, c.info.sectorsPerTrack) << c.file;
    EXPECT_EQ(chosen.info->heads, c.info.heads) << c.file;
    EXPECT_EQ(chosen.info->cylinders, c.info.cylinders) << c.file;
  }
  EXPECT_TRUE(examineDiskFile(test::fixtureDir() / "monolithicFlat.vmdk").detected.isDescripter);
  EXPECT_FALSE(examineDiskFile(test::fixtureDir() / "no-such-file.vmdk").exists);
  EXPECT_EQ(examineDiskFile(test::fixtureDir()).notADisk, "a folder");
  const auto chain = test::fixtureDir().parent_path() / "chain";
  // A snapshot descriptor's description names its chain of parent files, nearest first.
  EXPECT_EQ(examineDiskFile(chain / "snap2.vmdk").container,
            "VMDK descriptor (twoGbMaxExtentSparse), a snapshot of snap1.vmdk of base.vmdk");
}

// The lock on a path is held for the owner's lifetime. A second lock on the same path is refused
// while the first lives, and is granted once the first leaves scope.
TEST(SingleInstance, SecondLockIsRefusedUntilTheFirstGoes) {
  test::TempDir dir;
  const auto path = dir / "instance.lock";
  {
    SingleInstanceLock first(path);
    ASSERT_TRUE(first.acquired());
    SingleInstanceLock second(path);
    EXPECT_FALSE(second.acquired());
  }
  SingleInstanceLock again(path);
  EXPECT_TRUE(again.acquired());
}

}  // namespace
}  // namespace talvix
