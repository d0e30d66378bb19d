// `talvix candidates` and `talvix save/ls/cat --mode advanced` on volumes whose boot sectors
// (and backups) are zeroed: the damaged-volume search finds where to start, and every live
// file of the source fixture comes back byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Shell.h"
#include "TestFiles.h"

namespace talvix {
namespace {

namespace fs = std::filesystem;
using test::sha256Of;

struct Outcome {
  int code;
  std::string out, err;
};

Outcome talvix(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = cli::run(args, {out, err, false});
  return {code, out.str(), err.str()};
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, separator);) cells.push_back(cell);
  if (!line.empty() && line.back() == separator) cells.emplace_back();
  return cells;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

// One damaged disk of the `damaged` fixture archive, and what its search should offer first.
struct DamagedDisk {
  const char* name;
  const char* itemPrefix;  // the candidate list's items: "MFT_ENTRY:0", ...
  const char* firstLabel;  // the first candidate's note: where it came from
};

void PrintTo(const DamagedDisk& d, std::ostream* os) {
  *os << d.name;
}

const DamagedDisk kDisks[] = {
    // Boot sector and backup zeroed: the search finds the $MFT (512-byte clusters).
    {"ntfs-damaged", "MFT_ENTRY", ""},
    // Only the boot sector zeroed: the backup in the volume's last sector names the $MFT.
    {"ntfs-mainboot", "MFT_ENTRY", "backup boot sector"},
    // FAT16 keeps no backup: the search finds the FAT and the folders show 4-sector clusters.
    {"fat16-damaged", "FAT_ENTRY", ""},
    // Boot sector, FSInfo and their copies zeroed: the search finds both FATs.
    {"fat32-damaged", "FAT32_ENTRY", ""},
    // Only the boot sector zeroed: the backup at sector 6 describes the volume.
    {"fat32-mainboot", "FAT32_ENTRY", "backup boot sector"},
    // Both boot regions zeroed: the search finds the FAT, and the root directory with its
    // up-case table gives the heap and the cluster size.
    {"exfat-damaged", "FAT64_ENTRY", ""},
    // Only the main boot region zeroed: the backup region's FAT and heap come first.
    {"exfat-mainboot", "FAT64_ENTRY", "backup boot sector"},
};

fs::path damagedDir() {
  return test::fixtureDir().parent_path() / "damaged";
}

// The volume as NAME.volume gives it ("START SIZE_MB FS"): the options naming it by hand.
std::vector<std::string> volumeOptions(const std::string& name) {
  std::ifstream in(damagedDir() / (name + ".volume"));
  std::string start, megabytes, fileSystem;
  in >> start >> megabytes >> fileSystem;
  return {"--start", start, "--fs", fileSystem, "--size-mb", megabytes};
}

std::vector<std::string> command(std::vector<std::string> head, const std::string& name,
                                 std::vector<std::string> tail = {}) {
  head.push_back((damagedDir() / (name + ".vmdk")).string());
  for (auto& option : volumeOptions(name)) head.push_back(option);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct ManifestFile {
  std::string path, size, sha;
};

std::vector<ManifestFile> liveFiles(const std::string& name) {
  std::vector<ManifestFile> files;
  std::ifstream in(damagedDir() / (name + ".files.tsv"));
  for (std::string line; std::getline(in, line);) {
    const auto f = split(line, '\t');
    if (f.size() >= 3) files.push_back({f[0], f[1], f[2]});
  }
  return files;
}

// Every live file of the manifest saved below `out` with its size and content.
void expectLiveFiles(const std::string& name, const fs::path& out) {
  const auto files = liveFiles(name);
  ASSERT_FALSE(files.empty());
  for (const ManifestFile& f : files) {
    SCOPED_TRACE(f.path);
    const fs::path saved = out / f.path;
    ASSERT_TRUE(fs::is_regular_file(saved)) << "not saved";
    EXPECT_EQ(std::to_string(fs::file_size(saved)), f.size);
    EXPECT_EQ(sha256Of(saved), f.sha);
  }
}

class DamagedVolume : public ::testing::TestWithParam<DamagedDisk> {};

TEST_P(DamagedVolume, CandidatesListWhereTheScanCanStart) {
  const DamagedDisk& d = GetParam();
  const Outcome tsv = talvix(command({"candidates"}, d.name, {"--format", "tsv"}));
  ASSERT_EQ(tsv.code, 0) << tsv.err;
  const auto rows = lines(tsv.out);
  ASSERT_FALSE(rows.empty());
  const auto first = split(rows.front(), '\t');
  ASSERT_EQ(first.size(), 5u) << rows.front();
  EXPECT_EQ(first[0], "entry");
  EXPECT_EQ(first[2], std::string(d.itemPrefix) + ":0");
  EXPECT_EQ(first[4], d.firstLabel);
  const auto proposed = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
    return r.rfind("cluster\t0\t", 0) == 0;
  });
  ASSERT_NE(proposed, rows.end()) << "no cluster size proposed";
  EXPECT_EQ(split(*proposed, '\t')[4], "proposed");

  const Outcome json = talvix(command({"candidates"}, d.name, {"--format", "json"}));
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("\"item\": \"" + std::string(d.itemPrefix) + ":0\""), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"summary\": "), std::string::npos);
}

TEST_P(DamagedVolume, SaveFromTheFirstCandidateGivesBackEveryLiveFile) {
  const DamagedDisk& d = GetParam();
  test::TempDir out;
  const Outcome saved =
      talvix(command({"save"}, d.name, {"--mode", "advanced", "--out", out.path().string()}));
  EXPECT_EQ(saved.code, 0) << saved.err;
  expectLiveFiles(d.name, out.path());
}

TEST_P(DamagedVolume, CatAndLsReadTheVolumeTheSameWay) {
  const DamagedDisk& d = GetParam();
  const auto files = liveFiles(d.name);
  ASSERT_FALSE(files.empty());
  const ManifestFile largest = *std::max_element(files.begin(), files.end(),
                                                 [](const ManifestFile& a, const ManifestFile& b) {
                                                   return std::stoull(a.size) < std::stoull(b.size);
                                                 });
  const Outcome cat = talvix(command({"cat"}, d.name, {"--mode", "advanced", largest.path}));
  ASSERT_EQ(cat.code, 0) << cat.err;
  test::TempDir dir;
  test::writeFile(dir / "cat.out", cat.out);
  EXPECT_EQ(sha256Of(dir / "cat.out"), largest.sha) << largest.path;

  const Outcome ls =
      talvix(command({"ls"}, d.name, {"--mode", "advanced", "-r", "--format", "tsv"}));
  ASSERT_EQ(ls.code, 0) << ls.err;
  std::vector<std::string> listed;
  for (const std::string& row : lines(ls.out)) {
    const auto cells = split(row, '\t');
    ASSERT_EQ(cells.size(), 7u) << row;
    listed.push_back(cells.back());
  }
  for (const ManifestFile& f : files) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), f.path), listed.end()) << f.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, DamagedVolume, ::testing::ValuesIn(kDisks), [](const auto& disk) {
  std::string name = disk.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// The copy of the $MFT's first record in the $MFTMirr maps the same $MFT: the second
// candidate, read with the volume found through the partition table.
TEST(DamagedNtfs, TheMftMirrorCopyReadsTheSameVolume) {
  const std::string disk = (damagedDir() / "ntfs-damaged.vmdk").string();
  const Outcome listed = talvix({"candidates", disk, "--volume", "0", "--format", "tsv"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("entry\t1\tMFT_ENTRY:1\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("copy in $MFTMirr"), std::string::npos) << listed.out;
  test::TempDir out;
  const Outcome saved = talvix({"save", disk, "--volume", "0", "--mode", "advanced", "--candidate",
                                "1", "--out", out.path().string()});
  EXPECT_EQ(saved.code, 0) << saved.err;
  expectLiveFiles("ntfs-damaged", out.path());
}

TEST(DamagedNtfs, ChoicesThatCannotBeTakenAreRefused) {
  const std::string disk = (damagedDir() / "ntfs-damaged.vmdk").string();
  const std::string ext = (test::fixtureDir().parent_path() / "ext" / "ext2.vmdk").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"ls", disk, "--volume", "0", "--mode", "advanced", "--candidate", "7"},
       1,
       "there is no candidate 7: the search found 2"},
      {{"ls", disk, "--volume", "0", "--candidate", "1"},
       2,
       "--candidate goes with --mode advanced"},
      {{"ls", disk, "--volume", "0", "--mode", "advanced", "--cluster-sectors", "3"},
       2,
       "--cluster-sectors takes a power of two"},
      {{"ls", disk, "--volume", "0", "--mode", "sideways"}, 2, "--mode takes standard, advanced"},
      {{"candidates", ext, "--volume", "0"}, 1, "not offered for ext2/3/4 volumes"},
      // An NTFS volume given where none is: nothing to start from, and said so.
      {{"candidates", disk, "--start", "0", "--fs", "NTFS", "--size-mb", "1"},
       1,
       "found nothing to start from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Outcome o = talvix(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace talvix
