// The FAT parser on small volumes built byte by byte: FAT12 chains, deleted files and folders,
// and hostile structures (FAT loops, clusters past the volume, folders that hold themselves).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EntryListing.h"
#include "TestFiles.h"
#include "browser/SaveWalk.h"
#include "disk/DiskChoice.h"
#include "fs/FileSystems.h"
#include "fs/fat/FatDirectory.h"
#include "util/ByteSink.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix {
namespace {

using test::Bytes;

// Clusters in these images are one sector, so kSector is also the cluster size.
constexpr std::size_t kSector = 512;

// A FAT12 (200 sectors) or FAT16 (4400 sectors) volume of 512-byte clusters: boot sector, one
// FAT, a root area of 32 entries, then cluster 2.
struct FatImage {
  // FAT12 image: 200-1-1-2 = 196 clusters, well under 4085, and its 198 entries at 1.5 bytes fit
  // one FAT sector. FAT16 image: 4400-1-18-2 = 4379 clusters, and 4381 two-byte entries need 18
  // sectors. The root's 32 entries take 2 sectors.
  explicit FatImage(bool fat12)
      : fat12_(fat12),
        sectors(fat12 ? 200 : 4400),
        fatSectors(fat12 ? 1 : 18),
        bytes(sectors * kSector) {
    test::putLe16(bytes, 11, kSector);
    bytes[13] = std::byte{1};
    test::putLe16(bytes, 14, 1);
    bytes[16] = std::byte{1};
    test::putLe16(bytes, 17, 32);
    test::putLe16(bytes, 19, static_cast<std::uint16_t>(sectors));
    test::putLe16(bytes, 22, static_cast<std::uint16_t>(fatSectors));
    // Entries 0 and 1 get reserved values. On FAT16 0xFF8 is stored as it stands, so the
    // damaged-volume tests rewrite both to what a FAT16 FAT begins with.
    setFat(0, 0xFF8);
    setFat(1, 0xFFF);
  }

  // The root area follows the boot sector and the single FAT.
  std::size_t rootSlot(std::size_t slot) const { return (1 + fatSectors) * kSector + slot * 32; }
  std::size_t cluster(std::uint32_t c, std::size_t slot = 0) const {
    // The +2 skips the 2-sector root area, and the -2 counts from cluster 2. Example for FAT16:
    // cluster 10 is at (1+18+2+8)*512 = 14848.
    return (1 + fatSectors + 2) * kSector + (c - 2) * kSector + slot * 32;
  }

  void setFat(std::uint32_t c, std::uint32_t value) {
    const std::size_t fat = kSector;
    if (!fat12_) {
      test::putLe16(bytes, fat + c * 2, static_cast<std::uint16_t>(value));
      return;
    }
    // FAT12 entries sit 1.5 bytes apart, so c + c/2 is the byte where the 12-bit entry starts. For
    // c = 3 that is byte 4 of the FAT.
    const std::size_t at = fat + c + c / 2;
    const auto old = static_cast<std::uint16_t>(static_cast<unsigned>(bytes[at]) |
                                                static_cast<unsigned>(bytes[at + 1]) << 8);
    // An odd entry takes the high 12 bits of the 16-bit word and keeps the low nibble, which
    // belongs to the entry before it. An even entry takes the low 12 bits and keeps the top
    // nibble. Shifting 0xFFFF left by 4 and truncating leaves 0xFFF in the entry.
    const auto packed = (c & 1) != 0 ? static_cast<std::uint16_t>((old & 0x000F) | value << 4)
                                     : static_cast<std::uint16_t>((old & 0xF000) | (value & 0xFFF));
    test::putLe16(bytes, at, packed);
  }
  void chain(std::initializer_list<std::uint32_t> clusters) {
    const std::vector<std::uint32_t> c(clusters);
    // Each cluster links to the next, and the last gets 0xFFFF, which becomes 0xFFF on FAT12.
    for (std::size_t i = 0; i < c.size(); ++i) setFat(c[i], i + 1 < c.size() ? c[i + 1] : 0xFFFF);
  }

  // A short entry at byte `at`; the write date is 2020-05-17 and the time 10:20:30.
  void entry(std::size_t at, std::string_view name11, std::uint8_t attributes,
             std::uint32_t firstCluster, std::uint32_t size) {
    for (std::size_t i = 0; i < 11; ++i) bytes[at + i] = static_cast<std::byte>(name11[i]);
    bytes[at + 11] = std::byte{attributes};
    test::putLe16(bytes, at + 22, (10 << 11) | (20 << 5) | 15);
    test::putLe16(bytes, at + 24, ((2020 - 1980) << 9) | (5 << 5) | 17);
    // Only the low 16 bits of the cluster are written. The high half at offset 20 stays zero,
    // which is enough for FAT12/16 cluster numbers.
    test::putLe16(bytes, at + 26, static_cast<std::uint16_t>(firstCluster));
    test::putLe32(bytes, at + 28, size);
  }
  // A folder's first cluster: its dot entries.
  void dots(std::uint32_t c, std::uint32_t parent) {
    entry(cluster(c, 0), ".          ", fat::kAttrFolder, c, 0);
    entry(cluster(c, 1), "..         ", fat::kAttrFolder, parent, 0);
  }
  // Deleted long-name entries in the rest of a folder cluster: no entries, and no end mark.
  void rest(std::uint32_t c, std::size_t fromSlot) {
    // The slots are marked deleted with a long-name attribute so no zero first byte ends the
    // folder here. Without this, the decoder would stop before reading the chain's next cluster.
    for (std::size_t slot = fromSlot; slot < kSector / 32; ++slot) {
      bytes[cluster(c, slot)] = std::byte{fat::kDeletedMark};
      bytes[cluster(c, slot) + 11] = std::byte{fat::kAttrLongName};
    }
  }
  void fill(std::uint32_t c, std::uint32_t seed) {
    const Bytes p = test::pattern(kSector, seed);
    std::copy(p.begin(), p.end(), bytes.begin() + static_cast<std::ptrdiff_t>(cluster(c)));
  }

  bool fat12_;
  std::size_t sectors, fatSectors;
  Bytes bytes;
};

// The clusters filled with these seeds one after another; seed 0 stands for zeros.
Bytes patternOf(std::initializer_list<std::uint32_t> seeds, std::size_t size) {
  Bytes out;
  for (const std::uint32_t s : seeds) {
    const Bytes p = s == 0 ? Bytes(kSector) : test::pattern(kSector, s);
    out.insert(out.end(), p.begin(), p.end());
  }
  out.resize(size);
  return out;
}

struct Recorder : StatusLine {
  void setStatusText(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// Members are destroyed in reverse order, so the parser goes first, then the reader, then the
// temporary directory holding the image file.
struct Scan {
  test::TempDir dir;
  std::unique_ptr<readWriteInterface> reader;
  std::unique_ptr<FileSystem> volume;
  Recorder status;
  EntrySource& entries() const { return volume->entries(); }
};

// Writes the image to a temporary file, opens it with the reader chosen for that file, and runs a
// standard scan. On any failure it records a test failure and returns nullptr.
std::unique_ptr<Scan> scan(const Bytes& image, const char* fileSystem = "FAT16") {
  auto s = std::make_unique<Scan>();
  const auto path = s->dir / "volume.img";
  test::writeFile(path, image);
  s->reader = makeDiskReader(detectDiskChoice(path));
  if (s->reader == nullptr || !s->reader->open(path)) {
    ADD_FAILURE() << "the image does not open";
    return nullptr;
  }
  Volume volume;
  volume.fileSystem = fileSystem;
  volume.sizeText = "3";
  std::string error;
  s->volume = scanVolume(*s->reader, volume, ScanMode::standard, {.status = &s->status}, error);
  if (s->volume == nullptr) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return s;
}

using talvix::test::listInto;

std::vector<std::string> listing(const EntrySource& s) {
  std::vector<std::string> lines;
  listInto(s, kNoEntry, "", 0, lines);
  return lines;
}

// A stack holds (folder, path prefix) pairs and is searched depth first, with paths joined by "/".
// It stops at the first match and returns kNoEntry when none matches. Folders are pushed only
// while fewer than 100 wait, which bounds the stack.
EntryId find(const EntrySource& s, const std::string& path) {
  std::vector<std::string> lines;
  EntryId found = kNoEntry;
  std::vector<std::pair<EntryId, std::string>> pending{{kNoEntry, ""}};
  while (!pending.empty() && found == kNoEntry) {
    auto [folder, prefix] = pending.back();
    pending.pop_back();
    for (EntryId c = folder == kNoEntry ? s.firstTopLevel() : s.firstChild(folder); c != kNoEntry;
         c = s.nextSibling(c)) {
      const std::string p = prefix + s.name(c);
      if (p == path) found = c;
      if (s.isFolder(c) && pending.size() < 100) pending.push_back({c, p + "/"});
    }
  }
  return found;
}

struct Memory final : ByteSink {
  bool write(std::span<const std::byte> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    // The sink refuses further writes once it holds more than 16 MiB (1 << 24 bytes), so a read
    // that runs away ends.
    return bytes.size() <= (1u << 24);
  }
  Bytes bytes;
};

std::pair<Bytes, StreamRead> content(EntrySource& s, EntryId id) {
  Memory sink;
  const StreamRead read = s.readContent(id, sink);
  return {sink.bytes, read};
}

TEST(FatParser, Fat12ChainsCrossOddAndEvenEntries) {
  FatImage image(true);
  image.entry(image.rootSlot(0), "DATA    BIN", fat::kAttrArchive, 3, 4 * kSector - 100);
  // The chain 3, 4, 7, 6 crosses both FAT12 packings and runs backwards from 7 to 6. The size
  // leaves the last cluster 100 bytes short.
  image.chain({3, 4, 7, 6});
  for (const std::uint32_t c : {3, 4, 6, 7}) image.fill(c, c);
  const auto s = scan(image.bytes, "FAT12");
  ASSERT_TRUE(s);
  const EntryId id = find(s->entries(), "DATA.BIN");
  ASSERT_NE(id, kNoEntry);
  const auto [bytes, read] = content(s->entries(), id);
  EXPECT_EQ(bytes, patternOf({3, 4, 7, 6}, 4 * kSector - 100));
  EXPECT_EQ(read.unreadableBytes, 0u);
  const EntryDetails d = s->entries().details(id);
  EXPECT_TRUE(d.localClock);
  ASSERT_TRUE(d.modificationTime);
  EXPECT_EQ(d.modificationTime->seconds, 1589710830);  // 2020-05-17 10:20:30
  // Only the archive bit is set, so only that attribute letter shows.
  EXPECT_EQ(d.attribute, "-A");
}

TEST(FatParser, FoldersFollowTheirWholeChain) {
  FatImage image(false);
  image.entry(image.rootSlot(0), "MYLABEL    ", fat::kAttrVolumeLabel, 0, 0);
  image.entry(image.rootSlot(1), "DIR        ", fat::kAttrFolder, 10, 0);
  // The folder spans clusters 10, 20 and 30. The rest() calls keep earlier clusters from ending
  // the folder, so entries in all three are listed.
  image.chain({10, 20, 30});
  image.dots(10, 0);
  image.entry(image.cluster(10, 2), "FIRST   TXT", fat::kAttrArchive, 0, 0);
  image.rest(10, 3);
  image.entry(image.cluster(20, 0), "SECOND  TXT", fat::kAttrArchive, 0, 0);
  image.rest(20, 1);
  image.entry(image.cluster(30, 0), "THIRD   TXT", fat::kAttrArchive, 0, 0);
  const auto s = scan(image.bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(listing(s->entries()),
            (std::vector<std::string>{"DIR/", "DIR/FIRST.TXT", "DIR/SECOND.TXT", "DIR/THIRD.TXT"}))
      << "the volume label is no entry";
}

TEST(FatParser, DeletedFileTakesItsFirstClusterAndTheFreeOnesAfter) {
  FatImage image(false);
  image.entry(image.rootSlot(0), "\xE5OST    TXT", fat::kAttrArchive, 20, 3 * kSector - 7);
  // Cluster 21 belongs to a live chain. The deleted file, whose FAT entries are zero, takes
  // cluster 20 and then the free clusters 22 and 23 until its size is met.
  image.chain({21});  // taken by another file since
  for (const std::uint32_t c : {20, 21, 22, 23}) image.fill(c, c);
  const auto s = scan(image.bytes);
  ASSERT_TRUE(s);
  const EntryId id = find(s->entries(), "\xCF\x83OST.TXT");
  ASSERT_NE(id, kNoEntry);
  EXPECT_TRUE(s->entries().deleted(id));
  EXPECT_EQ(content(s->entries(), id).first, patternOf({20, 22, 23}, 3 * kSector - 7));
}

// Three deleted folders give three outcomes. KEPT still has its dot entries, so its child is
// listed. REUSED's cluster holds file data, so it shows nothing. TAKEN's cluster is listed only
// under the live LIVE/SUB.
TEST(FatParser, DeletedFolders) {
  FatImage image(false);
  // Its cluster still holds its entries.
  image.entry(image.rootSlot(0), "\xE5KEPT      ", fat::kAttrFolder, 10, 0);
  image.dots(10, 0);
  image.entry(image.cluster(10, 2), "INSIDE  TXT", fat::kAttrArchive, 0, 0);
  // Its cluster now holds file data.
  image.entry(image.rootSlot(1), "\xE5REUSED    ", fat::kAttrFolder, 11, 0);
  image.fill(11, 11);
  image.entry(image.rootSlot(2), "FILE    BIN", fat::kAttrArchive, 11, kSector);
  image.chain({11});
  // Its cluster now belongs to a live folder elsewhere.
  image.entry(image.rootSlot(3), "\xE5TAKEN     ", fat::kAttrFolder, 12, 0);
  image.entry(image.rootSlot(4), "LIVE       ", fat::kAttrFolder, 13, 0);
  image.chain({13});
  image.dots(13, 0);
  image.entry(image.cluster(13, 2), "SUB        ", fat::kAttrFolder, 12, 0);
  image.chain({12});
  image.dots(12, 13);
  image.entry(image.cluster(12, 2), "OWN     TXT", fat::kAttrArchive, 0, 0);
  const auto s = scan(image.bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(listing(s->entries()),
            (std::vector<std::string>{"~\xCF\x83KEPT/", "\xCF\x83KEPT/~INSIDE.TXT",
                                      "~\xCF\x83REUSED/", "FILE.BIN", "~\xCF\x83TAKEN/", "LIVE/",
                                      "LIVE/SUB/", "LIVE/SUB/OWN.TXT"}));
}

TEST(FatParser, HostileChainsEndWithoutLoopingOrLeavingTheVolume) {
  FatImage image(false);
  // A file whose chain loops back after two clusters.
  image.entry(image.rootSlot(0), "LOOP    BIN", fat::kAttrArchive, 3, 4 * kSector);
  // Cluster 4 links back to 3, so only two of the four sectors are read. The other two come back
  // as zeros and are counted unreadable.
  image.chain({3, 4});
  image.setFat(4, 3);
  image.fill(3, 3);
  image.fill(4, 4);
  // A file that starts past the volume's last cluster, and one that runs into it.
  image.entry(image.rootSlot(1), "FAR     BIN", fat::kAttrArchive, 0xFFF0, 1000);
  image.entry(image.rootSlot(2), "EDGE    BIN", fat::kAttrArchive, 5, 2 * kSector);
  // EDGE's second link points past the volume, so only its first cluster is read and one sector is
  // lost.
  image.setFat(5, 0xFFF0);
  image.fill(5, 5);
  // A folder whose chain loops, and which holds itself and its parent.
  image.entry(image.rootSlot(3), "CYCLE      ", fat::kAttrFolder, 10, 0);
  image.chain({10, 11});
  image.setFat(11, 10);
  image.dots(10, 0);
  // SELF names the cluster of the folder that holds it, and UP names cluster 0. The expected
  // listing shows both with nothing below them.
  image.entry(image.cluster(10, 2), "SELF       ", fat::kAttrFolder, 10, 0);
  image.rest(10, 3);
  image.entry(image.cluster(11, 0), "UP         ", fat::kAttrFolder, 0, 0);
  image.entry(image.cluster(11, 1), "A       TXT", fat::kAttrArchive, 0, 0);
  // A folder past the volume.
  image.entry(image.rootSlot(4), "NOWHERE    ", fat::kAttrFolder, 0xFFFE, 0);
  // A file of 40 one-cluster fragments whose chain then loops back to its start.
  image.entry(image.rootSlot(5), "SCATTER BIN", fat::kAttrArchive, 100, 45 * kSector);
  Bytes scattered;
  // 40 even clusters from 100 to 178 each link two ahead, and the last links back to 100. A
  // 45-sector file therefore gets 40 sectors of data and 5 sectors reported unreadable.
  for (std::uint32_t c = 100; c < 180; c += 2) {
    image.setFat(c, c + 2 < 180 ? c + 2 : 100);
    image.fill(c, c);
    const Bytes p = test::pattern(kSector, c);
    scattered.insert(scattered.end(), p.begin(), p.end());
  }
  scattered.resize(45 * kSector);
  const auto s = scan(image.bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(listing(s->entries()),
            (std::vector<std::string>{"LOOP.BIN", "FAR.BIN", "EDGE.BIN", "CYCLE/", "CYCLE/SELF/",
                                      "CYCLE/UP/", "CYCLE/A.TXT", "NOWHERE/", "SCATTER.BIN"}));
  struct Case {
    const char* path;
    Bytes bytes;
    std::uint64_t unreadable;
  };
  const Case cases[] = {
      {"LOOP.BIN", patternOf({3, 4, 0, 0}, 4 * kSector), 2 * kSector},
      {"FAR.BIN", Bytes(1000), 1000},
      {"EDGE.BIN", patternOf({5, 0}, 2 * kSector), kSector},
      {"SCATTER.BIN", scattered, 5 * kSector},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto [bytes, read] = content(s->entries(), find(s->entries(), c.path));
    // Content with lost parts is still delivered, with the losses counted in unreadableBytes.
    EXPECT_TRUE(read.delivered);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(read.unreadableBytes, c.unreadable) << "lost bytes are reported";
  }
}

TEST(FatParser, RecycledFilesGetTheirFormerNames) {
  FatImage image(false);
  // The 11-byte short name "$RECYCLEBIN" with the hidden folder attribute is shown as
  // "$RECYCLE.BIN" in the listing.
  image.entry(image.rootSlot(0), "$RECYCLEBIN", fat::kAttrFolder | fat::kAttrHidden, 10, 0);
  image.chain({10});
  image.dots(10, 0);
  // The information files in the bin itself, and in a user's folder.
  image.entry(image.cluster(10, 2), "$IAB12  TXT", fat::kAttrArchive, 20, 0);
  image.entry(image.cluster(10, 3), "$RAB12  TXT", fat::kAttrArchive, 0, 0);
  image.entry(image.cluster(10, 4), "S-1-5-21   ", fat::kAttrFolder, 11, 0);
  image.chain({11});
  image.dots(11, 10);
  image.entry(image.cluster(11, 2), "$ICD34  TXT", fat::kAttrArchive, 21, 0);
  image.entry(image.cluster(11, 3), "$RCD34  TXT", fat::kAttrArchive, 0, 0);
  std::uint32_t infoCluster = 20;
  for (const std::u16string path : {u"C:\\docs\\first.txt", u"D:\\second one.txt"}) {
    const std::size_t at = image.cluster(infoCluster);
    test::putLe64(image.bytes, at, 2);
    test::putLe32(image.bytes, at + 24, static_cast<std::uint32_t>(path.size() + 1));
    for (std::size_t i = 0; i < path.size(); ++i) {
      test::putLe16(image.bytes, at + 28 + 2 * i, path[i]);
    }
    const std::size_t size = 28 + 2 * (path.size() + 1);
    test::putLe32(image.bytes,
                  (infoCluster == 20 ? image.cluster(10, 2) : image.cluster(11, 2)) + 28,
                  static_cast<std::uint32_t>(size));
    image.chain({infoCluster++});
  }
  const auto s = scan(image.bytes, "FAT32");
  ASSERT_TRUE(s);
  EXPECT_EQ(listing(s->entries()),
            (std::vector<std::string>{"$RECYCLE.BIN/", "$RECYCLE.BIN/$IAB12.TXT",
                                      "$RECYCLE.BIN/first.txt", "$RECYCLE.BIN/S-1-5-21/",
                                      "$RECYCLE.BIN/S-1-5-21/$ICD34.TXT",
                                      "$RECYCLE.BIN/S-1-5-21/second one.txt"}));
}

TEST(FatParser, BootSectorOfNoFatVolumeIsReported) {
  FatImage image(false);
  // Zero bytes per sector makes the boot sector decode to nothing. Both FAT selections then return
  // no parser and set their own error text.
  test::putLe16(image.bytes, 11, 0);
  test::TempDir dir;
  test::writeFile(dir / "volume.img", image.bytes);
  const auto reader = makeDiskReader(detectDiskChoice(dir / "volume.img"));
  ASSERT_TRUE(reader && reader->open(dir / "volume.img"));
  for (const auto& [fileSystem, text] :
       {std::pair{"FAT16", "Selected Drive is not in Fat16 Format"},
        std::pair{"FAT32", "Selected Drive is not in Fat32 Format"}}) {
    Volume volume;
    volume.fileSystem = fileSystem;
    std::string error;
    EXPECT_EQ(scanVolume(*reader, volume, ScanMode::standard, {}, error), nullptr);
    EXPECT_EQ(error, text);
  }
}

TEST(FatParser, VolumeCutShortReadsAsFarAsItGoes) {
  FatImage image(false);
  image.entry(image.rootSlot(0), "DIR        ", fat::kAttrFolder, 4000, 0);
  image.chain({4000});
  image.entry(image.rootSlot(1), "KEPT    TXT", fat::kAttrArchive, 3, 5);
  image.chain({3});
  image.fill(3, 3);
  // The image ends at cluster 100. The folder entry at cluster 4000 is still listed, and the file
  // within the kept part is read whole.
  image.bytes.resize(image.cluster(100));
  const auto s = scan(image.bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(listing(s->entries()), (std::vector<std::string>{"DIR/", "KEPT.TXT"}));
  EXPECT_EQ(content(s->entries(), find(s->entries(), "KEPT.TXT")).first, patternOf({3}, 5));
}

// ---- Volumes whose boot sector is gone: the search for a FAT and the scan from it ----

struct Opened {
  test::TempDir dir;
  std::unique_ptr<readWriteInterface> reader;
  std::unique_ptr<FileSystem> volume;
  Recorder status;
  std::vector<std::string> listing() const { return ::talvix::listing(volume->entries()); }
};

// openVolume only opens the volume and reads nothing. The caller then calls findCandidates, and
// scanFrom with one of its results.
std::unique_ptr<Opened> openDamaged(const Bytes& image, const char* fileSystem) {
  auto o = std::make_unique<Opened>();
  const auto path = o->dir / "volume.img";
  test::writeFile(path, image);
  o->reader = makeDiskReader(detectDiskChoice(path));
  if (o->reader == nullptr || !o->reader->open(path)) {
    ADD_FAILURE() << "the image does not open";
    return nullptr;
  }
  Volume volume;
  volume.fileSystem = fileSystem;
  volume.sizeText = "3";
  std::string error;
  o->volume = openVolume(*o->reader, volume, error);
  if (o->volume == nullptr) ADD_FAILURE() << error;
  return o->volume ? std::move(o) : nullptr;
}

bool saw(const Recorder& r, std::string_view text) {
  return std::find(r.texts.begin(), r.texts.end(), text) != r.texts.end();
}

TEST(FatDamagedVolume, ReadFromTheFoundFatWithUnreachedFoldersUnderOrphanEntry) {
  FatImage image(false);
  // These are the entry values a FAT16 FAT starts with. They let the search accept the FAT at
  // sector 1, since the constructor's 0xFF8 is not such a start.
  image.setFat(0, 0xFFF8);  // how a FAT16 begins
  image.setFat(1, 0xFFFF);
  image.entry(image.rootSlot(0), "A          ", fat::kAttrFolder, 3, 0);
  image.dots(3, 0);
  image.entry(image.cluster(3, 2), "F       TXT", fat::kAttrArchive, 5, 2 * kSector - 10);
  image.entry(image.cluster(3, 3), "B          ", fat::kAttrFolder, 4, 0);
  image.dots(4, 3);
  // A folder whose entry in the root is gone, and one below it.
  image.dots(10, 0);
  image.entry(image.cluster(10, 2), "G       TXT", fat::kAttrArchive, 11, 100);
  image.entry(image.cluster(10, 3), "SUB        ", fat::kAttrFolder, 12, 0);
  image.dots(12, 10);
  for (const std::uint32_t c : {3u, 4u, 10u, 11u, 12u}) image.chain({c});
  image.chain({5, 6});
  for (const std::uint32_t c : {5u, 6u, 11u}) image.fill(c, c);
  // The boot sector is zeroed last, after the constructor wrote geometry into it, so only the FAT
  // and the folder clusters remain to go by.
  std::fill(image.bytes.begin(), image.bytes.begin() + kSector, std::byte{0});

  const auto o = openDamaged(image.bytes, "FAT16");
  ASSERT_TRUE(o);
  const CandidateSearch found = o->volume->findCandidates(3, {.status = &o->status});
  EXPECT_EQ(found.itemPrefix, "FAT_ENTRY");
  ASSERT_EQ(found.entries.size(), 1u);
  EXPECT_EQ(found.entries[0].offset, kSector);
  // Folders at clusters 3, 4, 10 and 12 lie one sector per cluster apart.
  ASSERT_FALSE(found.clusterSizes.empty());
  EXPECT_EQ(found.clusterSizes[0].text, "1");
  EXPECT_EQ(found.clusterSizes[0].clusterBytes, kSector);
  EXPECT_EQ(found.summary,
            "Number of FAT-ENTRY found = 1 . Please select the choice from combo box and click "
            "Parse button to proceed.");
  EXPECT_TRUE(saw(o->status, "Finding Fat entries...."));
  EXPECT_TRUE(saw(o->status, "found fat entry  1 "));

  const std::vector<std::string> expected{"A/",
                                          "A/F.TXT",
                                          "A/B/",
                                          "ORPHAN ENTRY/",
                                          "ORPHAN ENTRY/FOLDER10/",
                                          "ORPHAN ENTRY/FOLDER10/G.TXT",
                                          "ORPHAN ENTRY/FOLDER10/SUB/"};
  o->volume->scanFrom(found, {}, {.status = &o->status});
  EXPECT_EQ(o->volume->scanFailure(), "");
  EXPECT_EQ(o->listing(), expected);
  EXPECT_EQ(content(o->volume->entries(), find(o->volume->entries(), "A/F.TXT")).first,
            patternOf({5, 6}, 2 * kSector - 10));
  EXPECT_EQ(content(o->volume->entries(), find(o->volume->entries(), "ORPHAN ENTRY/FOLDER10/G.TXT"))
                .first,
            patternOf({11}, 100));

  // A wrong cluster size reads what it can; the scan may run again, each run starting empty.
  o->volume->scanFrom(found, {.clusterBytes = 8 * kSector}, {});
  o->volume->scanFrom(found, {.clusterBytes = kSector}, {});
  EXPECT_EQ(o->listing(), expected);
  // Another search leaves what was read as it is.
  EXPECT_EQ(o->volume->findCandidates(3, {}).entries.size(), 1u);
  EXPECT_EQ(o->listing(), expected);
}

TEST(FatDamagedVolume, Fat32SearchKeepsToTheCountAndSaysWhenItFoundNone) {
  Bytes image(64 * kSector);
  const Bytes fatStart{std::byte{0xF8}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0x0F},
                       std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0x0F}};
  // Sectors 1 to 12 each begin like a FAT32 FAT. A count of 12 returns all of them, and candidate
  // 10 is the start in sector 11.
  for (std::size_t s = 1; s <= 12; ++s) {
    std::copy(fatStart.begin(), fatStart.end(), image.begin() + s * kSector);
  }
  const auto o = openDamaged(image, "FAT32");
  ASSERT_TRUE(o);
  auto search = [&](std::size_t maxCount) { return o->volume->findCandidates(maxCount, {}); };
  // A maximum count of 0 falls back to three candidates.
  EXPECT_EQ(search(0).entries.size(), 3u);  // 0: the usual three
  const CandidateSearch twelve = search(12);
  EXPECT_EQ(twelve.itemPrefix, "FAT32_ENTRY");
  ASSERT_EQ(twelve.entries.size(), 12u);
  EXPECT_EQ(twelve.entries[10].offset, 11 * kSector);
  EXPECT_EQ(twelve.summary,
            "Number of FAT32-ENTRY found = 12 . Please select the choice from combo box and click "
            "Parse button to proceed.");

  const auto empty = openDamaged(Bytes(64 * kSector), "FAT32");
  ASSERT_TRUE(empty);
  const CandidateSearch none = empty->volume->findCandidates(3, {});
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.summary, "NO FAT  FAT32-ENTRY found ..");
  // Nothing to start from is a failure, never an empty volume.
  empty->volume->scanFrom(none, {}, {});
  EXPECT_NE(empty->volume->scanFailure(), "");
}

TEST(FatDamagedVolume, HostileStructuresEndTheScan) {
  // FAT starts and folder clusters everywhere, naming clusters past the volume, themselves as
  // each other's parents, and a FAT whose chains loop.
  Bytes image(512 * kSector);
  for (std::size_t s = 1; s < 512; ++s) {
    const std::size_t at = s * kSector;
    // Every seventh sector from sector 1 is a FAT32 start. Its chains advance one cluster at a
    // time, and every fifth entry links back to cluster 2, so every chain loops.
    if (s % 7 == 1) {
      test::putLe32(image, at, 0x0FFFFFF8);
      test::putLe32(image, at + 4, 0x0FFFFFFF);
      for (std::size_t e = 2; e < 128; ++e) {
        test::putLe32(image, at + e * 4, static_cast<std::uint32_t>(e % 5 == 0 ? 2 : e + 1));
      }
      continue;
    }
    // Every third sector claims a cluster past the volume. The others claim 2 to 41 with a parent
    // one above or below, so neighbouring folders name each other as parent.
    const std::uint32_t self = s % 3 == 0 ? 0x0FFFFFF0u : static_cast<std::uint32_t>(s % 40 + 2);
    const std::uint32_t parent = s % 2 == 0 ? self + 1 : self - 1;
    for (const auto& [slot, name, cluster] :
         {std::tuple{0, ".          ", self}, std::tuple{1, "..         ", parent},
          std::tuple{2, "LOOP       ", static_cast<std::uint32_t>(s % 40 + 2)}}) {
      const std::size_t e = at + static_cast<std::size_t>(slot) * 32;
      for (std::size_t i = 0; i < 11; ++i) image[e + i] = static_cast<std::byte>(name[i]);
      image[e + 11] = std::byte{fat::kAttrFolder};
      test::putLe16(image, e + 20, static_cast<std::uint16_t>(cluster >> 16));
      test::putLe16(image, e + 26, static_cast<std::uint16_t>(cluster));
    }
  }
  for (const char* fileSystem : {"FAT32", "FAT16"}) {
    const auto o = openDamaged(image, fileSystem);
    ASSERT_TRUE(o);
    const CandidateSearch found = o->volume->findCandidates(20, {});
    EXPECT_FALSE(found.entries.empty()) << fileSystem;
    // Every third candidate is scanned with every proposed size. The count bound checks that each
    // scan ends with a finite tree.
    for (std::size_t entry = 0; entry < found.entries.size(); entry += 3) {
      for (const ClusterChoice& size : found.clusterSizes) {
        o->volume->scanFrom(found, {.entry = entry, .clusterBytes = size.clusterBytes}, {});
        // Every entry is reached once, from its folder.
        EXPECT_LT(countFilesBelow(o->volume->entries(), kNoEntry), 100000u);
      }
    }
  }
}

TEST(FatDamagedVolume, StopEndsTheSearchAndTheScan) {
  FatImage image(false);
  image.setFat(0, 0xFFF8);
  image.setFat(1, 0xFFFF);
  image.entry(image.rootSlot(0), "KEPT    TXT", fat::kAttrArchive, 3, 5);
  image.chain({3});
  // The boot sector is zeroed so the search has only the FAT at sector 1 to find.
  std::fill(image.bytes.begin(), image.bytes.begin() + kSector, std::byte{0});
  const auto o = openDamaged(image.bytes, "FAT16");
  ASSERT_TRUE(o);
  const CandidateSearch found = o->volume->findCandidates(3, {});
  ASSERT_EQ(found.entries.size(), 1u);

  WorkerControl stopped;
  // The control is stopped before either call, so the search returns no candidates at all.
  stopped.requestStop();
  EXPECT_TRUE(o->volume->findCandidates(3, {.control = &stopped}).entries.empty());
  // Stopped before its first piece, the scan keeps the root it read.
  o->volume->scanFrom(found, {}, {.control = &stopped});
  EXPECT_EQ(o->volume->scanFailure(), "");
  // A scan stopped at once is not a failure. It lists at most the root's single file.
  EXPECT_LE(o->listing().size(), 1u);
}

}  // namespace
}  // namespace talvix
