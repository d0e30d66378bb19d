// The damaged-volume search of the exFAT parser: a volume without its boot sector is found
// again from its FAT, its root directory and its up-case table, read from the user's picks,
// and what the tree does not reach is listed under "ORPHAN ENTRY". Built volumes for the
// details, the damaged fixture disks for the whole way to saved files.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "EntryListing.h"
#include "ExfatBuilder.h"
#include "Recorders.h"
#include "Shell.h"
#include "TestFiles.h"
#include "browser/SaveWalk.h"
#include "disk/DiskChoice.h"
#include "fs/FileSystems.h"
#include "fs/exfat/ExfatLayout.h"
#include "util/WorkerControl.h"

namespace talvix {
namespace {

using exfat::test::Bytes;
using exfat::test::concat;
using exfat::test::entrySet;
using exfat::test::VolumeImage;
using talvix::test::putLe16;
using talvix::test::putLe32;
using talvix::test::putLe64;

struct Opened {
  test::TempDir dir;
  std::unique_ptr<readWriteInterface> reader;
  std::unique_ptr<FileSystem> fs;
  Volume volume;
  test::Recorder recorder;
  ScanFeedback feedback() { return {.progress = &recorder, .status = &recorder}; }
};

// Opens `path` (written into the test's folder by `write`, when given) and the parser for
// `volume` on it.
std::unique_ptr<Opened> openDisk(const std::filesystem::path& path, const Volume& volume,
                                 const Bytes* write = nullptr) {
  auto o = std::make_unique<Opened>();
  const auto disk = write != nullptr ? o->dir / "volume.img" : path;
  if (write != nullptr) test::writeFile(disk, *write);
  o->reader = makeDiskReader(detectDiskChoice(disk));
  if (o->reader == nullptr || !o->reader->open(disk)) {
    ADD_FAILURE() << "the disk does not open: " << disk;
    return nullptr;
  }
  o->volume = volume;
  std::string error;
  o->fs = openVolume(*o->reader, volume, error);
  if (o->fs == nullptr) ADD_FAILURE() << error;
  return o->fs != nullptr ? std::move(o) : nullptr;
}

std::unique_ptr<Opened> openImage(const Bytes& image) {
  Volume volume;
  volume.fileSystem = "FAT64";
  volume.sizeText = "1";
  return openDisk({}, volume, &image);
}

// Runs scanFrom and finishScan as the browser's advanced worker does; the error, if any.
std::string scanFrom(Opened& o, const CandidateSearch& found, const AdvancedChoice& choice) {
  o.fs->scanFrom(found, choice, o.feedback());
  std::string error;
  o.fs = finishScan(std::move(o.fs), o.volume, error);
  return error;
}

std::vector<std::string> listing(const EntrySource& s) {
  std::vector<std::string> lines;
  test::listInto(s, kNoEntry, "", 0, lines);
  return lines;
}

// The critical entries of a root directory: bitmap in cluster 2, up-case table in cluster 3.
Bytes rootMarks(const Bytes& table) {
  Bytes slots(96);
  slots[0] = std::byte{0x83};  // an empty volume label
  slots[32] = std::byte{0x81};
  putLe32(slots, 32 + 20, 2);
  putLe64(slots, 32 + 24, 8);
  slots[64] = std::byte{0x82};
  putLe32(slots, 64 + 4, exfat::upcaseTableChecksum(table));
  putLe32(slots, 64 + 20, 3);
  putLe64(slots, 64 + 24, table.size());
  return slots;
}

// The start of an up-case table (units mapped to themselves), as long as one cluster.
Bytes upcaseTable() {
  Bytes table(VolumeImage::kCluster);
  for (std::uint16_t u = 0; u < table.size() / 2; ++u) putLe16(table, std::size_t{u} * 2, u);
  return table;
}

// A volume as mkfs.exfat lays it out, then damaged: bitmap, up-case table, a root over two
// chained clusters with a folder, a file whose content is chained, the set of a file in a
// cluster no folder names, and two lost folders whose clusters name each other. Sectors 0-15 are zeroed: the main boot region and the backup's
// boot sector (the builder's FAT starts at sector 16).
VolumeImage damagedVolume() {
  VolumeImage v;
  const Bytes table = upcaseTable();
  v.put(3, table);
  v.fat(3, 0xFFFFFFFF);
  Bytes root =
      concat({rootMarks(table),
              entrySet({.name = u"a.txt", .flags = 0x01, .firstCluster = 10, .dataLength = 700}),
              entrySet({.name = u"folder",
                        .attributes = 0x10,
                        .flags = 0x03,
                        .firstCluster = 8,
                        .dataLength = 512})});
  root.resize(VolumeImage::kCluster);
  root = concat(
      {root, entrySet({.name = u"second-cluster.txt", .firstCluster = 14, .dataLength = 3})});
  v.chain({4, 6}, root);
  v.put(8, entrySet({.name = u"inner.txt", .firstCluster = 15, .dataLength = 4}));
  v.chain({10, 12}, test::pattern(1024, 7));
  v.put(14, test::pattern(3, 8));
  v.put(15, test::pattern(4, 9));
  v.put(20, entrySet({.name = u"lost.txt", .firstCluster = 16, .dataLength = 5}));
  // Two lost folders, each in the other's cluster.
  v.put(22,
        entrySet({.name = u"loop-a", .attributes = 0x10, .firstCluster = 24, .dataLength = 512}));
  v.put(24,
        entrySet({.name = u"loop-b", .attributes = 0x10, .firstCluster = 22, .dataLength = 512}));
  v.put(16, test::pattern(5, 10));
  // The bitmap: clusters 2 to 16 and 20 in use.
  v.put(2, test::bytes({0xFF, 0xFF, 0x04}));
  v.fat(2, 0xFFFFFFFF);
  std::fill_n(v.bytes.begin(), 16 * 512, std::byte{0});
  return v;
}

TEST(ExfatSearch, FindsFatHeapAndClusterSizeOfAVolumeWithoutBootSectors) {
  auto o = openImage(damagedVolume().bytes);
  ASSERT_NE(o, nullptr);
  const CandidateSearch found = o->fs->findCandidates(3, o->feedback());
  EXPECT_EQ(found.itemPrefix, "FAT64_ENTRY");
  ASSERT_FALSE(found.entries.empty());
  EXPECT_EQ(found.entries[0].offset, VolumeImage::kFatAt);
  ASSERT_FALSE(found.heapOffsets.empty());
  EXPECT_EQ(found.heapOffsets[0].offset, VolumeImage::kHeapAt);
  EXPECT_EQ(found.heapOffsets[0].label, "found by its root directory");
  ASSERT_FALSE(found.clusterSizes.empty());
  EXPECT_EQ(found.clusterSizes[0].text, "0");
  EXPECT_EQ(found.clusterSizes[0].clusterBytes, 512u);
  EXPECT_EQ(found.summary,
            "Number of FAT64-ENTRY found = 1 and Number of HeapOffset-ENTRY found =  " +
                std::to_string(found.heapOffsets.size()) +
                "  . Please select the choice from ( Entry and Heap ) Combobox and click Parse "
                "button to proceed.");
  EXPECT_NE(
      std::find(o->recorder.statuses.begin(), o->recorder.statuses.end(), "found fat entry  1 "),
      o->recorder.statuses.end());

  ASSERT_EQ(scanFrom(*o, found, {}), "");
  EXPECT_EQ(listing(o->fs->entries()),
            (std::vector<std::string>{"a.txt", "folder/", "folder/inner.txt", "second-cluster.txt",
                                      "ORPHAN ENTRY/", "ORPHAN ENTRY/lost.txt",
                                      "ORPHAN ENTRY/loop-a/", "ORPHAN ENTRY/loop-a/loop-b/"}));
}

// What the chosen FAT, heap and cluster size give: content over a FAT chain; without a FAT
// only first clusters, so the root's second cluster is reached by the search alone and the
// chained file is incomplete; with a wrong cluster size the root is still found, but the
// clusters its folders name hold other data, and the sets found there are listed apart.
TEST(ExfatSearch, ReadsFromTheChosenStructures) {
  struct Case {
    const char* what;
    AdvancedChoice choice;
    std::vector<std::string> listing;
    bool whole;
  };
  const std::vector<Case> cases{
      {"the proposed ones",
       {},
       {"a.txt", "folder/", "folder/inner.txt", "second-cluster.txt", "ORPHAN ENTRY/",
        "ORPHAN ENTRY/lost.txt", "ORPHAN ENTRY/loop-a/", "ORPHAN ENTRY/loop-a/loop-b/"},
       true},
      {"no FAT",
       {.entry = 9},
       {"a.txt", "folder/", "folder/inner.txt", "ORPHAN ENTRY/", "ORPHAN ENTRY/second-cluster.txt",
        "ORPHAN ENTRY/lost.txt", "ORPHAN ENTRY/loop-a/", "ORPHAN ENTRY/loop-a/loop-b/"},
       false},
      {"clusters of 1024 bytes",
       {.clusterBytes = 1024},
       {"a.txt", "folder/", "ORPHAN ENTRY/", "ORPHAN ENTRY/second-cluster.txt",
        "ORPHAN ENTRY/inner.txt", "ORPHAN ENTRY/lost.txt", "ORPHAN ENTRY/loop-a/",
        "ORPHAN ENTRY/loop-b/"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = openImage(damagedVolume().bytes);
    ASSERT_NE(o, nullptr);
    const CandidateSearch found = o->fs->findCandidates(3, o->feedback());
    ASSERT_EQ(scanFrom(*o, found, c.choice), "");
    EXPECT_EQ(listing(o->fs->entries()), c.listing);
    if (!c.whole) continue;
    test::TempDir out;
    const SaveReport report = saveFolder(o->fs->entries(), kNoEntry, out.path(), {});
    EXPECT_TRUE(report.whole());
    EXPECT_EQ(test::readFile(out / "a.txt"), test::pattern(700, 7));
    EXPECT_EQ(test::readFile(out / "folder/inner.txt"), test::pattern(4, 9));
  }
}

// A heap the user names, with clusters of 512 bytes and no FAT.
CandidateSearch picks(std::uint64_t heap) {
  CandidateSearch found;
  found.heapOffsets = {{heap, ""}};
  found.clusterSizes = {{"0", 512}};
  return found;
}

// A main boot sector whose region fails its checksum is still offered, marked as such; the
// scan from it reads the volume.
TEST(ExfatSearch, OffersABootSectorThatFailsItsChecksumMarked) {
  VolumeImage v;  // no checksum sector
  v.chain({2}, entrySet({.name = u"kept.txt"}));
  auto o = openImage(v.bytes);
  ASSERT_NE(o, nullptr);
  const CandidateSearch found = o->fs->findCandidates(3, o->feedback());
  ASSERT_FALSE(found.heapOffsets.empty());
  EXPECT_EQ(found.heapOffsets[0].offset, VolumeImage::kHeapAt);
  EXPECT_EQ(found.heapOffsets[0].label, "boot sector (checksum does not match)");
  ASSERT_FALSE(found.entries.empty());
  EXPECT_EQ(found.entries[0].label, "boot sector (checksum does not match)");
  ASSERT_EQ(scanFrom(*o, found, {}), "");
  EXPECT_EQ(listing(o->fs->entries()), std::vector<std::string>{"kept.txt"});
}

// Garbage, hostile root entries and a looping root chain end the search and the scan; picks
// the volume cannot hold, and a search that was stopped, end with the reason.
TEST(ExfatSearch, HostileVolumesAndPicksEndWithAReason) {
  VolumeImage hugeClusters = damagedVolume();
  putLe32(hugeClusters.bytes, hugeClusters.clusterAt(4) + 32 + 20, 0xFFFFFFF0);
  putLe32(hugeClusters.bytes, hugeClusters.clusterAt(4) + 64 + 20, 0xFFFFFFF1);
  VolumeImage loop = damagedVolume();
  loop.fat(6, 4);
  const CandidateSearch heapAtStart = picks(VolumeImage::kHeapAt);
  struct Case {
    const char* what;
    Bytes image;
    std::optional<CandidateSearch> picks;  // else what the search found
    AdvancedChoice choice;
    bool stopped;
    std::string error;
  };
  const std::vector<Case> cases{
      {"garbage",
       test::pattern(1 << 20, 3),
       {},
       {},
       false,
       "no cluster heap was found on the volume"},
      {"bitmap and up-case table past any heap",
       hugeClusters.bytes,
       {},
       {},
       false,
       "no cluster heap was found on the volume"},
      {"a root chain that loops", loop.bytes, {}, {}, false, ""},
      {"a heap past the volume's end",
       damagedVolume().bytes,
       picks(1ull << 40),
       {},
       false,
       "the chosen heap offset lies past the end of the volume"},
      {"clusters of 3000 bytes",
       damagedVolume().bytes,
       heapAtStart,
       {.clusterBytes = 3000},
       false,
       "the cluster size must be a power of two from 512 bytes to 32 MiB"},
      {"heap 2 of 1",
       damagedVolume().bytes,
       heapAtStart,
       {.heapOffset = 1},
       false,
       "no cluster heap was found on the volume"},
      {"stopped",
       damagedVolume().bytes,
       heapAtStart,
       {},
       true,
       "no exFAT directory entries were found in the chosen heap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = openImage(c.image);
    ASSERT_NE(o, nullptr);
    WorkerControl control;
    if (c.stopped) control.requestStop();
    ScanFeedback feedback = o->feedback();
    feedback.control = &control;
    const CandidateSearch found = o->fs->findCandidates(3, feedback);
    if (c.stopped) {
      EXPECT_TRUE(found.entries.empty() && found.heapOffsets.empty());
    }
    o->fs->scanFrom(c.picks.value_or(found), c.choice, feedback);
    std::string error;
    o->fs = finishScan(std::move(o->fs), o->volume, error);
    EXPECT_EQ(error, c.error);
    if (c.error.empty() && o->fs != nullptr) {
      EXPECT_EQ(listing(o->fs->entries()).size(), 8u);
    }
  }
}

// The exFAT fixture disk without its boot regions, and with only its main one zeroed: the
// search offers the backup region's structures first when they are intact, else those it
// found, proposes the volume's cluster size, and the scan from there gives back every live
// file byte for byte.
TEST(ExfatSearch, DamagedFixtureVolumesGiveBackTheirFiles) {
  struct Case {
    const char* name;
    const char* heapLabel;
  };
  for (const Case& c : {Case{"exfat-damaged", "found by its root directory"},
                        Case{"exfat-mainboot", "backup boot sector"}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = test::fixtureDir().parent_path() / "damaged";
    std::ifstream volumeFile(dir / (std::string(c.name) + ".volume"));
    std::int64_t start = 0;
    std::string megabytes, fileSystem;
    ASSERT_TRUE(volumeFile >> start >> megabytes >> fileSystem);
    Volume volume;
    volume.fileSystem = fileSystem;
    volume.sizeText = megabytes;
    volume.startSector = start;
    auto o = openDisk(dir / (std::string(c.name) + ".vmdk"), volume);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->fs->scanFailure(), "");

    const CandidateSearch found = o->fs->findCandidates(3, o->feedback());
    ASSERT_FALSE(found.entries.empty());
    ASSERT_FALSE(found.heapOffsets.empty());
    EXPECT_EQ(found.heapOffsets[0].label, c.heapLabel);
    ASSERT_FALSE(found.clusterSizes.empty());
    EXPECT_EQ(found.clusterSizes[0].clusterBytes, 4096u);
    ASSERT_EQ(scanFrom(*o, found, {}), "");

    test::TempDir out;
    const SaveReport report = saveFolder(o->fs->entries(), kNoEntry, out.path(), {});
    EXPECT_TRUE(report.whole());
    std::ifstream manifest(dir / (std::string(c.name) + ".files.tsv"));
    std::string line;
    int files = 0;
    while (std::getline(manifest, line)) {
      std::istringstream fields(line);
      std::string path, size, sha;
      std::getline(fields, path, '\t');
      std::getline(fields, size, '\t');
      std::getline(fields, sha, '\t');
      EXPECT_EQ(test::sha256Of(out / path), sha) << path;
      ++files;
    }
    EXPECT_GT(files, 50);
  }
}

}  // namespace
}  // namespace talvix
