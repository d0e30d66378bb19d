// `talvix ls`, `save` and `cat` on the ext2, ext3 and ext4 fixture disks, checked against the
// list the fixture script took from the mounted volume (and checked against debugfs's rdump
// there) and against The Sleuth Kit's fls names. Its contents are compared only where
// they are trustworthy: TSK 4.11 misreads ext4 files whose extent tree has several leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "RunTalvix.h"
#include "Shell.h"
#include "TestFiles.h"

namespace talvix {
namespace {

using test::capture;
using test::sha256Of;
using test::shellQuote;

namespace fs = std::filesystem;

struct Listed {
  std::uint64_t size = 0;
  std::string sha256;
  std::int64_t modified = 0;
  std::string note;  // deleted.tsv: "data" or "none"
};

// Each line is split on tabs, and a missing file yields no rows. std::getline drops an empty last
// cell, so "a\tb\tc\t" gives three cells and no trailing empty one.
std::vector<std::vector<std::string>> tsvRows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// NAME.files.tsv (path, size, sha256, mtime) or NAME.deleted.tsv (path, size, sha256, note).
std::map<std::string, Listed> manifest(const std::string& disk, const char* kind) {
  std::map<std::string, Listed> out;
  // The name is joined from disk and kind with no separator: "ext3" and ".files.tsv" read
  // ext/ext3.files.tsv next to the fixture directory.
  for (const auto& r : tsvRows(test::fixtureDir().parent_path() / "ext" / (disk + kind))) {
    // A row of any other width is reported and skipped, so a malformed manifest fails the test
    // instead of indexing past the cells.
    if (r.size() != 4) {
      ADD_FAILURE() << "a manifest row of " << r.size() << " cells";
      continue;
    }
    // The fourth cell means different things in the two manifests: an mtime for live files, a note
    // for removed ones.
    Listed l{std::stoull(r[1]), r[2], 0, {}};
    if (std::string_view(kind) == ".files.tsv") {
      l.modified = std::stoll(r[3]);
    } else {
      l.note = r[3];
    }
    // On a duplicate path emplace keeps the first row.
    out.emplace(r[0], l);
  }
  return out;
}

// ".vmdk" is what talvix reads; ".raw" is passed for the same disk when The Sleuth Kit reads it.
fs::path disk(const std::string& name, const char* extension = ".vmdk") {
  return test::fixtureDir().parent_path() / "ext" / (name + extension);
}

constexpr const char* kDisks[] = {"ext2", "ext3", "ext4"};

TEST(ExtFixtures, EveryLiveFileIsSavedWholeWithItsTime) {
  for (const std::string name : kDisks) {
    SCOPED_TRACE(name);
    const auto files = manifest(name, ".files.tsv");
    const auto removed = manifest(name, ".deleted.tsv");
    ASSERT_FALSE(files.empty());
    test::TempDir out;
    // The result is only EXPECTed, so the per-file checks below still run and show which files are
    // missing.
    const auto saved =
        test::talvix({"save", disk(name).string(), "--volume", "0", "--out", out.path().string()});
    EXPECT_EQ(saved.code, 0) << saved.err;
    std::set<std::string> expected;
    for (const auto& [path, file] : files) {
      SCOPED_TRACE(path);
      expected.insert(path);
      const fs::path copy = out.path() / path;
      struct stat st {};
      // lstat does not follow a link, so a symbolic link written as a link fails S_ISREG below
      // instead of passing through its target.
      ASSERT_EQ(::lstat(copy.c_str(), &st), 0) << "not saved";
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "a link is saved as a file holding its target";
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), file.size);
      EXPECT_EQ(sha256Of(copy), file.sha256);
      // The mtime must match to the second.
      EXPECT_EQ(st.st_mtime, file.modified);
    }
    // A removed file is saved while its inode still maps its blocks; otherwise it is left out
    // and the report says that only raw recovery may find it.
    for (const auto& [path, file] : removed) {
      SCOPED_TRACE(path);
      // "data" marks a removed file whose data is still mapped; any other note means it must be
      // absent and the error stream must name raw recovery.
      if (file.note == "data") {
        expected.insert(path);
        EXPECT_EQ(sha256Of(out.path() / path), file.sha256);
      } else {
        EXPECT_FALSE(fs::exists(out.path() / path));
        EXPECT_NE(saved.err.find("raw recovery"), std::string::npos) << saved.err;
      }
    }
    // Every non-directory under the output is collected, so EXPECT_EQ catches both extra files and
    // missing ones.
    std::set<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(out.path())) {
      if (!e.is_directory()) written.insert(fs::relative(e.path(), out.path()).string());
    }
    EXPECT_EQ(written, expected);
  }
}

TEST(ExtFixtures, ListingShowsLiveAndRemovedFiles) {
  for (const std::string name : kDisks) {
    SCOPED_TRACE(name);
    const auto listed =
        test::talvix({"ls", disk(name).string(), "--volume", "0", "-r", "--format", "tsv"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    // Only type "f" rows count; the deleted column puts each path in gone ("1") or live (anything
    // else).
    std::map<std::string, std::uint64_t> live, gone;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
      ASSERT_EQ(f.size(), 7u) << line;
      // A row "f\t1\t120\t...\tdocs/gone.txt" sets gone["docs/gone.txt"] = 120.
      if (f[0] == "f") (f[1] == "1" ? gone : live)[f[6]] = std::stoull(f[2]);
    }
    std::map<std::string, std::uint64_t> expected;
    for (const auto& [path, file] : manifest(name, ".files.tsv")) expected[path] = file.size;
    // Map equality checks both that the same paths are present and that each size matches.
    EXPECT_EQ(live, expected);
    expected.clear();
    for (const auto& [path, file] : manifest(name, ".deleted.tsv")) expected[path] = file.size;
    EXPECT_EQ(gone, expected);

    const auto json = test::talvix(
        {"ls", disk(name).string(), "--volume", "0", "--path", "docs", "--format", "json"});
    // The first row by path order of the deleted manifest decides whether the folder listing may
    // mention raw recovery.
    const bool mapped = manifest(name, ".deleted.tsv").begin()->second.note == "data";
    EXPECT_EQ(json.out.find("raw recovery") == std::string::npos, mapped) << json.out;
  }
}

TEST(ExtFixtures, CatSendsTheContentOrSaysWhyNot) {
  const struct {
    const char* disk;
    const char* path;
  } cases[] = {{"ext2", "big/triple.bin"},     {"ext3", "big/indirect.bin"},
               {"ext4", "extents/depth2.bin"}, {"ext4", "inline/past-block-area.txt"},
               {"ext4", "links/long"},         {"ext4", "partly-written.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto out = test::talvix({"cat", disk(c.disk).string(), "--volume", "0", c.path});
    ASSERT_EQ(out.code, 0) << out.err;
    test::TempDir dir;
    test::writeFile(dir / "content", out.out);
    // The manifest is reread for each case, and .at fails the case if the path is not in it.
    EXPECT_EQ(sha256Of(dir / "content"), manifest(c.disk, ".files.tsv").at(c.path).sha256);
  }
  const auto removed =
      test::talvix({"cat", disk("ext3").string(), "--volume", "0", "docs/gone.txt"});
  // A removed file that is not saved must fail `cat` with a nonzero code and an error naming raw
  // recovery.
  EXPECT_NE(removed.code, 0);
  EXPECT_NE(removed.err.find("raw recovery"), std::string::npos) << removed.err;
}

// The Sleuth Kit names the same files (fls), and for ext2 and ext3 reads the same bytes
// (icat; not the 70 MiB sparse file, which takes icat minutes through its indirect blocks).
TEST(ExtFixtures, TheSleuthKitAgrees) {
  if (!capture("command -v fls") || !capture("command -v icat")) {
    GTEST_SKIP() << "The Sleuth Kit is not installed";
  }
  for (const std::string name : kDisks) {
    SCOPED_TRACE(name);
    const std::string raw = shellQuote(disk(name, ".raw").string());
    // -o 2048 is the sector where the volume starts in the raw image.
    const auto names = capture("fls -r -p -o 2048 " + raw);
    ASSERT_TRUE(names);
    std::map<std::string, std::string> tsk;  // path -> inode
    std::istringstream lines(*names);
    for (std::string line; std::getline(lines, line);) {
      const auto tab = line.find('\t');
      // Only allocated regular files and symbolic links are kept: a line with " * " is a deleted
      // entry.
      if ((line.rfind("r/r ", 0) == 0 || line.rfind("l/l ", 0) == 0) &&
          line.find(" * ") == std::string::npos && tab != std::string::npos) {
        // The inode sits between the four-character type prefix and the colon before the tab: "r/r
        // 12:\tdocs/a.txt" has its tab at 7, so substr(4, 2) gives "12".
        tsk[line.substr(tab + 1)] = line.substr(4, tab - 5);
      }
    }
    const auto files = manifest(name, ".files.tsv");
    std::set<std::string> theirs, ours;
    for (const auto& [path, inode] : tsk) theirs.insert(path);
    for (const auto& [path, file] : files) ours.insert(path);
    EXPECT_EQ(theirs, ours);
    // For ext4 only the names are compared.
    if (name == "ext4") continue;

    test::TempDir saved;
    ASSERT_EQ(
        test::talvix({"save", disk(name).string(), "--volume", "0", "--out", saved.path().string()})
            .code,
        0);
    for (const auto& [path, inode] : tsk) {
      if (path == "big/triple.bin") continue;
      SCOPED_TRACE(path);
      const auto bytes = capture("icat -o 2048 " + raw + " " + inode);
      ASSERT_TRUE(bytes);
      test::TempDir dir;
      test::writeFile(dir / "icat", *bytes);
      // The check compares hashes, so a missing saved file makes the hashes differ.
      EXPECT_EQ(sha256Of(saved.path() / path), sha256Of(dir / "icat"));
    }
  }
}

}  // namespace
}  // namespace talvix
