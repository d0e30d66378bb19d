/*
 * Tests the signature carver. tablesOf turns compact Type descriptions into SignatureTables, put
 * plants signature bytes into zero-filled disk buffers, and carveBytes runs myJpg::carve and
 * reduces each FoundFile to a start, a length and a name. Most tests carve with kSignaturesOnly,
 * where only ends found at sector starts close a start; passing {} options turns on format checks
 * and also finds files that start between sectors. The engine keeps its finds and category counts
 * after carve, so tests read foundFiles and categories afterwards, and the save test feeds those
 * finds back through saveFoundFiles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "carve/Carver.h"
#include "disk/VmdkReader.h"
#include "util/WorkerControl.h"

namespace talvix {
namespace {

using test::Bytes;
// 1 MiB, 1048576 bytes. Every disk here is a whole number of them, and one case puts a start in
// the last sector before the 1 MiB mark.
constexpr std::int64_t kMiB = 1 << 20;

// The tests initialise this positionally in field order: extension, start, end, approxSize,
// skipSize, category, then startOffset. Reordering the fields would silently shift every case. The
// defaults give no size field (sizeOffset -1) and the "Files" category.
struct Type {
  std::string extension;
  std::vector<std::uint8_t> start, end;
  std::int64_t approxSize = 0;
  std::int64_t skipSize = 0;
  std::string category = "Files";
  std::uint16_t startOffset = 0;
  std::int32_t sizeOffset = -1, sizeBytes = 0, headerSize = 0;
  bool sizeIncludesHeader = false;
};

// Adds one record per Type in vector order, so a type's position in the vector is the typeIndex
// that matchWindow reports. Only the first startLength and endLength bytes of the signature arrays
// count, so the copied lengths bound each signature. An empty end vector gives endLength 0.
SignatureTables tablesOf(const std::vector<Type>& types) {
  SignatureTables tables;
  for (const Type& t : types) {
    SignatureRecord r;
    r.extension = t.extension;
    std::copy(t.start.begin(), t.start.end(), r.startSignature.begin());
    std::copy(t.end.begin(), t.end.end(), r.endSignature.begin());
    r.startLength = static_cast<std::uint8_t>(t.start.size());
    r.endLength = static_cast<std::uint8_t>(t.end.size());
    r.startOffset = t.startOffset;
    r.approxSize = t.approxSize;
    r.skipSize = t.skipSize;
    r.category = t.category;
    r.sizeOffset = t.sizeOffset;
    r.sizeBytes = t.sizeBytes;
    r.headerSize = t.headerSize;
    // The record stores the flag as a byte, 1 or 0.
    r.sizeIncludesHeader = t.sizeIncludesHeader ? 1 : 0;
    tables.add(r);
  }
  return tables;
}

// Writes bytes starting at absolute offset at. operator[] does no bounds checking, so callers keep
// at + bytes.size() within the buffer.
void put(Bytes& disk, std::int64_t at, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    disk[static_cast<std::size_t>(at) + i] = std::byte{bytes[i]};
  }
}

// Signatures only, as the user defined them: no format checks, sector starts only.
const CarveOptions kSignaturesOnly{false, false, {}};

// The defaulted == lets EXPECT_EQ compare whole vectors of finds, and operator<< prints them when
// a comparison fails.
struct Find {
  std::int64_t start, length;
  std::string name;
  bool operator==(const Find&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Find& f) {
  return o << "{" << f.start << ", " << f.length << ", " << f.name << "}";
}

// Carves the whole buffer with empty feedback, expects a successful run that ends with kCarveDone,
// then copies the finds in the engine's order. Callers pass {} to carve with format checks instead
// of signatures only.
std::vector<Find> carveBytes(myJpg& engine, const Bytes& disk,
                             const CarveOptions& options = kSignaturesOnly) {
  const auto result = engine.carve(disk, {}, options);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, kCarveDone);
  std::vector<Find> finds;
  for (const FoundFile& f : engine.foundFiles()) finds.push_back({f.start, f.length, f.name});
  return finds;
}

// The 100000-byte maximum is the length any start gets when nothing closes it first and the buffer
// does not end sooner.
const Type kData{"dat", {0xAB, 0xCD}, {0xEE, 0xFF}, 100000};

// matchWindow looks at a single 512-byte window and reports kind 0 for no match, 'S' for a start
// or 'E' for an end, with typeIndex the type's position in the table.
TEST(CarveWindows, WhatAWindowMatches) {
  myJpg engine(tablesOf({
      {"one", {0x11}, {}, 1000},               // one byte: never matches
      {"wild", {0x22, 0x2A, 0x33}, {}, 1000},  // '*' matches any byte
      {"off4", {0x44, 0x55}, {}, 1000, 0, "Files", 4},
      {"far", {0x66, 0x77}, {}, 1000, 0, "Files", 511},  // reaches past the window
      {"end", {0x88, 0x99}, {0x22, 0x99}, 1000},
  }));
  // The writes below accumulate: each put changes only its own bytes, so earlier bytes stay until
  // the buffer is cleared.
  Bytes w(512);
  put(w, 0, {0x11, 0x11});
  EXPECT_EQ(engine.matchWindow(w).kind, 0);
  // The zero in the middle sits where "wild" has its wildcard, so the window matches type 1
  // whatever that byte is.
  put(w, 0, {0x22, 0x00, 0x33});
  EXPECT_EQ(engine.matchWindow(w).kind, 'S');
  EXPECT_EQ(engine.matchWindow(w).typeIndex, 1);
  put(w, 0, {0x22, 0x99, 0x00});  // end of "end" and not start of "wild": the end
  // Index 4 is "end", the fifth Type given to tablesOf.
  EXPECT_EQ(engine.matchWindow(w).kind, 'E');
  EXPECT_EQ(engine.matchWindow(w).typeIndex, 4);
  put(w, 0, {0x22, 0x99, 0x33});  // both: starts win
  EXPECT_EQ(engine.matchWindow(w).kind, 'S');
  // Cleared because 0x22, 0x99, 0x33 at the front would still match "wild".
  std::fill(w.begin(), w.end(), std::byte{0});
  put(w, 4, {0x44, 0x55});
  EXPECT_EQ(engine.matchWindow(w).typeIndex, 2);
  std::fill(w.begin(), w.end(), std::byte{0});
  // "off4" is looked for only at offset 4, so the same bytes at offset 0 match nothing.
  put(w, 0, {0x44, 0x55});
  EXPECT_EQ(engine.matchWindow(w).kind, 0);
  // "far" would need its second byte at offset 512, one past the window, so its first byte alone
  // at 511 gives no match.
  put(w, 511, {0x66});
  EXPECT_EQ(engine.matchWindow(w).kind, 0);
}

TEST(CarveRun, StartsPairWithEnds) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> marks;
    std::vector<Find> expected;
  };
  // A paired length runs from the start through the end signature: 1024 to 4096 gives 4096 + 2 -
  // 1024 = 3074 bytes. A paired find is named after its end's offset, an unpaired one after its
  // start. In "last sector of a chunk" the start at 1047552 pairs with the end at 1048576, across
  // the MiB boundary, for 514 bytes.
  const std::vector<Case> cases = {
      // The file ends with its end signature (no byte after it).
      {"pair",
       {{1024, {0xAB, 0xCD}}, {4096, {0xEE, 0xFF}}},
       {{1024, 4096 + 2 - 1024, "4096 .dat"}}},
      // The later start takes the end; the earlier runs up to the later one.
      {"two starts one end",
       {{1024, {0xAB, 0xCD}}, {2048, {0xAB, 0xCD}}, {8192, {0xEE, 0xFF}}},
       {{2048, 8192 + 2 - 2048, "8192 .dat"}, {1024, 100000, "1024 .dat"}}},
      // An end between sector starts closes nothing: the start runs to the maximum size.
      {"end off the sector start",
       {{1024, {0xAB, 0xCD}}, {5000, {0xEE, 0xFF}}},
       {{1024, 100000, "1024 .dat"}}},
      {"lone end", {{4096, {0xEE, 0xFF}}}, {}},
      // Starts never closed: each runs to the next, the last to the maximum size.
      {"pending chain",
       {{512, {0xAB, 0xCD}}, {1536, {0xAB, 0xCD}}, {2560, {0xAB, 0xCD}}},
       {{2560, 100000, "2560 .dat"}, {1536, 1024, "1536 .dat"}, {512, 1024, "512 .dat"}}},
      // The last sector of a MiB is tested like any other.
      {"last sector of a chunk",
       {{kMiB - 512, {0xAB, 0xCD}}, {kMiB, {0xEE, 0xFF}}},
       {{kMiB - 512, 514, "1048576 .dat"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes disk(2 * kMiB);
    for (const auto& [at, bytes] : c.marks) put(disk, at, bytes);
    // Each case gets its own engine and a fresh 2 MiB zero disk.
    myJpg engine(tablesOf({kData}));
    EXPECT_EQ(carveBytes(engine, disk), c.expected);
  }
}

// The start at 0 pairs with the end at 153600, which would give 153602 bytes, but the 10000-byte
// maximum cuts it; the name still takes the end's offset. The start 4096 bytes before the disk end
// has no end and would run 10000 bytes, but the range end cuts it to 4096.
TEST(CarveRun, LengthsAreCutByTheMaximumAndTheRangeEnd) {
  Bytes disk(kMiB);
  put(disk, 0, {0xAB, 0xCD});
  put(disk, 300 * 512, {0xEE, 0xFF});
  put(disk, kMiB - 4096, {0xAB, 0xCD});
  Type small = kData;
  small.approxSize = 10000;
  myJpg engine(tablesOf({small}));
  EXPECT_EQ(carveBytes(engine, disk),
            (std::vector<Find>{{0, 10000, "153600 .dat"}, {kMiB - 4096, 4096, "1044480 .dat"}}));
}

// Each pair is a skip size and the expected gap between the first two finds. Skips of 300, 0 and
// 1000 all give one 512-byte sector, while 1536 and 2097152 are kept as given.
TEST(CarveRun, SkipSizes) {
  for (const auto& [skip, next] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {2097152, 2097152}, {300, 512}, {0, 512}, {1000, 512}, {1536, 1536}}) {
    SCOPED_TRACE(skip);
    Bytes disk(4 * kMiB);
    // A start at 0 and one at every sector after it: the skip decides which are seen.
    for (std::int64_t at = 0; at < 4 * kMiB; at += 512) put(disk, at, {0x5A, 0x5B});
    // The 100-byte maximum keeps each find short, so the gap comes from the skip rather than from
    // the find's length.
    myJpg engine(tablesOf({{"skp", {0x5A, 0x5B}, {}, 100, skip}}));
    const auto finds = carveBytes(engine, disk);
    // Two finds are needed to measure a gap; ASSERT ends the case before finds[1] is read.
    ASSERT_GE(finds.size(), 2u);
    EXPECT_EQ(finds[1].start - finds[0].start, next);
  }
}

// The size field is read little-endian at sizeOffset 8 from the start. 00 10 00 00 is 4096, and 16
// header bytes are added when the size excludes the header, giving 4112. A1 86 01 00 is 100001,
// one over the maximum. A zero value, a missing maximum or a width over 8 bytes record no file at
// all rather than falling back to the maximum.
TEST(CarveRun, SizeFields) {
  struct Case {
    const char* name;
    std::int32_t sizeBytes;
    std::vector<std::uint8_t> value;  // at offset 8
    std::int64_t approxSize;
    std::int32_t headerSize;
    bool includesHeader;
    std::int64_t expectedLength;  // 0: nothing recorded
  };
  const std::vector<Case> cases = {
      {"4 bytes, header counted", 4, {0x00, 0x10, 0x00, 0x00}, 100000, 16, true, 4096},
      {"4 bytes, header added", 4, {0x00, 0x10, 0x00, 0x00}, 100000, 16, false, 4112},
      {"2 bytes", 2, {0x00, 0x08}, 100000, 0, true, 2048},
      {"8 bytes", 8, {0x00, 0x02, 0, 0, 0, 0, 0, 0}, 100000, 0, true, 512},
      {"larger than the maximum", 4, {0xA1, 0x86, 0x01, 0x00}, 100000, 0, true, 0},
      {"no maximum given", 4, {0x00, 0x10, 0x00, 0x00}, 0, 0, true, 0},
      {"zero", 4, {0, 0, 0, 0}, 100000, 0, true, 0},
      {"wider than 8", 9, {1}, 100000, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes disk(kMiB);
    // The start sits at 512, a sector start, and its size field lands at 520.
    put(disk, 512, {0x51, 0x52});
    put(disk, 512 + 8, c.value);
    Type t{"siz", {0x51, 0x52}, {}, c.approxSize};
    t.sizeOffset = 8;
    t.sizeBytes = c.sizeBytes;
    t.headerSize = c.headerSize;
    t.sizeIncludesHeader = c.includesHeader;
    myJpg engine(tablesOf({t}));
    const auto finds = carveBytes(engine, disk);
    if (c.expectedLength == 0) {
      EXPECT_TRUE(finds.empty()) << finds.size();
    } else {
      EXPECT_EQ(finds, (std::vector<Find>{{512, c.expectedLength, "512 .siz"}}));
    }
  }
}

// Types a, c and d share "Pictures", so that category counts 3 finds and "Music" counts 1. There
// is one entry per category name, with Pictures ahead of Music.
TEST(CarveRun, CategoriesCountTheirTypes) {
  Bytes disk(kMiB);
  put(disk, 0, {0x01, 0x02});
  put(disk, 4096, {0x03, 0x04});
  put(disk, 8192, {0x05, 0x06});
  put(disk, 16384, {0x07, 0x08});
  myJpg engine(tablesOf({{"a", {0x01, 0x02}, {}, 10, 0, "Pictures"},
                         {"b", {0x03, 0x04}, {}, 10, 0, "Music"},
                         {"c", {0x05, 0x06}, {}, 10, 0, "Pictures"},
                         {"d", {0x07, 0x08}, {}, 10, 0, "Pictures"}}));
  carveBytes(engine, disk);
  ASSERT_EQ(engine.categories().size(), 2u);
  EXPECT_EQ(engine.categories()[0].text(), "Pictures (3)");
  EXPECT_EQ(engine.categories()[1].text(), "Music (1)");
  // A second run counts afresh.
  carveBytes(engine, Bytes(kMiB));
  // After a run over an empty disk the categories are still listed, with their counts back at
  // zero.
  EXPECT_EQ(engine.categories()[0].text(), "Pictures (0)");
}

// Loading the same file as default and then by name puts each of its types into the tables twice.
// The single find at 8192 shows that a duplicated type still yields one entry.
TEST(CarveRun, DefaultLoadedTwiceListsEachFindOnce) {
  const auto path = test::sourceDir() / "data" / "FileSetting.txt";
  myJpg engine;
  ASSERT_TRUE(loadDefaultSignatureFile(path, engine.tables()).ok());
  ASSERT_TRUE(loadSignatureFile(path, engine.tables()).ok());
  Bytes disk(kMiB);
  put(disk, 8192, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});   // 7z, no end signature
  put(disk, 70000, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});  // between sectors: needs a check
  const auto finds = carveBytes(engine, disk);
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_EQ(finds[0].name, "8192 .7z");
}

// The stop is requested before carve begins, so the run reports both stopped and ok and never
// reaches the start at 512.
TEST(CarveRun, StopKeepsWhatWasFound) {
  Bytes disk(8 * kMiB);
  put(disk, 512, {0xAB, 0xCD});
  myJpg engine(tablesOf({kData}));
  WorkerControl control;
  control.requestStop();
  const auto result =
      engine.carve(disk, CarveFeedback{nullptr, nullptr, &control, {}}, kSignaturesOnly);
  EXPECT_TRUE(result.stopped);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(engine.foundFiles().empty());
}

// A JPEG with bytes after its end: the check finds the real end, at a sector start and
// between them; without checks the pairing of signatures decides.
TEST(CarveRun, ChecksFindTheRealEnd) {
  // A 21-byte JPEG: SOI, a 4-byte APP0 segment, a 2-byte SOS header, scan data holding a stuffed
  // FF 00 and an FF D0 restart marker, then EOI. Neither marker inside the scan ends the file.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A,
                                          0x46, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF,
                                          0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9};
  Bytes disk(2 * kMiB);
  put(disk, 4096, jpeg);
  put(disk, 10000, jpeg);
  // A stray end at the sector start 20480; both copies' own ends fall between sector starts.
  put(disk, 20480, {0xFF, 0xD9});
  myJpg engine(tablesOf({{"jpg", {0xFF, 0xD8, 0xFF}, {0xFF, 0xD9}, 1 << 20}}));
  // With checks on, both copies are found, including the one at 10000 between sectors, each 21
  // bytes long and marked validated.
  const auto found = carveBytes(engine, disk, {});
  EXPECT_EQ(found, (std::vector<Find>{{4096, 21, "4096 .jpg"}, {10000, 21, "10000 .jpg"}}));
  EXPECT_TRUE(std::all_of(engine.foundFiles().begin(), engine.foundFiles().end(),
                          [](const FoundFile& f) { return f.validated; }));
  // With signatures only, the copy at 10000 is not seen, and the start at 4096 pairs with the
  // stray end for 20480 + 2 - 4096 = 16386 bytes, unvalidated.
  EXPECT_EQ(carveBytes(engine, disk), (std::vector<Find>{{4096, 20480 + 2 - 4096, "20480 .jpg"}}));
  EXPECT_FALSE(engine.foundFiles()[0].validated);
}

// Through a disk reader: positions count from the volume base, and Save writes the found bytes
// without replacing anything in the output folder.
TEST(CarveSave, WritesFoundFilesFromTheVolume) {
  test::TempDir dir;
  Bytes disk(3 * kMiB);
  // The start lies 1024 bytes past the volume base set below and its end 2048 bytes past it, so
  // finds are reported relative to the base.
  put(disk, kMiB + 1024, {0xAB, 0xCD, 0x01, 0x02});
  put(disk, kMiB + 2048, {0xEE, 0xFF});
  test::writeFile(dir / "disk.raw", disk);
  FileReadSeekVmdk reader;
  // A FLAT extent reads disk.raw as plain bytes.
  reader.extentType = "FLAT";
  ASSERT_TRUE(reader.open(dir / "disk.raw"));
  reader.volumeBase = kMiB;
  myJpg engine(tablesOf({kData}));
  // Carves 1 MiB of the volume through the reader rather than an in-memory buffer.
  engine.carve(reader, kMiB, {}, kSignaturesOnly);
  ASSERT_EQ(engine.foundFiles().size(), 1u);
  EXPECT_EQ(engine.foundFiles()[0].start, 1024);
  std::filesystem::create_directory(dir / "out");
  // A file already holding the find's name has 7 bytes, and the save must leave it untouched.
  test::writeFile(dir / "out" / "2048 .dat", std::string("keep me"));
  const std::vector<std::size_t> chosen = {0};
  const auto report = saveFoundFiles(reader, engine, chosen, dir / "out", {});
  EXPECT_TRUE(report.whole());
  EXPECT_EQ(report.written, 1u);
  EXPECT_EQ(test::readFile(dir / "out" / "2048 .dat").size(), 7u);
  // The saved copy gets " (1)" added to its name. It holds 2048 + 2 - 1024 = 1026 bytes, with the
  // start's first byte at 0 and the end's first byte at 1024.
  const auto saved = test::readFile(dir / "out" / "2048  (1).dat");
  ASSERT_EQ(saved.size(), 1026u);
  EXPECT_EQ(saved[0], std::byte{0xAB});
  EXPECT_EQ(saved[1024], std::byte{0xEE});
  // By category: a folder per category.
  const auto again = saveFoundFiles(reader, engine, chosen, dir / "out", {}, true);
  EXPECT_TRUE(again.whole());
  EXPECT_EQ(test::readFile(dir / "out" / "Files" / "2048 .dat").size(), 1026u);
}

}  // namespace
}  // namespace talvix
