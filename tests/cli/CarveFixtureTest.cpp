// talvix carve on the carve fixture disk: files made by real tools in random filler, at and
// between sector starts, back to back, inside a zip, inside a partition and cut by the disk's
// end (tests/fixtures/make-carve-fixtures.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RunTalvix.h"
#include "Shell.h"
#include "TestFiles.h"

namespace talvix {
namespace {

namespace fs = std::filesystem;
using Row = std::vector<std::string>;

std::vector<Row> tsv(std::istream& in) {
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    Row row;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

fs::path carveDir() {
  return test::fixtureDir().parent_path() / "carve";
}

struct Placed {
  std::string name;
  std::int64_t offset, length;
  std::string type, sha256;
  bool whole;
};

std::vector<Placed> manifest() {
  std::ifstream in(carveDir() / "carve.tsv");
  std::vector<Placed> placed;
  for (const Row& r : tsv(in)) {
    placed.push_back({r[0], std::stoll(r[1]), std::stoll(r[2]), r[3], r[4], r[5] == "yes"});
  }
  return placed;
}

// One line of the carve report.
struct Carved {
  std::int64_t length;
  std::string type;
  bool validated;
  std::string path, status;
};

std::map<std::int64_t, Carved> report(const std::string& out) {
  std::istringstream in(out);
  std::map<std::int64_t, Carved> rows;
  for (const Row& r : tsv(in)) {
    EXPECT_EQ(r.size(), 6u);
    rows[std::stoll(r[0])] = {std::stoll(r[1]), r[2], r[3] == "yes", r[4], r[5]};
  }
  return rows;
}

test::Outcome carve(const fs::path& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {
      "carve",        (carveDir() / "carve.vmdk").string(),
      "--out",        out.string(),
      "--signatures", (test::sourceDir() / "data" / "FileSetting.txt").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return test::talvix(args);
}

constexpr std::int64_t kVolumeStart = 4096 * 512;
constexpr std::int64_t kVolumeBytes = 6144 * 512;

// Every placed file comes back byte for byte at its offset, whole ones validated, the cut one
// not; and nothing the filler holds is passed off as a validated file.
TEST(CarveFixture, WholeDiskGivesEveryFileBack) {
  test::TempDir dir;
  const auto run = carve(dir / "out");
  ASSERT_EQ(run.code, 0) << run.err;
  const auto rows = report(run.out);
  const auto placed = manifest();
  for (const Placed& p : placed) {
    SCOPED_TRACE(p.name);
    const auto row = rows.find(p.offset);
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->second.length, p.length);
    EXPECT_EQ(row->second.type, p.type);
    EXPECT_EQ(row->second.validated, p.whole);
    EXPECT_EQ(row->second.status, "written");
    EXPECT_EQ(test::sha256Of(dir / "out" / row->second.path), p.sha256);
  }
  for (const auto& [offset, row] : rows) {
    if (!row.validated) continue;
    EXPECT_TRUE(std::any_of(placed.begin(), placed.end(),
                            [&](const Placed& p) { return p.offset == offset; }))
        << "validated find at " << offset << " that nobody placed";
  }
}

// With a volume, only that volume is carved, and offsets count from its start.
TEST(CarveFixture, VolumeIsCarvedFromItsStart) {
  test::TempDir dir;
  const auto run = carve(dir / "out", {"--volume", "0"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto rows = report(run.out);
  std::size_t inside = 0;
  for (const Placed& p : manifest()) {
    const bool inVolume =
        p.offset >= kVolumeStart && p.offset + p.length <= kVolumeStart + kVolumeBytes;
    const auto row = rows.find(p.offset - kVolumeStart);
    if (!inVolume) continue;
    ++inside;
    ASSERT_NE(row, rows.end()) << p.name;
    EXPECT_TRUE(row->second.validated);
    EXPECT_EQ(test::sha256Of(dir / "out" / row->second.path), p.sha256);
  }
  EXPECT_EQ(inside, 2u);
  for (const auto& [offset, row] : rows) EXPECT_LE(offset + row.length, kVolumeBytes);
}

// A second carve into the same folder writes beside the first; nothing is replaced.
TEST(CarveFixture, SecondRunReplacesNothing) {
  test::TempDir dir;
  const auto first = carve(dir / "out", {"--types", "png,gif"});
  ASSERT_EQ(first.code, 0) << first.err;
  const auto firstRows = report(first.out);
  ASSERT_EQ(firstRows.size(), 3u);
  std::map<std::string, std::string> before;
  for (const auto& [offset, row] : firstRows) {
    before[row.path] = test::sha256Of(dir / "out" / row.path);
    EXPECT_TRUE(row.type == "png" || row.type == "gif");
  }
  const auto second = carve(dir / "out", {"--types", "png,gif"});
  ASSERT_EQ(second.code, 0) << second.err;
  for (const auto& [offset, row] : report(second.out)) {
    EXPECT_EQ(before.count(row.path), 0u) << row.path;
    EXPECT_EQ(test::sha256Of(dir / "out" / row.path), before[firstRows.at(offset).path]);
  }
  for (const auto& [path, sha] : before) EXPECT_EQ(test::sha256Of(dir / "out" / path), sha);
}

TEST(CarveFixture, RefusesWhatItCannotDo) {
  test::TempDir dir;
  EXPECT_EQ(carve(dir / "out", {"--types", "xyz"}).code, 2);
  EXPECT_EQ(test::talvix({"carve", (carveDir() / "carve.vmdk").string()}).code, 2);
  const auto missing = carve(dir / "out", {"--volume", "7"});
  EXPECT_EQ(missing.code, 1);
  test::writeFile(dir / "short.sig", std::string(172, 'x'));
  const auto bad =
      test::talvix({"carve", (carveDir() / "carve.vmdk").string(), "--out", (dir / "out").string(),
                    "--signatures", (dir / "short.sig").string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("Please select a valid file.."), std::string::npos);
}

}  // namespace
}  // namespace talvix
