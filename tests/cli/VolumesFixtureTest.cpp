// `talvix volumes` on disks partitioned and formatted by real tools (sfdisk, sgdisk, mkntfs,
// mkfs.vfat, mkfs.exfat, mke2fs, mkswap, xorriso) lists what the listings beside them say;
// their start sectors agree with mmls and sgdisk, as the fixtures' README files note. The
// volume-finding options of `volumes` name the same volumes for `ls`, `cat` and `save`.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "Cli.h"
#include "TestFiles.h"

namespace talvix {
namespace {

struct Case {
  std::string folder;  // of the build's fixtures
  std::string disk;
  std::vector<std::string> options;
  std::string listing;  // tests/fixtures/<listing>.tsv
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path fixture(const std::string& folder, const std::string& disk) {
  return test::fixtureDir().parent_path() / folder / (disk + ".vmdk");
}

class VolumesOnRealDisks : public ::testing::TestWithParam<Case> {};

TEST_P(VolumesOnRealDisks, ListingMatches) {
  const auto& c = GetParam();
  std::vector<std::string> args = {"volumes", "--format", "tsv"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(fixture(c.folder, c.disk).string());
  std::ostringstream out, err;
  ASSERT_EQ(cli::run(args, {out, err, false}), 0) << err.str();
  EXPECT_EQ(out.str(), slurp(std::filesystem::path(TALVIX_EXPECTED_DIR) / (c.listing + ".tsv")));
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const std::string disk : {"mbr", "gpt", "hfsplus"}) {
    const std::string listing = "volumes/" + disk;
    all.push_back({"partitioned", disk, {}, listing + ".standard"});
    all.push_back({"partitioned", disk, {"--gpt"}, listing + ".gpt"});
    all.push_back({"partitioned", disk, {"--advanced"}, listing + ".advanced"});
    all.push_back(
        {"partitioned", disk, {"--advanced", "--no-skip"}, listing + ".advanced-no-skip"});
  }
  const std::vector<Case> tables = {
      // A protective MBR leads to the GPT; --gpt changes nothing there.
      {"tables", "gpt", {}, "tables/gpt.standard"},
      {"tables", "gpt", {"--gpt"}, "tables/gpt.standard"},
      {"tables", "gpt", {"--advanced"}, "tables/gpt.advanced"},
      {"tables", "gpt", {"--advanced", "--no-skip"}, "tables/gpt.advanced-no-skip"},
      {"tables", "small", {}, "tables/small.standard"},
      {"tables", "small", {"--advanced"}, "tables/small.advanced"},
      // Damaged primary copies: the backup gives what the undamaged disk gives.
      {"tables", "gpt-noprimary", {}, "tables/small.standard"},
      {"tables", "gpt-badarray", {}, "tables/small.standard"},
      // A hybrid MBR is read as MBR unless the GPT is asked for.
      {"tables", "hybrid", {}, "tables/hybrid.standard"},
      {"tables", "hybrid", {"--gpt"}, "tables/small.standard"},
      {"tables", "mbr-cut", {}, "tables/mbr-cut.standard"},
      {"tables", "mbr-nosig", {}, "tables/mbr-nosig.standard"},
      {"tables", "mbr-nosig", {"--advanced"}, "tables/mbr-nosig.advanced"},
      {"tables", "sparse4t", {}, "tables/sparse4t.standard"},
      {"tables", "sparse4t", {"--advanced"}, "tables/sparse4t.advanced"},
  };
  all.insert(all.end(), tables.begin(), tables.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VolumesOnRealDisks, ::testing::ValuesIn(cases()),
                         [](const auto& param) {
                           std::string name = param.param.folder + "_" + param.param.disk;
                           for (const auto& o : param.param.options) name += o;
                           for (auto& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// `--volume N` with the options of `talvix volumes` names the row it printed: the NTFS
// volume inside a GPT without --gpt, and the sector search's finds without a table.
TEST(VolumeOptions, BrowseCommandsFindVolumesAsVolumesLists) {
  const std::string hello = "hello from a volume found by its content\n";
  test::TempDir dir;
  const std::string gpt = fixture("tables", "gpt").string();
  const std::string sparse = fixture("tables", "sparse4t").string();
  struct Run {
    std::vector<std::string> args;
    int code;
    std::string output;  // a part of standard output (code 0) or standard error
  };
  const Run runs[] = {
      {{"cat", gpt, "--volume", "0", "hello.txt"}, 0, hello},
      {{"cat", sparse, "--volume", "0", "hello.txt"}, 0, hello},
      {{"cat", sparse, "--advanced", "--volume", "0", "hello.txt"}, 0, hello},
      {{"ls", sparse, "--advanced", "--no-skip", "--volume", "0", "--format", "tsv"},
       0,
       "f\t0\t41\t"},
      {{"save", sparse, "--advanced", "--volume", "0", "--out", (dir / "out").string()}, 0, ""},
      // Searched from behind the NTFS volume, the first find is the ext volume 3 TiB in.
      {{"cat", sparse, "--advanced", "--from", "300000", "--volume", "0", "folder/hello.txt"},
       0,
       hello},
  };
  for (const Run& r : runs) {
    std::ostringstream out, err;
    SCOPED_TRACE(testing::PrintToString(r.args));
    EXPECT_EQ(cli::run(r.args, {out, err, false}), r.code) << err.str();
    EXPECT_NE((r.code == 0 ? out : err).str().find(r.output), std::string::npos)
        << out.str() << err.str();
  }
  EXPECT_EQ(slurp(dir / "out" / "hello.txt"), hello);
}

TEST(VolumeOptions, AreRefusedWhereTheyMeanNothing) {
  const std::string gpt = fixture("tables", "gpt").string();
  const std::vector<std::string> refused[] = {
      {"ls", gpt, "--start", "10240", "--fs", "ntfs", "--advanced"},
      {"ls", gpt, "--volume", "0", "--from", "5"},
  };
  for (const auto& args : refused) {
    std::ostringstream out, err;
    EXPECT_EQ(cli::run(args, {out, err, false}), 2) << testing::PrintToString(args);
  }
  std::ostringstream out, err;
  EXPECT_EQ(cli::run({"cat", gpt, "--volume", "7", "hello.txt"}, {out, err, false}), 1);
  EXPECT_NE(err.str().find("has no volume 7"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace talvix
