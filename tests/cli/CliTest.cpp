/*
 * Runs the talvix command line in-process through test::talvix and checks each result's exit
 * status, standard output and standard error. Status 0 means success or help, 2 means a usage
 * error and 1 means a failure after the arguments parsed. The tests cover disk detection, export
 * and cat with unreadable ranges, volume listings in each format, and search. Disks are made by
 * the synthetic builders or taken from fixtures and the examples folder. ReadErrorsAt injects host
 * read errors only while it is in scope.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "RunTalvix.h"
#include "SyntheticDisks.h"
#include "disk/DiskReader.h"

namespace talvix {
namespace {

using test::Outcome;
using test::talvix;

// Counts newline characters. A message of exactly one terminated line gives 1, an unterminated one
// gives 0, and text with an inner break gives more.
std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each case checks the status and that its text appears in standard output for status 0 and in
// standard error otherwise, so help sent to stderr or an error sent to stdout fails.
TEST(Cli, HelpAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string expected;  // in stdout for 0, stderr otherwise
  };
  // info refuses --sparse, an option export accepts, so the cases show options are checked per
  // command; an option missing its value and a bad value each get their own message.
  const Case cases[] = {
      {{"--help"}, 0, "Commands:"},
      {{"info", "--help"}, 0, "Usage: talvix info"},
      {{"export", "-h"}, 0, "--sparse"},
      {{}, 2, "Usage:"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"info"}, 2, "info takes one DISK"},
      {{"info", "a", "b"}, 2, "info takes one DISK"},
      {{"info", "--bogus", "a"}, 2, "unknown option --bogus"},
      {{"info", "--sparse", "a"}, 2, "unknown option --sparse"},
      {{"info", "--extent-type"}, 2, "needs SPARSE or FLAT"},
      {{"info", "--extent-type", "thin", "a"}, 2, "SPARSE or FLAT, not thin"},
      {{"export", "--split", "--descriptor", "a", "b"}, 2, "exclude each other"},
      {{"export", "a"}, 2, "export takes DISK and OUT.img"},
      {{"volumes", "--help"}, 0, "--no-skip"},
      {{"volumes", "--from", "5", "a"}, 2, "go with --advanced"},
      {{"volumes", "--advanced", "--to", "x1", "a"}, 2, "--to takes a sector number, not x1"},
      {{"volumes", "--format", "xml", "a"}, 2, "table, tsv or json, not xml"},
      {{"volumes", "--format"}, 2, "--format needs a value"},
  };
  for (const auto& c : cases) {
    const auto r = talvix(c.args);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.args);
    // The failure message prints both streams, so a text written to the wrong stream shows where
    // it went.
    EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.expected), std::string::npos)
        << testing::PrintToString(c.args) << "\n"
        << r.out << r.err;
  }
}

// Arguments that parse but cannot be carried out must exit 1 with exactly one stderr line that
// starts with the program name.
TEST(Cli, ErrorsAreOneClearLine) {
  test::TempDir dir;
  // A one-byte file, so the readings forced by --vhd and --split fail on it with their own
  // reasons.
  test::writeFile(dir / "disk.vmdk", "x");
  const std::vector<std::vector<std::string>> failing = {
      {"info", (dir / "absent.vmdk").string()},
      {"info", "--vhd", (dir / "disk.vmdk").string()},
      {"info", "--split", (dir / "disk.vmdk").string()},
      {"export", (dir / "absent.vmdk").string(), (dir / "out.img").string()},
      {"export", (dir / "disk.vmdk").string(), (dir / "no/such/dir/out.img").string()},
  };
  for (const auto& args : failing) {
    const auto r = talvix(args);
    EXPECT_EQ(r.code, 1) << testing::PrintToString(args);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_TRUE(r.err.starts_with("talvix: ")) << r.err;
  }
  // The second and third cases are run again to check the reason each forced reading gives.
  EXPECT_NE(talvix(failing[1]).err.find("no VHD footer"), std::string::npos);
  EXPECT_NE(talvix(failing[2]).err.find("Possibly not a split file"), std::string::npos);
}

TEST(Cli, AFileThatIsNoDiskIsRefusedByName) {
  test::TempDir dir;
  // A 4096-byte file that is not text, not empty and not shorter than a sector; only its first
  // byte is set.
  std::string binary(4096, '\0');
  binary[0] = 'Q';
  struct Case {
    std::string name, content, what;
  };
  const Case cases[] = {
      {"notes.vmdk", "# not a descriptor\nhello\n", "notes.vmdk is a text file"},
      {"empty.vmdk", "", "empty.vmdk is an empty file"},
      {"short.img", std::string(100, '\0'), "short.img is a file shorter than one sector"},
  };
  for (const Case& c : cases) {
    test::writeFile(dir / c.name, c.content);
    // info and volumes must refuse the file with the identical message.
    for (const char* command : {"info", "volumes"}) {
      const auto r = talvix({command, (dir / c.name).string()});
      EXPECT_EQ(r.code, 1) << c.name;
      EXPECT_EQ(r.err, "talvix: not a VMDK, VHD, VHDX, VDI or qcow2 file: " + c.what +
                           " (--raw reads it as raw sectors)\n");
    }
  }
  // A folder is refused with the same message, naming the folder by its last path component.
  const auto folder = talvix({"ls", dir.path().string(), "--volume", "0"});
  EXPECT_EQ(folder.err,
            "talvix: not a VMDK, VHD, VHDX, VDI or qcow2 file: " + dir.path().filename().string() +
                " is a folder (--raw reads it as raw sectors)\n");
  // A file without a header that holds no text may be a disk that lost its first sector; a disk
  // option reads anything as the user says.
  test::writeFile(dir / "wiped.img", binary);
  // Such a file is accepted and read as raw sectors, exit 0.
  EXPECT_EQ(talvix({"info", (dir / "wiped.img").string()}).code, 0);
  // Forcing an extent type reads even the text file that detection refused.
  EXPECT_EQ(talvix({"info", "--extent-type", "FLAT", (dir / "notes.vmdk").string()}).code, 0);
  // --raw reads any file as the disk, even one whose content names another kind.
  const auto raw = talvix({"info", "--raw", (dir / "notes.vmdk").string()});
  EXPECT_EQ(raw.code, 0) << raw.err;
  // --raw together with --vhd is a usage error, exit 2.
  EXPECT_EQ(talvix({"info", "--raw", "--vhd", (dir / "notes.vmdk").string()}).code, 2);
  // qcow2 and VHDX are known by their magic: a damaged one says what is wrong with it.
  for (const auto& [name, magic, reason] :
       {std::tuple{"disk.qcow2", "QFI\xfb", "qcow2 version 0 is not one this version reads"},
        std::tuple{"disk.vhdx", "vhdxfile", "both VHDX headers are damaged"}}) {
    // The magic followed by 4096 zero bytes, so the file is recognised by kind but its header
    // content is all zeros.
    test::writeFile(dir / name, magic + std::string(4096, '\0'));
    const auto r = talvix({"info", (dir / name).string()});
    EXPECT_EQ(r.code, 1) << name;
    // rfind at position 0 tests that the message begins with this text; anything after the reason
    // is allowed.
    EXPECT_EQ(r.err.rfind("talvix: cannot open " + (dir / name).string() + ": " + reason, 0), 0u)
        << r.err;
  }
}

// A volume given by hand that holds another file system: the listing fails and says why,
// instead of an empty listing that reads as success.
TEST(Cli, AVolumeOfAnotherFileSystemIsNoEmptyListing) {
  // The fixture's volume at sector 2048 is read with a file system forced by --fs; each case must
  // fail with that file system's own reason.
  const auto disk = (test::fixtureDir().parent_path() / "ntfs" / "ntfs512.raw").string();
  struct Case {
    const char* fs;
    const char* reason;
  };
  for (const Case& c : {Case{"FAT32", "Selected Drive is not in Fat32 Format"},
                        Case{"exFAT", "Selected Drive is not in exFat Format"},
                        Case{"ext4", "Selected Drive is not in ext2/3/4 Format"},
                        Case{"HFS+", "no HFS+ volume header"}}) {
    const auto r = talvix({"ls", disk, "--start", "2048", "--fs", c.fs, "--size-mb", "20"});
    EXPECT_EQ(r.code, 1) << c.fs;
    // Standard output must stay empty, so no partial listing can pass for a result.
    EXPECT_TRUE(r.out.empty()) << c.fs;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

TEST(Cli, InfoDescribesASparseDisk) {
  test::TempDir dir;
  test::SparseVmdkBuilder b;
  // One SPARSE extent of 4096 sectors: 4096 × 512 bytes = 2 MiB, hence "2 MB" in the expected
  // output.
  b.descriptor = test::vmdkDescriptorText("monolithicSparse", {"RW 4096 SPARSE \"disk.vmdk\""});
  test::writeFile(dir / "disk.vmdk", b.build());
  const auto r = talvix({"info", (dir / "disk.vmdk").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* expected : {"Container:       VMDK sparse extent (monolithicSparse)",
                               "Format version:  1", "Disk size:       4096 sectors (2 MB)",
                               "Geometry:        cylinders 8, heads 16, sectors per track 63",
                               "  1: SPARSE 4096 sectors \"disk.vmdk\""})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

TEST(Cli, ExportWritesTheGuestDisk) {
  test::TempDir dir;
  test::DynamicVhdBuilder b;
  // Only block 1 holds data. Block 0 is never set, so the first 2 MiB of the export must be all
  // zeros.
  b.blocks[1] = test::pattern(2 * 1024 * 1024, 4);
  // The file is named .bin, so the VHD must be recognised by its content.
  test::writeFile(dir / "disk.bin", b.build());  // found by content, whatever its name
  for (const bool sparse : {false, true}) {
    std::vector<std::string> args = {"export", (dir / "disk.bin").string(),
                                     (dir / "out.img").string()};
    // The second pass writes over out.img from the first pass, so --force goes in with --sparse.
    if (sparse) args.insert(args.begin() + 1, {"--sparse", "--force"});
    const auto r = talvix(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto image = test::readFile(dir / "out.img");
    // The export is as large as the guest disk's current size, not the container file.
    ASSERT_EQ(image.size(), b.currentSize);
    EXPECT_TRUE(
        std::equal(b.blocks[1].begin(), b.blocks[1].end(), image.begin() + 2 * 1024 * 1024));
    EXPECT_EQ(std::count(image.begin(), image.begin() + 2 * 1024 * 1024, std::byte{0}),
              2 * 1024 * 1024);
  }
}

// Each case names an output that reaches a file the export reads: the same path, a symlink, a hard
// link, a flat descriptor's data file, the descriptor itself, or the second member of a split set
// opened through its first. With or without --force, each must fail with exit 1.
TEST(Cli, ExportNeverWritesToTheDiskItReads) {
  test::TempDir dir;
  const test::Bytes raw = test::pattern(64 * 1024, 1);
  test::writeFile(dir / "raw.img", raw);
  std::filesystem::create_symlink(dir / "raw.img", dir / "link.img");
  std::filesystem::create_hard_link(dir / "raw.img", dir / "hard.img");
  test::writeFile(dir / "flat.vmdk",
                  test::vmdkDescriptorText("monolithicFlat", {"RW 128 FLAT \"raw.img\" 0"}));
  test::SparseVmdkBuilder extent;  // a split set of two sparse extents without descriptors
  extent.grains[1] = test::pattern(extent.grainBytes(), 2);
  test::writeFile(dir / "set-s001.vmdk", extent.build());
  test::writeFile(dir / "set-s002.vmdk", extent.build());
  // Every input is snapshotted before any export runs, so any byte written into one shows up in
  // the comparison at the end.
  const auto before = [&] {
    std::vector<test::Bytes> files;
    for (const char* name : {"raw.img", "flat.vmdk", "set-s001.vmdk", "set-s002.vmdk"})
      files.push_back(test::readFile(dir / name));
    return files;
  }();
  const std::pair<const char*, const char*> cases[] = {
      {"raw.img", "raw.img"},   {"raw.img", "link.img"},    {"raw.img", "hard.img"},
      {"flat.vmdk", "raw.img"}, {"flat.vmdk", "flat.vmdk"}, {"set-s001.vmdk", "set-s002.vmdk"},
  };
  for (const auto& [disk, output] : cases) {
    for (const bool force : {false, true}) {
      std::vector<std::string> args = {"export", (dir / disk).string(), (dir / output).string()};
      // --force must not override the refusal, because overwriting the input would destroy what is
      // being read.
      if (force) args.insert(args.begin() + 1, "--force");
      const auto r = talvix(args);
      SCOPED_TRACE(testing::PrintToString(args));
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(lines(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find("the output is the disk being read: " + (dir / output).string()),
                std::string::npos)
          << r.err;
    }
  }
  std::vector<test::Bytes> after;
  for (const char* name : {"raw.img", "flat.vmdk", "set-s001.vmdk", "set-s002.vmdk"})
    after.push_back(test::readFile(dir / name));
  EXPECT_TRUE(after == before);
}

TEST(Cli, ExportReplacesAnExistingFileOnlyWithForce) {
  test::TempDir dir;
  test::writeFile(dir / "disk.img", test::pattern(64 * 1024, 1));
  test::writeFile(dir / "out.img", "an older image");
  const std::string disk = (dir / "disk.img").string(), out = (dir / "out.img").string();
  const auto refused = talvix({"export", disk, out});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "talvix: " + out + " exists already; --force replaces it\n");
  // "an older image" is 14 bytes, so this size shows the refused export left the file untouched.
  EXPECT_EQ(std::filesystem::file_size(dir / "out.img"), 14u);
  const auto replaced = talvix({"export", "--force", disk, out});
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(test::readFile(dir / "out.img"), test::pattern(64 * 1024, 1));
}

// Unreadable parts are written as zeros, and the command ends with exit status 1 and a line
// that says how much could not be read and where it starts.
TEST(Cli, ExportAndCatSayWhatCouldNotBeRead) {
  test::TempDir dir;
  test::SparseVmdkBuilder b;
  b.grains[0] = test::pattern(b.grainBytes(), 1);
  b.grains[1] = test::pattern(b.grainBytes(), 2);
  test::Bytes cut = b.build();
  // Dropping one grain's worth of bytes from the end of the file leaves data past end of file. The
  // expected message places that gap at guest offset 4096, 4096 bytes long.
  cut.resize(cut.size() - b.grainBytes());
  test::writeFile(dir / "cut.vmdk", cut);
  const auto truncated = talvix({"export", (dir / "cut.vmdk").string(), (dir / "a.img").string()});
  EXPECT_EQ(truncated.code, 1);
  EXPECT_EQ(truncated.err, "talvix: " + (dir / "a.img").string() +
                               " written; 4096 bytes (1 range) could not be read; the first at "
                               "offset 4096\n");
  // The output keeps the full capacity: the unread range is filled with zeros, not cut off.
  EXPECT_EQ(std::filesystem::file_size(dir / "a.img"), b.capacity * 512);

  test::writeFile(dir / "raw.img", test::pattern(64 * 1024, 3));
  {
    // While bad is in scope, the expected result is one 1024-byte range at 8192. The image is raw,
    // so host and guest offsets match. The block ends the injection before cat runs.
    const test::ReadErrorsAt bad(8192, 1024);
    const auto failing = talvix({"export", (dir / "raw.img").string(), (dir / "b.img").string()});
    EXPECT_EQ(failing.code, 1);
    EXPECT_TRUE(
        failing.err.ends_with("1024 bytes (1 range) could not be read; the first at offset 8192\n"))
        << failing.err;
  }

  // cat: a bad sector of the host disk inside a file's data, found by its content.
  const std::string sample = (test::sourceDir() / "examples" / "sample.vmdk").string();
  const std::vector<std::string> cat = {"cat", sample, "--volume", "0", "Pictures/photo-0001.bin"};
  const auto whole = talvix(cat);
  ASSERT_EQ(whole.code, 0) << whole.err;
  // A clean read first gives the full 65536-byte file content that the damaged read is compared
  // against.
  ASSERT_EQ(whole.out.size(), 65536u);
  const test::Bytes container = test::readFile(sample);
  const auto content = std::as_bytes(std::span(whole.out));
  // Searches the container for the file's bytes 4096 to 8191 to learn their host offset; the
  // assertion requires that span to be stored contiguously.
  const auto at = std::search(container.begin(), container.end(), content.begin() + 4096,
                              content.begin() + 8192);
  ASSERT_NE(at, container.end());
  // Makes 512 host bytes unreadable, which are the file's bytes 4096 to 4607.
  const test::ReadErrorsAt bad(static_cast<std::uint64_t>(at - container.begin()), 512);
  const auto damaged = talvix(cat);
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.err.find("Pictures/photo-0001.bin: 512 bytes (1 range) could not be read; "
                             "the first at offset "),
            std::string::npos)
      << damaged.err;
  std::string expected = whole.out;
  // The damaged read must still write the whole file, with exactly those 512 bytes as zeros.
  std::fill_n(expected.begin() + 4096, 512, '\0');
  EXPECT_TRUE(damaged.out == expected);
}

// A raw disk: MBR with an NTFS and a FAT32 partition, and an NTFS boot sector in each
// partition's first sector for the sector search.
std::filesystem::path twoVolumeDisk(const test::TempDir& dir) {
  // 6 MiB is 12288 sectors; the second partition runs from 6144 for 6144 sectors, ending exactly
  // at the disk's end.
  test::Bytes disk(6 * 1024 * 1024);
  const std::pair<std::uint32_t, std::uint32_t> parts[] = {{2048, 4096}, {6144, 6144}};
  for (std::size_t i = 0; i < 2; ++i) {
    // MBR partition entries start at byte 446, 16 bytes each, with the type at +4, the first
    // sector at +8 and the sector count at +12, all little-endian.
    const std::size_t at = 446 + 16 * i;
    // The two partition type codes mark the first partition NTFS and the second FAT32.
    disk[at + 4] = std::byte{static_cast<unsigned char>(i == 0 ? 0x07 : 0x0C)};
    test::putLe32(disk, at + 8, parts[i].first);
    test::putLe32(disk, at + 12, parts[i].second);
    const std::size_t boot = std::size_t{parts[i].first} * 512;
    disk[boot] = std::byte{0xEB};
    disk[boot + 1] = std::byte{0x52};
    test::putText(disk, boot + 3, "NTFS    ");
    test::putLe16(disk, boot + 11, 512);
    // The NTFS total-sectors field is set to the partition size minus one, so the sector search
    // sees 4095 and 6143 sectors.
    test::putLe64(disk, boot + 40, parts[i].second - 1);
  }
  // The 0xAA55 signature at byte 510 marks the MBR as valid.
  test::putLe16(disk, 510, 0xAA55);
  test::writeFile(dir / "disk.img", disk);
  return dir / "disk.img";
}

TEST(Cli, VolumesInEveryFormat) {
  test::TempDir dir;
  const std::string disk = twoVolumeDisk(dir).string();
  // The plain list takes type and size from the partition table: 4096 sectors is 2 MB, 6144 is 3
  // MB, and the second volume reads FAT32 despite its NTFS boot sector.
  EXPECT_EQ(talvix({"volumes", disk}).out,
            "Volume  File System  Volume Size  Start Sector  Partition Name\n"
            "0       NTFS         2   MB               2048\n"
            "1       FAT32        3   MB               6144\n");
  EXPECT_EQ(talvix({"volumes", "--format", "tsv", disk}).out,
            "0\tNTFS\t2   MB\t2048\t\n1\tFAT32\t3   MB\t6144\t\n");
  // JSON gives the size both as the table's text and as a sizeMiB number; the lowercase "flat" is
  // accepted as an extent type.
  EXPECT_EQ(
      talvix({"volumes", "--format", "json", "--extent-type", "flat", disk}).out,
      "[\n {\"volume\": \"0\", \"fileSystem\": \"NTFS\", \"volumeSize\": \"2   MB\", "
      "\"sizeMiB\": 2, \"startSector\": 2048, \"partitionName\": \"\"},\n {\"volume\": \"1\", "
      "\"fileSystem\": \"FAT32\", \"volumeSize\": \"3   MB\", \"sizeMiB\": 3, "
      "\"startSector\": 6144, \"partitionName\": \"\"}\n]\n");
  // The sector search lists its latest find first, as the volume list does.
  EXPECT_EQ(talvix({"volumes", "--advanced", "--format", "tsv", disk}).out,
            "1\tNTFS\t2   MB\t6144\t\n0\tNTFS\t1   MB\t2048\t\n");
  // The sector search reads the boot sectors instead. 4095 × 512 bytes is just under 2 MiB and
  // shows as 1 MB, 6143 sectors shows as 2 MB, so sizes round down. --from 3000 skips the find at
  // 2048, leaving 6144 as volume 0.
  EXPECT_EQ(talvix({"volumes", "--advanced", "--from", "3000", "--format", "tsv", disk}).out,
            "0\tNTFS\t2   MB\t6144\t\n");
}

TEST(Cli, SearchListsMatchingFilesOfTheSampleDisk) {
  const std::string disk = (test::sourceDir() / "examples" / "sample.vmdk").string();
  struct Case {
    std::vector<std::string> args;  // after "search DISK --volume 0"
    int code;
    // An empty err is found in any text, so those cases leave standard error unchecked.
    std::string out, err;  // err: a part of standard error
  };
  // Expected paths are compared exactly, in order and with the case the listing gives each folder;
  // "^A" matching annual-report.bin shows the pattern test ignores case. --path limits the search
  // to that folder's subtree.
  const Case cases[] = {
      {{"txt$"},
       0,
       "ROOT\\COMPRESSED\\compressible.txt\n"
       "ROOT\\DOCUMENTS\\REPORTS\\2023\\summary.txt\n"
       "ROOT\\DOCUMENTS\\letter.txt\n"
       "ROOT\\OLD PROJECTS\\plan.txt\n"
       "ROOT\\ÜNïCøDé – 日本語\\Grüße.txt\n"
       "ROOT\\ÜNïCøDé – 日本語\\Привет мир.txt\n"
       "ROOT\\README.txt\n"
       "ROOT\\deleted-note.txt\n",
       ""},
      {{"^A|PHOTO"},
       0,
       "ROOT\\DOCUMENTS\\REPORTS\\2023\\annual-report.bin\n"
       "ROOT\\PICTURES\\photo-0001.bin\n"
       "ROOT\\PICTURES\\deleted-photo.bin\n",
       ""},
      {{"--path", "Documents/Reports", "^a|letter"},
       0,
       "ROOT\\DOCUMENTS\\REPORTS\\2023\\annual-report.bin\n",
       ""},
      {{"nothing-is-called-this"}, 0, "", ""},
      {{"*.jpg"},
       2,
       "",
       "such characters are not allowed for search.Try again with different pattern."},
      {{"--path", "README.txt", "txt"}, 1, "", "no folder README.txt"},
      {{}, 2, "", "search takes DISK and PATTERN"},
  };
  // Case arguments follow "search DISK --volume 0", so the empty case leaves out the pattern and
  // gets the usage error.
  for (const Case& c : cases) {
    std::vector<std::string> args{"search", disk, "--volume", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = talvix(args);
    SCOPED_TRACE(testing::PrintToString(c.args) + "\n" + r.err);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos);
  }
  // The command summary in the general help and search's own help are checked too.
  EXPECT_NE(talvix({"--help"}).out.find("search DISK VOLUME PATTERN"), std::string::npos);
  EXPECT_NE(talvix({"search", "--help"}).out.find("Usage: talvix search"), std::string::npos);
}

}  // namespace
}  // namespace talvix
