/*
 * Checks the VHD and VDI readers against small images that the synthetic-disk helpers build in a
 * temporary directory. Each test writes a file, opens it with FileReadSeekVHD or FileReadSeekVdi,
 * and compares bytes read through readDiskAt with the bytes the builder was given, so a block
 * absent from the table must read as zeros. The VHD tests also cover fixed disks, refusal
 * messages, differencing chains found through parent locators and ids, hostile block tables and
 * the skip over large holes. The VDI tests cover the block map and header checks, and each fixture
 * keeps its files in its own TempDir.
 */
#include <gtest/gtest.h>

#include "SyntheticDisks.h"
#include "disk/VhdReader.h"

namespace talvix {
namespace {

using test::Bytes;
using test::readDiskAt;

// Block size of the dynamic VHD images here: 2 MiB, that is 4096 sectors of 512 bytes, so block n
// begins at sector 4096 × n.
constexpr std::size_t kBlock = 2 * 1024 * 1024;

class VhdTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(VhdTest, DynamicBlocksMapThroughTheTableAndHolesReadAsZeros) {
  test::DynamicVhdBuilder b;
  b.blocks[2] = test::pattern(kBlock, 2);  // stored first
  b.blocks[0] = test::pattern(kBlock, 1);
  test::writeFile(dir / "d.vhd", b.build());
  FileReadSeekVHD r;
  ASSERT_TRUE(r.open(dir / "d.vhd")) << r.error().text;
  // Four blocks of kBlock make 8 MiB, or 16384 sectors, which is also why the seek to 4 * kBlock
  // at the end fails.
  EXPECT_EQ(r.diskSectors(), 8u * 1024 * 1024 / 512);
  EXPECT_EQ(readDiskAt(r, 0, kBlock), b.blocks[0]);
  // Block 1 was never given to the builder, so it is a hole and reads as kBlock zero bytes.
  EXPECT_EQ(readDiskAt(r, kBlock, kBlock), Bytes(kBlock));
  // Sector 4096 x 2 + 5 of block 2, and a read across the end of block 2 into block 3.
  EXPECT_EQ(readDiskAt(r, (4096 * 2 + 5) * 512, 512),
            Bytes(b.blocks[2].begin() + 5 * 512, b.blocks[2].begin() + 6 * 512));
  // Starts at the last sector of block 2 and reads 1024 bytes: the first 512 come from block 2's
  // tail, the next 512 from block 3, a hole, and so are zeros.
  Bytes across = readDiskAt(r, 3 * kBlock - 512, 1024);
  EXPECT_TRUE(std::equal(across.begin(), across.begin() + 512, b.blocks[2].end() - 512));
  EXPECT_EQ(Bytes(across.begin() + 512, across.end()), Bytes(512));
  EXPECT_FALSE(r.seek(4 * kBlock));  // beyond the block table
}

TEST_F(VhdTest, FixedDiskIsItsFileWithoutTheFooter) {
  Bytes disk = test::pattern(3 * 1024 * 1024, 7);
  // Footer of disk type 2, the fixed type, appended after the raw disk bytes; a fixed disk has no
  // dynamic header, hence the all-ones data offset.
  const Bytes footer = test::vhdFooter(disk.size(), 2, ~std::uint64_t{0});
  Bytes file = disk;
  file.insert(file.end(), footer.begin(), footer.end());
  test::writeFile(dir / "f.vhd", file);
  FileReadSeekVHD r;
  ASSERT_TRUE(r.open(dir / "f.vhd"));
  EXPECT_EQ(r.info().kind, "VHD fixed");
  EXPECT_EQ(r.diskSectors(), disk.size() / 512);
  // Reading 512 bytes past the disk end returns zeros rather than the footer, so the footer never
  // shows through as disk data.
  EXPECT_EQ(readDiskAt(r, 0, disk.size() + 512), [&] {
    Bytes e = disk;
    e.resize(disk.size() + 512);
    return e;
  }());
}

TEST_F(VhdTest, RefusalsSayWhy) {
  test::DynamicVhdBuilder b;
  const Bytes good = b.build();
  test::writeFile(dir / "disk.img", good);
  FileReadSeekVHD byName;
  // With checkName left on, the .img extension alone causes the refusal, though the content is a
  // valid dynamic VHD; turning it off opens the same file.
  EXPECT_FALSE(byName.open(dir / "disk.img"));
  EXPECT_EQ(byName.error().text, "not a vhd file");
  FileReadSeekVHD byContent;
  byContent.checkName = false;
  EXPECT_TRUE(byContent.open(dir / "disk.img"));

  FileReadSeekVHD missing;
  EXPECT_FALSE(missing.open(dir / "absent.vhd"));
  EXPECT_EQ(missing.error().text, "invalid handle ...");

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  // Each case damages one field of a valid image. Footer offset 60 is the disk type, set to 4
  // (differencing) with no parent named; offset 512 + 32 is the dynamic header's block size;
  // footer offset 16 is the data offset, pointed just below 2^64 so the header lies outside the
  // file. Each reason is checked as a substring of the error text.
  const Case cases[] = {
      {"differencing", [](Bytes& f) { test::putBe32(f, f.size() - 512 + 60, 4); },
       "names no parent"},
      {"no footer", [](Bytes& f) { f.assign(4096, std::byte{0}); }, "footer"},
      {"block size 0", [](Bytes& f) { test::putBe32(f, 512 + 32, 0); }, "block size"},
      {"header outside",
       [](Bytes& f) { test::putBe64(f, f.size() - 512 + 16, ~std::uint64_t{0} - 5); }, "outside"},
  };
  for (const auto& c : cases) {
    Bytes f = good;
    c.damage(f);
    test::writeFile(dir / "bad.vhd", f);
    FileReadSeekVHD r;
    EXPECT_FALSE(r.open(dir / "bad.vhd")) << c.name;
    EXPECT_NE(r.error().text.find(c.reason), std::string::npos) << c.name << ": " << r.error().text;
  }
}

// A differencing disk holds the sectors its bitmaps mark; the rest reads from its parent.
TEST_F(VhdTest, DifferencingDiskReadsThroughItsParent) {
  test::DynamicVhdBuilder parent;
  parent.uniqueId = 0x11;
  parent.blocks[0] = test::pattern(kBlock, 1);
  parent.blocks[1] = test::pattern(kBlock, 2);
  test::writeFile(dir / "parent.vhd", parent.build());

  test::DynamicVhdBuilder child;
  child.diskType = 4;
  child.uniqueId = 0x22;
  child.parentUniqueId = 0x11;
  // This absolute name does not exist here; the relative locator resolves next to the child, as
  // the parentPath check below confirms.
  child.parentName = u"C:\\Disks\\parent.vhd";
  child.relativeLocator = u".\\parent.vhd";
  child.blocks[0] = test::pattern(kBlock, 3);
  child.blocks[3] = test::pattern(kBlock, 4);
  // One bit per sector, most significant bit first: the 4096 sectors of a 2 MiB block need 512
  // bytes, and bit 0x80 of byte 12 is sector 12 × 8 = 96.
  Bytes bitmap(512);
  bitmap[0] = std::byte{0xFF};   // sectors 0-7
  bitmap[12] = std::byte{0x80};  // sector 96
  child.bitmaps[0] = bitmap;
  test::writeFile(dir / "child.vhd", child.build());

  // The expected disk of four blocks: the parent's blocks 0 and 1, with the child's marked sectors
  // of block 0 and all of its block 3 on top; block 2 is in neither disk and stays zero.
  Bytes expected = parent.blocks[0];
  expected.resize(4 * kBlock);
  std::copy_n(parent.blocks[1].begin(), kBlock, expected.begin() + kBlock);
  std::copy_n(child.blocks[0].begin(), 8 * 512, expected.begin());
  std::copy_n(child.blocks[0].begin() + 96 * 512, 512, expected.begin() + 96 * 512);
  std::copy_n(child.blocks[3].begin(), kBlock, expected.begin() + 3 * kBlock);

  FileReadSeekVHD r;
  r.checkName = false;
  ASSERT_TRUE(r.open(dir / "child.vhd")) << r.error().text;
  EXPECT_EQ(r.info().kind, "VHD differencing");
  EXPECT_EQ(r.parentPath(), dir / "parent.vhd");
  EXPECT_EQ(readDiskAt(r, 0, 4 * kBlock), expected);
  EXPECT_TRUE(r.isMapped(kBlock));  // the parent's block
  // Block 2 is unmapped in both disks, so the search for the next data from there lands on the
  // child's block 3.
  EXPECT_FALSE(r.isMapped(2 * kBlock));
  EXPECT_EQ(r.nextAllocatedOffset(2 * kBlock), 3 * kBlock);

  // Read alone, what the child does not hold reads as zeros.
  FileReadSeekVHD alone;
  alone.followParent = false;
  ASSERT_TRUE(alone.open(dir / "child.vhd"));
  // Sector 8 is the first one not marked in the child's bitmap, so without the parent it reads as
  // zeros.
  EXPECT_EQ(readDiskAt(alone, 8 * 512, 512), Bytes(512));

  // Without a locator the header's name is the hint; a parent of another id is refused.
  child.relativeLocator.clear();
  child.parentUniqueId = 0x33;
  test::writeFile(dir / "child.vhd", child.build());
  FileReadSeekVHD changed;
  EXPECT_FALSE(changed.open(dir / "child.vhd"));
  EXPECT_NE(changed.error().text.find("the parent disk parent.vhd changed after"),
            std::string::npos)
      << changed.error().text;
  // ignoreParentContentId opens the chain despite the id mismatch, and block 1 again reads the
  // parent's bytes.
  FileReadSeekVHD anyway;
  anyway.ignoreParentContentId = true;
  ASSERT_TRUE(anyway.open(dir / "child.vhd")) << anyway.error().text;
  EXPECT_EQ(readDiskAt(anyway, kBlock, 512),
            Bytes(parent.blocks[1].begin(), parent.blocks[1].begin() + 512));
}

TEST_F(VhdTest, HostileTablesReadAsZerosOrWhatTheFileHolds) {
  test::DynamicVhdBuilder b;
  b.blocks[0] = test::pattern(kBlock, 1);
  Bytes f = b.build();
  test::putBe32(f, 512 + 28, 0xFFFFFFF0);  // far more table entries than the file holds
  test::putBe32(f, 1536 + 4, 0x7FFFFFFF);  // block 1 far past the end of the file
  test::writeFile(dir / "h.vhd", f);
  FileReadSeekVHD r;
  // The open succeeds despite both damaged fields; block 0 still reads its data and block 1, whose
  // sector lies beyond the file, reads as zeros.
  ASSERT_TRUE(r.open(dir / "h.vhd"));
  EXPECT_EQ(readDiskAt(r, 0, kBlock), b.blocks[0]);
  EXPECT_EQ(readDiskAt(r, kBlock, 4096), Bytes(4096));
}

// A disk far larger than its block table, with small blocks: the walk to the next data takes
// a step per run of unallocated blocks, not one per block (hundreds of millions here).
TEST_F(VhdTest, WalksOverLargeHolesInOneStep) {
  constexpr std::uint64_t kSmall = 4096;
  test::DynamicVhdBuilder b;
  b.blockBytes = kSmall;
  b.tableEntries = 8192;
  // 2^40 bytes in 4096-byte blocks is 2^28 blocks, while the table holds only 8192 entries,
  // covering 32 MiB.
  b.currentSize = std::uint64_t{1} << 40;
  b.blocks[5000] = test::pattern(kSmall, 7);
  test::writeFile(dir / "big.vhd", b.build());
  FileReadSeekVHD r;
  ASSERT_TRUE(r.open(dir / "big.vhd")) << r.error().text;
  EXPECT_EQ(r.nextAllocatedOffset(0), 5000 * kSmall);
  // Nothing is stored after block 5000, so the search from block 5001 returns the disk size, 2^40.
  EXPECT_EQ(r.nextAllocatedOffset(5001 * kSmall), std::uint64_t{1} << 40);
  Bytes expected(kSmall);
  expected.insert(expected.end(), b.blocks[5000].begin(), b.blocks[5000].end());
  expected.resize(3 * kSmall);
  // Reads blocks 4999 through 5001: a zero block, the data of block 5000, then zeros again.
  EXPECT_EQ(readDiskAt(r, 4999 * kSmall, 3 * kSmall), expected);
}

TEST(VdiTest, BlocksMapThroughTheMap) {
  test::TempDir dir;
  test::VdiBuilder b;
  b.blocks[1] = test::pattern(1024 * 1024, 1);
  b.blocks[3] = test::pattern(1024 * 1024, 3);
  b.blocks[0] = test::pattern(1024 * 1024, 9);
  b.mapOverride[0] = 0xFFFFFFFE;  // a block of zeros without storage
  test::writeFile(dir / "d.vdi", b.build());
  FileReadSeekVdi r;
  ASSERT_TRUE(r.open(dir / "d.vdi")) << r.error().text;
  // Four 1 MiB blocks make 4 MiB, 8192 sectors.
  EXPECT_EQ(r.diskSectors(), 8192u);
  // Block 0 was given data, but its map entry marks it as zeros, so the stored pattern never
  // shows.
  EXPECT_EQ(readDiskAt(r, 0, 4096), Bytes(4096));
  // Position 1 MiB + 512 reads block 1 at 512.
  EXPECT_EQ(readDiskAt(r, 1024 * 1024 + 512, 512),
            Bytes(b.blocks[1].begin() + 512, b.blocks[1].begin() + 1024));
  // Block 2 has no data given and reads as zeros.
  EXPECT_EQ(readDiskAt(r, 2 * 1024 * 1024, 1024 * 1024), Bytes(1024 * 1024));
  EXPECT_EQ(readDiskAt(r, 3 * 1024 * 1024, 1024 * 1024), b.blocks[3]);
  EXPECT_FALSE(r.seek(4 * 1024 * 1024));
}

TEST(VdiTest, ZeroHeaderFieldsAndImpossibleBlocksAreRefused) {
  test::TempDir dir;
  const Bytes good = test::VdiBuilder{}.build();
  // Each of these header fields set to zero must be refused; the field at 0x170 is 8 bytes wide,
  // so it is cleared again as a 64-bit value.
  for (const std::size_t field : {0x48u, 0x170u, 0x178u, 0x184u}) {
    Bytes f = good;
    test::putLe32(f, field, 0);
    if (field == 0x170) test::putLe64(f, field, 0);
    test::writeFile(dir / "z.vdi", f);
    FileReadSeekVdi r;
    EXPECT_FALSE(r.open(dir / "z.vdi")) << std::hex << field;
  }
  Bytes huge = good;
  // The 32-bit field at 0x178 set to all ones is refused as well.
  test::putLe32(huge, 0x178, 0xFFFFFFFF);
  test::writeFile(dir / "z.vdi", huge);
  FileReadSeekVdi r;
  EXPECT_FALSE(r.open(dir / "z.vdi"));
}

}  // namespace
}  // namespace talvix
