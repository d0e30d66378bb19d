// `talvix save` and `talvix cat` on the sample disk where the output folder could harm the
// input or hide a loss.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "RunTalvix.h"
#include "TestFiles.h"

namespace talvix {
namespace {

namespace fs = std::filesystem;

using test::Outcome;
using test::talvix;

TEST(SaveEvidence, AnOutputFolderHoldingTheDiskNeverTouchesIt) {
  test::TempDir out;
  // The disk lies in the output folder under the name of a file of the volume, beside a hard
  // link to it under another file's name.
  const fs::path disk = out / "README.txt";
  fs::copy_file(test::sourceDir() / "examples" / "sample.vmdk", disk);
  fs::create_directory(out / "Documents");
  fs::create_hard_link(disk, out / "Documents" / "letter.txt");
  const test::Bytes before = test::readFile(disk);

  const fs::path report = out.path().parent_path() / (out.path().filename().string() + ".tsv");
  const Outcome r = talvix({"save", disk.string(), "--volume", "0", "--out", out.path().string(),
                            "--report", report.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(test::readFile(disk), before);
  EXPECT_EQ(fs::hard_link_count(disk), 2u);
  EXPECT_EQ(test::readFile(out / "README (1).txt").size(), 60u);
  EXPECT_EQ(test::readFile(out / "Documents (1)" / "letter.txt").size(), 70u);

  // The report lists every file with its fate.
  const test::Bytes tsv = test::readFile(report);
  const std::string text(reinterpret_cast<const char*>(tsv.data()), tsv.size());
  fs::remove(report);
  EXPECT_TRUE(text.starts_with("path\tstatus\tbytes\treason\n"));
  EXPECT_NE(text.find("README (1).txt\twritten\t60\t\n"), std::string::npos) << text;

  // A report file is never an existing file.
  const Outcome again = talvix({"save", disk.string(), "--volume", "0", "--out",
                                (out / "again").string(), "--report", disk.string()});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("cannot make the report file"), std::string::npos) << again.err;
  EXPECT_EQ(test::readFile(disk), before);
}

// Names that clash once saved on Linux, on a volume made by mkntfs and ntfs-3g: a live and a
// deleted file with one 255-character name, three names cut to one at 255 bytes, a file named
// like another file's stream, and names that differ only in case. Every one gets written, and
// the save ends.
TEST(SaveEvidence, ClashingNamesOfARealVolumeAreAllSaved) {
  test::TempDir out;
  const Outcome r =
      talvix({"save", TALVIX_CLASH_DISK, "--volume", "0", "--out", out.path().string()});
  EXPECT_EQ(r.code, 0) << r.err;
  std::multiset<std::string> contents;
  for (const auto& e : fs::directory_iterator(out.path())) {
    EXPECT_LE(e.path().filename().string().size(), 255u);
    if (!e.is_regular_file() || e.path().filename().string().starts_with("$")) continue;
    const test::Bytes b = test::readFile(e.path());
    contents.emplace(reinterpret_cast<const char*>(b.data()), b.size());
  }
  EXPECT_EQ(contents,
            (std::multiset<std::string>{"live long name", "deleted long name", "cjk 1", "cjk 2",
                                        "cjk 3", "file content", "stream content",
                                        "file named like the stream", "upper", "lower"}));
  // The live file keeps its name.
  const test::Bytes live = test::readFile(out / (std::string(251, 'a') + ".txt"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(live.data()), live.size()), "live long name");
}

}  // namespace
}  // namespace talvix
