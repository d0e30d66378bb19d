// The damaged-volume search and scan on FAT volumes whose boot sectors are gone: mkfs.fat
// volumes with their boot sector (and FAT32's backup) zeroed must give back every live file
// byte-identical from a FAT the search found, with the cluster size it proposed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "EntryListing.h"
#include "Shell.h"
#include "TestFiles.h"
#include "browser/SaveWalk.h"
#include "disk/DiskChoice.h"
#include "disk/DiskReader.h"
#include "fs/FileSystems.h"
#include "fs/fat/FatParser.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix {
namespace {

namespace fs = std::filesystem;

struct Opened {
  std::unique_ptr<readWriteInterface> reader;
  Volume volume;
  std::unique_ptr<FileSystem> parser;
};

// The damaged disk `name` with its volume as NAME.volume gives it ("START SIZE_MB FS").
Opened open(const std::string& name) {
  Opened o;
  const fs::path dir = test::fixtureDir().parent_path() / "damaged";
  o.reader = makeDiskReader(detectDiskChoice(dir / (name + ".vmdk")));
  if (!o.reader || !o.reader->open(dir / (name + ".vmdk"))) {
    ADD_FAILURE() << name << " does not open";
    return o;
  }
  std::ifstream in(dir / (name + ".volume"));
  std::uint64_t sizeMb = 0;
  in >> o.volume.startSector >> sizeMb >> o.volume.fileSystem;
  o.volume.sizeText = std::to_string(sizeMb) + "   MB";
  std::string error;
  o.parser = openVolume(*o.reader, o.volume, error);
  EXPECT_NE(o.parser, nullptr) << error;
  return o;
}

struct Statuses : StatusLine {
  void setStatusText(std::string_view text) override { texts.emplace_back(text); }
  bool saw(std::string_view text) const {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::vector<std::string> texts;
};

struct DamagedCase {
  const char* disk;
  const char* itemPrefix;
  const char* firstLabel;   // the first candidate's label
  const char* clusterText;  // the proposed cluster size, in sectors
};

class FatDamaged : public testing::TestWithParam<DamagedCase> {};

TEST_P(FatDamaged, LiveFilesComeBackWhole) {
  const DamagedCase& c = GetParam();
  Opened o = open(c.disk);
  ASSERT_NE(o.parser, nullptr);
  Statuses status;
  const CandidateSearch found = o.parser->findCandidates(3, {.status = &status});
  EXPECT_EQ(found.itemPrefix, c.itemPrefix);
  ASSERT_FALSE(found.entries.empty());
  EXPECT_EQ(found.entries[0].label, c.firstLabel);
  ASSERT_FALSE(found.clusterSizes.empty());
  EXPECT_EQ(found.clusterSizes[0].text, c.clusterText);
  EXPECT_NE(found.summary.find(std::to_string(found.entries.size())), std::string::npos);

  // Every candidate (each FAT copy, the backup boot sector) leads to the same files.
  for (std::size_t entry = 0; entry < found.entries.size(); ++entry) {
    SCOPED_TRACE("candidate " + std::to_string(entry));
    o.parser->scanFrom(found, {.entry = entry}, {.status = &status});
    std::string error;
    o.parser = finishScan(std::move(o.parser), o.volume, error);
    ASSERT_NE(o.parser, nullptr) << error;
    test::TempDir out;
    const SaveReport report = saveFolder(o.parser->entries(), kNoEntry, out.path(), {});
    EXPECT_EQ(report.failed, 0u);
    std::ifstream manifest(test::fixtureDir().parent_path() / "damaged" /
                           (std::string(c.disk) + ".files.tsv"));
    std::size_t files = 0;
    for (std::string line; std::getline(manifest, line); ++files) {
      std::istringstream cells(line);
      std::string path, size, sha;
      std::getline(cells, path, '\t');
      std::getline(cells, size, '\t');
      std::getline(cells, sha, '\t');
      EXPECT_EQ(test::sha256Of(out.path() / path), sha) << path;
    }
    EXPECT_GT(files, 5u);
  }
}

// The backup boot sector gives its cluster size first; a size the user picks over it is taken.
TEST(FatDamagedBackup, ClusterSizeChosenOverTheBackupsIsTaken) {
  Opened o = open("fat32-mainboot");
  ASSERT_NE(o.parser, nullptr);
  const CandidateSearch found = o.parser->findCandidates(3, {});
  ASSERT_EQ(found.entries.at(0).label, "backup boot sector");
  auto listed = [&](std::uint32_t clusterBytes) {
    o.parser->scanFrom(found, {.entry = 0, .clusterBytes = clusterBytes}, {});
    std::vector<std::string> lines;
    test::listInto(o.parser->entries(), kNoEntry, "", 0, lines);
    return lines;
  };
  const auto own = listed(0);
  EXPECT_EQ(listed(512), own);
  EXPECT_NE(listed(4096), own);
}

INSTANTIATE_TEST_SUITE_P(Disks, FatDamaged,
                         testing::Values(DamagedCase{"fat16-damaged", "FAT_ENTRY", "", "4"},
                                         DamagedCase{"fat32-damaged", "FAT32_ENTRY", "", "1"},
                                         DamagedCase{"fat32-mainboot", "FAT32_ENTRY",
                                                     "backup boot sector", "1"}),
                         [](const auto& row) {
                           std::string name = row.param.disk;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace talvix
