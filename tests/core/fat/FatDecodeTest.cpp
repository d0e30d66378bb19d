// The FAT decoders over byte tables: boot sector geometry, FAT entries, 8.3 names and long
// names.
#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "fs/fat/FatBootSector.h"
#include "fs/fat/FatDirectory.h"
#include "fs/fat/FatSearch.h"
#include "fs/fat/FatTable.h"

namespace talvix::fat {
namespace {

using test::Bytes;

// Defaults are 512-byte sectors, one sector per cluster, one reserved sector, two FATs and 512
// root entries. Each case then sets only the sizes it varies.
struct BootFields {
  std::uint16_t bytesPerSector = 512;
  std::uint8_t sectorsPerCluster = 1;
  std::uint16_t reserved = 1;
  std::uint8_t fats = 2;
  std::uint16_t rootEntries = 512;
  std::uint32_t totalSectors = 0;
  std::uint32_t sectorsPerFat = 0;
  bool fat32Fields = false;  // sizes in the 32-bit fields, as FAT32 keeps them
};

// Writes each field little-endian at its boot-sector offset into a zeroed 512-byte buffer. Every
// other byte stays zero, so the decoder gets geometry fields and nothing else to go on.
Bytes bootSector(const BootFields& f) {
  Bytes b(512);
  test::putLe16(b, 11, f.bytesPerSector);
  b[13] = std::byte{f.sectorsPerCluster};
  test::putLe16(b, 14, f.reserved);
  b[16] = std::byte{f.fats};
  test::putLe16(b, 17, f.rootEntries);
  // A total above 0xFFFF does not fit the 16-bit field at offset 19, so it goes to the 32-bit
  // field at 32 even in a FAT16 layout. The 70000-sector case depends on this.
  if (f.fat32Fields || f.totalSectors > 0xFFFF) {
    test::putLe32(b, 32, f.totalSectors);
  } else {
    test::putLe16(b, 19, static_cast<std::uint16_t>(f.totalSectors));
  }
  // The FAT32 layout keeps sectors per FAT at offset 36 and the root cluster (2) at 44. It leaves
  // the 16-bit per-FAT field at 22 zero.
  if (f.fat32Fields) {
    test::putLe32(b, 36, f.sectorsPerFat);
    test::putLe32(b, 44, 2);
  } else {
    test::putLe16(b, 22, static_cast<std::uint16_t>(f.sectorsPerFat));
  }
  return b;
}

// The counts sit on both sides of the type limits (4084/4085 and 65525). Example for the first
// case: the total is 4084+1+24+32 = 4141 sectors, and 512 root entries take 32 sectors, so
// 4141-1-2*12-32 leaves 4084 one-sector clusters, which is FAT12. In the last case one FAT12
// sector holds 512*2/3 = 341 entries, so 341-2 clusters is the count, not the roughly 3000 the
// sizes give.
TEST(FatBootSector, TypeFollowsTheClusterCount) {
  struct Case {
    const char* what;
    BootFields fields;
    FatType type;
    std::uint32_t clusters;
  };
  // Data clusters = (total - reserved - fats * perFat - root sectors) / sectors per cluster.
  const Case cases[] = {
      {"FAT12 at 4084 clusters",
       {.totalSectors = 4084 + 1 + 2 * 12 + 32, .sectorsPerFat = 12},
       FatType::fat12,
       4084},
      {"FAT16 from 4085 clusters",
       {.totalSectors = 4085 + 1 + 2 * 16 + 32, .sectorsPerFat = 16},
       FatType::fat16,
       4085},
      // More sectors than the 16-bit field holds, yet FAT16 by its clusters.
      {"FAT16 with its total in the 32-bit field",
       {.sectorsPerCluster = 2, .totalSectors = 70000, .sectorsPerFat = 140},
       FatType::fat16,
       (70000 - 1 - 280 - 32) / 2},
      {"FAT32 from 65525 clusters",
       {.rootEntries = 0,
        .totalSectors = 65525 + 32 + 2 * 512,
        .sectorsPerFat = 512,
        .fat32Fields = true},
       FatType::fat32,
       65525},
      // A FAT too small for the clusters the sizes give holds fewer.
      {"clusters cut to the FAT",
       {.totalSectors = 3000 + 1 + 2 * 1 + 32, .sectorsPerFat = 1},
       FatType::fat12,
       341 - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootFields fields = c.fields;
    // FAT32 volumes here get 32 reserved sectors and no root area. The total is then recomputed so
    // the data area holds exactly the expected number of clusters.
    if (fields.fat32Fields) fields.reserved = 32;
    if (fields.fat32Fields) fields.totalSectors = c.clusters + 32 + 2 * fields.sectorsPerFat;
    const auto g = decodeFatBootSector(bootSector(fields));
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->type, c.type);
    EXPECT_EQ(g->clusterCount, c.clusters);
  }
}

// Reserved 4 + FATs 2*48 = 100 sectors come before the root. 512 entries * 32 bytes is 32 sectors
// of root, so data begins at sector 132. Clusters are 4*512 = 2048 bytes.
TEST(FatBootSector, LayoutOfAFat16Volume) {
  const auto g = decodeFatBootSector(bootSector({.sectorsPerCluster = 4,
                                                 .reserved = 4,
                                                 .rootEntries = 512,
                                                 .totalSectors = 49152,
                                                 .sectorsPerFat = 48}));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->clusterBytes, 2048u);
  EXPECT_EQ(g->fatStart, 4u * 512);
  EXPECT_EQ(g->fatBytes, 48u * 512);
  EXPECT_EQ(g->rootStart, (4u + 96) * 512);
  EXPECT_EQ(g->rootBytes, 512u * 32);
  EXPECT_EQ(g->dataStart, (4u + 96 + 32) * 512);
  // Cluster offsets count from cluster 2, the first data cluster, so cluster 5 lies three clusters
  // past the data start.
  EXPECT_EQ(g->clusterOffset(2), g->dataStart);
  EXPECT_EQ(g->clusterOffset(5), g->dataStart + 3 * 2048);
}

// Each case changes one field of a sector that is shown to decode, so the field alone causes the
// rejection. In "data past the volume's end", 90 sectors are fewer than the 1+64+32 = 97 sectors
// of reserved area, FATs and root.
TEST(FatBootSector, RejectsFieldsNoFatVolumeHas) {
  const BootFields good{.totalSectors = 8000, .sectorsPerFat = 32};
  ASSERT_TRUE(decodeFatBootSector(bootSector(good)));
  struct Case {
    const char* what;
    BootFields fields;
  };
  auto with = [&](auto change) {
    BootFields f = good;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"no bytes per sector", with([](BootFields& f) { f.bytesPerSector = 0; })},
      {"bytes per sector not a power of two", with([](BootFields& f) { f.bytesPerSector = 600; })},
      {"sectors per cluster not a power of two",
       with([](BootFields& f) { f.sectorsPerCluster = 3; })},
      {"no sectors per cluster", with([](BootFields& f) { f.sectorsPerCluster = 0; })},
      {"no FAT", with([](BootFields& f) { f.fats = 0; })},
      {"no reserved sector", with([](BootFields& f) { f.reserved = 0; })},
      {"FAT of no sectors", with([](BootFields& f) { f.sectorsPerFat = 0; })},
      {"data past the volume's end", with([](BootFields& f) { f.totalSectors = 90; })},
      {"FAT16 without a root area", with([](BootFields& f) { f.rootEntries = 0; })},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decodeFatBootSector(bootSector(c.fields))) << c.what;
  }
  // A 100-byte buffer is shorter than the sector the fields come from, and it decodes to nothing.
  EXPECT_FALSE(decodeFatBootSector(Bytes(100))) << "a short sector";
}

TEST(FatTable, EntriesOfEachWidth) {
  // FAT12: entries 2 and 3 packed as 0x345 and 0xABC into bytes 3..5.
  const Bytes fat12 = test::bytes({0xF8, 0xFF, 0xFF, 0x45, 0xC3, 0xAB});
  // FAT16: entry 2 = 0x1234. FAT32: entry 2 = 0x0FFFFFFF with its reserved top bits set.
  const Bytes fat16 = test::bytes({0xF8, 0xFF, 0xFF, 0xFF, 0x34, 0x12});
  const Bytes fat32 = test::bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  struct Case {
    FatType type;
    const Bytes& table;
    std::uint32_t cluster, value;
  };
  const Case cases[] = {
      {FatType::fat12, fat12, 2, 0x345},
      {FatType::fat12, fat12, 3, 0xABC},
      {FatType::fat16, fat16, 2, 0x1234},
      {FatType::fat32, fat32, 2, 0x0FFFFFFF},
  };
  for (const Case& c : cases) {
    // fatEntryOffset gives the byte where the entry starts, and the value is read from a span
    // beginning there, so each case checks the offset arithmetic as well. FAT12 entries take 1.5
    // bytes, so entry 3 starts at byte 4.
    const auto at = fatEntryOffset(c.type, c.cluster);
    EXPECT_EQ(fatEntryValue(c.type, c.cluster, std::span(c.table).subspan(at)), c.value)
        << "cluster " << c.cluster;
  }
  // Only two bytes remain from offset 10, too few for a 4-byte FAT32 entry. The read gives 0
  // rather than a value.
  EXPECT_EQ(fatEntryValue(FatType::fat32, 2, std::span(fat32).subspan(10)), 0u) << "too short";
}

// The cases sit on the boundaries of each width: the value just below the bad mark is still a
// link, and the end marks begin one above it. On FAT32 the value 0xFFF8 is an ordinary next link,
// because the marks scale with the entry width. A FAT12 value of 1 reads as bad.
TEST(FatTable, WhatAnEntrySays) {
  struct Case {
    FatType type;
    std::uint32_t value;
    FatLink link;
  };
  const Case cases[] = {
      {FatType::fat12, 0, FatLink::free},         {FatType::fat12, 1, FatLink::bad},
      {FatType::fat12, 0xFF6, FatLink::next},     {FatType::fat12, 0xFF7, FatLink::bad},
      {FatType::fat12, 0xFF8, FatLink::end},      {FatType::fat16, 0xFFF6, FatLink::next},
      {FatType::fat16, 0xFFF7, FatLink::bad},     {FatType::fat16, 0xFFFF, FatLink::end},
      {FatType::fat32, 0xFFF8, FatLink::next},    {FatType::fat32, 0x0FFFFFF7, FatLink::bad},
      {FatType::fat32, 0x0FFFFFF8, FatLink::end},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatLink(c.type, c.value), c.link) << std::hex << c.value;
  }
}

// A short entry: 11 name bytes, attributes, case flags, first cluster, size.
Bytes shortEntry(std::string_view name11, std::uint8_t attributes = kAttrArchive,
                 std::uint8_t caseFlags = 0, std::uint32_t cluster = 0, std::uint32_t size = 0) {
  // The first cluster is split, with the high half at offset 20 and the low half at 26. The size
  // goes at 28.
  Bytes b(32);
  for (std::size_t i = 0; i < 11; ++i) b[i] = static_cast<std::byte>(name11[i]);
  b[11] = std::byte{attributes};
  b[12] = std::byte{caseFlags};
  test::putLe16(b, 20, static_cast<std::uint16_t>(cluster >> 16));
  test::putLe16(b, 26, static_cast<std::uint16_t>(cluster));
  test::putLe32(b, 28, size);
  return b;
}

// Copies the 11 name bytes of a built entry into the array shortNameChecksum takes. Long-name
// pieces carry this checksum to tie them to their short entry.
std::uint8_t checksumOf(const Bytes& entry) {
  std::array<std::uint8_t, 11> name{};
  for (std::size_t i = 0; i < 11; ++i) name[i] = static_cast<std::uint8_t>(entry[i]);
  return shortNameChecksum(name);
}

// One long-name entry holding up to 13 UTF-16 units of `text` from unit `from` on.
Bytes longEntry(std::uint8_t sequence, std::uint8_t checksum, std::u16string_view text,
                std::size_t from) {
  // The entry is filled with 0xFF so that units after the terminator read as padding. Offset 26 is
  // set back to zero as the cluster field of a long-name piece.
  Bytes b(32, std::byte{0xFF});
  b[0] = std::byte{sequence};
  b[11] = std::byte{kAttrLongName};
  b[12] = std::byte{0};
  b[13] = std::byte{checksum};
  test::putLe16(b, 26, 0);
  std::size_t unit = 0;
  // These are the 13 offsets that hold UTF-16 units in a long-name entry, in the order they are
  // filled.
  for (const std::size_t offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
    const std::size_t i = from + unit++;
    if (i < text.size()) {
      test::putLe16(b, offset, text[i]);
    } else if (i == text.size()) {
      test::putLe16(b, offset, 0);
    }
  }
  return b;
}

// The long-name entries for `text` in disk order (last piece first), then the short entry.
Bytes named(std::u16string_view text, const Bytes& shortOne) {
  // The checksum is taken once from the short entry, and every piece carries it.
  const std::uint8_t sum = checksumOf(shortOne);
  // Pieces are 13 units rounded up. Example: "Spans two clusters.txt" has 22 units, so (22+12)/13
  // gives 2 pieces.
  const std::size_t pieces = (text.size() + 12) / 13;
  Bytes out;
  for (std::size_t k = pieces; k >= 1; --k) {
    // Pieces go to disk highest first. Only the first one written gets the 0x40 flag, marking it
    // as the last piece of the name. In the 22-unit example piece 2 starts at unit 13 and piece 1
    // at unit 0.
    const auto sequence = static_cast<std::uint8_t>(k | (k == pieces ? 0x40 : 0));
    const Bytes e = longEntry(sequence, sum, text, (k - 1) * 13);
    out.insert(out.end(), e.begin(), e.end());
  }
  out.insert(out.end(), shortOne.begin(), shortOne.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One decoder is fed the folder in pieces of pieceBytes, as clusters would arrive, so state
// carried between feeds is exercised. It stops early when feed returns false.
std::vector<DirItem> decode(const Bytes& folder, std::size_t pieceBytes = 512) {
  DirectoryDecoder decoder;
  std::vector<DirItem> items;
  for (std::size_t at = 0; at < folder.size(); at += pieceBytes) {
    // The last piece may be shorter than pieceBytes, so it is cut at the end of the folder.
    if (!decoder.feed(std::span(folder).subspan(at, std::min(pieceBytes, folder.size() - at)),
                      items)) {
      break;
    }
  }
  return items;
}

// Trailing blanks are trimmed, and the dot appears only when the extension is not blank. Case flag
// 0x08 lowercases the base name and 0x10 the extension. Name bytes are read as code page 437 and
// given out as UTF-8.
TEST(FatNames, ShortNames) {
  struct Case {
    std::string_view name11;
    std::uint8_t caseFlags;
    std::string text;
  };
  const Case cases[] = {
      {"README  TXT", 0, "README.TXT"},
      {"MY FILE TXT", 0, "MY FILE.TXT"},  // a blank inside the name stays
      {"NOEXT      ", 0, "NOEXT"},
      {"A       B  ", 0, "A.B"},
      {"README  TXT", 0x08, "readme.TXT"},
      {"README  TXT", 0x10, "README.txt"},
      {"README  TXT", 0x18, "readme.txt"},
      {"\x05"
       "BC     TXT",
       0,
       "\xCF\x83"
       "BC.TXT"},  // 0x05 stands for a first byte 0xE5
      {"\x80\x9A\xE1     TXT", 0, "\xC3\x87\xC3\x9C\xC3\x9F.TXT"},  // code page 437: Ç Ü ß
      {"\xE5OST    TXT", 0, "\xCF\x83OST.TXT"},  // deleted: the first character is lost
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortNameText(decodeDirEntry(shortEntry(c.name11, kAttrArchive, c.caseFlags))),
              c.text)
        << c.name11;
  }
}

TEST(FatNames, LongNamesNameTheirShortEntryOnlyWhenTheyBelongToIt) {
  const Bytes shortOne = shortEntry("LONGNA~1TXT");
  const std::u16string longText = u"A long name with Ünïcode ✓ over two pieces.txt";
  const std::string longUtf8 = "A long name with Ünïcode ✓ over two pieces.txt";
  Bytes wrongSum = named(longText, shortOne);
  // This flips the checksum byte (offset 13) of every long piece. The bound stops before the last
  // 32 bytes, so the short entry itself is untouched.
  for (std::size_t at = 0; at + 32 < wrongSum.size(); at += 32) wrongSum[at + 13] ^= std::byte{1};
  Bytes missingPiece = named(longText, shortOne);
  // This removes bytes 32 to 64, the second long-name piece in disk order.
  missingPiece.erase(missingPiece.begin() + 32, missingPiece.begin() + 64);
  const Bytes whole = named(longText, shortOne);
  // runOnly is the long-name run without its short entry. It is used to check that a run not
  // followed by its own entry names nothing.
  const Bytes runOnly(whole.begin(), whole.end() - 32);

  struct Case {
    const char* what;
    Bytes folder;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a whole run", whole, {longUtf8}},
      {"a checksum of another entry", wrongSum, {"LONGNA~1.TXT"}},
      {"a run with a piece missing", missingPiece, {"LONGNA~1.TXT"}},
      {"an orphaned run before another file",
       concat({runOnly, shortEntry("OTHER   TXT")}),
       {"OTHER.TXT"}},
      {"a run at the folder's end", concat({runOnly, Bytes(32)}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (const DirItem& item : decode(c.folder)) names.push_back(item.name);
    EXPECT_EQ(names, c.names);
  }
}

// The surrogate pair decodes to one 4-byte UTF-8 character. The unpaired high surrogate becomes
// the 3-byte replacement character, and the rest of the name is kept.
TEST(FatNames, LongNamesBeyondTheBasicPlane) {
  const Bytes shortOne = shortEntry("SMILE~1 TXT");
  const std::u16string text = u"smile \U0001F600 and a lone \xD800 half.txt";
  const auto items = decode(named(text, shortOne));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "smile \xF0\x9F\x98\x80 and a lone \xEF\xBF\xBD half.txt");
}

TEST(FatNames, LongNameAcrossAPieceEnd) {
  // The run begins in one cluster and its short entry lies in the next.
  const Bytes shortOne = shortEntry("LONGNA~1TXT");
  // 14 filler entries fill 448 bytes. With pieces of 15 entries, the first piece ends after the
  // first long-name entry, and the second long-name entry and the short entry arrive in the next
  // feed.
  Bytes folder =
      concat({Bytes(32 * 14, std::byte{0xE5}), named(u"Spans two clusters.txt", shortOne)});
  // The 0xE5 filler gets a plain file attribute so it decodes as deleted short entries. The live
  // filter below then drops them.
  for (std::size_t at = 0; at < 32 * 14; at += 32) folder[at + 11] = std::byte{kAttrArchive};
  std::vector<std::string> live;
  for (const DirItem& item : decode(folder, 32 * 15)) {
    if (!item.deleted) live.push_back(item.name);
  }
  EXPECT_EQ(live, std::vector<std::string>{"Spans two clusters.txt"});
}

TEST(FatNames, DeletedRunNamesTheDeletedEntryAfterIt) {
  Bytes shortOne = shortEntry("REPORT~1DOC");
  Bytes folder = named(u"Quarterly report.doc", shortOne);
  // Every entry, the short one included, gets the deleted mark, yet the run still names the
  // deleted entry after it.
  for (std::size_t at = 0; at < folder.size(); at += 32) folder[at] = std::byte{kDeletedMark};
  // A live entry after a deleted run keeps its own name.
  Bytes liveAfterDeletedRun(folder.begin(), folder.end() - 32);
  const Bytes live = shortEntry("REPORT~1DOC");
  liveAfterDeletedRun.insert(liveAfterDeletedRun.end(), live.begin(), live.end());

  auto items = decode(folder);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Quarterly report.doc");
  EXPECT_TRUE(items[0].deleted);
  items = decode(liveAfterDeletedRun);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "REPORT~1.DOC");
  EXPECT_FALSE(items[0].deleted);
}

TEST(FatNames, DotEntriesLabelsAndTheEndMarkGiveNoItems) {
  const Bytes folder =
      concat({shortEntry(".          ", kAttrFolder), shortEntry("..         ", kAttrFolder),
              shortEntry("MYLABEL    ", kAttrVolumeLabel), shortEntry("KEPT    TXT"), Bytes(32),
              shortEntry("AFTER   TXT")});
  // The dot entries and the volume label give no items. The all-zero entry ends the folder, so
  // AFTER.TXT after it is never listed.
  const auto items = decode(folder);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "KEPT.TXT");
}

// ---- What the damaged-volume search recognises ----

Bytes startOfFat(std::initializer_list<std::uint8_t> first) {
  // A zeroed sector whose first bytes are the given values.
  Bytes b(512);
  std::size_t i = 0;
  for (const std::uint8_t v : first) b[i++] = std::byte{v};
  return b;
}

// A sector counts as a FAT start only when entry 0 carries a media byte and entry 1 is an end
// mark. Entry 1 may have its clean-shutdown bit cleared. A later FAT sector full of end marks has
// no media byte and is not taken.
TEST(FatSearch, BeginningsOfAFat) {
  struct Case {
    const char* what;
    FatType type;
    Bytes sector;
    bool found;
  };
  const Case cases[] = {
      {"FAT32 as Windows writes it", FatType::fat32,
       startOfFat({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}), true},
      {"FAT32 as mkfs.fat writes it", FatType::fat32,
       startOfFat({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}), true},
      {"FAT32 not shut down cleanly", FatType::fat32,
       startOfFat({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07}), true},
      {"FAT32 of a removable medium", FatType::fat32,
       startOfFat({0xF0, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}), true},
      {"a later FAT32 sector of end marks", FatType::fat32,
       startOfFat({0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}), false},
      {"FAT32 entry 1 not an end mark", FatType::fat32,
       startOfFat({0xF8, 0xFF, 0xFF, 0x0F, 0x03, 0x00, 0x00, 0x00}), false},
      {"no media byte", FatType::fat32,
       startOfFat({0x12, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}), false},
      {"FAT16", FatType::fat16, startOfFat({0xF8, 0xFF, 0xFF, 0xFF}), true},
      {"FAT16 not shut down cleanly", FatType::fat16, startOfFat({0xF8, 0xFF, 0xFF, 0x7F}), true},
      {"a later FAT16 sector of end marks", FatType::fat16, startOfFat({0xFF, 0xFF, 0xFF, 0xFF}),
       false},
      {"FAT16 entry 1 not an end mark", FatType::fat16, startOfFat({0xF8, 0xFF, 0x03, 0x00}),
       false},
      {"FAT12", FatType::fat12, startOfFat({0xF8, 0xFF, 0xFF, 0x03}), true},
      {"zeros", FatType::fat16, Bytes(512), false},
      {"a short piece", FatType::fat32, startOfFat({0xF8, 0xFF, 0xFF, 0x0F}), false},
  };
  for (const Case& c : cases) {
    // The "a short piece" case is cut to 5 bytes, fewer than the 8 that two FAT32 entries take.
    const auto sector = std::string_view(c.what) == "a short piece"
                            ? std::span<const std::byte>(c.sector).first(5)
                            : std::span<const std::byte>(c.sector);
    EXPECT_EQ(beginsFat(c.type, sector), c.found) << c.what;
  }
}

// A folder's first sector: its dot entries with valid times, then `rest`.
Bytes folderStart(std::uint32_t cluster, std::uint32_t parent, const Bytes& rest = {}) {
  Bytes dot = shortEntry(".          ", kAttrFolder, 0, cluster);
  Bytes dotDot = shortEntry("..         ", kAttrFolder, 0, parent);
  for (Bytes* e : {&dot, &dotDot}) {
    // The time packs hour in bits 11-15, minute in bits 5-10 and halved seconds in bits 0-4. The
    // date packs years since 1980 in bits 9-15, month in 5-8 and day in 0-4. Valid values here
    // keep the time checks on the dot entries from rejecting the sector.
    test::putLe16(*e, 22, (10 << 11) | (20 << 5) | 15);
    test::putLe16(*e, 24, ((2020 - 1980) << 9) | (5 << 5) | 17);
  }
  Bytes b = concat({dot, dotDot, rest});
  // The sector is padded to 512 bytes with zeros, so an end mark follows the given entries.
  b.resize(512);
  return b;
}

TEST(FatSearch, FolderFirstClusters) {
  Bytes badTime = shortEntry("FILE    TXT");
  test::putLe16(badTime, 22, 25 << 11);  // hour 25
  Bytes badDate = shortEntry("FILE    TXT");
  test::putLe16(badDate, 24, 13 << 5 | 1);  // month 13
  Bytes controlName = shortEntry(
      "FI\x01"
      "E    TXT");
  // This entry has a long-name attribute but a nonzero cluster field, which a genuine long-name
  // piece does not have.
  Bytes longNameWithCluster = shortEntry("AB         ", kAttrLongName);
  test::putLe16(longNameWithCluster, 26, 7);
  struct Case {
    const char* what;
    Bytes sector;
    bool found;
  };
  const Case cases[] = {
      {"a folder in the root", folderStart(5, 0), true},
      {"with a file and a long name",
       folderStart(5, 3,
                   concat({shortEntry("AB         ", kAttrLongName), shortEntry("F       TXT")})),
       true},
      {"a deleted file after the dots", folderStart(5, 3, shortEntry("\xE5ILE    TXT")), true},
      {"nothing after an end mark is tested", folderStart(5, 3, concat({Bytes(32), badTime})),
       true},
      {"an hour 25", folderStart(5, 3, badTime), false},
      {"a month 13", folderStart(5, 3, badDate), false},
      {"a control character in a name", folderStart(5, 3, controlName), false},
      {"a long-name piece with a cluster", folderStart(5, 3, longNameWithCluster), false},
      {"a folder that is its own parent", folderStart(5, 5), false},
      {"a dot entry naming cluster 1", folderStart(1, 0), false},
      {"file content", test::pattern(512, 9), false},
  };
  for (const Case& c : cases) {
    // The second argument is the byte offset the sector was read from. It comes back as the found
    // folder's offset.
    const auto found = decodeDotCluster(c.sector, 4096);
    EXPECT_EQ(found.has_value(), c.found) << c.what;
  }
  // Cluster 0x12345 needs the high half at offset 20, so this checks that both halves are joined.
  const auto found = decodeDotCluster(folderStart(0x12345, 0x10), 4096);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->offset, 4096u);
  EXPECT_EQ(found->cluster, 0x12345u);
  EXPECT_EQ(found->parent, 0x10u);
}

TEST(FatSearch, ClusterSizeAndDataStartFromTheFoldersFound) {
  // Cluster 2 at 100 KiB, 4 KiB clusters; one sector of file content that looks like a folder.
  const std::uint64_t data = 100 * 1024, cluster = 4096;
  // Each real folder lies at data + (cluster-2)*4096. Between clusters 3 and 7 there are 16384
  // bytes over 4 clusters, which is 4096 per cluster.
  auto at = [&](std::uint32_t c) { return data + (c - 2) * cluster; };
  const std::vector<DotCluster> folders{
      {at(3), 3, 0}, {at(7), 7, 3}, {at(9) + 512, 40, 0}, {at(12), 12, 7}, {at(30), 30, 0}};
  EXPECT_EQ(proposeClusterBytes(folders), cluster);
  EXPECT_EQ(dataStartFrom(folders, cluster), data);
  // A single folder gives no spacing to compare, so no size is proposed (0). With no folders there
  // is no data start.
  EXPECT_EQ(proposeClusterBytes(std::vector<DotCluster>{{at(3), 3, 0}}), 0u);
  EXPECT_EQ(dataStartFrom({}, 4096), std::nullopt);
}

}  // namespace
}  // namespace talvix::fat
