// `talvix ls`, `save` and `cat` on FAT12, FAT16 and FAT32 volumes made by mkfs.fat and mtools,
// checked against what the fixture script wrote and against The Sleuth Kit: every live file
// saved byte-identical with its time, deleted files intact where their clusters are, and the
// listing holding what fls lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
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
using test::sha256Of;
using test::shellQuote;

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, separator);) cells.push_back(cell);
  return cells;
}

// A deleted 8.3 name has lost its first character: deleted paths are compared without the
// first character of each name.
std::string loose(const std::string& path) {
  std::string out;
  for (const std::string& part : split(path, '/')) {
    if (!out.empty()) out += '/';
    // The lost character may be shown as a multi-byte one.
    std::size_t skip = 1;
    while (skip < part.size() && (static_cast<unsigned char>(part[skip]) & 0xC0) == 0x80) ++skip;
    out += part.substr(std::min(skip, part.size()));
  }
  return out;
}

// One line of a manifest: path, size, sha256, and the modification time (files.tsv) or
// "intact"/"lost" (deleted.tsv; "-" for a folder).
struct Written {
  std::string path, size, sha, last;
};

std::vector<Written> manifest(const fs::path& file) {
  std::vector<Written> rows;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto f = split(line, '\t');
    if (f.size() == 4) rows.push_back({f[0], f[1], f[2], f[3]});
  }
  return rows;
}

int talvix(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::ostringstream o, e;
  const int code = cli::run(args, {o, e, false});
  if (out != nullptr) *out = o.str();
  if (code != 0) ADD_FAILURE() << "talvix failed: " << e.str();
  return code;
}

class FatVolumes : public ::testing::TestWithParam<std::string> {
 protected:
  // The fixtures keep local wall-clock times: read as UTC they are the manifest's.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  fs::path disk(const char* extension) const {
    return test::fixtureDir().parent_path() / "fat" / (GetParam() + extension);
  }
};

TEST_P(FatVolumes, SavedFilesMatchWhatWasWrittenWithTheirTimes) {
  test::TempDir out;
  ASSERT_EQ(talvix({"save", disk(".vmdk").string(), "--volume", "0", "--out", out.path().string()}),
            0);
  const auto files = manifest(disk(".files.tsv"));
  ASSERT_FALSE(files.empty());
  for (const Written& w : files) {
    SCOPED_TRACE(w.path);
    const fs::path saved = out.path() / w.path;
    ASSERT_TRUE(fs::is_regular_file(saved)) << "not saved";
    EXPECT_EQ(std::to_string(fs::file_size(saved)), w.size);
    EXPECT_EQ(sha256Of(saved), w.sha);
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(std::to_string(st.st_mtime), w.last);
  }

  // Deleted files come back where their clusters were left free.
  std::map<std::string, fs::path> savedByLoosePath;
  for (const auto& item : fs::recursive_directory_iterator(out.path())) {
    savedByLoosePath[loose(fs::relative(item.path(), out.path()).string())] = item.path();
  }
  const auto deleted = manifest(disk(".deleted.tsv"));
  for (const Written& w : deleted) {
    SCOPED_TRACE(w.path);
    const auto it = savedByLoosePath.find(
        loose(w.path.back() == '/' ? w.path.substr(0, w.path.size() - 1) : w.path));
    ASSERT_NE(it, savedByLoosePath.end()) << "deleted entry not saved";
    if (w.last == "intact") {
      EXPECT_EQ(sha256Of(it->second), w.sha);
    }
  }
}

TEST_P(FatVolumes, CatGivesTheLargestFileWhole) {
  const auto files = manifest(disk(".files.tsv"));
  ASSERT_FALSE(files.empty());
  const Written largest = *std::max_element(
      files.begin(), files.end(),
      [](const Written& a, const Written& b) { return std::stoull(a.size) < std::stoull(b.size); });
  std::string content;
  ASSERT_EQ(talvix({"cat", disk(".vmdk").string(), "--volume", "0", largest.path}, &content), 0);
  test::TempDir dir;
  test::writeFile(dir / "cat.out", content);
  EXPECT_EQ(sha256Of(dir / "cat.out"), largest.sha) << largest.path;
}

// Live and deleted entries as fls lists them (the volume label and TSK's own virtual files
// left out) against `talvix ls -r`: the same live paths, the same deleted ones.
TEST_P(FatVolumes, ListingHoldsWhatFlsLists) {
  if (!capture("command -v fls")) GTEST_SKIP() << "The Sleuth Kit is not installed";
  const auto fls = capture("fls -r -p -o 2048 " + shellQuote(disk(".raw").string()));
  ASSERT_TRUE(fls.has_value());
  std::set<std::string> tskLive, tskDeleted;
  std::istringstream flsLines(*fls);
  for (std::string line; std::getline(flsLines, line);) {
    const auto tab = line.find(":\t");
    if (tab == std::string::npos || line.find("(Volume Label Entry)") != std::string::npos ||
        line[0] == 'v' || line[0] == 'V') {
      continue;
    }
    const std::string path = line.substr(tab + 2);
    (line.find(" * ") != std::string::npos ? tskDeleted.insert(loose(path)) : tskLive.insert(path));
  }

  std::string listing;
  ASSERT_EQ(
      talvix({"ls", disk(".vmdk").string(), "--volume", "0", "-r", "--format", "tsv"}, &listing),
      0);
  std::set<std::string> live, gone;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto f = split(line, '\t');
    ASSERT_EQ(f.size(), 7u) << line;
    (f[1] == "1" ? gone.insert(loose(f[6])) : live.insert(f[6]));
  }
  // A recycled file is listed under its former name.
  for (const Written& w : manifest(disk(".files.tsv"))) {
    if (w.path.find("$RECYCLE.BIN/") == 0 && !tskLive.contains(w.path)) {
      EXPECT_TRUE(live.contains(w.path)) << w.path;
      live.erase(w.path);
    }
  }
  std::erase_if(tskLive,
                [](const std::string& p) { return p.find("$RECYCLE.BIN/S-1-5-21-1004/$R") == 0; });
  EXPECT_EQ(live, tskLive);
  EXPECT_EQ(gone, tskDeleted);
}

// The FAT32 volume of the container fixtures' guest disk browses too.
TEST(FatGuestDisk, ListsAndReadsItsFiles) {
  const std::string disk = (test::fixtureDir() / "guest.raw").string();
  std::string listing, content;
  ASSERT_EQ(talvix({"ls", disk, "--volume", "0", "-r", "--format", "tsv"}, &listing), 0);
  std::vector<std::string> paths;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) paths.push_back(split(line, '\t').back());
  EXPECT_EQ(paths, (std::vector<std::string>{"README.TXT", "binary.bin", "notes",
                                             "notes/A long file name for the guest.txt",
                                             "notes/deeper", "notes/deeper/path.txt"}));
  ASSERT_EQ(talvix({"cat", disk, "--volume", "0", "notes/deeper/path.txt"}, &content), 0);
  EXPECT_EQ(content, "This file is /notes/deeper/path.txt on the FAT32 volume of guest.raw.\n");
}

INSTANTIATE_TEST_SUITE_P(Disks, FatVolumes, ::testing::Values("fat12", "fat16", "fat32"),
                         [](const auto& disk) { return disk.param; });

}  // namespace
}  // namespace talvix
