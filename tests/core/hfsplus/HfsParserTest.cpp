// Small HFS+ volumes built in memory, written as raw images and scanned as the browser scans
// them: the catalog through its extents, fork data through the extents overflow file, names,
// hard links and resource forks, the deep scan, and what damaged structures do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EntryListing.h"
#include "HfsImageBuilder.h"
#include "TestFiles.h"
#include "browser/SaveWalk.h"
#include "disk/DiskChoice.h"
#include "disk/DiskReader.h"
#include "fs/FileSystems.h"
#include "fs/hfsplus/HfsName.h"
#include "util/ByteSink.h"

namespace talvix {
namespace {

using hfsplus::Extent;
using namespace hfsplus::test;

struct Scan {
  talvix::test::TempDir dir;
  std::unique_ptr<readWriteInterface> reader;
  std::unique_ptr<FileSystem> volume;
  EntrySource& entries() const { return volume->entries(); }
};

// The scanned volume; null when the scan found none (why in `failure`, which may be null
// only when a volume is expected).
std::unique_ptr<Scan> scan(const Bytes& image, ScanMode mode = ScanMode::standard,
                           std::string* failure = nullptr) {
  auto s = std::make_unique<Scan>();
  const auto path = s->dir / "volume.img";
  talvix::test::writeFile(path, image);
  s->reader = makeDiskReader(detectDiskChoice(path));
  if (s->reader == nullptr || !s->reader->open(path)) {
    ADD_FAILURE() << "the image does not open";
    return nullptr;
  }
  Volume volume;
  volume.fileSystem = "HFS+";
  volume.sizeText = "1";
  std::string error;
  s->volume = scanVolume(*s->reader, volume, mode, {}, error);
  if (failure != nullptr)
    *failure = error;
  else if (s->volume == nullptr)
    ADD_FAILURE() << error;
  return s->volume ? std::move(s) : nullptr;
}

using talvix::test::listInto;

std::vector<std::string> listing(const EntrySource& s) {
  std::vector<std::string> lines;
  listInto(s, kNoEntry, "", 0, lines);
  return lines;
}

EntryId find(const EntrySource& s, std::string_view path) {
  EntryId at = kNoEntry;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    EntryId match = kNoEntry;
    int steps = 0;
    for (EntryId c = at == kNoEntry ? s.firstTopLevel() : s.firstChild(at);
         c != kNoEntry && steps < 5000; c = s.nextSibling(c), ++steps) {
      if (s.name(c) == part) match = c;
    }
    if (match == kNoEntry) return kNoEntry;
    at = match;
  }
  return at;
}

// Keeps up to 16 MiB and refuses more; zeros are counted, not written out by the base class.
struct CappedSink final : ByteSink {
  bool write(std::span<const std::byte> b) override {
    if (b.size() > kCap - bytes.size()) return false;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
  bool zeros(std::uint64_t count) override {
    if (count > kCap - bytes.size()) return false;
    bytes.resize(bytes.size() + count);
    return true;
  }
  static constexpr std::uint64_t kCap = 16 << 20;
  Bytes bytes;
};

struct Read {
  Bytes bytes;
  StreamRead result;
};
Read readStream(EntrySource& s, EntryId id, std::string_view stream = {}) {
  CappedSink sink;
  const StreamRead r = s.readStream(id, stream, sink);
  return {sink.bytes, r};
}

Bytes text(std::string_view s) {
  Bytes b(s.size());
  std::transform(s.begin(), s.end(), b.begin(), [](char c) { return std::byte(c); });
  return b;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// ---------------------------------------------------------------------------------------------
// A volume of 2048 blocks of 512 bytes with 4096-byte nodes. The catalog has two extents, so
// its later leaves lie apart from its first ones; one file has ten extents, two of them in
// the extents overflow file.

constexpr std::uint32_t kDocs = 16, kPrivate = 18;
const std::u16string kPrivateName = std::u16string(4, u'\0') + u"HFS+ Private Data";
const std::vector<Extent> kCatalog = {{16, 24}, {400, 24}};
const std::vector<Extent> kExtentsFile = {{64, 16}};
// Ten one-block extents, spread out and out of order.
const std::vector<Extent> kFragments = {{200, 1}, {190, 1}, {210, 2}, {180, 1}, {220, 1},
                                        {170, 1}, {230, 1}, {160, 1}, {240, 1}, {150, 1}};

struct Volume1 {
  HfsImage image;
  Bytes fragmented = talvix::test::pattern(11 * 512 - 100, 7);
  Bytes forkData = text("data fork"), resource = talvix::test::pattern(700, 9);
  Bytes inode = text("shared by two names");

  explicit Volume1(std::uint16_t signature = 0x482B) : image(2048, 512, 4096, signature) {
    std::vector<Extent> inRecord(kFragments.begin(), kFragments.begin() + 8);
    std::vector<Extent> overflow(kFragments.begin() + 8, kFragments.end());
    image.putExtentsFile(kExtentsFile, {leaf(4096, {overflowRecord(24, false, 9, overflow)})});
    image.putForkBytes(kFragments, 0, fragmented);
    image.putBlocks(300, forkData);
    image.putBlocks(302, resource);
    image.putBlocks(310, inode);
    image.putBlocks(320, text("only the first block is there"));

    FileSpec frag, forked, link, iNode, cut;
    frag.data = {fragmented.size(), inRecord, 11};
    forked.data = {forkData.size(), {{300, 1}}};
    forked.resource = {resource.size(), {{302, 2}}};
    link.typeCreator = "hlnkhfs+";
    link.special = 30;
    iNode.data = {inode.size(), {{310, 1}}};
    iNode.mode = 0100600;
    cut.data = {2048, {{320, 1}}, 4};
    image.putCatalog(
        kCatalog,
        {leaf(4096, {folderRecord(1, u"Macintosh HD", 2), folderRecord(2, u"docs", kDocs)}),
         leaf(4096, {fileRecord(kDocs, u"a", 20), fileRecord(kDocs, u"b", 21),
                     fileRecord(kDocs, u"c", 22)}),
         leaf(4096,
              {fileRecord(2, u"Cafe\u0301.txt", 23), fileRecord(2, u"fragmented.bin", 24, frag)}),
         leaf(4096,
              {fileRecord(2, u"forked.txt", 25, forked), folderRecord(2, kPrivateName, kPrivate)}),
         leaf(4096,
              {fileRecord(kPrivate, u"iNode30", 30, iNode), fileRecord(2, u"link.txt", 26, link),
               fileRecord(2, u"short.bin", 27, cut), fileRecord(99, u"lost.txt", 28)})});
  }
};

TEST(HfsCatalog, RecordsHangUnderTheirFoldersHighestCnidFirst) {
  for (const std::uint16_t signature : {0x482B, 0x4858}) {  // HFS+, HFSX
    SCOPED_TRACE(signature);
    const auto s = scan(Volume1(signature).image.bytes);
    ASSERT_TRUE(s);
    // Leaves 4 and 5 lie in the catalog's second extent. The private data folder is hidden;
    // a record whose folder is missing goes under "ORPHAN_ENTRY".
    EXPECT_EQ(listing(s->entries()),
              (std::vector<std::string>{"ORPHAN_ENTRY/", "ORPHAN_ENTRY/lost.txt", "short.bin",
                                        "link.txt", "forked.txt", "fragmented.bin", "Café.txt",
                                        "docs/", "docs/c", "docs/b", "docs/a"}));
  }
}

TEST(HfsCatalog, DetailsComeFromTheRecord) {
  const auto s = scan(Volume1().image.bytes);
  ASSERT_TRUE(s);
  const EntryDetails d = s->entries().details(find(s->entries(), "forked.txt"));
  EXPECT_EQ(d.size, 9u);
  EXPECT_EQ(d.creationTime, (EntryTime{946684800, 0}));
  EXPECT_EQ(d.modificationTime, (EntryTime{946684800 + 60, 0}));
  EXPECT_EQ(d.accessTime, (EntryTime{946684800 + 120, 0}));
  EXPECT_FALSE(d.localClock);
  EXPECT_EQ(d.attribute, "-Owner:W-Owner:R-OR-GR");
  // A date of 0 is 1904-01-01.
  EXPECT_EQ(s->entries().details(find(s->entries(), "ORPHAN_ENTRY/lost.txt")).size, 0u);
}

TEST(HfsData, ForksReadBackThroughAllTheirExtents) {
  const Volume1 v;
  const auto s = scan(v.image.bytes);
  ASSERT_TRUE(s);
  EntrySource& e = s->entries();
  const EntryId fragmented = find(e, "fragmented.bin");
  EXPECT_EQ(readStream(e, fragmented).bytes, v.fragmented);
  EXPECT_EQ(e.details(fragmented).size, v.fragmented.size());

  const EntryId forked = find(e, "forked.txt");
  EXPECT_EQ(e.streamNames(forked), std::vector<std::string>{"rsrc"});
  EXPECT_EQ(readStream(e, forked).bytes, v.forkData);
  EXPECT_EQ(readStream(e, forked, "rsrc").bytes, v.resource);
  EXPECT_FALSE(readStream(e, forked, "other").result.delivered);
  EXPECT_TRUE(e.streamNames(fragmented).empty());

  // A hard link reads its iNode file's content and shows its details.
  const EntryId link = find(e, "link.txt");
  EXPECT_EQ(readStream(e, link).bytes, v.inode);
  EXPECT_EQ(e.details(link).attribute, "-Owner:W-Owner:R");

  // Bytes no extent holds are zeros and counted as unreadable, not passed off as read.
  const Read cut = readStream(e, find(e, "short.bin"));
  EXPECT_TRUE(cut.result.delivered);
  EXPECT_EQ(cut.result.unreadableBytes, 2048u - 512u);
  EXPECT_EQ(slice(cut.bytes, 0, 29), text("only the first block is there"));
  EXPECT_EQ(cut.bytes.size(), 2048u);
}

TEST(HfsData, AnExtentPastTheDiskLeavesTheOthersInPlace) {
  HfsImage image;
  const Bytes first = talvix::test::pattern(512, 1), last = talvix::test::pattern(512, 3);
  image.putBlocks(330, first);
  image.putBlocks(331, last);
  FileSpec f;
  f.data = {3 * 512, {{330, 1}, {0xFFFF'FF00u, 1}, {331, 1}}};
  image.putCatalog(kCatalog, {leaf(4096, {folderRecord(1, u"HD", 2), fileRecord(2, u"f", 20, f)})});
  const auto s = scan(image.bytes);
  ASSERT_TRUE(s);
  const Read r = readStream(s->entries(), find(s->entries(), "f"));
  Bytes expected = first;
  expected.resize(1024);
  expected.insert(expected.end(), last.begin(), last.end());
  EXPECT_EQ(r.bytes, expected);
  EXPECT_EQ(r.result.unreadableBytes, 512u);
}

TEST(HfsData, SavedFilesKeepTheirContentResourceForkAndTimes) {
  const Volume1 v;
  const auto s = scan(v.image.bytes);
  ASSERT_TRUE(s);
  talvix::test::TempDir out;
  EntrySource& e = s->entries();
  ASSERT_TRUE(saveOneFile(e, find(e, "forked.txt"), out.path()).whole());
  EXPECT_EQ(talvix::test::readFile(out / "forked.txt"), v.forkData);
  EXPECT_EQ(talvix::test::readFile(out / "forked.txt:rsrc"), v.resource);
  struct stat st {};
  ASSERT_EQ(::stat((out / "forked.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800 + 60);
}

// ---------------------------------------------------------------------------------------------
// Deep scan

TEST(HfsDeepScan, LeafNodesOutsideTheLiveTreeGiveDeletedRecords) {
  Volume1 v;
  // A leaf at a free block of the volume, with a file gone from docs, an old copy of a live
  // record (its CNID taken: the live one stays) and a folder with a file of its own.
  v.image.putBlocks(
      600, leaf(4096, {fileRecord(kDocs, u"gone.txt", 40), fileRecord(2, u"old name.txt", 23),
                       folderRecord(2, u"removed", 41), fileRecord(41, u"inside", 42)}));
  const Bytes bytes = v.image.bytes;
  const auto standard = scan(bytes);
  ASSERT_TRUE(standard);
  EXPECT_EQ(find(standard->entries(), "docs/gone.txt"), kNoEntry);

  const auto deep = scan(bytes, ScanMode::deep);
  ASSERT_TRUE(deep);
  EXPECT_EQ(listing(deep->entries()),
            (std::vector<std::string>{"ORPHAN_ENTRY/", "ORPHAN_ENTRY/lost.txt", "~removed/",
                                      "removed/~inside", "short.bin", "link.txt", "forked.txt",
                                      "fragmented.bin", "Café.txt", "docs/", "docs/~gone.txt",
                                      "docs/c", "docs/b", "docs/a"}));
}

TEST(HfsDeepScan, AFreedCatalogNodeIsReadOnlyInDeepMode) {
  HfsImage image;
  image.putCatalog(kCatalog,
                   {leaf(4096, {folderRecord(1, u"HD", 2), fileRecord(2, u"kept", 20)}),
                    leaf(4096, {fileRecord(2, u"freed", 21)})},
                   {2});
  EXPECT_EQ(listing(scan(image.bytes)->entries()), std::vector<std::string>{"kept"});
  EXPECT_EQ(listing(scan(image.bytes, ScanMode::deep)->entries()),
            (std::vector<std::string>{"~freed", "kept"}));
}

TEST(HfsDeepScan, ADamagedCatalogHeaderLeavesTheDeepScan) {
  Volume1 v;
  std::fill_n(v.image.bytes.begin() + 16 * 512, 4096, std::byte{0});  // catalog node 0
  const auto standard = scan(v.image.bytes);
  ASSERT_TRUE(standard);
  EXPECT_EQ(standard->entries().firstTopLevel(), kNoEntry);

  const auto deep = scan(v.image.bytes, ScanMode::deep);
  ASSERT_TRUE(deep);
  EntrySource& e = deep->entries();
  // Nothing to tell deleted from live: the records show as they are.
  EXPECT_EQ(readStream(e, find(e, "fragmented.bin")).bytes, v.fragmented);
  EXPECT_NE(find(e, "docs/a"), kNoEntry);
}

// ---------------------------------------------------------------------------------------------
// Damaged structures

TEST(HfsHostile, DamagedStructuresEndTheScanWithoutHangingOrReadingAstray) {
  struct Case {
    const char* what;
    std::function<void(HfsImage&)> damage;
    bool docsShown;  // whether docs/b is still listed (docs/a is the first record of its leaf)
  };
  const std::size_t leaf2 = 32 * 512;  // catalog node 2 (docs' files)
  const std::vector<Case> cases = {
      {"offsets that fall", [&](HfsImage& i) { putBe16(i.bytes, leaf2 + 4094 - 2, 13); }, false},
      {"a record count past the table", [&](HfsImage& i) { putBe16(i.bytes, leaf2 + 10, 0xFFFF); },
       false},
      {"an offset past the offset table",
       [&](HfsImage& i) { putBe16(i.bytes, leaf2 + 4094 - 6, 0xFFF0); }, false},
      {"a name of 300 characters", [&](HfsImage& i) { putBe16(i.bytes, leaf2 + 14 + 6, 300); },
       true},
      {"a catalog of 2^32 nodes", [](HfsImage& i) { putBe32(i.bytes, 16 * 512 + 14 + 22, ~0u); },
       true},
      {"a catalog extent past the disk",
       [](HfsImage& i) { putBe32(i.bytes, 1024 + 0x110 + 16 + 12, 0xFFFF'FFF0u); }, true},
      {"a map node link to a leaf", [](HfsImage& i) { putBe32(i.bytes, 16 * 512, 1); }, true},
      {"overflow extents that start anywhere",
       [](HfsImage& i) { putBe32(i.bytes, 72 * 512 + 14 + 8, 0); }, true},
      {"a fragment of 2^32 blocks",
       [](HfsImage& i) { putBe32(i.bytes, 72 * 512 + 14 + 12 + 4, ~0u); }, true},
      {"a file of 2^64 bytes",
       [](HfsImage& i) {
         const std::size_t docsLeaf = 32 * 512 + 14;
         putBe64(i.bytes, docsLeaf + 8 + 2 + 88, ~0ull);
         putBe32(i.bytes, docsLeaf + 8 + 2 + 100, ~0u);
         putBe32(i.bytes, docsLeaf + 8 + 2 + 104 + 4, ~0u);
       },
       true},
      {"a block size of 0", [](HfsImage& i) { putBe32(i.bytes, 1024 + 0x28, 0); }, false},
      {"a block size of 3000", [](HfsImage& i) { putBe32(i.bytes, 1024 + 0x28, 3000); }, false},
      {"no signature", [](HfsImage& i) { putBe16(i.bytes, 1024, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume1 v;
    c.damage(v.image);
    for (const ScanMode mode : {ScanMode::standard, ScanMode::deep}) {
      std::string failure;
      const auto s = scan(v.image.bytes, mode, &failure);
      if (!s) {  // no volume header: the scan says so
        EXPECT_FALSE(c.docsShown);
        EXPECT_NE(failure.find("no HFS+ volume header"), std::string::npos) << failure;
        continue;
      }
      EntrySource& e = s->entries();
      listing(e);
      if (mode == ScanMode::standard) {
        EXPECT_EQ(find(e, "docs/b") != kNoEntry, c.docsShown);
      }
      ChainWalk walk;
      std::function<void(EntryId)> readAll = [&](EntryId folder) {
        walk.children(e, folder, [&](EntryId id) {
          if (e.isFolder(id)) {
            readAll(id);
          } else {
            readStream(e, id);
            for (const auto& stream : e.streamNames(id)) readStream(e, id, stream);
          }
          return true;
        });
      };
      readAll(kNoEntry);
    }
  }
}

TEST(HfsHostile, FoldersThatHoldEachOtherAndFilesAsParentsEndTheWalk) {
  HfsImage image;
  image.putCatalog(kCatalog,
                   {leaf(4096, {folderRecord(1, u"HD", 2), folderRecord(51, u"x", 50),
                                folderRecord(50, u"y", 51), folderRecord(52, u"self", 52),
                                fileRecord(2, u"file", 60), fileRecord(60, u"under a file", 61)})});
  for (const ScanMode mode : {ScanMode::standard, ScanMode::deep}) {
    const auto s = scan(image.bytes, mode);
    ASSERT_TRUE(s);
    // A folder that is its own parent and a file under a file have no place but the orphans.
    EXPECT_EQ(listing(s->entries()),
              (std::vector<std::string>{"ORPHAN_ENTRY/", "ORPHAN_ENTRY/under a file",
                                        "ORPHAN_ENTRY/self/", "file"}));
  }
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(HfsNames, DecomposedNamesAreShownComposed) {
  struct Case {
    std::u16string stored;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {u"plain.txt", "plain.txt"},
      {u"Cafe\u0301", "Caf\u00E9"},
      // Two marks on one letter: the one with the lower class is composed first.
      {u"a\u0323\u0302", "\u1EAD"},
      {u"A\u030A\u0301", "\u01FA"},
      // A mark that no letter takes stays after it.
      {u"x\u0301", "x\u0301"},
      // Hangul syllables from their jamo.
      {u"\u1112\u1161\u11AB\u1100\u1173\u11AF", "\uD55C\uAE00"},
      {u"\u00DF\u00C6", "\u00DF\u00C6"},
      // A surrogate pair, and an unpaired surrogate.
      {u"\U0001F600", "\U0001F600"},
      {u"a\xD800", "a\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hfsplus::composedName(utf16be(c.stored)), c.shown);
  }
}

}  // namespace
}  // namespace talvix
