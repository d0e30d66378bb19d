// `talvix volumes`, `ls`, `save` and `cat` on HFS+ volumes made by xorriso, checked against the
// files the volumes were made from (their manifests) and against The Sleuth Kit: every file
// byte-identical under its composed name, with its modification time; symbolic links saved as
// files that hold their targets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Cli.h"
#include "Shell.h"
#include "TestFiles.h"

namespace talvix {
namespace {

using test::capture;
using test::shellQuote;

namespace fs = std::filesystem;

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<std::string>> tsvLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, '\t');) cells.push_back(cell);
    lines.push_back(cells);
  }
  return lines;
}

int talvix(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::ostringstream o, e;
  const int code = cli::run(args, {o, e, false});
  if (out != nullptr) *out = o.str();
  if (code != 0) ADD_FAILURE() << "talvix failed: " << e.str();
  return code;
}

// One fixture image and the start sector of its HFS+ volume.
struct Disk {
  fs::path image;
  std::string sector;  // where the HFS+ volume starts
  // replace_extension inserts the dot itself: "hfsplus-apm.vmdk" with kind "files" gives
  // "hfsplus-apm.files.tsv".
  fs::path list(std::string_view kind) const {
    fs::path p = image;
    return p.replace_extension(std::string(kind) + ".tsv");
  }
};

std::vector<Disk> hfsDisks() {
  std::vector<Disk> disks;
  const fs::path dir = test::fixtureDir().parent_path() / "hfsplus";
  for (const char* name : {"hfsplus-apm", "hfsplus-mbr"}) {
    std::string sector = fileBytes(dir / (std::string(name) + ".volume"));
    // Trailing newlines are cut from the sector read from the .volume file; a file of only
    // newlines makes npos + 1 wrap to 0 and leaves it empty.
    sector.erase(sector.find_last_not_of("\n") + 1);
    disks.push_back({dir / (std::string(name) + ".vmdk"), sector});
  }
  return disks;
}

// The volume is found by the advanced scan in either disk: no table the program reads names
// it (the Apple partition map is not read; the MBR type 0xAF is not a file system).
std::vector<std::string> volumeArgs() {
  return {"--advanced", "--volume", "0"};
}

// args is taken by value and extended, so a command's own words come first and the volume options
// after them.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(HfsPlusFixtures, TheAdvancedScanFindsTheVolumeWhereItStarts) {
  for (const Disk& d : hfsDisks()) {
    SCOPED_TRACE(d.image.string());
    std::string out;
    ASSERT_EQ(talvix({"volumes", "--advanced", "--format", "tsv", d.image.string()}, &out), 0);
    const auto lines = tsvLines(out);
    // Exactly one volume must be found; column 1 is the file system and column 3 the start sector,
    // compared as text with the .volume file.
    ASSERT_EQ(lines.size(), 1u) << out;
    ASSERT_GE(lines[0].size(), 4u);
    EXPECT_EQ(lines[0][1], "HFS+");
    EXPECT_EQ(lines[0][3], d.sector);
  }
}

TEST(HfsPlusFixtures, SavedFilesMatchTheManifestWithTheirTimes) {
  for (const Disk& d : hfsDisks()) {
    SCOPED_TRACE(d.image.string());
    test::TempDir out;
    ASSERT_EQ(talvix(with({"save", d.image.string(), "--out", out.path().string()}, volumeArgs())),
              0);
    const auto files = tsvLines(fileBytes(d.list("files")));
    // The count guard keeps an empty or cut-short manifest from passing with nothing checked.
    ASSERT_GT(files.size(), 300u);
    for (const auto& f : files) {
      SCOPED_TRACE(f[0]);
      const fs::path saved = out.path() / f[0];
      ASSERT_TRUE(fs::is_regular_file(saved)) << "not saved";
      EXPECT_EQ(fs::file_size(saved), std::stoull(f[1]));
      // sha256sum prints the 64 hex digits first; value_or("") turns a failed command into an
      // empty string and so a mismatch, not an exception.
      EXPECT_EQ(capture("sha256sum < " + shellQuote(saved.string())).value_or("").substr(0, 64),
                f[2]);
      struct stat st {};
      ASSERT_EQ(::stat(saved.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, std::stoll(f[3]));
    }
    for (const auto& link : tsvLines(fileBytes(d.list("links")))) {
      // Each links row is a link path and its target, and the saved file must hold exactly the
      // target's bytes.
      EXPECT_EQ(fileBytes(out.path() / link[0]), link[1]) << link[0];
    }
  }
}

TEST(HfsPlusFixtures, ListingAndCatShowEveryFileInBothModes) {
  for (const Disk& d : hfsDisks()) {
    SCOPED_TRACE(d.image.string());
    // Each mode's rows are keyed by the path column and kept whole, so the equality below also
    // compares types, flags, sizes and times.
    std::map<std::string, std::vector<std::string>> listed[2];
    const char* modes[] = {"standard", "deep"};
    for (int m = 0; m < 2; ++m) {
      std::string out;
      ASSERT_EQ(talvix(with({"ls", d.image.string(), "-r", "--format", "tsv", "--mode", modes[m]},
                            volumeArgs()),
                       &out),
                0);
      for (auto& line : tsvLines(out)) listed[m][line.at(6)] = line;
    }
    // Nothing was deleted on these volumes: the deep scan finds the same entries.
    EXPECT_EQ(listed[0], listed[1]);

    for (const auto& f : tsvLines(fileBytes(d.list("files")))) {
      SCOPED_TRACE(f[0]);
      const auto it = listed[0].find(f[0]);
      ASSERT_NE(it, listed[0].end()) << "not listed";
      // Each manifest file must be listed as a live file ("f", "0") with the manifest size as
      // text.
      EXPECT_EQ(it->second[0], "f");
      EXPECT_EQ(it->second[1], "0");
      EXPECT_EQ(it->second[2], f[1]);
    }
    std::string top;
    ASSERT_EQ(talvix(with({"cat", d.image.string(), "names/Café crème.txt"}, volumeArgs()), &top),
              0);
    EXPECT_EQ(top.size(), 314u);
  }
}

TEST(HfsPlusFixtures, OnlyTheDeepScanFindsTheFilesOfADamagedCatalog) {
  // This image has no .volume file, so the start sector is given here; list("deep") reads
  // hfsplus-nocatalog.deep.tsv.
  const Disk d = {hfsDisks().front().image.parent_path() / "hfsplus-nocatalog.vmdk", "2048"};
  std::string out;
  ASSERT_EQ(talvix(with({"ls", d.image.string(), "-r", "--format", "tsv"}, volumeArgs()), &out), 0);
  // In standard mode the damaged catalog yields no rows at all.
  EXPECT_EQ(out, "");

  test::TempDir saved;
  ASSERT_EQ(
      talvix(with({"save", d.image.string(), "--mode", "deep", "--out", saved.path().string()},
                  volumeArgs())),
      0);
  const auto files = tsvLines(fileBytes(d.list("deep")));
  ASSERT_GT(files.size(), 300u);
  for (const auto& f : files) {
    SCOPED_TRACE(f[0]);
    const fs::path file = saved.path() / f[0];
    ASSERT_TRUE(fs::is_regular_file(file)) << "not saved";
    EXPECT_EQ(capture("sha256sum < " + shellQuote(file.string())).value_or("").substr(0, 64), f[2]);
  }
}

TEST(HfsPlusFixtures, EveryFileTskListsIsSavedWithTheBytesIcatReads) {
  // python3 is needed to compose the fls names to NFC before they are matched with saved paths.
  if (!capture("command -v fls").has_value() || !capture("command -v python3").has_value()) {
    GTEST_SKIP() << "The Sleuth Kit or python3 is not installed";
  }
  for (const Disk& d : hfsDisks()) {
    SCOPED_TRACE(d.image.string());
    // fls shows names as HFS+ keeps them, decomposed; the program shows them composed.
    const auto listing =
        capture("fls -r -p -f hfs -o " + d.sector + " " + shellQuote(d.image.string()) +
                " | python3 -c 'import sys, unicodedata; "
                "sys.stdout.write(unicodedata.normalize(\"NFC\", "
                "sys.stdin.read()))'");
    ASSERT_TRUE(listing.has_value());
    test::TempDir out;
    ASSERT_EQ(talvix(with({"save", d.image.string(), "--out", out.path().string()}, volumeArgs())),
              0);
    int compared = 0;
    for (const auto& line : tsvLines(*listing)) {
      // Only two-cell rows of allocated regular files are compared; names starting with "$" are
      // skipped.
      if (line.size() != 2 || line[0].rfind("r/r ", 0) != 0 || line[1].rfind("$", 0) == 0) {
        continue;
      }
      SCOPED_TRACE(line[1]);
      // The row's first cell ends at the colon: "r/r 21:" has size 7, so substr(4, 2) gives "21".
      const std::string inode = line[0].substr(4, line[0].size() - 5);
      const auto expected =
          capture("icat -f hfs -o " + d.sector + " " + shellQuote(d.image.string()) + " " + inode);
      ASSERT_TRUE(expected.has_value());
      // A saved file that is missing reads as empty and so fails here as differing content.
      EXPECT_TRUE(fileBytes(out.path() / line[1]) == *expected) << "content differs";
      ++compared;
    }
    // The count shows the loop really compared files rather than skipping every fls line.
    EXPECT_GT(compared, 300);
  }
}

}  // namespace
}  // namespace talvix
