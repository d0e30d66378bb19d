// The VHDX reader on small images built here: block states, the header pair, differencing
// disks over their parent, and headers and tables that lie.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "TestFiles.h"
#include "disk/VhdxReader.h"

namespace talvix {
namespace {

using test::Bytes;
using test::readDiskAt;

// Layout used by the Vhdx builder: metadata at 1 MiB and the BAT at 2 MiB, leaving the first MiB
// to the file identifier, the two headers and the two region tables.
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMetadataAt = 1 * kMiB, kBatAt = 2 * kMiB;
// BAT entry states, kept in the low bits of each 64-bit entry with the block's MiB-aligned file
// offset above them, as in 3 * kMiB | kFullyPresent.
constexpr std::uint64_t kFullyPresent = 6, kPartiallyPresent = 7, kZero = 2;

// Writes "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" as VHDX stores a GUID.
void putGuid(Bytes& b, std::size_t at, std::string_view text) {
  // Braces and dashes are dropped; what remains must be 32 hex digits.
  std::string hex;
  for (const char c : text)
    if (c != '-' && c != '{' && c != '}') hex += c;
  const auto byteAt = [&](std::size_t i) {
    return static_cast<unsigned>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  };
  // The first three groups are stored little-endian and the last eight bytes in order:
  // "00112233-4455-6677-8899-aabbccddeeff" becomes 33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee
  // ff.
  static constexpr std::size_t kOrder[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < 16; ++i) b[at + i] = std::byte(byteAt(kOrder[i]));
}

void putUtf16(Bytes& b, std::size_t at, std::string_view text) {
  // Each character becomes one 16-bit unit, so only ASCII text comes out right.
  for (std::size_t i = 0; i < text.size(); ++i) test::putLe16(b, at + 2 * i, text[i]);
}

void checksum(Bytes& b, std::size_t at, std::size_t bytes) {
  // The CRC-32C field at offset 4 is zeroed before the checksum is taken over the span, since the
  // stored value is computed with that field at zero; the result is then written into it.
  test::putLe32(b, at + 4, 0);
  test::putLe32(b, at + 4, crc32c(std::span(b).subspan(at, bytes)));
}

// A VHDX file: headers, region tables, metadata at 1 MiB, the BAT at 2 MiB, blocks after it.
struct Vhdx {
  std::uint64_t diskBytes = 4 * kMiB;
  std::uint32_t blockBytes = kMiB;
  std::uint32_t sectorBytes = 512;
  std::string dataWriteGuid = "11111111-2222-3333-4444-555555555555";
  // Keyed by entry index, not block number: with 1 MiB blocks and 512-byte sectors, 2^23 sectors ×
  // 512 bytes per bitmap over 1 MiB blocks gives 4096, so the first sector bitmap entry sits at
  // index 4096.
  std::map<std::uint64_t, std::uint64_t> bat;  // entry index -> entry
  // Copied into the file after the tables, growing it as needed.
  std::map<std::uint64_t, Bytes> data;         // file offset -> bytes
  // A differencing disk's parent locator.
  std::optional<std::string> parentPath;
  // Written as the parent_linkage value, which the reader compares with the parent's data write
  // GUID, braces included.
  std::string parentLinkage;

  Bytes build() const {
    // 3 MiB covers headers, region tables, metadata and a 1 MiB BAT; block data at or past 3 MiB
    // extends it.
    Bytes b(3 * kMiB);
    test::putText(b, 0, "vhdxfile");
    // Sequence 1 at 64 KiB and sequence 2 at 128 KiB, so the second is current while both are
    // valid. The data write GUID sits at offset 32 and version 1 at offset 66; bytes from 48 stay
    // zero, and the log test shows a nonzero byte at 48 means a pending log.
    for (const std::uint64_t sequence : {1, 2}) {
      const std::size_t at = sequence * 64 * 1024;
      test::putText(b, at, "head");
      test::putLe64(b, at + 8, sequence);
      putGuid(b, at + 32, dataWriteGuid);
      test::putLe16(b, at + 66, 1);
      checksum(b, at, 4096);
    }
    // Both region tables are identical: after a 16-byte header come two 32-byte entries of GUID,
    // file offset, length and a required flag of 1, one for the BAT at 2 MiB and one for the 128
    // KiB metadata region at 1 MiB.
    for (const std::size_t at : {192 * 1024, 256 * 1024}) {
      test::putText(b, at, "regi");
      test::putLe32(b, at + 8, 2);
      putGuid(b, at + 16, "2dc27766-f623-4200-9d64-115e9bfd4a08");
      test::putLe64(b, at + 32, kBatAt);
      test::putLe32(b, at + 40, kMiB);
      test::putLe32(b, at + 44, 1);
      putGuid(b, at + 48, "8b7ca206-4790-4b9a-b8fe-575f050f886e");
      test::putLe64(b, at + 64, kMetadataAt);
      test::putLe32(b, at + 72, 128 * 1024);
      test::putLe32(b, at + 76, 1);
      checksum(b, at, 64 * 1024);
    }
    const std::size_t m = kMetadataAt;
    test::putText(b, m, "metadata");
    // Metadata entries are 32 bytes from offset 32: GUID, then the item's offset within the
    // region, its length and flags 4, which the unknown-item case shows the reader treats as
    // required.
    const auto item = [&](int i, std::string_view guid, std::uint32_t offset,
                          std::uint32_t length) {
      putGuid(b, m + 32 + 32 * i, guid);
      test::putLe32(b, m + 48 + 32 * i, offset);
      test::putLe32(b, m + 52 + 32 * i, length);
      test::putLe32(b, m + 56 + 32 * i, 4);
    };
    item(0, "caa16737-fa36-4d43-b3b6-33f0aa44e76b", 64 * 1024, 8);
    test::putLe32(b, m + 64 * 1024, blockBytes);
    // Flags word after the block size: 2 when a parent locator is present, else 0.
    test::putLe32(b, m + 64 * 1024 + 4, parentPath ? 2 : 0);
    item(1, "2fa54224-cd1b-4876-b211-5dbed83bf4b8", 64 * 1024 + 8, 8);
    test::putLe64(b, m + 64 * 1024 + 8, diskBytes);
    item(2, "8141bf1d-a96f-4709-ba47-f233a8faab5f", 64 * 1024 + 16, 4);
    test::putLe32(b, m + 64 * 1024 + 16, sectorBytes);
    // Three items, raised to four when a parent locator is added.
    test::putLe16(b, m + 10, 3);
    if (parentPath) {
      const std::size_t p = m + 64 * 1024 + 64;
      item(3, "a8d35f2d-b30b-454d-abf7-d3d84834ab0c", 64 * 1024 + 64, 1024);
      test::putLe16(b, m + 10, 4);
      // The locator's key-value count; its 12-byte entries start at offset 20 (key offset, value
      // offset, key length, value length) and the UTF-16 text at offset 64, all relative to the
      // locator.
      test::putLe16(b, p + 18, 2);
      const std::pair<std::string_view, std::string_view> pairs[] = {
          {"parent_linkage", parentLinkage}, {"relative_path", *parentPath}};
      // Offsets walk through the text: "parent_linkage" is 14 characters, so its key spans bytes
      // 64 to 91 and its value starts at 92; a 38-character braced GUID ends at 168, where
      // "relative_path" begins, putting its value at 194.
      std::size_t text = 64;
      for (std::size_t i = 0; i < 2; ++i) {
        const auto& [key, value] = pairs[i];
        test::putLe32(b, p + 20 + 12 * i, static_cast<std::uint32_t>(text));
        putUtf16(b, p + text, key);
        test::putLe16(b, p + 28 + 12 * i, static_cast<std::uint16_t>(2 * key.size()));
        text += 2 * key.size();
        test::putLe32(b, p + 24 + 12 * i, static_cast<std::uint32_t>(text));
        putUtf16(b, p + text, value);
        test::putLe16(b, p + 30 + 12 * i, static_cast<std::uint16_t>(2 * value.size()));
        text += 2 * value.size();
      }
    }
    // Each BAT entry is 8 bytes, at kBatAt + 8 × index.
    for (const auto& [index, entry] : bat) test::putLe64(b, kBatAt + 8 * index, entry);
    for (const auto& [at, bytes] : data) {
      // Data beyond the current size grows the buffer first, so blocks at 3 MiB and later are
      // appended.
      if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
      std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return b;
  }
};

// Four 1 MiB blocks: stored (pattern 1), zero, not present, stored (pattern 4).
Vhdx dynamicDisk() {
  Vhdx v;
  // Block 2 has no entry and so stays zero, which reads as not present.
  v.bat = {{0, 3 * kMiB | kFullyPresent}, {1, kZero}, {3, 4 * kMiB | kFullyPresent}};
  v.data = {{3 * kMiB, test::pattern(kMiB, 1)}, {4 * kMiB, test::pattern(kMiB, 4)}};
  return v;
}

class VhdxTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path write(const Bytes& bytes, const char* name = "d.vhdx") {
    test::writeFile(dir / name, bytes);
    return dir / name;
  }
};

TEST_F(VhdxTest, BlocksReadByTheirState) {
  FileReadSeekVhdx r;
  ASSERT_TRUE(r.open(write(dynamicDisk().build()))) << r.error().text;
  EXPECT_EQ(r.info().kind, "VHDX dynamic");
  EXPECT_EQ(r.diskSectors(), 8192u);
  EXPECT_EQ(readDiskAt(r, 0, kMiB), test::pattern(kMiB, 1));
  // Block 1 is in the zero state and block 2 not present; without a parent both read as zeros.
  EXPECT_EQ(readDiskAt(r, kMiB, 2 * kMiB), Bytes(2 * kMiB));
  EXPECT_EQ(readDiskAt(r, 3 * kMiB, kMiB), test::pattern(kMiB, 4));
  // None of these states counts as unreadable.
  EXPECT_EQ(r.unreadable().bytes, 0u);
}

TEST_F(VhdxTest, TheValidHeaderWithTheHigherSequenceCounts) {
  // The second header (sequence 2) is damaged: the first one is read.
  Bytes file = dynamicDisk().build();
  // Header 1 gets another data write GUID and a fresh checksum, then header 2 gets a byte changed
  // without one, so only header 1 is valid despite its lower sequence; contentId reports its GUID
  // in braces.
  putGuid(file, 64 * 1024 + 32, "aaaaaaaa-0000-0000-0000-000000000000");
  checksum(file, 64 * 1024, 4096);
  file[128 * 1024 + 100] = std::byte{1};
  FileReadSeekVhdx r;
  ASSERT_TRUE(r.open(write(file))) << r.error().text;
  EXPECT_EQ(r.contentId(), "{aaaaaaaa-0000-0000-0000-000000000000}");

  // Damaging header 1 as well leaves no valid header.
  file[64 * 1024 + 100] = std::byte{1};
  FileReadSeekVhdx broken;
  EXPECT_FALSE(broken.open(write(file)));
  EXPECT_EQ(broken.error().text, "both VHDX headers are damaged (bad signature or checksum)");

  // A log that holds changes: the disk is not as its tables say until they are replayed.
  Bytes logged = dynamicDisk().build();
  // The checksum of header 2 is redone after setting offset 48, so the header itself is valid;
  // rfind at 0 checks that the message starts with the text.
  logged[128 * 1024 + 48] = std::byte{7};
  checksum(logged, 128 * 1024, 4096);
  FileReadSeekVhdx dirty;
  EXPECT_FALSE(dirty.open(write(logged)));
  EXPECT_EQ(dirty.error().text.rfind("the VHDX log holds changes not yet written into the disk", 0),
            0u);
}

TEST_F(VhdxTest, TablesThatCannotBeReadAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    std::size_t offset;
    int width;
    std::uint64_t value;
    const char* refusal;
  };
  // Start of the item values: block size and flags, disk size at +8, sector size at +16.
  const std::size_t items = kMetadataAt + 64 * 1024;
  // Region-table offsets count from 192 KiB: +8 is the entry count, +16 the first byte of the BAT
  // entry's GUID, +72 the metadata entry's length. From kMetadataAt, +10 is the item count, +32
  // the first byte of item 0's GUID and +48 its offset.
  const Case cases[] = {
      {"3 MiB blocks", items, 4, 3 * kMiB, "impossible block size of 3145728"},
      {"512 KiB blocks", items, 4, kMiB / 2, "impossible block size of 524288"},
      {"1000-byte sectors", items + 16, 4, 1000, "impossible sector size of 1000"},
      {"no size", items + 8, 8, 0, "impossible disk size of 0"},
      {"a huge size", items + 8, 8, std::uint64_t{1} << 60, "impossible disk size of"},
      {"many metadata entries", kMetadataAt + 10, 2, 5000, "impossible 5000 entries"},
      {"a huge metadata region", 192 * 1024 + 72, 4, 0xFFFFFFFF,
       "the VHDX metadata region is impossibly large"},
      {"an item outside", kMetadataAt + 48, 4, 0xFFFFFF00,
       "a VHDX metadata item lies outside its region"},
      {"an unknown required item", kMetadataAt + 32, 1, 0x99,
       "needs a metadata item this version does not know"},
      {"many regions", 192 * 1024 + 8, 4, 5000, "impossible 5000 entries"},
      {"an unknown required region", 192 * 1024 + 16, 1, 0x99,
       "needs a region this version does not know"},
  };
  for (const Case& c : cases) {
    Bytes file = dynamicDisk().build();
    if (c.width == 1) file[c.offset] = std::byte(c.value);
    if (c.width == 2) test::putLe16(file, c.offset, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) test::putLe32(file, c.offset, static_cast<std::uint32_t>(c.value));
    if (c.width == 8) test::putLe64(file, c.offset, c.value);
    // A change inside the first region table is copied over the second and both are rechecksummed,
    // so the reader cannot fall back to an intact copy; the builder writes no checksum for
    // metadata, so changes there need no such step.
    for (const std::size_t at : {192 * 1024, 256 * 1024})
      if (c.offset >= 192 * 1024 && c.offset < 256 * 1024) {
        std::copy_n(file.begin() + 192 * 1024, 64 * 1024, file.begin() + at);
        checksum(file, at, 64 * 1024);
      }
    FileReadSeekVhdx r;
    EXPECT_FALSE(r.open(write(file))) << c.what;
    EXPECT_NE(r.error().text.find(c.refusal), std::string::npos)
        << c.what << ": " << r.error().text;
  }
}

TEST_F(VhdxTest, EntriesThatLieReadAsUnreadableNotAsData) {
  struct Case {
    const char* what;
    std::uint64_t entry;
    const char* reason;
  };
  const Case cases[] = {
      {"a block past the file", (std::uint64_t{1} << 40) | kFullyPresent,
       "past the end of the container file"},
      {"a present block at offset 0", kFullyPresent, "a damaged VHDX block allocation table entry"},
      {"an unknown state", 3 * kMiB | 4, "a damaged VHDX block allocation table entry"},
  };
  for (const Case& c : cases) {
    Vhdx v = dynamicDisk();
    // Only block 0's entry is replaced; the open still succeeds, the block reads as 1 MiB of
    // zeros, and those bytes are counted as unreadable along with the first reason.
    v.bat[0] = c.entry;
    FileReadSeekVhdx r;
    ASSERT_TRUE(r.open(write(v.build()))) << c.what;
    EXPECT_EQ(readDiskAt(r, 0, kMiB), Bytes(kMiB)) << c.what;
    EXPECT_EQ(r.unreadable().bytes, kMiB) << c.what;
    EXPECT_EQ(r.unreadable().firstReason, c.reason) << c.what;
  }
  // A table cut short by the end of the file: its last blocks are unreadable.
  Vhdx big = dynamicDisk();
  big.diskBytes = std::uint64_t{1} << 40;  // 2^20 blocks: the BAT outgrows its 1 MiB region
  FileReadSeekVhdx r;
  ASSERT_TRUE(r.open(write(big.build())));
  // The last block's entry lies about 8 MiB past the BAT's start, beyond the end of a 5 MiB file,
  // so this read records the reason; the open itself succeeded.
  readDiskAt(r, (std::uint64_t{1} << 40) - kMiB, 512);
  EXPECT_EQ(r.unreadable().firstReason,
            "the VHDX block allocation table lies past the end of the file");
}

TEST_F(VhdxTest, ADifferencingDiskReadsWhatItLacksFromItsParent) {
  write(dynamicDisk().build(), "parent.vhdx");
  Vhdx child;
  child.parentPath = ".\\parent.vhdx";
  // Matches the parent's data write GUID with braces added, while the child's own GUID differs.
  child.parentLinkage = "{11111111-2222-3333-4444-555555555555}";
  child.dataWriteGuid = "99999999-2222-3333-4444-555555555555";
  // Block 0 holds its first 8 sectors; block 3 is zeroed; the rest is the parent's.
  Bytes bitmap(kMiB);
  bitmap[0] = std::byte{0xFF};
  // Entry 4096 is the sector bitmap for the first 4096 blocks, in state 6, present; its first byte
  // 0xFF marks block 0's first 8 sectors.
  child.bat = {{0, 5 * kMiB | kPartiallyPresent}, {3, kZero}, {4096, 6 * kMiB | 6}};
  child.data = {{5 * kMiB, test::pattern(kMiB, 9)}, {6 * kMiB, bitmap}};
  FileReadSeekVhdx r;
  ASSERT_TRUE(r.open(write(child.build()))) << r.error().text;
  EXPECT_EQ(r.info().kind, "VHDX differencing");
  ASSERT_NE(r.parent(), nullptr);
  // Block 0: the child's 8 sectors over the parent's pattern 1.
  Bytes expected = test::pattern(kMiB, 1);
  std::copy_n(test::pattern(kMiB, 9).begin(), 8 * 512, expected.begin());
  EXPECT_EQ(readDiskAt(r, 0, kMiB), expected);
  // The zero state hides the parent's block 3, pattern 4.
  EXPECT_EQ(readDiskAt(r, 3 * kMiB, kMiB), Bytes(kMiB));

  // A parent written to after the child was made is refused unless the user says otherwise.
  child.parentLinkage = "{00000000-2222-3333-4444-555555555555}";
  FileReadSeekVhdx changed;
  EXPECT_FALSE(changed.open(write(child.build())));
  EXPECT_NE(changed.error().text.find("changed after this snapshot was taken"), std::string::npos)
      << changed.error().text;
  FileReadSeekVhdx anyway;
  anyway.ignoreParentContentId = true;
  // The changed child was written as d.vhdx, the default name of write, so this opens that same
  // file with the check off.
  EXPECT_TRUE(anyway.open(dir / "d.vhdx"));
}

}  // namespace
}  // namespace talvix
