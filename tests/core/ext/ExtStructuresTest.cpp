// The ext decoders on byte tables: superblock geometry, group descriptors of both sizes,
// inodes with and without their extra time fields, extent nodes, directory blocks and the
// in-inode attribute that holds inline data.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "fs/ext/ExtStructures.h"

namespace talvix::ext {
namespace {

using test::Bytes;
using test::putLe16;
using test::putLe32;

Bytes superblockBytes() {
  Bytes b(1024);
  putLe32(b, 0x00, 2048);   // inodes
  putLe32(b, 0x04, 20000);  // blocks
  putLe32(b, 0x14, 1);      // first data block
  putLe32(b, 0x18, 0);      // 1 KiB blocks
  putLe32(b, 0x20, 8192);   // blocks per group
  putLe32(b, 0x28, 1024);   // inodes per group
  putLe16(b, 0x38, 0xEF53);
  putLe32(b, 0x4C, 1);  // dynamic revision: the inode size is stated
  putLe16(b, 0x58, 256);
  putLe32(b, 0x60, kIncompatFileType);
  return b;
}

TEST(ExtSuperblock, GeometryFollowsTheFields) {
  Bytes b = superblockBytes();
  auto sb = decodeSuperblock(b);
  ASSERT_TRUE(sb);
  EXPECT_EQ(sb->blockSize, 1024u);
  EXPECT_EQ(sb->groupCount, 3u);  // 19999 blocks after the first: the last group is partial
  EXPECT_EQ(sb->inodeSize, 256);
  EXPECT_EQ(sb->descriptorSize, 32);
  EXPECT_TRUE(sb->hasFileType());

  // 64bit: the block count's high half and the descriptor size count.
  putLe32(b, 0x60, kIncompat64Bit);
  putLe16(b, 0xFE, 64);
  putLe32(b, 0x150, 1);
  putLe32(b, 0x00, 0xFFFFFFFF);
  sb = decodeSuperblock(b);
  ASSERT_TRUE(sb);
  EXPECT_EQ(sb->blocksCount, 0x1'0000'4E20u);
  EXPECT_EQ(sb->descriptorSize, 64);
  EXPECT_FALSE(sb->hasFileType());

  // Revision 0 keeps 128-byte inodes whatever the field says.
  b = superblockBytes();
  putLe32(b, 0x4C, 0);
  EXPECT_EQ(decodeSuperblock(b)->inodeSize, 128);
}

TEST(ExtSuperblock, ImpossibleGeometriesAreRefused) {
  const struct {
    const char* what;
    std::size_t offset;
    int width;
    std::uint32_t value;
  } cases[] = {
      {"magic", 0x38, 16, 0xEF52},
      {"block size past 64 KiB", 0x18, 32, 7},
      {"no blocks per group", 0x20, 32, 0},
      {"no inodes per group", 0x28, 32, 0},
      {"inode size not a power of two", 0x58, 16, 200},
      {"inode size below 128", 0x58, 16, 64},
      {"inode larger than a block", 0x58, 16, 2048},
      {"first data block past the end", 0x14, 32, 20000},
      {"more groups than inodes", 0x00, 32, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = superblockBytes();
    if (c.width == 16) {
      putLe16(b, c.offset, static_cast<std::uint16_t>(c.value));
    } else {
      putLe32(b, c.offset, c.value);
    }
    EXPECT_FALSE(decodeSuperblock(b));
  }
  EXPECT_FALSE(decodeSuperblock(Bytes(0x40)));  // cut short
}

TEST(ExtGroupDescriptor, HighHalvesCountOnlyInLargeDescriptors) {
  Bytes table(128);
  putLe32(table, 64 + 0x08, 0x1234);
  putLe16(table, 64 + 0x12, 0x1);
  putLe16(table, 64 + 0x1C, 7);
  putLe32(table, 64 + 0x28, 2);
  putLe16(table, 64 + 0x32, 1);
  Superblock sb;
  sb.descriptorSize = 64;
  auto d = decodeGroupDescriptor(table, sb, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->inodeTable, 0x2'0000'1234u);
  EXPECT_EQ(d->unusedInodes, 0x1'0007u);
  EXPECT_TRUE(d->inodesUninitialised());
  EXPECT_FALSE(decodeGroupDescriptor(table, sb, 2));

  sb.descriptorSize = 32;
  d = decodeGroupDescriptor(table, sb, 2);  // the same bytes as the 32-byte descriptor 2
  ASSERT_TRUE(d);
  EXPECT_EQ(d->inodeTable, 0x1234u);
  EXPECT_EQ(d->unusedInodes, 7u);
}

TEST(ExtInode, SizesAndTimes) {
  Bytes b(256);
  putLe16(b, 0, 0x81A4);
  putLe32(b, 4, 5000);
  putLe32(b, 108, 1);          // size's high half
  putLe32(b, 8, 0x80000000);   // access: before 1970 without extra field
  putLe32(b, 12, 0);           // change: the epoch
  putLe32(b, 16, 0xF4865700);  // modification: 2100 with one epoch bit
  putLe16(b, 128, 32);         // extra fields reach 160
  putLe32(b, 0x88, 1 | (500u << 2));
  auto in = decodeInode(b);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->size, 0x1'0000'1388u);
  EXPECT_EQ(in->accessTime, (EntryTime{-2147483648LL, 0}));
  EXPECT_EQ(in->changeTime, (EntryTime{0, 0}));
  EXPECT_EQ(in->modificationTime, (EntryTime{4102444800LL, 500}));
  EXPECT_EQ(permissionText(in->mode), "-OR-GR-UW-UR");

  // A 128-byte inode has no extra fields: the same words are not read.
  in = decodeInode(std::span(b).first(128));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->modificationTime.seconds, static_cast<std::int32_t>(0xF4865700));
  EXPECT_FALSE(decodeInode(std::span(b).first(100)));
}

TEST(ExtExtents, LeavesAndIndexNodes) {
  Bytes b(12 + 3 * 12);
  putLe16(b, 0, 0xF30A);
  putLe16(b, 2, 2);
  putLe16(b, 6, 0);
  putLe32(b, 12, 0);  // blocks 0..7 at 0x5'0000'0100
  putLe16(b, 16, 8);
  putLe16(b, 18, 5);
  putLe32(b, 20, 0x100);
  putLe32(b, 24, 8);  // 3 uninitialised blocks from logical 8
  putLe16(b, 28, 32768 + 3);
  putLe32(b, 32, 0x200);
  auto node = decodeExtentNode(b);
  ASSERT_TRUE(node);
  ASSERT_EQ(node->entries.size(), 2u);
  EXPECT_EQ(node->entries[0].physical, 0x5'0000'0100u);
  EXPECT_EQ(node->entries[0].length, 8u);
  EXPECT_FALSE(node->entries[0].uninitialised);
  EXPECT_EQ(node->entries[1].length, 3u);
  EXPECT_TRUE(node->entries[1].uninitialised);

  putLe16(b, 6, 1);  // an index node: child block low 32 bits at +4, high 16 at +8
  putLe32(b, 16, 0x300);
  putLe16(b, 20, 2);
  node = decodeExtentNode(b);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->depth, 1);
  EXPECT_EQ(node->entries[0].physical, 0x2'0000'0300u);

  putLe16(b, 2, 4);  // more entries than the bytes hold
  EXPECT_FALSE(decodeExtentNode(b));
  putLe16(b, 0, 0xF30B);
  EXPECT_FALSE(decodeExtentNode(b));
}

// A directory entry: inode, record length, name, with or without a file type byte.
void putEntry(Bytes& b, std::size_t at, std::uint32_t inode, std::uint16_t length,
              std::string_view name, int type) {
  putLe32(b, at, inode);
  putLe16(b, at + 4, length);
  if (type >= 0) {
    b[at + 6] = std::byte(name.size());
    b[at + 7] = std::byte(type);
  } else {
    putLe16(b, at + 6, static_cast<std::uint16_t>(name.size()));
  }
  for (std::size_t i = 0; i < name.size(); ++i) b[at + 8 + i] = std::byte(name[i]);
}

std::vector<std::string> described(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const DirEntry& e : entries) {
    out.push_back((e.removed ? "~" : "") + e.name + "=" + std::to_string(e.inode) + "/" +
                  std::to_string(e.fileType));
  }
  return out;
}

TEST(ExtDirectory, LiveAndRemovedEntries) {
  Bytes b(1024);
  putEntry(b, 0, 2, 12, ".", 2);
  putEntry(b, 12, 2, 12, "..", 2);
  // "kept" took over the space of "removed.txt", whose bytes stay in its tail.
  putEntry(b, 24, 12, 36, "kept", 1);
  putEntry(b, 36, 13, 24, "removed.txt", 1);
  putEntry(b, 60, 14, 1024 - 60, "last", 7);
  putEntry(b, 80, 99, 16, "beyond", 1);  // in the tail, naming no inode of the volume
  EXPECT_EQ(
      described(decodeDirectoryBlock(b, true, 20)),
      (std::vector<std::string>{".=2/2", "..=2/2", "kept=12/1", "~removed.txt=13/1", "last=14/7"}));
  // A hashed folder's root block: the ".." entry spans the index, which is no entry.
  EXPECT_EQ(described(decodeDirectoryBlock(std::span(b).first(24), true, 20, false)).size(), 2u);
}

TEST(ExtDirectory, WithoutFileTypesTheNameLengthIsSixteenBits) {
  Bytes b(64);
  putEntry(b, 0, 11, 20, "long-name", -1);
  putEntry(b, 20, 12, 44, "x", -1);
  EXPECT_EQ(described(decodeDirectoryBlock(b, false, 20)),
            (std::vector<std::string>{"long-name=11/0", "x=12/0"}));
}

TEST(ExtDirectory, DamagedRecordLengthsEndTheBlock) {
  for (const std::uint16_t length : {0, 6, 14, 2000}) {
    SCOPED_TRACE(length);
    Bytes b(64);
    putEntry(b, 0, 11, 16, "first", 1);
    putEntry(b, 16, 12, length, "second", 1);
    const auto entries = decodeDirectoryBlock(b, true, 20);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "first");
  }
}

TEST(ExtInlineData, TheSystemDataAttributeHoldsTheRest) {
  Bytes b(256);
  putLe16(b, 128, 32);
  putLe32(b, 160, 0xEA020000);
  // An unrelated attribute first, then "data" in the system namespace (index 7).
  b[164] = std::byte(4);
  b[165] = std::byte(1);
  putLe16(b, 166, 60);
  putLe32(b, 172, 2);
  for (int i = 0; i < 4; ++i) b[180 + i] = std::byte("user"[i]);
  b[184] = std::byte(4);
  b[185] = std::byte(7);
  putLe16(b, 186, 64);
  putLe32(b, 192, 3);
  for (int i = 0; i < 4; ++i) b[200 + i] = std::byte("data"[i]);
  for (int i = 0; i < 3; ++i) b[164 + 64 + i] = std::byte('x' + i);
  const auto tail = inlineDataTail(b);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[2], std::byte('z'));

  putLe32(b, 192, 200);  // a value past the inode
  EXPECT_TRUE(inlineDataTail(b).empty());
}

}  // namespace
}  // namespace talvix::ext
