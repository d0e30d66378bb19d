// `talvix save`, `ls` and `cat` on the exFAT disks made by mkfs.exfat and exfat-fuse, checked
// against the list of what was written (content, size, modification time) and against The
// Sleuth Kit: every file fls lists is listed and saved, with the bytes tsk_recover reads, and
// the deleted files that are still whole come back too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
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

// A manifest line: path, size, sha256 and (for files left on the volume) the mtime.
struct Written {
  std::string path;
  std::string size, sha;
  std::int64_t mtime = 0;
};
std::vector<Written> manifest(const fs::path& disk, const char* kind) {
  fs::path list = disk;
  list.replace_extension(std::string(".") + kind + ".tsv");
  std::vector<Written> out;
  for (const auto& f : tsvLines(fileBytes(list))) {
    if (f.size() < 3) continue;
    out.push_back({f[0], f[1], f[2], f.size() > 3 ? std::stoll(f[3]) : 0});
  }
  EXPECT_FALSE(out.empty() && std::string(kind) == "files") << list;
  return out;
}

int talvix(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::ostringstream o, e;
  const int code = cli::run(args, {o, e, false});
  if (out != nullptr) *out = o.str();
  if (code != 0) ADD_FAILURE() << "talvix failed: " << e.str();
  return code;
}

std::vector<fs::path> exfatDisks() {
  const fs::path dir = test::fixtureDir().parent_path() / "exfat";
  return {dir / "exfat4k.vmdk", dir / "exfat512.vmdk"};
}

class ExfatAgainstTsk : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(ExfatAgainstTsk, SavedFilesAreWhatWasWrittenWithTheirTimes) {
  for (const fs::path& disk : exfatDisks()) {
    SCOPED_TRACE(disk.string());
    test::TempDir out;
    ASSERT_EQ(talvix({"save", disk.string(), "--volume", "0", "--out", out.path().string()}), 0);
    for (const Written& w : manifest(disk, "files")) {
      SCOPED_TRACE(w.path);
      const fs::path saved = out.path() / w.path;
      ASSERT_TRUE(fs::exists(saved)) << "not saved";
      EXPECT_EQ(std::to_string(fs::file_size(saved)), w.size);
      EXPECT_EQ(sha256Of(saved), w.sha);
      struct stat st {};
      ASSERT_EQ(::stat(saved.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, w.mtime);
    }
    // Deleted files whose clusters nothing took since come back whole.
    for (const Written& w : manifest(disk, "deleted")) {
      if (w.path.ends_with("/")) {
        EXPECT_TRUE(fs::is_directory(out.path() / w.path)) << w.path;
        continue;
      }
      EXPECT_EQ(sha256Of(out.path() / w.path), w.sha) << w.path;
    }
  }
}

TEST_F(ExfatAgainstTsk, ListingAndContentAgreeWithTheSleuthKit) {
  if (!capture("command -v fls && command -v tsk_recover")) {
    GTEST_SKIP() << "The Sleuth Kit is not installed";
  }
  for (const fs::path& disk : exfatDisks()) {
    SCOPED_TRACE(disk.string());
    fs::path raw = disk;
    raw.replace_extension(".raw");
    // fls's regular files ("r/r"), live and deleted, without its own metadata entries and the
    // volume label it shows as a file.
    std::map<std::string, bool> tskFiles;  // path -> deleted
    const auto fls = capture("fls -f exfat -r -p -o 2048 " + shellQuote(raw.string()));
    ASSERT_TRUE(fls.has_value());
    std::istringstream flsLines(*fls);
    for (std::string line; std::getline(flsLines, line);) {
      const auto tab = line.find(":\t");
      if (!line.starts_with("r/r") || tab == std::string::npos) continue;
      const std::string path = line.substr(tab + 2);
      if (path.starts_with("$") || path.ends_with("(Volume Label Entry)")) continue;
      tskFiles[path] = line.find(" * ") != std::string::npos;
    }
    ASSERT_FALSE(tskFiles.empty());

    std::string listing;
    ASSERT_EQ(talvix({"ls", disk.string(), "--volume", "0", "-r", "--format", "tsv"}, &listing), 0);
    std::map<std::string, bool> ours;  // path -> shown deleted
    for (const auto& f : tsvLines(listing)) {
      ASSERT_EQ(f.size(), 7u);  // type, deleted, size, three times, path
      if (f[0] == "f") ours[f[6]] = f[1] == "1";
    }
    for (const auto& [path, deleted] : tskFiles) {
      const auto it = ours.find(path);
      ASSERT_NE(it, ours.end()) << path << " is not listed";
      EXPECT_EQ(it->second, deleted) << path;
    }

    test::TempDir saved, reference;
    ASSERT_EQ(talvix({"save", disk.string(), "--volume", "0", "--out", saved.path().string()}), 0);
    ASSERT_TRUE(capture("tsk_recover -f exfat -a -o 2048 " + shellQuote(raw.string()) + " " +
                        shellQuote(reference.path().string())));
    std::map<std::string, std::string> written;
    for (const Written& w : manifest(disk, "files")) written[w.path] = w.sha;
    for (const auto& [path, deleted] : tskFiles) {
      if (deleted) continue;
      SCOPED_TRACE(path);
      const std::string content = fileBytes(saved.path() / path);
      // tsk_recover reads past a valid data length where the volume reads zeros; there what was
      // written decides.
      if (content != fileBytes(reference.path() / path)) {
        EXPECT_EQ(sha256Of(saved.path() / path), written[path]);
        EXPECT_NE(sha256Of(reference.path() / path), written[path]);
      }
    }
  }
}

TEST_F(ExfatAgainstTsk, CatGivesOneFileByItsPath) {
  const fs::path disk = exfatDisks().front();
  std::map<std::string, std::string> written;
  for (const Written& w : manifest(disk, "files")) written[w.path] = w.sha;
  for (const std::string path : {"unicode/emoji 😀 grin.txt", "fragments/chained-b.txt",
                                 "vdl/short-valid.bin", "deep/a/b/c/d/deep.txt"}) {
    SCOPED_TRACE(path);
    std::string bytes;
    ASSERT_EQ(talvix({"cat", disk.string(), "--volume", "0", path}, &bytes), 0);
    test::TempDir dir;
    test::writeFile(dir / "cat", bytes);
    EXPECT_EQ(sha256Of(dir / "cat"), written.at(path));
  }
}

}  // namespace
}  // namespace talvix
