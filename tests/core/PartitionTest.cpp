/*
 * Checks how volumes are found on a disk. The standard scan reads the MBR, its extended-partition
 * chain and either GPT copy. The advanced scan searches sectors for boot sectors, superblocks and
 * headers. The BootSector helpers judge those structures on their own. Builder functions write
 * these structures as raw bytes into a sparse file, which a FLAT VMDK reader opens for a
 * `Partition`. Found volumes go to `Collected` or another sink, statuses and progress to the
 * Recorder. `SparseMemoryDisk` stands in for a 4 TiB disk to show that the advanced scan reads
 * only stored data.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <map>

#include "Recorders.h"
#include "SyntheticDisks.h"
#include "disk/VmdkReader.h"
#include "volumes/BootSector.h"
#include "volumes/Partition.h"

namespace talvix {
namespace {

using test::Bytes;

// A raw disk file, sparse, with sectors written where a test puts them.
class RawDisk {
 public:
  // Truncating and then resizing gives an all-zero sparse file. Calling it again on the same path
  // resets the disk.
  RawDisk(const std::filesystem::path& path, std::uint64_t sectors) : path_(path) {
    std::ofstream(path, std::ios::binary).flush();
    std::filesystem::resize_file(path, sectors * 512);
  }
  // The file is opened for both reading and writing so it is not truncated. Bytes longer than a
  // sector run on into the following sectors.
  void put(std::uint64_t sector, const Bytes& bytes) {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(sector * 512));
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// NTFS boot sector with the name at 3, 512-byte sectors at 11, the 64-bit total sector count at 40
// and the signature at 510. The count gives the volume's size in the advanced scan.
Bytes ntfsBoot(std::uint64_t totalSectors) {
  Bytes b(512);
  b[0] = std::byte{0xEB};
  b[1] = std::byte{0x52};
  b[2] = std::byte{0x90};
  test::putText(b, 3, "NTFS    ");
  test::putLe16(b, 11, 512);
  test::putLe64(b, 40, totalSectors);
  test::putLe16(b, 510, 0xAA55);
  return b;
}

// A `sectorsPerFat` of 0 gives the FAT32 layout: 32 reserved sectors and no fixed root entries.
// Otherwise there is one reserved sector and `rootEntries` entries. Clusters are 8 sectors and the
// total count is the 32-bit field at 32, so 70000 sectors show as 34 MB (35,840,000 bytes).
Bytes fatBoot(const char* oem, std::uint16_t sectorsPerFat, std::uint32_t totalSectors,
              std::uint16_t rootEntries = 512) {
  Bytes b(512);
  b[0] = std::byte{0xEB};
  b[1] = std::byte{0x58};
  test::putText(b, 3, oem);
  test::putLe16(b, 11, 512);
  b[13] = std::byte{8};
  test::putLe16(b, 14, sectorsPerFat == 0 ? 32 : 1);
  b[16] = std::byte{2};
  test::putLe16(b, 17, sectorsPerFat == 0 ? 0 : rootEntries);
  b[21] = std::byte{0xF8};
  test::putLe16(b, 22, sectorsPerFat);
  test::putLe32(b, 32, totalSectors);
  test::putLe16(b, 510, 0xAA55);
  return b;
}

// Only the name and a 64-bit length at 72. Unlike the other builders, no signature is written at
// 510.
Bytes exfatBoot(std::uint64_t length) {
  Bytes b(512);
  b[0] = std::byte{0xEB};
  b[1] = std::byte{0x76};
  test::putText(b, 3, "EXFAT   ");
  test::putLe64(b, 72, length);
  return b;
}

// The "H+" text is overwritten by the same two bytes as a big-endian value, and version 4 follows.
// Size is block size times blocks: 4096 × 5000 = 20,480,000 bytes, shown as 19 MB. The header
// belongs 1024 bytes (2 sectors) into its volume.
Bytes hfsHeader(std::uint32_t blockSize, std::uint32_t blocks) {
  Bytes b(512);
  test::putText(b, 0, "H+");
  test::putBe16(b, 0, 0x482B);
  test::putBe16(b, 2, 4);
  test::putBe32(b, 40, blockSize);
  test::putBe32(b, 44, blocks);
  return b;
}

// The first 512 bytes of an ext2/3/4 superblock, as the sector 1024 bytes into its volume
// (group 0) or at the start of block group `group` holds them.
struct ExtFields {
  // Block size is 1024 shifted left by this value, so 2 gives 4 KiB blocks.
  std::uint32_t logBlockSize = 0;  // 1 KiB blocks
  std::uint64_t blocks = 8192;
  std::uint32_t blocksPerGroup = 8192;
  std::uint32_t inodesPerGroup = 2048;
  // Unset, the count is computed in `extSuperblock` to match groups × inodes per group.
  std::optional<std::uint32_t> inodes{};  // the right count unless set
  std::optional<std::uint32_t> firstDataBlock{};
  // The group this copy claims to sit at the start of. 0 is the primary superblock.
  std::uint16_t group = 0;
  std::uint16_t magic = 0xEF53;
};
// The first data block defaults to 1 for 1 KiB blocks and to 0 otherwise. Groups are counted
// rounding up. Default fields: 8192 blocks, first 1, (8191 + 8191) / 8192 = 1 group, so 2048
// inodes. Counts over 32 bits set the 64-bit feature and store the high half at 0x150.
Bytes extSuperblock(const ExtFields& f) {
  Bytes b(512);
  const std::uint32_t first = f.firstDataBlock.value_or(f.logBlockSize == 0 ? 1 : 0);
  const std::uint64_t groups = (f.blocks - first + f.blocksPerGroup - 1) / f.blocksPerGroup;
  test::putLe32(b, 0x00, f.inodes.value_or(static_cast<std::uint32_t>(groups * f.inodesPerGroup)));
  test::putLe32(b, 0x04, static_cast<std::uint32_t>(f.blocks));
  test::putLe32(b, 0x14, first);
  test::putLe32(b, 0x18, f.logBlockSize);
  test::putLe32(b, 0x20, f.blocksPerGroup);
  test::putLe32(b, 0x28, f.inodesPerGroup);
  test::putLe16(b, 0x38, f.magic);
  test::putLe16(b, 0x5A, f.group);
  if (f.blocks >> 32) {
    test::putLe32(b, 0x60, 0x80);  // 64-bit block counts
    test::putLe32(b, 0x150, static_cast<std::uint32_t>(f.blocks >> 32));
  }
  return b;
}

// One 16-byte partition table entry at slot `slot` of a table sector.
void entry(Bytes& table, int slot, std::uint8_t type, std::uint32_t start, std::uint32_t sectors) {
  const std::size_t at = 446 + 16 * static_cast<std::size_t>(slot);
  table.resize(512);
  table[at + 4] = std::byte{type};
  test::putLe32(table, at + 8, start);
  test::putLe32(table, at + 12, sectors);
  test::putLe16(table, 510, 0xAA55);
}

// Acts as both sink and view. `filterEnabled` keeps every enable and disable call in order.
struct Collected : VolumeSink, VolumeScanView {
  void volumeFound(const Volume& v) override { volumes.push_back(v); }
  void setFilterEntriesEnabled(bool enabled) override { filterEnabled.push_back(enabled); }
  std::vector<Volume> volumes;
  std::vector<bool> filterEnabled;
};

class PartitionTest : public ::testing::Test {
 protected:
  // Every call uses the same `disk.raw`, so calling it again in a loop starts from an empty disk.
  RawDisk disk(std::uint64_t sectors) { return RawDisk(dir / "disk.raw", sectors); }
  // Runs a scan over the disk file through a flat reader.
  std::vector<Volume> scan(const RawDisk& d, bool gpt = false) {
    // A new reader each scan. It is held by the fixture so it outlives the local `Partition`.
    reader = std::make_unique<FileReadSeekVmdk>();
    reader->extentType = "FLAT";
    EXPECT_TRUE(reader->open(d.path()));
    Partition p(*reader, ui, sink);
    p.gptMode = gpt;
    // The returned list is the sink's running list, so loops clear `sink.volumes` before each
    // scan.
    EXPECT_EQ(p.standardScan(), 0);
    return sink.volumes;
  }
  // `from` and `to` set the custom sector range. `diskSectors` replaces the reader's size, so a
  // test can pass 0.
  std::vector<Volume> advanced(const RawDisk& d, bool skip, std::int64_t from = 0,
                               std::int64_t to = 0,
                               std::optional<std::uint64_t> diskSectors = std::nullopt) {
    reader = std::make_unique<FileReadSeekVmdk>();
    reader->extentType = "FLAT";
    EXPECT_TRUE(reader->open(d.path()));
    Partition p(*reader, ui, sink);
    p.skipVolumeSize = skip;
    p.customStartSector = from;
    p.customEndSector = to;
    EXPECT_EQ(p.advancedScan(diskSectors.value_or(reader->diskSectors()), ui, sink), 1);
    return sink.volumes;
  }
  // Reduces volumes to file system name and start sector for compact comparison.
  static std::vector<std::pair<std::string, std::int64_t>> starts(const std::vector<Volume>& v) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& x : v) out.emplace_back(x.fileSystem, x.startSector);
    return out;
  }
  using Starts = std::vector<std::pair<std::string, std::int64_t>>;

  test::TempDir dir;
  std::unique_ptr<FileReadSeekVmdk> reader;
  test::Recorder ui;
  Collected sink;
};

// Standard scan of one NTFS primary. Size text comes out at 100 MB: 204800 sectors × 512 = 100
// MiB. The third field counts listed volumes from 0.
TEST_F(PartitionTest, NtfsPrimaryGivesOneRecordWithItsTexts) {
  auto d = disk(2048 + 204800);
  Bytes mbr;
  entry(mbr, 0, 0x07, 2048, 204800);
  d.put(0, mbr);
  d.put(2048, ntfsBoot(204800 - 1));
  const auto v = scan(d);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], (Volume{"NTFS", "", "0", "100   MB", 2048}));
  EXPECT_EQ(ui.statuses, std::vector<std::string>{"found NTFS 1..."});
}

// Type 0x01 gives FAT12, 0x42 gives NTFS and 0x9F gives Unknown. 0x07 holding an exFAT boot sector
// is named FAT64. 2047 sectors is under 1 MiB, so it shows 0 MB, and the FAT12 entry adds no
// status.
TEST_F(PartitionTest, TypesNameTheirVolumes) {
  auto d = disk(40000);
  Bytes mbr;
  entry(mbr, 0, 0x01, 100, 4096);
  entry(mbr, 1, 0x07, 5000, 4096);  // holds exFAT
  entry(mbr, 2, 0x42, 10000, 2048);
  entry(mbr, 3, 0x9F, 20000, 2047);
  d.put(0, mbr);
  d.put(5000, exfatBoot(4096));
  EXPECT_EQ(starts(scan(d)),
            (Starts{{"FAT12", 100}, {"FAT64", 5000}, {"NTFS", 10000}, {"Unknown", 20000}}));
  EXPECT_EQ(sink.volumes[3].sizeText, "0   MB");
  EXPECT_EQ(ui.statuses,
            (std::vector<std::string>{"found FAT64...", "NTFS...", "found UNKNOWN..."}));
}

// The zeroed slot is skipped. The logical volume starts at its record (20000) plus its offset 63,
// giving 20063. Slot 3 comes after the extended entry and is still read.
TEST_F(PartitionTest, EmptyEntriesAndEntriesAfterTheExtendedOneAreStillListed) {
  auto d = disk(100000);
  Bytes mbr;
  entry(mbr, 0, 0x0C, 2048, 8192);
  entry(mbr, 1, 0x00, 0, 0);  // a deleted partition
  entry(mbr, 2, 0x0F, 20000, 40000);
  entry(mbr, 3, 0x83, 70000, 20000);
  d.put(0, mbr);
  Bytes ebr;
  entry(ebr, 0, 0x06, 63, 4096);
  d.put(20000, ebr);
  EXPECT_EQ(starts(scan(d)), (Starts{{"FAT32", 2048}, {"FAT16", 20063}, {"extX", 70000}}));
}

// Links are relative to the extended partition's base (10000), volumes to their own record. Record
// e1 at 10000 gives 12048 and links to 40000. Record e2 at 40000 gives 42048 and links to 80000.
// Record e3 at 80000 gives 80063 from slot 1.
TEST_F(PartitionTest, LogicalVolumesStartAtTheirRecordPlusTheirOffset) {
  auto d = disk(200000);
  Bytes mbr;
  entry(mbr, 0, 0x05, 10000, 150000);
  d.put(0, mbr);
  // Three records: at the base, at base + 30000, at base + 70000; the second lists its
  // link before its volume and the third has an empty first slot.
  Bytes e1, e2, e3;
  entry(e1, 0, 0x83, 2048, 20000);
  entry(e1, 1, 0x05, 30000, 40000);
  entry(e2, 0, 0x05, 70000, 40000);
  entry(e2, 1, 0x07, 2048, 30000);
  entry(e3, 1, 0x0B, 63, 10000);
  d.put(10000, e1);
  d.put(40000, e2);
  d.put(80000, e3);
  EXPECT_EQ(starts(scan(d)), (Starts{{"extX", 12048}, {"NTFS", 42048}, {"FAT32", 80063}}));
  EXPECT_EQ(ui.statuses,
            (std::vector<std::string>{"found extx...", "found NTFS...", "found FAT 32..."}));
}

// Malformed extended chains must end the scan with a bounded number of volumes instead of looping
// or reading past the disk.
TEST_F(PartitionTest, HostileChainsEndCleanly) {
  struct Case {
    const char* name;
    std::function<void(RawDisk&)> build;
    std::size_t maxRecords;
  };
  const Case cases[] = {
      {"record links to itself",
       [](RawDisk& d) {
         Bytes mbr, e;
         entry(mbr, 0, 0x05, 100, 1000);
         entry(e, 0, 0x83, 10, 10);
         // A link of 0 points back at this same record.
         entry(e, 1, 0x05, 0, 1000);
         d.put(0, mbr);
         d.put(100, e);
       },
       1},
      {"two records link to each other",
       [](RawDisk& d) {
         Bytes mbr, a, b;
         entry(mbr, 0, 0x05, 100, 1000);
         entry(a, 0, 0x83, 10, 10);
         entry(a, 1, 0x05, 200, 1000);
         entry(b, 0, 0x83, 10, 10);
         entry(b, 1, 0x05, 0, 1000);
         d.put(0, mbr);
         d.put(100, a);
         d.put(300, b);
       },
       50},
      {"extended partition far past the end",
       [](RawDisk& d) {
         Bytes mbr;
         // The extended partition starts far beyond the 1000-sector disk.
         entry(mbr, 0, 0x05, 0xFFFFFFF0, 0xFFFFFFFF);
         entry(mbr, 1, 0x07, 0xFFFFFFFF, 0xFFFFFFFF);
         d.put(0, mbr);
       },
       1},
  };
  for (const auto& c : cases) {
    sink.volumes.clear();
    auto d = disk(1000);
    c.build(d);
    EXPECT_LE(scan(d).size(), c.maxRecords) << c.name;
  }
}

// A GPT entry whose type GUID starts with the bytes of `type`.
Bytes gptEntry(std::string_view type, std::uint64_t first, std::uint64_t last,
               std::u16string name) {
  Bytes e(128);
  test::putText(e, 0, type);
  test::putLe64(e, 32, first);
  test::putLe64(e, 40, last);
  for (std::size_t i = 0; i < name.size(); ++i) test::putLe16(e, 56 + 2 * i, name[i]);
  return e;
}

// zlib CRC-32 started from 0, which is what the GPT header and array checksums hold.
std::uint32_t crc(const Bytes& b) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(b.data()), b.size()));
}

// A GPT disk as partitioning tools write it: a protective MBR, the primary header at LBA 1
// with its entry array from LBA 2, the backup array and header at the disk's end.
struct GptDisk {
  std::uint64_t sectors;
  std::vector<Bytes> entries;        // the primary array's
  // An empty list makes the backup copy the primary's entries.
  std::vector<Bytes> backupEntries;  // the backup's; the primary's when empty
  std::uint32_t entryCount = 128;
  std::uint32_t entryBytes = 128;

  // The array is always `entryCount` × `entryBytes` bytes, with unused slots left as zeros.
  Bytes array(const std::vector<Bytes>& list) const {
    Bytes a(std::size_t{entryCount} * entryBytes);
    for (std::size_t i = 0; i < list.size(); ++i)
      std::copy(list[i].begin(), list[i].end(), a.begin() + static_cast<long>(i * entryBytes));
    return a;
  }
  // The header CRC at 16 is computed last, over the first 92 bytes while that field is still zero.
  // Any field written after it would break the header's checksum.
  Bytes header(std::uint64_t lba, std::uint64_t alternate, std::uint64_t arrayLba,
               const Bytes& entryArray) const {
    Bytes h(512);
    test::putText(h, 0, "EFI PART");
    test::putLe32(h, 8, 0x10000);
    test::putLe32(h, 12, 92);
    test::putLe64(h, 24, lba);
    test::putLe64(h, 32, alternate);
    test::putLe64(h, 40, 34);
    test::putLe64(h, 48, sectors - 34);
    test::putLe64(h, 72, arrayLba);
    test::putLe32(h, 80, entryCount);
    test::putLe32(h, 84, entryBytes);
    test::putLe32(h, 88, crc(entryArray));
    test::putLe32(h, 16, crc(Bytes(h.begin(), h.begin() + 92)));
    return h;
  }
  // The protective MBR entry covers sectors 1 to the end. The backup array ends just before the
  // backup header, and that header's alternate points back to LBA 1. With 128 entries of 128 bytes
  // the array is 32 sectors.
  void writeTo(RawDisk& d, std::uint64_t backupLba = 0) const {
    const std::uint64_t backup = backupLba ? backupLba : sectors - 1;
    Bytes mbr;
    entry(mbr, 0, 0xEE, 1, static_cast<std::uint32_t>(sectors - 1));
    d.put(0, mbr);
    const Bytes primary = array(entries);
    const Bytes second = array(backupEntries.empty() ? entries : backupEntries);
    const std::uint64_t arraySectors = (second.size() + 511) / 512;
    d.put(1, header(1, backup, 2, primary));
    d.put(2, primary);
    d.put(backup - arraySectors, second);
    d.put(backup, header(backup, 1, backup - arraySectors, second));
  }
};

// Type GUIDs as stored: data partitions by their first bytes, Microsoft reserved in full.
const std::string_view kBasicData = "\xA2\xA0\xD0\xEB";
const std::string_view kLinux = "\xAF\x3D\xC6\x0F";
const std::string_view kReserved =
    "\x16\xE3\xC9\xE3\x5C\x0B\xB8\x4D\x81\x7D\xF9\x2D\xF0\x02\x15\xAE";

// The reserved entry is not listed. The zeroed fourth entry does not end the list. An entry
// starting at the disk's end and one ending before its start are both dropped. Each remaining
// volume is named from its content: ext at 245762 is 2 sectors in, 20480 blocks of 4 KiB = 80 MiB,
// and HFS+ at 409642.
TEST_F(PartitionTest, GptEntriesAreNamedByTheirContent) {
  auto d = disk(600000);
  GptDisk gpt{600000, {}, {}};
  gpt.entries = {gptEntry(kReserved, 34, 32801, u"Microsoft reserved partition"),
                 gptEntry(kBasicData, 40960, 245759, u"Basic data partition"),
                 gptEntry(kLinux, 245760, 409599, u"Linux filesystem"),
                 Bytes(128),  // unused: the entries after it still count
                 gptEntry("H+\xAA\x11", 409640, 450000, u"Apple HFS"),
                 gptEntry(kBasicData, 460000, 530000, u"data \u00e9t\u00e9"),
                 gptEntry(kLinux, 540000, 560479, u"swap"),
                 gptEntry(kLinux, 600000, 700000, u"past the end"),
                 gptEntry(kLinux, 570000, 560000, u"ends before it starts")};
  gpt.writeTo(d);
  d.put(40960, ntfsBoot(204800));
  d.put(245762, extSuperblock({.logBlockSize = 2, .blocks = 20480, .blocksPerGroup = 32768}));
  d.put(409642, hfsHeader(4096, 5000));
  d.put(460000, fatBoot("mkfs.fat", 0, 70000));
  // The MBR only protects the GPT, so the GPT is read without being asked for.
  const auto v = scan(d);
  ASSERT_EQ(v.size(), 5u);
  const std::vector<Volume> expected = {
      {"NTFS", "", "0", "100   MB", 40960, "Basic data partition"},
      {"extX", "", "1", "80  MB", 245760, "Linux filesystem"},
      {"HFS+", "", "2", "19  MB", 409640, "Apple HFS"},
      {"FAT32", "", "3", "34  MB", 460000, "data \u00e9t\u00e9"},
      {"Unknown", "", "4", "10", 540000, "swap"},
  };
  EXPECT_EQ(v, expected);
}

// Which copy of the GPT is read: the primary, or the backup when the primary's header or
// array is damaged; nothing when neither copy is sound.
TEST_F(PartitionTest, GptCopies) {
  struct Case {
    const char* name;
    std::function<void(GptDisk&, RawDisk&)> damage;
    std::vector<std::string> expected;  // partition names
  };
  constexpr std::uint64_t kSectors = 8192;
  // Changes bytes after the CRCs were computed. It works on a whole-file copy so the rest of the
  // disk is kept.
  const auto patch = [](RawDisk& d, std::uint64_t sector, std::size_t offset, Bytes bytes) {
    Bytes s = test::readFile(d.path());
    std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<long>(sector * 512 + offset));
    test::writeFile(d.path(), s);
  };
  const Case cases[] = {
      {"intact", [](GptDisk&, RawDisk&) {}, {"primary"}},
      {"primary header changed after its CRC",
       [&](GptDisk&, RawDisk& d) { patch(d, 1, 40, test::bytes({0x23})); },
       {"backup"}},
      {"primary array changed after its CRC",
       [&](GptDisk&, RawDisk& d) { patch(d, 2, 56, test::bytes({'X'})); },
       {"backup"}},
      {"primary header claims another sector",
       [](GptDisk& g, RawDisk& d) { d.put(1, g.header(7, kSectors - 1, 2, g.array(g.entries))); },
       {"backup"}},
      {"entry size not a power of two",
       [](GptDisk& g, RawDisk& d) {
         g.entryBytes = 200;
         g.writeTo(d);
       },
       {}},
      {"entry array beyond any real one",
       [](GptDisk& g, RawDisk& d) {
         g.entryCount = 9000;
         g.writeTo(d);
       },
       {}},
      {"backup where the primary header says, not in the last sector",
       [&](GptDisk& g, RawDisk& d) {
         // The last sector is blanked. The primary's alternate field is the only way to find the
         // backup at 1900.
         d.put(kSectors - 1, Bytes(512));
         g.writeTo(d, 1900);
         patch(d, 2, 56, test::bytes({'X'}));
       },
       {"backup"}},
      {"both copies damaged",
       [&](GptDisk&, RawDisk& d) {
         patch(d, 1, 40, test::bytes({0x23}));
         patch(d, kSectors - 1, 40, test::bytes({0x23}));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.volumes.clear();
    auto d = disk(kSectors);
    // The two copies name the same partition differently, so the listed name tells which copy was
    // read.
    GptDisk gpt{kSectors,
                {gptEntry(kLinux, 100, 199, u"primary")},
                {gptEntry(kLinux, 100, 199, u"backup")}};
    gpt.writeTo(d);
    c.damage(gpt, d);
    std::vector<std::string> names;
    for (const auto& v : scan(d, true)) names.push_back(v.partitionName);
    EXPECT_EQ(names, c.expected);
  }
}

// In GPT mode an MBR without a GPT header gives nothing. So does a header whose array LBA is the
// largest 64-bit value.
TEST_F(PartitionTest, GptModeOnAnMbrDiskListsNothing) {
  auto d = disk(5000);
  Bytes mbr;
  entry(mbr, 0, 0x07, 2048, 2000);
  d.put(0, mbr);
  EXPECT_TRUE(scan(d, true).empty());
  sink.volumes.clear();
  Bytes header(512);
  test::putText(header, 0, "EFI PART");
  test::putLe64(header, 72, ~std::uint64_t{0});  // an entry array no disk can hold
  d.put(1, header);
  EXPECT_TRUE(scan(d, true).empty());
}

// Only a table that ends in 0x55AA is a partition table, and only entries that start on the
// disk are volumes.
TEST_F(PartitionTest, MbrSignatureAndDiskEnd) {
  struct Case {
    const char* name;
    std::function<void(RawDisk&)> build;
    Starts expected;
  };
  // Sector 0 is noise with a zeroed signature.
  const Case cases[] = {
      {"random bytes in sector 0",
       [](RawDisk& d) {
         Bytes noise = test::pattern(512, 7);
         noise[510] = noise[511] = std::byte{0};
         d.put(0, noise);
       },
       {}},
      {"a partition table without its signature",
       [](RawDisk& d) {
         Bytes mbr;
         entry(mbr, 0, 0x0C, 100, 1000);
         mbr[510] = std::byte{0};
         d.put(0, mbr);
       },
       {}},
      {"entries at and past the disk's end",
       [](RawDisk& d) {
         // Only the FAT32 at 100 starts on the 10000-sector disk. Start 10000 is the disk's end,
         // and the extended entry at 10001 is not followed.
         Bytes mbr;
         entry(mbr, 0, 0x0C, 100, 1000);
         entry(mbr, 1, 0x06, 10000, 1000);
         entry(mbr, 2, 0x83, 0xFFFFFFF0, 1000);
         entry(mbr, 3, 0x05, 10001, 1000);
         d.put(0, mbr);
       },
       {{"FAT32", 100}}},
      {"logical volumes past the end and an extended record without its signature",
       [](RawDisk& d) {
         // Logical 1000 + 100 = 1100 is listed. 1000 + 20000 lies past the end. The link reaches
         // 1000 + 3000 = 4000, whose record has no signature and adds nothing.
         Bytes mbr, ebr, unsignedEbr;
         entry(mbr, 0, 0x05, 1000, 9000);
         entry(ebr, 0, 0x0C, 100, 100);
         entry(ebr, 1, 0x0C, 20000, 100);
         entry(ebr, 2, 0x05, 3000, 100);
         entry(unsignedEbr, 0, 0x0C, 100, 100);
         unsignedEbr[510] = std::byte{0};
         d.put(0, mbr);
         d.put(1000, ebr);
         d.put(4000, unsignedEbr);
       },
       {{"FAT32", 1100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.volumes.clear();
    auto d = disk(10000);
    c.build(d);
    EXPECT_EQ(starts(scan(d)), c.expected);
  }
}

// Types 0x07 and 0x83 are shared by several file systems: the volume's first sectors name it,
// the type when they name nothing.
TEST_F(PartitionTest, SharedTypesAreNamedByContent) {
  // The two empty volumes fall back to their types: 0x07 to NTFS, 0x83 to extX. The other two are
  // named by the FAT32 boot sector and the HFS+ header 2 sectors in.
  auto d = disk(20000);
  Bytes mbr;
  entry(mbr, 0, 0x07, 1000, 2048);
  entry(mbr, 1, 0x07, 4000, 2048);
  entry(mbr, 2, 0x83, 8000, 2048);
  entry(mbr, 3, 0x83, 12000, 2048);
  d.put(0, mbr);
  d.put(1000, fatBoot("mkfs.fat", 0, 70000));
  d.put(8002, hfsHeader(4096, 5000));
  EXPECT_EQ(starts(scan(d)),
            (Starts{{"FAT32", 1000}, {"NTFS", 4000}, {"HFS+", 8000}, {"extX", 12000}}));
}

// The NTFS backup boot sector sits in the volume's last sector, 2048 + 204800 − 1 = 206847. With
// `skip` the scan jumps past the found volume and never sees it. Size text is 204799 × 512 bytes,
// just under 100 MiB, shown as 99 MB.
TEST_F(PartitionTest, AdvancedScanSkipsAFoundVolumeOrFindsItsBackupBootSector) {
  for (const bool skip : {true, false}) {
    sink.volumes.clear();
    auto d = disk(2048 + 204800 + 100);
    d.put(2048, ntfsBoot(204800 - 1));
    d.put(2048 + 204800 - 1, ntfsBoot(204800 - 1));  // the backup in the volume's last sector
    const auto v = advanced(d, skip);
    if (skip)
      EXPECT_EQ(starts(v), (Starts{{"NTFS", 2048}}));
    else
      EXPECT_EQ(starts(v), (Starts{{"NTFS", 2048}, {"NTFS", 206847}}));
    EXPECT_EQ(v[0].sizeText, "99   MB");
    // Advanced scan progress runs from 0 to 1000 whatever the disk size, and ends at 1000.
    EXPECT_EQ(ui.ranges.back(), (std::pair<std::int64_t, std::int64_t>{0, 1000}));
    EXPECT_EQ(ui.positions.back(), 1000);
    // Filter entries are disabled while scanning and enabled again afterwards.
    EXPECT_EQ(sink.filterEnabled, (std::vector<bool>{false, true}));
    sink.filterEnabled.clear();
  }
}

TEST_F(PartitionTest, AdvancedScanFindsEveryKindOfVolumeStart) {
  auto d = disk(409642 + 10);
  Bytes hfsx = hfsHeader(4096, 5000);
  test::putText(hfsx, 0, "HX");
  test::putBe16(hfsx, 2, 5);
  // Group 5 of 8192-block groups would put the volume about 82000 sectors before sector 0, so it
  // is not listed.
  d.put(1000, extSuperblock({.blocks = 100000, .group = 5}));  // its volume would start before 0
  d.put(4096, fatBoot("mkfs.fat", 0, 70000));                  // FAT32 made by a non-Microsoft tool
  d.put(100000, fatBoot("MSDOS5.0", 200, 40960));              // FAT16
  // 8000 sectors in 8-sector clusters is about 1000 clusters, few enough to be FAT12.
  d.put(150000, fatBoot("mkfs.fat", 0x20, 8000, 224));         // FAT12: few clusters
  d.put(200000, exfatBoot(65536));
  // ext in 1 KiB blocks, two groups: the backup superblock in group 1 leads to the same start.
  d.put(250002, extSuperblock({.blocks = 16384}));
  d.put(250000 + 2 * 8193, extSuperblock({.blocks = 16384, .group = 1}));
  d.put(300000, fatBoot("MSDOS5.0", 77, 0));  // "MSDO" with no usable size
  d.put(350002, hfsx);                        // HFSX, the case-sensitive HFS+
  d.put(409642, hfsHeader(4096, 5000));       // HFS+ header 2 sectors into its volume
  EXPECT_EQ(starts(advanced(d, false)), (Starts{{"FAT32", 4096},
                                                {"FAT16", 100000},
                                                {"FAT12", 150000},
                                                {"FAT64", 200000},
                                                {"extX", 250000},
                                                {"extX", 250000},
                                                {"HFS+", 350000},
                                                {"HFS+", 409640}}));
  // The first ext entry: 16384 blocks of 1 KiB = 16 MiB.
  EXPECT_EQ(sink.volumes[4].sizeText, "16  MB");
  for (const char* text : {"found HFS+...", "found extX..."})
    EXPECT_NE(std::find(ui.statuses.begin(), ui.statuses.end(), text), ui.statuses.end());
}

// The ext superblock test: sound fields give the volume's size and where the copy sits in
// it; a change that Linux would refuse gives nothing.
TEST(BootSector, ExtSuperblocks) {
  struct Case {
    const char* name;
    ExtFields fields;
    std::optional<std::pair<std::uint64_t, std::int64_t>> expected;  // MiB, start offset
  };
  // Expected size in whole MiB and start offset in sectors relative to the superblock. The primary
  // sits 1024 bytes, or 2 sectors, into its volume, hence −2. A backup in group 3 sits at block 1
  // + 3 × 8192, so the offset is twice that negated. 40000 KiB rounds down to 39 MiB.
  const Case cases[] = {
      {"1 KiB blocks", {}, {{8, -2}}},
      {"4 KiB blocks, 64-bit count",
       {.logBlockSize = 2,
        .blocks = (std::uint64_t{1} << 32) + 32768,
        .blocksPerGroup = 32768,
        .inodesPerGroup = 16},
       {{(std::uint64_t{1} << 32) / 256 + 128, -2}}},
      {"backup in group 3", {.blocks = 40000, .group = 3}, {{39, -(1 + 3 * 8192) * 2}}},
      {"no magic", {.magic = 0xEF54}, std::nullopt},
      {"128 KiB blocks", {.logBlockSize = 7}, std::nullopt},
      {"1 KiB blocks from block 0", {.firstDataBlock = 0}, std::nullopt},
      {"inode count not groups x inodes per group", {.inodes = 2047}, std::nullopt},
      {"group beyond the last", {.group = 1}, std::nullopt},
      {"group bitmap larger than a block", {.blocksPerGroup = 8193}, std::nullopt},
      {"no inodes per group", {.inodesPerGroup = 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = testVolumeStart(extSuperblock(c.fields));
    ASSERT_EQ(start.has_value(), c.expected.has_value());
    if (!start) continue;
    EXPECT_EQ(start->fileSystem, "extX");
    EXPECT_EQ(start->sizeBytes / (1024 * 1024), c.expected->first);
    EXPECT_EQ(start->startOffset, c.expected->second);
  }
}

// A volume's own first sectors name it; a backup superblock 1024 bytes in, a header at the
// wrong place or a boot sector without a size do not.
TEST(BootSector, IdentifyVolume) {
  // Places a structure at a given sector of an otherwise zero buffer of `kIdentifyBytes`.
  const auto head = [](std::size_t sector, const Bytes& bytes) {
    Bytes h(kIdentifyBytes);
    std::copy(bytes.begin(), bytes.end(), h.begin() + static_cast<long>(sector * 512));
    return h;
  };
  EXPECT_EQ(identifyVolume(head(0, ntfsBoot(4096)))->fileSystem, "NTFS");
  EXPECT_EQ(identifyVolume(head(2, extSuperblock({})))->fileSystem, "extX");
  EXPECT_EQ(identifyVolume(head(2, hfsHeader(4096, 5000)))->fileSystem, "HFS+");
  // A backup superblock 1024 bytes in does not name the volume, even though `testVolumeStart`
  // accepts it as a backup.
  EXPECT_FALSE(identifyVolume(head(2, extSuperblock({.blocks = 16384, .group = 1}))));
  EXPECT_FALSE(identifyVolume(head(0, hfsHeader(4096, 5000))));
  EXPECT_FALSE(identifyVolume(head(0, fatBoot("MSDOS5.0", 77, 0))));
  EXPECT_FALSE(identifyVolume(Bytes(512)));
}

// A disk that holds data only where a test puts it (64 KiB from there); it records where it
// is read.
class SparseMemoryDisk : public readWriteInterface {
 public:
  // `diskSectors_` is set directly because no container is opened.
  explicit SparseMemoryDisk(std::uint64_t sectors) { diskSectors_ = sectors; }
  // Runs are keyed by byte offset and always padded to 64 KiB.
  void put(std::uint64_t sector, Bytes bytes) {
    bytes.resize(64 * 1024);
    runs_[sector * 512] = std::move(bytes);
  }
  bool openContainer(const std::filesystem::path&) override { return true; }
  DiskInfo info() const override { return {}; }
  // The offset is recorded and the buffer zero-filled, then every run byte that falls inside the
  // requested window is copied over.
  bool readDisk(std::uint64_t offset, std::span<std::byte> out) override {
    reads.push_back(offset);
    std::fill(out.begin(), out.end(), std::byte{0});
    for (const auto& [at, bytes] : runs_)
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (at + i >= offset && at + i - offset < out.size()) out[at + i - offset] = bytes[i];
    return true;
  }
  std::vector<std::uint64_t> reads;

 protected:
  // `upper_bound` finds the first run starting after `offset`. If the run before it still covers
  // `offset`, the answer is stored bytes up to that run's end. Otherwise it is zeros up to the
  // next run, or up to the largest 64-bit offset when none follows.
  Mapping mapAt(std::uint64_t offset) override {
    const auto next = runs_.upper_bound(offset);
    if (next != runs_.begin()) {
      const auto& [at, bytes] = *std::prev(next);
      if (offset < at + bytes.size()) return {Mapping::Kind::stored, 0, at + bytes.size() - offset};
    }
    const std::uint64_t end = next == runs_.end() ? ~std::uint64_t{0} : next->first;
    return {Mapping::Kind::zeros, 0, end - offset};
  }

 private:
  std::map<std::uint64_t, Bytes> runs_;
};

// 8 << 30 sectors is 4 TiB and 6 << 30 sectors is 3 TiB. Exactly two reads, one per stored run,
// show that the scan skips the zero stretches through `mapAt` instead of reading them.
TEST_F(PartitionTest, AdvancedScanReadsOnlyWhatTheContainerHolds) {
  // 4 TiB, nearly empty: an NTFS volume at 1 MiB and an ext volume 3 TiB in.
  SparseMemoryDisk d(std::uint64_t{8} << 30);
  const std::uint64_t ext = std::uint64_t{6} << 30;
  d.put(2048, ntfsBoot(204800 - 1));
  // 1024 zero bytes first, so the superblock sits 1024 bytes into the volume.
  Bytes extStart(1024);
  const Bytes superblock = extSuperblock({.blocks = 204800, .inodesPerGroup = 2048});
  extStart.insert(extStart.end(), superblock.begin(), superblock.end());
  d.put(ext, extStart);
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    d.reads.clear();
    sink.volumes.clear();
    Partition p(d, ui, sink);
    p.skipVolumeSize = skip;
    EXPECT_EQ(p.advancedScan(d.diskSectors(), ui, sink), 1);
    EXPECT_EQ(starts(sink.volumes),
              (Starts{{"NTFS", 2048}, {"extX", static_cast<std::int64_t>(ext)}}));
    EXPECT_EQ(d.reads, (std::vector<std::uint64_t>{2048 * 512, ext * 512}));
    EXPECT_EQ(ui.positions.back(), 1000);
  }
}

TEST_F(PartitionTest, AdvancedScanRangeAndEnd) {
  auto d = disk(10000);
  // Boot sectors before, inside and just after the first 2048-sector chunk from sector 100. The
  // scan tests whole chunks, so 2147 is found despite the range end of 200, while 50 and 2148 are
  // not.
  for (std::uint64_t s : {50, 2147, 2148}) d.put(s, ntfsBoot(4096));
  // A range of 100..200 tests the whole first chunk (sectors 100 to 2147).
  EXPECT_EQ(starts(advanced(d, false, 100, 200)), (Starts{{"NTFS", 2147}}));
  sink.volumes.clear();
  EXPECT_TRUE(advanced(d, false, 0, 0, 0).empty());  // a disk of unknown size is not scanned
}

// The sink asks to stop as soon as a volume arrives. The scan still ends normally, returning 1
// with its final status, after exactly one volume.
TEST_F(PartitionTest, StopEndsTheAdvancedScan) {
  auto d = disk(10000);
  d.put(10, ntfsBoot(4096));
  reader = std::make_unique<FileReadSeekVmdk>();
  reader->extentType = "FLAT";
  ASSERT_TRUE(reader->open(d.path()));
  struct StopOnFind : VolumeSink {
    WorkerControl control;
    std::vector<Volume> volumes;
    void volumeFound(const Volume& v) override {
      volumes.push_back(v);
      control.requestStop();
    }
  } stopper;
  Partition p(*reader, ui, stopper);
  // Without this pointer the scan has no control to check, so the stop request would go unseen.
  p.control = &stopper.control;
  EXPECT_EQ(p.advancedScan(10000, ui, sink), 1);
  EXPECT_EQ(stopper.volumes.size(), 1u);
  EXPECT_EQ(ui.statuses.back(), "Scanned Partitions");
}

// Reads the leading number after any spaces. Text without digits gives 0.
TEST(VolumeText, SizeTextMegabytes) {
  EXPECT_EQ(sizeTextMegabytes("100   MB"), 100u);
  EXPECT_EQ(sizeTextMegabytes(" 7"), 7u);
  EXPECT_EQ(sizeTextMegabytes("MB"), 0u);
  EXPECT_EQ(sizeTextMegabytes(""), 0u);
}

}  // namespace
}  // namespace talvix
