// The qcow2 reader on small images built here (512-byte clusters): the three kinds of
// cluster, and headers and tables that lie.
#include <gtest/gtest.h>
#include <zlib.h>

#include "TestFiles.h"
#include "disk/Qcow2Reader.h"

namespace talvix {
namespace {

using test::Bytes;
using test::readDiskAt;

constexpr std::uint64_t kCopied = std::uint64_t{1} << 63;
constexpr std::uint64_t kCompressed = std::uint64_t{1} << 62;
// The layout of the built image, one 512-byte cluster each.
constexpr std::size_t kL1At = 512, kL2At = 1024, kDataAt = 1536, kDeflateAt = 2048;

Bytes rawDeflate(const Bytes& in) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -12, 8, Z_DEFAULT_STRATEGY);
  Bytes out(1024);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// A version 3 image of a 64 KiB disk: cluster 0 stored (pattern 1), clusters 1 and 3
// compressed (pattern 2, the same deflate data), cluster 2 zeroed, the rest unallocated.
struct Image {
  Bytes bytes;
  std::size_t deflateBytes = 0;
  Image() : bytes(4096) {
    test::putText(bytes, 0, "QFI\xfb");
    test::putBe32(bytes, 4, 3);
    test::putBe32(bytes, 20, 9);
    test::putBe64(bytes, 24, 64 * 1024);
    test::putBe32(bytes, 36, 2);
    test::putBe64(bytes, 40, kL1At);
    test::putBe32(bytes, 100, 104);
    test::putBe64(bytes, kL1At, kL2At | kCopied);
    test::putBe64(bytes, kL2At, kDataAt | kCopied);
    const Bytes packed = rawDeflate(test::pattern(512, 2));
    deflateBytes = packed.size();
    std::copy(packed.begin(), packed.end(), bytes.begin() + kDeflateAt);
    const std::uint64_t extraSectors = (packed.size() - 1) / 512;
    test::putBe64(bytes, kL2At + 8, kDeflateAt | extraSectors << 61 | kCompressed);
    test::putBe64(bytes, kL2At + 24, kDeflateAt | extraSectors << 61 | kCompressed);
    test::putBe64(bytes, kL2At + 16, 1);
    const Bytes data = test::pattern(512, 1);
    std::copy(data.begin(), data.end(), bytes.begin() + kDataAt);
  }
};

class Qcow2Test : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path write(const Bytes& bytes, const char* name = "d.qcow2") {
    test::writeFile(dir / name, bytes);
    return dir / name;
  }
};

TEST_F(Qcow2Test, StoredCompressedZeroedAndUnallocatedClusters) {
  FileReadSeekQcow2 r;
  ASSERT_TRUE(r.open(write(Image().bytes))) << r.error().text;
  EXPECT_EQ(r.diskSectors(), 128u);
  EXPECT_EQ(r.info().kind, "qcow2");
  EXPECT_EQ(readDiskAt(r, 0, 512), test::pattern(512, 1));
  EXPECT_EQ(readDiskAt(r, 512, 512), test::pattern(512, 2));
  EXPECT_EQ(readDiskAt(r, 1024, 512), Bytes(512));
  EXPECT_EQ(readDiskAt(r, 1536, 512), test::pattern(512, 2));
  EXPECT_EQ(readDiskAt(r, 2048, 62 * 1024), Bytes(62 * 1024));
  EXPECT_EQ(r.unreadable().bytes, 0u);
  r.seek(0);
  EXPECT_TRUE(r.sectorMapped());
  r.seek(1024);
  EXPECT_FALSE(r.sectorMapped());
}

TEST_F(Qcow2Test, HeadersThatCannotBeReadAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    std::size_t offset;
    int width;  // bytes of the big-endian field
    std::uint64_t value;
    const char* refusal;
  };
  const Case cases[] = {
      {"version 4", 4, 4, 4, "qcow2 version 4 is not one this version reads"},
      {"AES", 32, 4, 1, "the qcow2 image is encrypted (AES); it cannot be read without its key"},
      {"LUKS", 32, 4, 2, "the qcow2 image is encrypted (LUKS); it cannot be read without its key"},
      {"external data", 72, 8, 4, "the qcow2 image keeps its data in an external data file"},
      {"extended L2", 72, 8, 16, "the qcow2 image uses extended L2 entries"},
      {"unknown feature", 72, 8, std::uint64_t{1} << 40,
       "the qcow2 image uses unknown incompatible features 0x10000000000"},
      {"clusters too small", 20, 4, 8, "impossible cluster size (2^8 bytes)"},
      {"clusters too large", 20, 4, 63, "impossible cluster size (2^63 bytes)"},
      {"a huge size", 24, 8, std::uint64_t{1} << 62, "the qcow2 L1 table is too small"},
      {"a huge L1 table", 36, 4, 0xFFFFFFFF, "impossible L1 table of 4294967295 entries"},
      {"a long backing name", 16, 4, 5000, "impossible backing file name of 5000 bytes"},
  };
  for (const Case& c : cases) {
    Image image;
    if (c.width == 4)
      test::putBe32(image.bytes, c.offset, static_cast<std::uint32_t>(c.value));
    else
      test::putBe64(image.bytes, c.offset, c.value);
    FileReadSeekQcow2 r;
    EXPECT_FALSE(r.open(write(image.bytes))) << c.what;
    EXPECT_NE(r.error().text.find(c.refusal), std::string::npos)
        << c.what << ": " << r.error().text;
  }
  // zstd-compressed clusters: the compression type field after a longer header.
  Image zstd;
  test::putBe64(zstd.bytes, 72, 8);
  test::putBe32(zstd.bytes, 100, 112);
  zstd.bytes[104] = std::byte{1};
  FileReadSeekQcow2 r;
  EXPECT_FALSE(r.open(write(zstd.bytes)));
  EXPECT_EQ(r.error().text,
            "the qcow2 image's clusters are zstd-compressed, which this version does not read");
}

TEST_F(Qcow2Test, TablesThatLieReadAsUnreadableNotAsData) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint64_t value;
    std::uint64_t unreadable;  // bytes of the first 64 KiB
    const char* reason;
  };
  const Case cases[] = {
      {"L1 past the file", 40, std::uint64_t{1} << 40, 64 * 1024,
       "the qcow2 L1 table lies past the end of the file"},
      {"L2 past the file", kL1At, (std::uint64_t{1} << 40) | kCopied, 32 * 1024,
       "past the end of the container file"},
      {"data past the file", kL2At, (std::uint64_t{1} << 40) | kCopied, 512,
       "past the end of the container file"},
  };
  for (const Case& c : cases) {
    Image image;
    test::putBe64(image.bytes, c.offset, c.value);
    FileReadSeekQcow2 r;
    ASSERT_TRUE(r.open(write(image.bytes))) << c.what << ": " << r.error().text;
    readDiskAt(r, 0, 64 * 1024);
    EXPECT_EQ(r.unreadable().bytes, c.unreadable) << c.what;
    EXPECT_EQ(r.unreadable().firstReason, c.reason) << c.what;
  }
  // An L2 table at the L1 table's own cluster reads the L1 entries as cluster entries: its
  // first entry points at the L1 table, which reads as what it holds.
  Image self;
  test::putBe64(self.bytes, kL1At, kL1At | kCopied);
  FileReadSeekQcow2 r;
  ASSERT_TRUE(r.open(write(self.bytes)));
  EXPECT_EQ(readDiskAt(r, 0, 512), Bytes(self.bytes.begin() + kL1At, self.bytes.begin() + kL2At));
}

TEST_F(Qcow2Test, ACompressedClusterThatInflatesWrongKeepsWhatInflated) {
  for (const bool cut : {false, true}) {
    Image image;
    if (cut)
      image.bytes.resize(kDeflateAt + image.deflateBytes / 2);
    else  // a first block of the reserved type
      std::fill_n(image.bytes.begin() + kDeflateAt, image.deflateBytes, std::byte{0xFF});
    FileReadSeekQcow2 r;
    ASSERT_TRUE(r.open(write(image.bytes)));
    const Bytes cluster = readDiskAt(r, 512, 512);
    EXPECT_GT(r.unreadable().bytes, 0u) << cut;
    EXPECT_EQ(r.unreadable().firstReason,
              cut ? "past the end of the container file" : "a damaged compressed cluster");
    const std::size_t good = 512 - static_cast<std::size_t>(r.unreadable().bytes);
    const Bytes expected = test::pattern(512, 2);
    EXPECT_TRUE(std::equal(cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(good),
                           expected.begin()));
    EXPECT_TRUE(std::all_of(cluster.begin() + static_cast<std::ptrdiff_t>(good), cluster.end(),
                            [](std::byte b) { return b == std::byte{0}; }));
    // A large read inflates both compressed clusters together, with the same result.
    FileReadSeekQcow2 fresh;
    ASSERT_TRUE(fresh.open(dir / "d.qcow2"));
    const Bytes whole = readDiskAt(fresh, 0, 4096);
    EXPECT_EQ(fresh.unreadable().bytes, 2 * (512 - good)) << cut;
    EXPECT_EQ(Bytes(whole.begin() + 512, whole.begin() + 1024), cluster);
    EXPECT_EQ(Bytes(whole.begin() + 1536, whole.begin() + 2048), cluster);
  }
}

// An image whose backing file name is `name` (and backing format `format`, if any).
Bytes withBacking(std::string_view name, std::string_view format = {}) {
  Image image;
  test::putBe64(image.bytes, 8, 3072);
  test::putBe32(image.bytes, 16, static_cast<std::uint32_t>(name.size()));
  test::putText(image.bytes, 3072, name);
  if (!format.empty()) {
    test::putBe32(image.bytes, 104, 0xE2792ACA);
    test::putBe32(image.bytes, 108, static_cast<std::uint32_t>(format.size()));
    test::putText(image.bytes, 112, format);
  }
  return image.bytes;
}

TEST_F(Qcow2Test, BackingFilesLoopsAndMissingOnesAreRefused) {
  FileReadSeekQcow2 self;
  EXPECT_FALSE(self.open(write(withBacking("d.qcow2"))));
  EXPECT_EQ(self.error().text.rfind("cannot open the parent disk d.qcow2 of this snapshot: ", 0),
            0u)
      << self.error().text;
  EXPECT_NE(self.error().text.find("the snapshot chain comes back to"), std::string::npos);

  write(withBacking("b.qcow2"), "a.qcow2");
  write(withBacking("a.qcow2"), "b.qcow2");
  FileReadSeekQcow2 pair;
  EXPECT_FALSE(pair.open(dir / "a.qcow2"));
  EXPECT_NE(pair.error().text.find("the snapshot chain comes back to"), std::string::npos);

  FileReadSeekQcow2 missing;
  EXPECT_FALSE(missing.open(write(withBacking("gone.qcow2"))));
  EXPECT_EQ(missing.error().text.rfind("cannot open the parent disk gone.qcow2 of this snapshot: "
                                       "no such file",
                                       0),
            0u)
      << missing.error().text;
}

TEST_F(Qcow2Test, ARawBackingFileIsReadAsRawWhateverItHolds) {
  // The raw parent's sectors look like a qcow2 image naming a parent that does not exist;
  // read as raw, they are just its bytes.
  Bytes parent = withBacking("elsewhere.qcow2");
  parent.resize(64 * 1024);
  write(parent, "parent.raw");
  FileReadSeekQcow2 r;
  ASSERT_TRUE(r.open(write(withBacking("parent.raw", "raw")))) << r.error().text;
  ASSERT_NE(r.parent(), nullptr);
  EXPECT_EQ(readDiskAt(r, 0, 512), test::pattern(512, 1));  // the overlay's own cluster
  EXPECT_EQ(readDiskAt(r, 1024, 512), Bytes(512));          // zeroed over the parent
  EXPECT_EQ(readDiskAt(r, 3072, 512), Bytes(parent.begin() + 3072, parent.begin() + 3584));
}

}  // namespace
}  // namespace talvix
