/*
 * Drives runSave end to end: a fixed FakeEntries volume is saved into a temporary folder through a
 * Recorder that gives the yes/no answer and collects every message, and each test checks the
 * returned counts, the messages in order and what is left on disk. The output folder is asked for
 * first; a file or no selection then ends the run with no question; a folder or the top item
 * brings a question carrying its file count. A yes clears a stop left in the WorkerControl and
 * saves, followed by a closing message and, where needed, a problem or nothing-written message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeEntries.h"
#include "Recorders.h"
#include "TestFiles.h"
#include "browser/SaveWalk.h"
#include "util/WorkerControl.h"

namespace talvix {
namespace {

using test::FakeEntries;

// The text is compared literally, so its wording and spacing must match what runSave shows.
std::string question(unsigned long long files) {
  return "number of files found inside this folder = " + std::to_string(files) +
         " .do u want to continue dumping these files..?";
}

// top.txt, Docs (a.txt, Sub (b.txt), Nothing (Deeper))
struct Volume {
  FakeEntries source;
  EntryId docs, a, sub, b, nothing;
  test::TempDir out;
  test::Recorder user;
  WorkerControl control;

  Volume() {
    source.file(kNoEntry, "top.txt", "top");
    docs = source.folder(kNoEntry, "Docs");
    a = source.file(docs, "a.txt", "alpha");
    sub = source.folder(docs, "Sub");
    b = source.file(sub, "b.txt", "beta");
    nothing = source.folder(kNoEntry, "Nothing");
    source.folder(nothing, "Deeper");
  }
  // kNoEntry selects the top item and std::nullopt selects nothing; user.answers is reset on each
  // call, so every save gets exactly one answer.
  std::optional<SaveReport> save(std::optional<EntryId> selected, bool yes = true) {
    user.answers = {yes};
    return runSave(source, selected, out.path(), user,
                   SaveTargets{&user, &user, &user, &control, {}});
  }
  std::string read(const char* path) const {
    const test::Bytes bytes = test::readFile(out / path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

TEST(RunSave, TheTopItemSavesTheWholeVolume) {
  Volume v;
  // Three files (top.txt, a.txt, b.txt), so the question says 3; the empty Deeper folder is still
  // created on disk.
  const auto counts = v.save(kNoEntry);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->written, 3u);
  EXPECT_EQ(v.user.messages, (std::vector<std::string>{question(3), "Saving process done"}));
  EXPECT_EQ(v.read("top.txt"), "top");
  EXPECT_EQ(v.read("Docs/a.txt"), "alpha");
  EXPECT_EQ(v.read("Docs/Sub/b.txt"), "beta");
  EXPECT_TRUE(std::filesystem::is_directory(v.out / "Nothing/Deeper"));
}

TEST(RunSave, SaysWhenFilesCouldNotBeWritten) {
  Volume v;
  // An unwritable entry makes readStream refuse, so a.txt is reported as not written while b.txt
  // still is.
  v.source.entries[v.a].unwritable = true;
  const auto counts = v.save(v.docs);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->failed, 1u);
  char failed[160];
  // The format gets the failed count and the total count: 1 failed of the 2 files below Docs.
  std::snprintf(failed, sizeof failed, std::string(kSaveFailedFiles).c_str(), 1ULL, 2ULL);
  EXPECT_EQ(failed, std::string("1 of 2 files could not be written into the output folder."));
  EXPECT_EQ(v.user.messages,
            (std::vector<std::string>{
                question(2), "Saving process done",
                std::string(failed) + "\nnot written: a.txt (could not be read from the disk)"}));
  // Nothing of a file that was not written stays behind looking like an empty file.
  EXPECT_FALSE(std::filesystem::exists(v.out / "a.txt"));
  // Paths start at the chosen folder, so b.txt lands in Sub/ with no Docs prefix.
  EXPECT_EQ(v.read("Sub/b.txt"), "beta");
}

TEST(RunSave, AFolderWithoutFilesSaysNothingWasWritten) {
  Volume v;
  // Nothing holds only a folder: the question says 0, Deeper is still made, and the
  // nothing-written message follows the closing message.
  const auto counts = v.save(v.nothing);
  ASSERT_TRUE(counts);
  EXPECT_EQ(v.user.messages, (std::vector<std::string>{question(0), "Saving process done",
                                                       std::string(kSaveWroteNothing)}));
  EXPECT_TRUE(std::filesystem::is_directory(v.out / "Deeper"));
}

TEST(RunSave, AStopFromTheScanIsClearedOnceTheUserSaysYes) {
  Volume v;
  // A stop requested before the save: answering no returns nothing and leaves both the stop and
  // the output folder untouched, while the later yes clears it and both files below Docs are
  // written.
  v.control.requestStop();
  EXPECT_FALSE(v.save(v.docs, false));
  EXPECT_TRUE(v.control.stopRequested());
  EXPECT_TRUE(std::filesystem::is_empty(v.out.path()));
  const auto counts = v.save(v.docs);
  ASSERT_TRUE(counts);
  EXPECT_FALSE(v.control.stopRequested());
  EXPECT_EQ(counts->written, 2u);
}

TEST(RunSave, NothingToSave) {
  Volume v;
  // No folder selected (a file, a placeholder): nothing is asked or said.
  EXPECT_FALSE(v.save(std::nullopt));
  // a.txt is a file, so like no selection it asks and says nothing.
  EXPECT_FALSE(v.save(v.a));
  EXPECT_TRUE(v.user.messages.empty());
  // The output folder is asked for first, whatever is selected.
  test::Recorder user;
  // An empty output path with empty targets stops at the request for an output folder.
  EXPECT_FALSE(runSave(v.source, std::nullopt, {}, user, {}));
  EXPECT_EQ(user.messages, std::vector<std::string>{"select output folder"});
  // Across every call in this test readStream was never reached.
  EXPECT_EQ(v.source.saves, 0);
}

}  // namespace
}  // namespace talvix
