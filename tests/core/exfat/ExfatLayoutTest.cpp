// The exFAT decoders on inline bytes: the boot sector and its checksum sector, entry sets whole,
// deleted and torn, timestamps with their 10 ms and UTC offset fields.
#include <gtest/gtest.h>

#include "ExfatBuilder.h"
#include "fs/exfat/ExfatLayout.h"

namespace talvix::exfat {
namespace {

using test::Bytes;
using test::concat;
using test::entrySet;
using test::SetSpec;

// Decodes the builder's main boot sector, then refuses copies each broken in one field, one whose
// cluster numbers run too far, and one cut short.
TEST(ExfatBootSector, DecodesGeometryAndRejectsWhatTheFormatForbids) {
  test::VolumeImage image;
  const Bytes sector(image.bytes.begin(), image.bytes.begin() + 512);
  const auto boot = decodeBootSector(sector);
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(boot->clusterBytes(), 512u);
  EXPECT_EQ(boot->fatOffsetSectors, 16u);
  EXPECT_EQ(boot->heapOffsetSectors, 32u);
  EXPECT_EQ(boot->clusterCount, 64u);
  EXPECT_EQ(boot->rootCluster, 2u);

  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  // Offset 3 is the file system name, 0x6C the sector size shift and 0x6D the sectors-per-cluster
  // shift; shifts 8 and 13 give 256- and 8192-byte sectors, and 17 on 512-byte sectors gives
  // 2^26-byte clusters, all outside what the format allows.
  for (const Case& c : {Case{"not EXFAT", 3, 'N'}, Case{"sectors of 256 bytes", 0x6C, 8},
                        Case{"sectors of 8 KiB", 0x6C, 13}, Case{"clusters of 64 MiB", 0x6D, 17}}) {
    // A fresh copy per case keeps each rejection down to the one byte it changes.
    Bytes bad = sector;
    bad[c.offset] = std::byte{c.value};
    EXPECT_FALSE(decodeBootSector(bad).has_value()) << c.what;
  }
  Bytes tooManyClusters = sector;
  // Clusters are numbered from 2, so a count of 0xFFFFFFF6 makes the last one count + 1 =
  // 0xFFFFFFF7, which the decoder must refuse.
  test::putLe32(tooManyClusters, 0x5C, 0xFFFFFFF6);
  EXPECT_FALSE(decodeBootSector(tooManyClusters).has_value()) << "cluster numbers reach 0xFFFFFFF7";
  // The span stops just before byte 0x6D, so a field the decoder needs lies outside it and the
  // sector is refused instead of read past its end.
  EXPECT_FALSE(decodeBootSector(std::span(sector).first(0x6D)).has_value()) << "cut short";
}

TEST(ExfatBootSector, ChecksumSectorLeavesOutVolumeFlagsAndPercentInUse) {
  // The builder's image supplies the main boot region; twelve sectors leave the twelfth free for
  // the checksum sector.
  Bytes region = test::VolumeImage().bytes;
  region.resize(12 * 512);
  // The sum covers the first 11 sectors at 512 bytes each; the checksum sector repeats that one
  // 32-bit value in every four-byte slot, as the loop writes it.
  const std::uint32_t sum = bootRegionChecksum(std::span(region).first(11 * 512), 512);
  for (std::size_t at = 11 * 512; at < 12 * 512; at += 4) test::putLe32(region, at, sum);
  const auto matches = [&] {
    return bootChecksumMatches(std::span(region).first(11 * 512),
                               std::span(region).subspan(11 * 512), 512);
  };
  EXPECT_TRUE(matches());
  region[0x6A] = std::byte{0x02};  // volume dirty
  region[0x70] = std::byte{55};    // percent in use
  // Both changes lie in the bytes the checksum skips, so the stored sum still matches.
  EXPECT_TRUE(matches());
  region[0x60] = std::byte{9};  // another root cluster
  // A change anywhere else, here the root cluster field at 0x60, must change the sum.
  EXPECT_FALSE(matches());
}

TEST(ExfatEntrySet, DecodesSoundSetsWithTheirNames) {
  struct Case {
    std::u16string name;
    std::string utf8;
  };
  // 255 UTF-16 units is the longest name a set can carry.
  const std::u16string longName(255, u'x');
  // The cases take one, two and three name slots, a name with Cyrillic letters and a surrogate
  // pair that must come out as UTF-8, and the 255-unit maximum.
  for (const Case& c :
       {Case{u"a.txt", "a.txt"}, Case{u"fifteen-chars.x", "fifteen-chars.x"},
        Case{u"twenty-characters.xy", "twenty-characters.xy"},
        Case{u"Привет 😀.txt", "Привет 😀.txt"}, Case{longName, std::string(255, 'x')}}) {
    SCOPED_TRACE(c.utf8);
    SetSpec spec{.name = c.name, .firstCluster = 9, .dataLength = 5000, .validDataLength = 3000};
    // Two zero slots follow, so the decoder must stop at the set's own secondary count, not at the
    // end of the bytes.
    const Bytes set = concat({entrySet(spec), Bytes(64)});
    const auto decoded = decodeEntrySet(set);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->sound);
    EXPECT_EQ(decoded->name, c.utf8);
    // One file entry, one stream entry and one name slot per 15 UTF-16 units, rounded up: "a.txt"
    // gives 2 + 1 = 3, the 20-character name 2 + 2 = 4, 255 units 2 + 17 = 19; a surrogate pair
    // counts as two units.
    EXPECT_EQ(decoded->slots, 2 + (c.name.size() + 14) / 15);
    EXPECT_EQ(decoded->firstCluster, 9u);
    EXPECT_EQ(decoded->dataLength, 5000u);
    EXPECT_EQ(decoded->validDataLength, 3000u);
    EXPECT_TRUE(decoded->contiguous());
    EXPECT_FALSE(decoded->deleted);
  }
}

TEST(ExfatEntrySet, DeletedSetIsSoundWithItsInUseBitsRestored) {
  // The builder writes every slot with its in-use bit cleared; the set must still decode as sound,
  // with its name.
  const auto decoded = decodeEntrySet(entrySet({.name = u"gone.txt", .deleted = true}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->deleted);
  EXPECT_TRUE(decoded->sound);
  EXPECT_EQ(decoded->name, "gone.txt");
}

// A torn set keeps only what its own slots hold: never a stream or a name from slots that are
// not its own, and never sound.
TEST(ExfatEntrySet, TornSetsAreNotSoundAndTakeNothingElse) {
  // Each case ends or cuts "mine.txt" so that slots of "other.txt" stand in its place; cluster 40
  // is only the other set's, so it must never show up in a decoded set.
  const Bytes other = entrySet({.name = u"other.txt", .firstCluster = 40, .dataLength = 999});
  const Bytes whole = entrySet({.name = u"mine.txt", .firstCluster = 7, .dataLength = 100});
  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t slots;
    const char* name;
    bool hasStream;
  };
  Bytes badChecksum = whole;
  // Byte 60 lies in the stream slot (bytes 32 to 63), so the set keeps its three slots and its
  // name but fails its checksum.
  badChecksum[60] ^= std::byte{1};
  // Only the file entry is kept, and the other set's file entry stands where the stream belongs:
  // one slot, no stream, no name.
  Bytes noStream = concat({Bytes(whole.begin(), whole.begin() + 32), other});
  // File entry and stream are kept, and the other set's file entry takes the first name slot: two
  // slots, a stream, no name.
  Bytes noName = concat({Bytes(whole.begin(), whole.begin() + 64), other});
  Bytes mixed = whole;
  mixed[64] = std::byte{0x41};  // a deleted name slot in a set in use
  Bytes deletedFileLiveSlots = whole;
  // 0x05 is the file entry type 0x85 without its in-use bit, while the slots after it stay in use,
  // so only the first slot belongs to the set.
  deletedFileLiveSlots[0] = std::byte{0x05};
  for (const Case& c : {
           Case{"checksum off by one bit", badChecksum, 3, "mine.txt", true},
           Case{"a file entry where the stream belongs", noStream, 1, "", false},
           Case{"a file entry where the name belongs", noName, 2, "", true},
           Case{"a deleted name slot in a set in use", mixed, 2, "", true},
           Case{"a deleted file entry before slots in use", deletedFileLiveSlots, 1, "", false},
           Case{"cut off after the stream", Bytes(whole.begin(), whole.begin() + 64), 2, "", true},
       }) {
    SCOPED_TRACE(c.what);
    const auto decoded = decodeEntrySet(c.bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->sound);
    EXPECT_EQ(decoded->slots, c.slots);
    EXPECT_EQ(decoded->name, c.name);
    EXPECT_EQ(decoded->hasStream, c.hasStream);
    EXPECT_NE(decoded->firstCluster, 40u);
  }
  // Starting at the stream slot leaves no file entry to open a set.
  EXPECT_FALSE(decodeEntrySet(Bytes(whole.begin() + 32, whole.end())).has_value())
      << "a stream slot starts no set";
  // 16 bytes are half of one 32-byte slot.
  EXPECT_FALSE(decodeEntrySet(Bytes(16, std::byte{0x85})).has_value()) << "half a slot";
}

TEST(ExfatEntrySet, SecondaryCountDoesNotReachPastEighteenNameSlots) {
  // 19 name slots: the 18th and later are not this set's.
  SetSpec spec{.name = std::u16string(255, u'n')};
  // The 255-unit name fills 17 name slots.
  Bytes set = entrySet(spec);
  Bytes extra(64);
  extra[0] = std::byte{0xC1};
  extra[32] = std::byte{0xC1};
  set = concat({set, extra});
  // A secondary count of 20 claims the stream and 19 name slots, so two extra name-type slots
  // (0xC1) follow; the decoder keeps 1 + 1 + 17 = 19 slots, since 17 × 15 = 255 units, and marks
  // the set unsound.
  set[1] = std::byte{20};
  const auto decoded = decodeEntrySet(set);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(decoded->sound);
  EXPECT_EQ(decoded->slots, 19u);
  EXPECT_EQ(decoded->name, std::string(255, 'n'));
}

TEST(ExfatStamp, DecodesSecondsTenMillisecondsAndUtcOffsets) {
  struct Case {
    const char* what;
    Stamp stamp;
    bool toUtc;
    std::optional<EntryTime> expected;
  };
  const std::int64_t base = 1463488496;  // 2016-05-17 12:34:56
  // The low five bits count two-second steps, so 29 gives second 58, two past the 56 of the base
  // time.
  const std::uint32_t seconds58 = (test::kStamp & ~0x1Fu) | 29;
  // 150 ten-millisecond steps add 1.5 s, split into one second and 500,000,000 ns. An offset
  // counts only with bit 7 set; its low seven bits are signed quarter hours: 4 is +1:00, so UTC is
  // an hour earlier, and 0x80 - 22 = 106 reads as -22, that is -5:30, so UTC is 5.5 hours later.
  // Without bit 7, or with toUtc false, the wall clock is kept; month 13 (bits 21 to 24) and an
  // all-zero stamp give no time.
  for (const Case& c : {
           Case{"wall clock", {test::kStamp, 0, 0}, true, EntryTime{base, 0}},
           Case{
               "low five bits 29 give second 58", {seconds58, 0, 0}, false, EntryTime{base + 2, 0}},
           Case{
               "150 ten-ms steps", {test::kStamp, 150, 0}, false, EntryTime{base + 1, 500'000'000}},
           Case{"UTC+1 to UTC", {test::kStamp, 0, 0x80 | 4}, true, EntryTime{base - 3600, 0}},
           Case{"UTC-5:30 to UTC",
                {test::kStamp, 0, 0x80 | (0x80 - 22)},
                true,
                EntryTime{base + 5 * 3600 + 1800, 0}},
           Case{"offset kept on the wall clock",
                {test::kStamp, 0, 0x80 | 4},
                false,
                EntryTime{base, 0}},
           Case{"offset without its valid bit", {test::kStamp, 0, 4}, true, EntryTime{base, 0}},
           Case{"month 13",
                {(test::kStamp & ~(0xFu << 21)) | (13u << 21), 0, 0},
                true,
                std::nullopt},
           Case{"zero", {0, 0, 0}, true, std::nullopt},
       }) {
    // Whole optionals are compared, so a case expecting nullopt fails if any time comes back.
    EXPECT_EQ(stampTime(c.stamp, c.toUtc), c.expected) << c.what;
  }
}

// The root directory is told by its bitmap and up-case entries; one field changed at a time.
TEST(ExfatRootMarks, NeedsBothCriticalEntriesWithLengthsTheFormatAllows) {
  // One sector of root slots: a volume label, then the bitmap entry (first cluster at +20, length
  // at +24) and the up-case entry (checksum at +4, cluster at +20, length at +24).
  Bytes root(512);
  root[0] = std::byte{0x83};  // volume label
  root[32] = std::byte{0x81};
  test::putLe32(root, 32 + 20, 2);
  test::putLe64(root, 32 + 24, 2000);
  root[64] = std::byte{0x82};
  test::putLe32(root, 64 + 4, 0xE619D30D);
  test::putLe32(root, 64 + 20, 3);
  test::putLe64(root, 64 + 24, 5836);
  const auto marks = decodeRootMarks(root);
  ASSERT_TRUE(marks.has_value());
  EXPECT_EQ(marks->bitmapCluster, 2u);
  EXPECT_EQ(marks->bitmapBytes, 2000u);
  EXPECT_EQ(marks->upcaseCluster, 3u);
  EXPECT_EQ(marks->upcaseChecksum, 0xE619D30Du);
  EXPECT_EQ(marks->upcaseBytes, 5836u);

  struct Case {
    const char* what;
    std::size_t offset;
    std::uint64_t value;
    int width;
  };
  // Cluster 1 lies below the heap's first cluster 2, the bitmap flags byte at 33 must stay zero,
  // and an up-case table is refused at an odd byte length or at 256 KiB.
  for (const Case& c :
       {Case{"a free slot before them", 0, 0x03, 1}, Case{"no bitmap entry", 32, 0x01, 1},
        Case{"bitmap in cluster 1", 32 + 20, 1, 4}, Case{"bitmap of 1 GiB", 32 + 24, 1ull << 30, 8},
        Case{"bitmap flags 2", 33, 2, 1}, Case{"up-case table of an odd length", 64 + 24, 5835, 8},
        Case{"up-case table of 256 KiB", 64 + 24, 256 * 1024, 8}}) {
    Bytes bad = root;
    // width says how many little-endian bytes the value replaces at its offset.
    if (c.width == 1) bad[c.offset] = static_cast<std::byte>(c.value);
    if (c.width == 4) test::putLe32(bad, c.offset, static_cast<std::uint32_t>(c.value));
    if (c.width == 8) test::putLe64(bad, c.offset, c.value);
    EXPECT_FALSE(decodeRootMarks(bad).has_value()) << c.what;
  }
  // Byte 80 falls inside the up-case slot (bytes 64 to 95), before its length field.
  EXPECT_FALSE(decodeRootMarks(Bytes(root.begin(), root.begin() + 80)).has_value())
      << "cut inside the up-case entry";
}

TEST(ExfatUpcaseTable, StartsWithUnitsMappedToThemselves) {
  Bytes table(512);
  // The first 0x61 units map to themselves and the rest of the 256 to zero, which must be enough
  // to pass as a table's start.
  for (std::uint16_t u = 0; u < 256; ++u) test::putLe16(table, u * 2u, u < 0x61 ? u : 0);
  EXPECT_TRUE(looksLikeUpcaseStart(table));
  // 100 bytes are too few to be judged.
  EXPECT_FALSE(looksLikeUpcaseStart(Bytes(table.begin(), table.begin() + 100)));
  // Unit 0x60 mapped to 0x41 no longer maps to itself.
  table[0x60 * 2] = std::byte{0x41};
  EXPECT_FALSE(looksLikeUpcaseStart(table));
  // The checksum turns right by one bit before each byte is added.
  EXPECT_EQ(upcaseTableChecksum(talvix::test::bytes({0x01, 0x02})), 0x80000002u);
}

}  // namespace
}  // namespace talvix::exfat
