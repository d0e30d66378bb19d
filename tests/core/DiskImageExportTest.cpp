/*
 * Exports a disk through a reader into a flat image file and checks each part of that export. The
 * covered behaviours are image naming, whole copies with progress and status, stopping, sparse
 * versus reserved zeros, failures that leave the page usable, outputs that are the disk itself,
 * replacing an older image, write failures, unreadable ranges and a full target. Each test builds
 * a disk in a temporary folder. `run` then fills `ApplicationState` with a reader and calls
 * `exportDiskImage`, with one Recorder in all four UI roles. The tests then check the recorded
 * events, progress ranges, positions, statuses and messages, and the bytes and allocation of the
 * image.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "Recorders.h"
#include "SyntheticDisks.h"
#include "app/DiskImageExport.h"

namespace talvix {
namespace {

using test::Bytes;
// Progress is counted in 512-byte sectors, so 10 MiB gives the range 0 to 20480. The statuses and
// the stop test show 5 MiB chunks by default.
constexpr std::uint64_t kMiB = 1024 * 1024;
// Final status of both a completed export and a stopped one.
constexpr std::string_view kSaved = "Image Saved,Choose any one of the mode and click next.";

// `st_blocks` counts 512-byte units, so this is the space the file really occupies. A sparse file
// reports less than its length. A failed stat is flagged by the expectation and leaves a zero
// count.
std::uint64_t allocatedBytes(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Fixture sharing one state, one recorder and one worker control across every `run` in a test.
// Later checks in a test therefore look at `.back()` of the recorded lists.
class ExportTest : public ::testing::Test {
 protected:
  // A flat disk file of `bytes` bytes, read through a VMDK reader with extent type FLAT.
  DiskChoice flatDisk(std::size_t bytes, const char* name = "disk.vmdk") {
    // Keeps the generated bytes in `disk` so tests can compare the image against them.
    disk = test::pattern(bytes, 5);
    test::writeFile(dir / name, disk);
    // Read as a flat extent, so the image should be these exact bytes.
    return {DiskKind::vmdk, dir / name, false, false, "FLAT"};
  }
  ExportResult run(const DiskChoice& choice, const std::filesystem::path& image,
                   ExportOptions options = {}) {
    // The reader must be built into `state` before the export. `exportDiskImage` takes it from
    // there, and the copy ends with it dropped again.
    buildExportReader(state, choice);
    // The same Recorder serves all four UI parts, so every event lands in one ordered list.
    return exportDiskImage(state, choice.path, image, {ui, ui, ui, ui, control}, options);
  }

  test::TempDir dir;
  Bytes disk;
  ApplicationState state;
  test::Recorder ui;
  WorkerControl control;
};

// An image is named after the disk file and put in the chosen folder. A number prefix counting
// from 1 skips names already taken. A disk path without a folder gets the `Recovered_diskimg.img`
// name instead.
TEST_F(ExportTest, ImageNamesFollowTheDiskAndAvoidExistingFiles) {
  const std::string diskPath = (dir / "vm" / "disk.vmdk").string();
  EXPECT_EQ(chooseImagePath(dir.path(), diskPath), dir / "disk.vmdk.img");
  test::writeFile(dir / "disk.vmdk.img", "taken");
  test::writeFile(dir / "1disk.vmdk.img", "taken");
  // Both `disk.vmdk.img` and `1disk.vmdk.img` exist, so the first free name takes prefix 2.
  EXPECT_EQ(chooseImagePath(dir.path(), diskPath), dir / "2disk.vmdk.img");
  EXPECT_EQ(chooseImagePath(dir.path(), "disk.vmdk"), dir / "Recovered_diskimg.img");
  test::writeFile(dir / "Recovered_diskimg.img", "taken");
  EXPECT_EQ(chooseImagePath(dir.path(), "disk.vmdk"), dir / "1Recovered_diskimg.img");
}

TEST_F(ExportTest, CopiesTheWholeDiskWithProgressAndStatus) {
  const auto choice = flatDisk(10 * kMiB);
  // An existing file moves the proposed name to the `1` prefix.
  test::writeFile(dir / "disk.vmdk.img", "already there");
  const auto image = chooseImagePath(dir.path(), choice.path.string());
  EXPECT_EQ(image.filename(), "1disk.vmdk.img");
  const auto result = run(choice, image);
  EXPECT_EQ(result.outcome, ExportResult::Outcome::completed);
  EXPECT_EQ(test::readFile(image), disk);
  // Page controls are disabled and progress is shown for the copy, then the progress is hidden and
  // the controls enabled again.
  EXPECT_EQ(ui.events, (std::vector<std::string>{"disable", "show", "hide", "enable"}));
  EXPECT_EQ(ui.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 20480}}));
  // Progress positions are set only at the start and at the end.
  EXPECT_EQ(ui.positions, (std::vector<std::int64_t>{0, 20480}));
  ASSERT_EQ(ui.statuses.size(), 3u);
  // The status after the first 5 MiB chunk: 5 MB is 5/1024 = 0.004883 GB and 10 MB is 0.009766 GB.
  // Three statuses in all: two chunks and the final one.
  EXPECT_EQ(ui.statuses[0], "5 MB of 10 MB or 0.004883 GB of 0.009766 GB Saved");
  EXPECT_EQ(ui.statuses.back(), kSaved);
  // After an export the reader is released and the disk size cleared, so a new export needs a new
  // reader.
  EXPECT_EQ(state.diskReader, nullptr);
  EXPECT_EQ(state.diskSectors, 0u);
  EXPECT_FALSE(state.imageExportRunning);
  EXPECT_TRUE(ui.messages.empty());
}

// 7 MiB + 512 bytes ends with a chunk of 2 MiB + 512, shorter than the rest. It must be copied to
// the exact byte.
TEST_F(ExportTest, LastChunkCopiesExactlyTheRest) {
  const auto choice = flatDisk(7 * kMiB + 512);
  const auto result = run(choice, dir / "out.img");
  EXPECT_EQ(result.outcome, ExportResult::Outcome::completed);
  EXPECT_EQ(test::readFile(dir / "out.img"), disk);
}

// The stop is requested before the run starts, yet the first chunk is still copied before the stop
// is seen.
TEST_F(ExportTest, StopDuringTheFirstChunkKeepsThatChunk) {
  // Data in the first MiB only: the first chunk ends in zeros that are not written.
  Bytes data = test::pattern(kMiB, 5);
  // Everything after the first MiB is zeros.
  data.resize(12 * kMiB);
  test::writeFile(dir / "disk.vmdk", data);
  control.requestStop();
  const auto result =
      run({DiskKind::vmdk, dir / "disk.vmdk", false, false, "FLAT"}, dir / "out.img");
  EXPECT_EQ(result.outcome, ExportResult::Outcome::stopped);
  // The image holds exactly the first 5 MiB chunk: 1 MiB of data, then 4 MiB of zeros.
  EXPECT_EQ(test::readFile(dir / "out.img"), Bytes(data.begin(), data.begin() + 5 * kMiB));
  EXPECT_LE(allocatedBytes(dir / "out.img"), 5 * kMiB);  // the reservation behind it is given back
  EXPECT_FALSE(control.stopRequested());                 // cleared for the next run
  EXPECT_EQ(ui.statuses.back(), kSaved);
}

// Grains of 128 sectors (64 KiB) over a 200-grain, 25600-sector disk. Only grains 3 and 199 hold
// data; all other grains read as zeros.
TEST_F(ExportTest, ZerosAreReservedOrLeftAsHoles) {
  test::SparseVmdkBuilder b;
  b.grainSize = 128;
  b.capacity = 128 * 200;  // 12.5 MiB, two grains of data
  b.grains[3] = test::pattern(b.grainBytes(), 1);
  b.grains[199] = test::pattern(b.grainBytes(), 2);
  test::writeFile(dir / "s.vmdk", b.build());
  Bytes expected(b.capacity * 512);
  std::copy(b.grains[3].begin(), b.grains[3].end(),
            expected.begin() + static_cast<std::ptrdiff_t>(3 * b.grainBytes()));
  // Grain 199 is the last grain, so its data ends the disk.
  std::copy(b.grains[199].begin(), b.grains[199].end(),
            expected.end() - static_cast<std::ptrdiff_t>(b.grainBytes()));
  // Both modes must give identical bytes. Sparse mode leaves zeros as holes, so little more than
  // the two 64 KiB grains is allocated. Otherwise the whole length is allocated.
  for (const bool sparse : {false, true}) {
    const auto image = dir / (sparse ? "sparse.img" : "full.img");
    const auto result = run({DiskKind::vmdk, dir / "s.vmdk"}, image, {.sparse = sparse});
    ASSERT_EQ(result.outcome, ExportResult::Outcome::completed);
    EXPECT_EQ(test::readFile(image), expected);
    if (sparse)
      EXPECT_LT(allocatedBytes(image), 2 * kMiB);
    else
      EXPECT_GE(allocatedBytes(image), expected.size());
  }
}

// Each failure must leave `imageExportRunning` false and the buttons enabled, whether it comes
// from the disk, the image or the state.
TEST_F(ExportTest, FailuresEndWithThePageUsableAgain) {
  // The disk cannot be opened: no message (the page's own status tells), buttons back.
  const auto missing = run({DiskKind::vmdk, dir / "absent.vmdk"}, dir / "out.img");
  EXPECT_EQ(missing.outcome, ExportResult::Outcome::failed);
  EXPECT_TRUE(ui.messages.empty());
  // No "show": the progress never appears when the disk cannot be opened.
  EXPECT_EQ(ui.events, (std::vector<std::string>{"disable", "hide", "enable"}));

  // The image cannot be created.
  const auto choice = flatDisk(kMiB);
  // Missing parent folders are not created, so the image cannot be opened for writing.
  const auto noFolder = run(choice, dir / "no" / "such" / "folder.img");
  EXPECT_EQ(noFolder.outcome, ExportResult::Outcome::failed);
  EXPECT_EQ(ui.messages.back(), "File cannot be Created");

  // No reader at all.
  state.dropDiskReader();
  const auto lost = exportDiskImage(state, choice.path, dir / "x.img", {ui, ui, ui, ui, control});
  EXPECT_EQ(lost.outcome, ExportResult::Outcome::failed);
  EXPECT_EQ(ui.messages.back(), "Information lost, please click Back button and parse again");
  EXPECT_FALSE(state.imageExportRunning);
}

// Each output below reaches one of the three disk files. The candidates are the descriptor itself,
// a symlink to it, a hard link to the first extent and the second extent by its own name. All are
// refused with and without replace.
TEST_F(ExportTest, OutputThatIsTheDiskBeingReadIsRefusedBeforeAnythingIsWritten) {
  // A descriptor naming two flat extents; the outputs reach one of the three files.
  test::writeFile(dir / "disk-f001.vmdk", test::pattern(kMiB, 1));
  test::writeFile(dir / "disk-f002.vmdk", test::pattern(kMiB, 2));
  test::writeFile(
      dir / "disk.vmdk",
      test::vmdkDescriptorText("twoGbMaxExtentFlat", {"RW 2048 FLAT \"disk-f001.vmdk\" 0",
                                                      "RW 2048 FLAT \"disk-f002.vmdk\" 0"}));
  std::filesystem::create_symlink(dir / "disk.vmdk", dir / "link.img");
  // The hard link shares the first extent's inode, so it can only be recognised by file identity,
  // not by its path.
  std::filesystem::create_hard_link(dir / "disk-f001.vmdk", dir / "hard.img");
  const DiskChoice choice{DiskKind::vmdk, dir / "disk.vmdk", false, true};
  for (const char* output : {"disk.vmdk", "link.img", "hard.img", "disk-f002.vmdk"}) {
    SCOPED_TRACE(output);
    for (const bool replace : {false, true}) {
      const auto result = run(choice, dir / output, {.replace = replace});
      EXPECT_EQ(result.outcome, ExportResult::Outcome::failed);
      EXPECT_EQ(result.error, "the output is the disk being read: " + (dir / output).string());
      EXPECT_EQ(ui.messages.back(), result.error);
    }
  }
  // Both extents and the descriptor keep their bytes. The folder still holds only the three disk
  // files and the two links, so no image or temporary file was made.
  EXPECT_EQ(test::readFile(dir / "disk-f001.vmdk"), test::pattern(kMiB, 1));
  EXPECT_EQ(test::readFile(dir / "disk-f002.vmdk"), test::pattern(kMiB, 2));
  EXPECT_EQ(std::filesystem::file_size(dir / "disk.vmdk"),
            std::filesystem::file_size(dir / "link.img"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5);
}

// Without `replace`, an existing image is refused and `imageExisted` is set. With it, the old file
// is replaced only by a finished copy, keeps its 0600 permissions and leaves no temporary file
// beside it.
TEST_F(ExportTest, ExistingImageIsReplacedOnlyWhenAskedAndOnlyByAWholeCopy) {
  const auto choice = flatDisk(kMiB);
  const auto image = dir / "out.img";
  test::writeFile(image, "an older image");
  ::chmod(image.c_str(), 0600);

  const auto kept = run(choice, image);
  EXPECT_EQ(kept.outcome, ExportResult::Outcome::failed);
  EXPECT_TRUE(kept.imageExisted);
  EXPECT_EQ(ui.messages.back(), "File cannot be Created");
  EXPECT_EQ(test::readFile(image),
            test::bytes({'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'i', 'm', 'a', 'g', 'e'}));

  const auto replaced = run(choice, image, {.replace = true});
  EXPECT_EQ(replaced.outcome, ExportResult::Outcome::completed);
  EXPECT_EQ(test::readFile(image), disk);
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // no leftovers
}

// The target takes 1 MiB and then fails every write (a file size limit stands for a broken
// or full target): a new image keeps what was written, without the rest of its reservation;
// an image that was to be replaced stays as it was.
TEST_F(ExportTest, FailedCopyKeepsWhatWasWrittenAndLeavesAnOlderImageAlone) {
  // The 4 MiB disk is written in 512 KiB chunks, so two chunks fit under the 1 MiB limit before
  // writes fail.
  const auto choice = flatDisk(4 * kMiB);
  test::writeFile(dir / "old.img", "an older image");
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
  // process.
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = kMiB;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const ExportOptions small{.chunkBytes = 512 * 1024};
  const auto fresh = run(choice, dir / "new.img", small);
  // The replacement fails too, and "an older image" (14 bytes) is left as it was.
  const auto over = run(choice, dir / "old.img", {.chunkBytes = 512 * 1024, .replace = true});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the signal disposition are restored before any expectation can return early.
  std::signal(SIGXFSZ, oldSignal);

  EXPECT_EQ(fresh.outcome, ExportResult::Outcome::failed);
  EXPECT_EQ(fresh.bytesWritten, kMiB);
  EXPECT_EQ(test::readFile(dir / "new.img"), Bytes(disk.begin(), disk.begin() + kMiB));
  EXPECT_LE(allocatedBytes(dir / "new.img"), kMiB);
  EXPECT_EQ(over.outcome, ExportResult::Outcome::failed);
  EXPECT_EQ(std::filesystem::file_size(dir / "old.img"), 14u);
  // Three entries remain: `disk.vmdk`, `new.img` and `old.img`. The failed replacement left
  // nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// Grains of 64 KiB over 40 grains (2.5 MiB). Cutting 64 KiB + 512 from the file's end removes
// grain 2 and the last sector of grain 1. That leaves 66048 unreadable bytes in one run from 2 ×
// 65536 − 512 = 130560. Those bytes are zeros in the image, and the export still completes.
TEST_F(ExportTest, UnreadablePartsAreZerosAndTheEndSaysHowMany) {
  test::SparseVmdkBuilder b;
  b.grainSize = 128;
  b.capacity = 128 * 40;  // 2.5 MiB
  b.grains[0] = test::pattern(b.grainBytes(), 1);
  b.grains[1] = test::pattern(b.grainBytes(), 2);
  b.grains[2] = test::pattern(b.grainBytes(), 3);
  Bytes file = b.build();
  file.resize(file.size() - b.grainBytes() - 512);  // grain 2 and the last sector of grain 1
  test::writeFile(dir / "cut.vmdk", file);
  const auto result = run({DiskKind::vmdk, dir / "cut.vmdk"}, dir / "out.img");
  EXPECT_EQ(result.outcome, ExportResult::Outcome::completed);
  EXPECT_EQ(result.unreadable.bytes, b.grainBytes() + 512);
  EXPECT_EQ(result.unreadable.ranges, 1u);
  EXPECT_EQ(result.unreadable.firstOffset, 2 * b.grainBytes() - 512);
  const std::string summary = "66048 bytes (1 range) could not be read; the first at offset 130560";
  EXPECT_EQ(ui.statuses.back(), summary);
  // The summary is both the last status and the only message.
  EXPECT_EQ(ui.messages, std::vector<std::string>{summary});
  Bytes expected(b.capacity * 512);
  std::copy(b.grains[0].begin(), b.grains[0].end(), expected.begin());
  std::copy(b.grains[1].begin(), b.grains[1].end() - 512,
            expected.begin() + static_cast<std::ptrdiff_t>(b.grainBytes()));
  EXPECT_EQ(test::readFile(dir / "out.img"), expected);
}

// A 1 MiB tmpfs cannot hold a 4 MiB image. The space check fails before the progress is shown, and
// the reader is still released.
TEST_F(ExportTest, FullTargetIsReportedBeforeCopying) {
  const auto target = dir / "small";
  std::filesystem::create_directory(target);
  // Mounting needs root, so the test is skipped elsewhere.
  if (::geteuid() != 0 || ::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  const auto choice = flatDisk(4 * kMiB);
  const auto result = run(choice, target / "out.img");
  ::umount(target.c_str());
  EXPECT_EQ(result.outcome, ExportResult::Outcome::failed);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Insufficient Disk Space in saving Location"});
  EXPECT_EQ(ui.events, (std::vector<std::string>{"disable", "hide", "enable"}));
  EXPECT_EQ(state.diskReader, nullptr);
}

}  // namespace
}  // namespace talvix
