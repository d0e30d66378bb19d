// The save walk as the evidence rules want it: nothing in the output folder is opened for
// writing or replaced, clashing names always end, and every file's fate is reported.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeEntries.h"
#include "TestFiles.h"
#include "browser/SaveWalk.h"

namespace talvix {
namespace {

namespace fs = std::filesystem;
using test::FakeEntries;

// Reads a whole file and returns its bytes unchanged as a string.
std::string readText(const fs::path& path) {
  const test::Bytes b = test::readFile(path);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Only the folder's direct children, held in a set so their order does not matter.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each file's content is its index, so the count of distinct contents shows that no write replaced
// another, while the name count and the 255-byte check show each clash got its own name within the
// usual limit.
TEST(SaveWalk, NamesThatClashAfterTheLengthCutAllGetWrittenAndTheWalkEnds) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> files;  // name, deleted
  };
  // 251 + 4 = 255 bytes, the usual name limit, so adding a number such as " (1)" would overflow it
  // and the name must first be cut.
  const std::string longName = repeat("a", 251) + ".txt";  // 255 bytes
  // Each name is 300 bytes plus "1.txt" and so on, over the limit; cutting drops the differing
  // digit, leaving three equal names.
  const std::string cjk = repeat("\xE6\x96\x87", 100);     // 100 CJK characters, 300 bytes
  const Case cases[] = {
      {"a live and a deleted file with one 255-byte name", {{longName, true}, {longName, false}}},
      {"three names cut to one",
       {{cjk + "1.txt", false}, {cjk + "2.txt", false}, {cjk + "3.txt", false}}},
      {"numbered names taken by other entries",
       {{"x.txt", false}, {"x (1).txt", false}, {"x.txt", true}, {"x (2).txt", false}}},
  };
  for (const Case& c : cases) {
    FakeEntries source;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      source.file(kNoEntry, c.files[i].first, std::to_string(i), c.files[i].second);
    }
    test::TempDir out;
    // kNoEntry saves the top-level chain straight into the output folder, with default targets.
    const SaveReport report = saveFolder(source, kNoEntry, out.path(), {});
    EXPECT_EQ(report.written, c.files.size()) << c.what;
    const std::set<std::string> names = namesIn(out.path());
    EXPECT_EQ(names.size(), c.files.size()) << c.what;
    std::set<std::string> contents;
    for (const std::string& n : names) {
      EXPECT_LE(n.size(), 255u) << c.what;
      contents.insert(readText(out / n));
    }
    EXPECT_EQ(contents.size(), c.files.size()) << c.what;
  }
  // The live file keeps its name; the deleted one is numbered.
  FakeEntries source;
  // The deleted entry comes first in the chain, yet the live one still ends up with the plain
  // name.
  source.file(kNoEntry, longName, "deleted", true);
  source.file(kNoEntry, longName, "live");
  test::TempDir out;
  saveFolder(source, kNoEntry, out.path(), {});
  EXPECT_EQ(readText(out / longName), "live");
}

// The output folder already holds a plain file, a hard link and a symlink to a file outside, and a
// symlink to that outside folder; entries with the same names must be saved beside them, never
// through them.
TEST(SaveWalk, WhatTheOutputFolderHoldsIsNeverWrittenThrough) {
  test::TempDir outside;
  test::writeFile(outside / "victim", std::string_view("evidence"));
  test::TempDir out;
  test::writeFile(out / "kept.txt", std::string_view("already here"));
  // hard.txt shares its data with the outside file, so opening it for writing would change that
  // file too.
  fs::create_hard_link(outside / "victim", out / "hard.txt");
  fs::create_symlink(outside / "victim", out / "soft.txt");
  // Writing Folder/victim through this link would land in the outside folder.
  fs::create_directory_symlink(outside.path(), out / "Folder");

  FakeEntries source;
  for (const char* name : {"kept.txt", "hard.txt", "soft.txt"}) source.file(kNoEntry, name, "new");
  const EntryId folder = source.folder(kNoEntry, "Folder");
  source.file(folder, "victim", "new");
  const SaveReport report = saveFolder(source, kNoEntry, out.path(), {});
  EXPECT_TRUE(report.whole());
  EXPECT_EQ(report.written, 4u);

  EXPECT_EQ(readText(outside / "victim"), "evidence");
  EXPECT_EQ(readText(out / "kept.txt"), "already here");
  // The count stays 2 only if hard.txt was neither removed nor replaced.
  EXPECT_EQ(fs::hard_link_count(outside / "victim"), 2u);
  // Every clash is numbered, the folder included, whose file then goes inside "Folder (1)".
  for (const char* name : {"kept (1).txt", "hard (1).txt", "soft (1).txt", "Folder (1)/victim"}) {
    EXPECT_EQ(readText(out / name), "new") << name;
  }
}

TEST(SaveWalk, StreamsAndFilesNeverShareAName) {
  FakeEntries source;
  const EntryId foo = source.file(kNoEntry, "foo.txt", "content");
  source.entries[foo].streams = {{"bar", "stream"}};
  source.file(kNoEntry, "foo.txt:bar", "file named like the stream");
  const EntryId dir = source.folder(kNoEntry, "Dir");
  source.entries[dir].streams = {{"meta", "folder stream"}};
  source.file(dir, "inside.txt", "in");
  test::TempDir out;
  const SaveReport report = saveFolder(source, kNoEntry, out.path(), {});
  EXPECT_TRUE(report.whole());
  EXPECT_EQ(readText(out / "foo.txt"), "content");
  EXPECT_EQ(readText(out / "foo.txt:bar"), "file named like the stream");
  EXPECT_EQ(readText(out / "foo.txt:bar (1)"), "stream");
  // A folder's streams go beside it.
  EXPECT_EQ(readText(out / "Dir:meta"), "folder stream");
  EXPECT_EQ(readText(out / "Dir/inside.txt"), "in");
}

// Three files with three fates: whole, with 512 unreadable bytes, and refused outright; fileDone
// is called once for each, in chain order.
TEST(SaveWalk, ReportsEveryFileWithItsFate) {
  FakeEntries source;
  source.file(kNoEntry, "whole.txt", "abc");
  const EntryId part = source.file(kNoEntry, "part.txt", "abcd");
  source.entries[part].unreadable = 512;
  const EntryId lost = source.file(kNoEntry, "lost.txt", "abc");
  source.entries[lost].unwritable = true;
  test::TempDir out;
  std::vector<SavedFile> done;
  SaveTargets targets;
  targets.fileDone = [&](const SavedFile& f) { done.push_back(f); };
  const SaveReport report = saveFolder(source, kNoEntry, out.path(), targets);

  EXPECT_FALSE(report.whole());
  EXPECT_EQ(report.written, 1u);
  EXPECT_EQ(report.incomplete, 1u);
  EXPECT_EQ(report.unreadableBytes, 512u);
  EXPECT_EQ(report.failed, 1u);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].status, SaveStatus::written);
  EXPECT_EQ(done[0].bytes, 3u);
  EXPECT_EQ(done[1].status, SaveStatus::incomplete);
  // For an incomplete file, bytes holds the unreadable count, 512, not its 4-byte content size.
  EXPECT_EQ(done[1].bytes, 512u);
  EXPECT_EQ(done[2].status, SaveStatus::notWritten);
  // The incomplete file stays (what could be read is evidence); the lost one leaves nothing.
  EXPECT_TRUE(fs::exists(out / "part.txt"));
  EXPECT_FALSE(fs::exists(out / "lost.txt"));
  // The first line counts only the not-written file against all 3; a later line names the
  // unreadable bytes.
  const std::vector<std::string> lines = saveProblemLines(report);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1 of 3 files could not be written into the output folder.");
  EXPECT_NE(lines[1].find("512 bytes"), std::string::npos);
}

// 1000 nested folders: the file at the bottom is counted as failed with a reason that mentions
// nesting, not lost without a word.
TEST(SaveWalk, HostileNestingEndsWithAReason) {
  FakeEntries source;
  EntryId at = kNoEntry;
  for (int i = 0; i < 1000; ++i) at = source.folder(at, "d");
  source.file(at, "deep.txt", "x");
  test::TempDir out;
  const SaveReport report = saveFolder(source, kNoEntry, out.path(), {});
  EXPECT_EQ(report.failed, 1u);
  ASSERT_FALSE(report.problems.empty());
  EXPECT_NE(report.problems[0].reason.find("nested"), std::string::npos);
}

// A full target: needs root to mount a small tmpfs.
TEST(SaveWalk, ADiskFullLeavesNoEmptyFilesBehind) {
  test::TempDir out;
  // Mounting needs root; a 64 KiB tmpfs cannot hold 40 files of 8 KiB, so later files must fail
  // for space.
  if (::geteuid() != 0 || ::mount("talvix-test", out.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no small file system to fill";
  }
  FakeEntries source;
  for (int i = 0; i < 40; ++i)
    source.file(kNoEntry, std::string("f") + std::to_string(i), std::string(8192, 'x'));
  const SaveReport report = saveFolder(source, kNoEntry, out.path(), {});
  std::uint64_t kept = 0;
  for (const auto& e : fs::directory_iterator(out.path())) {
    // Every file left has its full size, so a file that ran out of space was removed rather than
    // left short or empty.
    EXPECT_EQ(fs::file_size(e.path()), 8192u) << e.path();
    ++kept;
  }
  ::umount(out.path().c_str());
  EXPECT_GT(report.failed, 0u);
  EXPECT_EQ(report.written, kept);
  ASSERT_FALSE(report.problems.empty());
  // This is the system's error text for a full device, passed through as the reason.
  EXPECT_EQ(report.problems.back().reason, "No space left on device");
}

// A target that ignores case: exFAT through a loop device and exfat-fuse (needs root).
TEST(SaveWalk, NamesThatDifferOnlyInCaseKeepApartOnATargetThatIgnoresCase) {
  test::TempDir work;
  const fs::path image = work / "exfat.img";
  const fs::path mounted = work / "mnt";
  fs::create_directory(mounted);
  // losetup writes the loop device's path into this file, and both commands read it back with cat.
  const std::string device = (work / "device").string();
  // Built with a stream: string + string trips GCC 12's false -Wrestrict at -O3 (bug 105329).
  std::ostringstream make, free;
  // The && chain stops at the first step that fails, so a later step never runs on a missing image
  // or device.
  make << "truncate -s 4M '" << image.string() << "' && mkfs.exfat '" << image.string()
       << "' >/dev/null 2>&1 && losetup -f --show '" << image.string() << "' >'" << device
       << "' 2>/dev/null && mount.exfat-fuse \"$(cat '" << device << "')\" '" << mounted.string()
       << "' >/dev/null 2>&1";
  // Undoes whatever was set up: umount errors are hidden, and the device is detached only if the
  // device file is non-empty.
  free << "umount '" << mounted.string() << "' 2>/dev/null; [ -s '" << device
       << "' ] && losetup -d \"$(cat '" << device << "')\"";
  // The root check comes first, so without root no command is run at all.
  const bool ready = ::geteuid() == 0 && std::system(make.str().c_str()) == 0;
  const auto release = [&] { std::system(free.str().c_str()); };
  // Released even when setup failed, since a partly done setup may already have attached the
  // device.
  if (!ready) {
    release();
    GTEST_SKIP() << "no exFAT volume to save onto";
  }
  FakeEntries source;
  // The deleted entry comes first, and on this target all three names clash with each other.
  source.file(kNoEntry, "CASE.TXT", "deleted", true);
  source.file(kNoEntry, "Case.txt", "upper");
  source.file(kNoEntry, "case.txt", "lower");
  const SaveReport report = saveFolder(source, kNoEntry, mounted, {});
  std::set<std::string> contents;
  // Both reads happen before release, because after unmounting the files are gone.
  for (const auto& e : fs::directory_iterator(mounted)) contents.insert(readText(e.path()));
  const std::string liveName = readText(mounted / "Case.txt");
  release();
  EXPECT_TRUE(report.whole());
  EXPECT_EQ(contents, (std::set<std::string>{"deleted", "upper", "lower"}));
  // The first live entry keeps its name; the others are numbered.
  EXPECT_EQ(liveName, "upper");
}

}  // namespace
}  // namespace talvix
