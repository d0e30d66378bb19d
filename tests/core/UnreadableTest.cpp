// Parts of the guest disk that cannot be read: what a cut-off container lost, what its tables
// place outside the file, what the host disk fails to read. They read as zeros and are
// recorded in the reader's log; unallocated (sparse) parts are zeros without a record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "SyntheticDisks.h"
#include "disk/DiskChoice.h"
#include "disk/OutputGuard.h"
#include "disk/VhdReader.h"
#include "disk/VmdkReader.h"
#include "disk/VmdkSplitReader.h"

namespace talvix {
namespace {

using test::Bytes;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Unset values: some, not known to the byte (what inflates from a cut stream).
struct ExpectedLog {
  std::optional<std::uint64_t> bytes;
  std::uint64_t ranges = 0;
  std::optional<std::uint64_t> first;
  std::string reason;  // a part of the first range's reason
};

void expectLog(const UnreadableLog& log, const ExpectedLog& e, std::uint64_t diskBytes) {
  if (e.bytes)
    EXPECT_EQ(log.bytes, *e.bytes);
  else
    EXPECT_TRUE(log.bytes > 0 && log.bytes <= diskBytes) << log.bytes;
  EXPECT_EQ(log.ranges, e.ranges);
  if (e.ranges == 0) return;
  if (e.first) {
    EXPECT_EQ(log.firstOffset, *e.first);
  }
  EXPECT_NE(log.firstReason.find(e.reason), std::string::npos) << log.firstReason;
}

void cutTo(Bytes& bytes, std::size_t size) {
  bytes.resize(size);
}

TEST(Unreadable, SparseVmdkStructuresOutsideTheFile) {
  // 4 KiB grains, one grain table of 512 entries covers the whole 2 MiB disk. Layout: header,
  // directory (sector 1), table (sectors 2-5), grains from sector 6 in the order set.
  constexpr std::uint64_t kGrain = 4096;
  constexpr std::size_t kTableAt = 2 * 512;
  struct Case {
    const char* name;
    std::function<void(test::SparseVmdkBuilder&)> setUp;
    std::function<void(Bytes&)> damage;
    ExpectedLog expected;
  };
  const auto twoGrains = [](test::SparseVmdkBuilder& b) {
    b.grains[0] = test::pattern(kGrain, 1);
    b.grains[1] = test::pattern(kGrain, 2);
  };
  const Case cases[] = {
      {"holes are not unreadable", twoGrains, [](Bytes&) {}, {0, 0, {}, {}}},
      {"grain table entry past the end of the file",
       [&](auto& b) {
         twoGrains(b);
         b.grainEntryOverride[1] = 0x7FFFFFFF;
       },
       [](Bytes&) {},
       {kGrain, 1, kGrain, "past the end of the container file"}},
      {"file cut inside the first grain",
       twoGrains,
       [](Bytes& f) { cutTo(f, f.size() - kGrain - 100); },
       {kGrain + 100, 1, kGrain - 100, "past the end of the container file"}},
      {"directory entry past the end of the file",
       [&](auto& b) {
         twoGrains(b);
         b.gdEntryOverride[0] = 0x7FFFFFF0;
       },
       [](Bytes&) {},
       {2 * kMiB, 1, 0, "grain table lies past the end"}},
      {"grain table cut in half",
       [](auto&) {},
       [](Bytes& f) { cutTo(f, kTableAt + 256 * 4); },
       {kMiB, 1, kMiB, "grain table lies past the end"}},
      {"only the header left",
       twoGrains,
       [](Bytes& f) { cutTo(f, 512); },
       {2 * kMiB, 1, 0, "grain directory lies past the end"}},
      {"stream cut before its footer",
       [&](auto& b) {
         twoGrains(b);
         b.compressed = true;
         b.gdInFooter = true;
       },
       [](Bytes& f) { cutTo(f, f.size() - 3 * 512); },
       {2 * kMiB, 1, 0, "locates no grain directory"}},
      {"compressed grain cut short",
       [&](auto& b) {
         b.compressed = true;
         b.grains[0] = test::pattern(kGrain, 1);
       },
       [](Bytes& f) { cutTo(f, f.size() - 2048); },
       {std::nullopt, 1, std::nullopt, "past the end of the container file"}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SparseVmdkBuilder b;
    c.setUp(b);
    Bytes file = b.build();
    c.damage(file);
    test::writeFile(dir / "disk.vmdk", file);
    FileReadSeekVmdk r;
    ASSERT_TRUE(r.open(dir / "disk.vmdk")) << r.error().text;
    const Bytes disk = test::readDiskAt(r, 0, 2 * kMiB);
    expectLog(r.unreadable(), c.expected, disk.size());
    // What was read is the data or zeros; a readable first grain is whole.
    for (const auto& [grain, data] : b.grains) {
      const auto at = disk.begin() + static_cast<std::ptrdiff_t>(grain * kGrain);
      for (std::size_t i = 0; i < kGrain; ++i)
        ASSERT_TRUE(at[i] == data[i] || at[i] == std::byte{0}) << grain << " " << i;
    }
    if (b.grains.contains(0) && (c.expected.ranges == 0 || c.expected.first >= kGrain)) {
      EXPECT_TRUE(std::equal(b.grains[0].begin(), b.grains[0].end(), disk.begin()));
    }
  }
}

TEST(Unreadable, VhdAndVdiBlocksOutsideTheFile) {
  constexpr std::uint64_t kVhdBlock = 2 * kMiB;
  constexpr std::uint64_t kVhdFirstData = 2048 + 512;  // table padded to 2048, then the bitmap
  constexpr std::uint64_t kVdiBlock = kMiB;
  constexpr std::uint64_t kVdiMapAt = 0x200, kVdiDataAt = 0x400;
  struct Case {
    const char* name;
    bool vhd;
    std::function<Bytes()> build;
    ExpectedLog expected;
  };
  const Case cases[] = {
      {"VHD block entry past the end of the file",
       true,
       [] {
         test::DynamicVhdBuilder b;
         b.blocks[0] = test::pattern(kVhdBlock, 1);
         Bytes f = b.build();
         test::putBe32(f, 1536 + 4, 0x7FFFFFFF);
         return f;
       },
       {kVhdBlock, 1, kVhdBlock, "past the end of the container file"}},
      {"VHD cut inside its second block",
       true,
       [] {
         test::DynamicVhdBuilder b;
         b.blocks[0] = test::pattern(kVhdBlock, 1);
         b.blocks[1] = test::pattern(kVhdBlock, 2);
         Bytes f = b.build();
         f.resize(kVhdFirstData + kVhdBlock + 512 + 1000);
         return f;
       },
       {kVhdBlock - 1000, 1, kVhdBlock + 1000, "past the end of the container file"}},
      {"VHD cut inside its block table",
       true,
       [] {
         Bytes f = test::DynamicVhdBuilder{}.build();
         f.resize(1536 + 2 * 4);
         return f;
       },
       {2 * kVhdBlock, 1, 2 * kVhdBlock, "block table lies past the end"}},
      {"VDI block entry past the end of the file",
       false,
       [] {
         test::VdiBuilder b;
         b.blocks[0] = test::pattern(kVdiBlock, 1);
         b.mapOverride[2] = 1000;
         return b.build();
       },
       {kVdiBlock, 1, 2 * kVdiBlock, "past the end of the container file"}},
      {"VDI cut inside its second stored block",
       false,
       [] {
         test::VdiBuilder b;
         b.blocks[0] = test::pattern(kVdiBlock, 1);
         b.blocks[3] = test::pattern(kVdiBlock, 2);
         Bytes f = b.build();
         f.resize(kVdiDataAt + kVdiBlock + 5000);
         return f;
       },
       {kVdiBlock - 5000, 1, 3 * kVdiBlock + 5000, "past the end of the container file"}},
      {"VDI cut inside its block map",
       false,
       [] {
         Bytes f = test::VdiBuilder{}.build();
         f.resize(kVdiMapAt + 4);
         return f;
       },
       {3 * kVdiBlock, 1, kVdiBlock, "block table lies past the end"}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir / "disk.vhd", c.build());
    std::unique_ptr<readWriteInterface> r;
    if (c.vhd)
      r = std::make_unique<FileReadSeekVHD>();
    else
      r = std::make_unique<FileReadSeekVdi>();
    ASSERT_TRUE(r->open(dir / "disk.vhd")) << r->error().text;
    const std::uint64_t diskBytes = r->diskSectors() * 512;
    test::readDiskAt(*r, 0, static_cast<std::size_t>(diskBytes));
    expectLog(r->unreadable(), c.expected, diskBytes);
    // Positions inside unreadable blocks can be sought and read like any other.
    EXPECT_TRUE(r->seek(static_cast<std::int64_t>(diskBytes - 512)));
  }
}

// Every fixture kind, cut short: what is read before the first unreadable byte is the guest
// disk, and every byte read differs from the guest only where it reads as zeros.
TEST(Unreadable, CutFixturesReadWhatTheyHold) {
  struct Case {
    const char* disk;    // opened, found by content
    const char* cut;     // the file that is cut
    std::uint64_t keep;  // bytes of it that are kept
  };
  const Case cases[] = {
      {"monolithicSparse.vmdk", "monolithicSparse.vmdk", kMiB + 1000},
      {"streamOptimized.vmdk", "streamOptimized.vmdk", 300000},
      {"twoGbMaxExtentSparse.vmdk", "twoGbMaxExtentSparse-s001.vmdk", kMiB + 1000},
      {"monolithicFlat.vmdk", "monolithicFlat-flat.vmdk", 40 * kMiB + 1000},
      {"dynamic.vhd", "dynamic.vhd", 12 * kMiB + 1000},
      {"disk.vdi", "disk.vdi", 8 * kMiB + 1000},
  };
  const Bytes guest = test::readFile(test::fixtureDir() / "guest.raw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    test::TempDir dir;
    for (const char* name : {c.disk, c.cut}) {
      std::filesystem::copy_file(test::fixtureDir() / name, dir / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::resize_file(dir / c.cut, c.keep);
    auto r = makeDiskReader(detectDiskChoice(dir / c.disk));
    ASSERT_TRUE(r->open(dir / c.disk)) << r->error().text;
    const Bytes disk = test::readDiskAt(*r, 0, guest.size());
    const UnreadableLog& log = r->unreadable();
    ASSERT_GT(log.bytes, 0u);
    EXPECT_NE(log.firstReason.find("past the end"), std::string::npos) << log.firstReason;
    const auto first = static_cast<std::ptrdiff_t>(log.firstOffset);
    EXPECT_TRUE(std::equal(guest.begin(), guest.begin() + first, disk.begin()));
    std::uint64_t differing = 0;
    for (std::size_t i = 0; i < guest.size(); ++i) {
      if (disk[i] == guest[i]) continue;
      ASSERT_EQ(disk[i], std::byte{0}) << i;
      ++differing;
    }
    EXPECT_LE(differing, log.bytes);
    if (std::string_view(c.cut).ends_with("-flat.vmdk")) {  // the tail of a raw extent
      EXPECT_EQ(log.firstOffset, c.keep);
      EXPECT_EQ(log.bytes, guest.size() - c.keep);
      EXPECT_EQ(log.ranges, 1u);
    }
  }
}

TEST(Unreadable, HostReadErrorsCostOnlyTheFailingSectors) {
  test::TempDir dir;
  const Bytes raw = test::pattern(64 * 1024, 3);
  test::writeFile(dir / "flat.vmdk", raw);
  FileReadSeekVmdk r;
  ASSERT_TRUE(r.open(dir / "flat.vmdk"));
  Bytes disk;
  {
    const test::ReadErrorsAt bad(8192, 1024);
    disk = test::readDiskAt(r, 0, raw.size());
  }
  expectLog(r.unreadable(), {1024, 1, 8192, systemErrorText(EIO)}, raw.size());
  Bytes expected = raw;
  std::fill_n(expected.begin() + 8192, 1024, std::byte{0});
  EXPECT_EQ(disk, expected);

  // The next read of the same range finds the host disk well again.
  r.clearUnreadable();
  EXPECT_EQ(test::readDiskAt(r, 0, raw.size()), raw);
  EXPECT_EQ(r.unreadable().ranges, 0u);
}

TEST(Unreadable, ExtentsReportAtTheirPlaceOnTheDisk) {
  // A ZERO extent (zeros, not unreadable), a missing extent file, a flat extent whose file
  // holds 3 of its 8 sectors, and a flat extent with a bad sector of the host disk.
  test::TempDir dir;
  test::writeFile(dir / "half.bin", test::pattern(3 * 512, 1));
  test::writeFile(dir / "bad.bin", test::pattern(8 * 512, 2));
  test::writeFile(
      dir / "disk.vmdk",
      test::vmdkDescriptorText("custom", {"RW 4 ZERO", "RW 10 FLAT \"gone.bin\" 0",
                                          "RW 8 FLAT \"half.bin\" 0", "RW 8 FLAT \"bad.bin\" 0"}));
  FileReadSeekVmdkSplit r;
  r.descriptorMode = true;
  ASSERT_TRUE(r.open(dir / "disk.vmdk"));
  ASSERT_EQ(r.diskSectors(), 30u);
  {
    const test::ReadErrorsAt bad(4 * 512, 512);  // inside bad.bin only: half.bin is shorter
    test::readDiskAt(r, 0, 30 * 512);
  }
  // Ranges: gone.bin (sectors 4-13), half.bin's missing part (17-21), bad.bin's sector 4 (26).
  expectLog(r.unreadable(), {(10 + 5 + 1) * 512, 3, 4 * 512, "gone.bin cannot be read"}, 30 * 512);
}

TEST(Unreadable, OutputIsRefusedWhenItIsAFileTheReaderHolds) {
  test::TempDir dir;
  test::writeFile(dir / "disk-f001.vmdk", test::pattern(4 * 512, 1));
  test::writeFile(dir / "disk-f002.vmdk", test::pattern(4 * 512, 2));
  test::writeFile(dir / "disk.vmdk", test::vmdkDescriptorText("twoGbMaxExtentFlat",
                                                              {"RW 4 FLAT \"disk-f001.vmdk\" 0",
                                                               "RW 4 FLAT \"disk-f002.vmdk\" 0"}));
  test::writeFile(dir / "other.img", "not the disk");
  std::filesystem::create_symlink(dir / "disk-f002.vmdk", dir / "link.img");
  std::filesystem::create_hard_link(dir / "disk.vmdk", dir / "hard.img");
  FileReadSeekVmdkSplit r;
  r.descriptorMode = true;
  ASSERT_TRUE(r.open(dir / "disk.vmdk"));
  EXPECT_EQ(r.openFiles().size(), 3u);  // the descriptor and both extents

  const std::pair<const char*, bool> outputs[] = {
      {"disk.vmdk", true}, {"disk-f001.vmdk", true}, {"link.img", true},
      {"hard.img", true},  {"other.img", false},     {"new.img", false},
  };
  for (const auto& [name, refused] : outputs) {
    const auto answer = outputIsInput(r, dir / name);
    EXPECT_EQ(answer.has_value(), refused) << name;
    if (answer) {
      EXPECT_EQ(*answer, "the output is the disk being read: " + (dir / name).string());
    }
  }
}

}  // namespace
}  // namespace talvix
