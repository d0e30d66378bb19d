// Small exFAT volumes built in memory, written as raw images and scanned as the browser scans
// them: a root and folders over chains of clusters, torn and deleted sets, contents through
// the FAT and contiguous runs, valid data lengths, and hostile chains, clusters and sizes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EntryListing.h"
#include "ExfatBuilder.h"
#include "Recorders.h"
#include "TestFiles.h"
#include "browser/SaveWalk.h"
#include "disk/DiskChoice.h"
#include "fs/FileSystems.h"
#include "util/ByteSink.h"

namespace talvix {
namespace {

using exfat::test::Bytes;
using exfat::test::concat;
using exfat::test::entrySet;
using exfat::test::SetSpec;
using exfat::test::VolumeImage;

// Keeps the temporary folder, the reader of the image written there and the scanned volume alive
// together, so entries() stays usable for the whole test; entries() needs a volume.
struct Scan {
  test::TempDir dir;
  std::unique_ptr<readWriteInterface> reader;
  std::unique_ptr<FileSystem> volume;
  test::Recorder recorder;
  EntrySource& entries() const { return volume->entries(); }
};

// The scanned volume; null when the scan found none (why in `failure`, which may be null
// only when a volume is expected).
std::unique_ptr<Scan> scan(const Bytes& image, std::string* failure = nullptr) {
  auto s = std::make_unique<Scan>();
  const auto path = s->dir / "volume.img";
  // The image goes through a file and the disk reader, the same path a real disk takes.
  test::writeFile(path, image);
  s->reader = makeDiskReader(detectDiskChoice(path));
  if (s->reader == nullptr || !s->reader->open(path)) {
    ADD_FAILURE() << "the image does not open";
    return nullptr;
  }
  // The volume is named FAT64 with a size text of 1; the geometry itself is read from the image's
  // boot sector.
  Volume volume;
  volume.fileSystem = "FAT64";
  volume.sizeText = "1";
  std::string error;
  s->volume = scanVolume(*s->reader, volume, ScanMode::standard,
                         {.progress = &s->recorder, .status = &s->recorder}, error);
  // The error is handed back even when a volume was found, where it may be empty.
  if (failure != nullptr) *failure = error;
  if (s->volume == nullptr) {
    // Without a place for the reason, a missing volume fails the test; with one, the caller judges
    // it.
    if (failure == nullptr) ADD_FAILURE() << error;
    return nullptr;
  }
  return s;
}

using talvix::test::listInto;

// Lines come depth first: a folder ends in "/", its entries follow with its path as prefix, and
// deleted or unsound entries start with "~", as the expectations below show.
std::vector<std::string> listing(const EntrySource& s) {
  std::vector<std::string> lines;
  listInto(s, kNoEntry, "", 0, lines);
  return lines;
}

// With no folder it searches the top level, else the folder's children; the first exact match
// wins, and kNoEntry means none.
EntryId find(const EntrySource& s, const std::string& name, EntryId folder = kNoEntry) {
  for (EntryId c = folder == kNoEntry ? s.firstTopLevel() : s.firstChild(folder); c != kNoEntry;
       c = s.nextSibling(c)) {
    if (s.name(c) == name) return c;
  }
  return kNoEntry;
}

// Keeps content in memory and refuses any write that would pass 1 MiB, so a read of a claimed huge
// size ends in a failed write instead of filling memory.
struct MemorySink final : ByteSink {
  bool write(std::span<const std::byte> b) override {
    if (bytes.size() + b.size() > (1u << 20)) return false;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
  // Zero runs are appended as zero bytes under the same limit.
  bool zeros(std::uint64_t count) override {
    if (bytes.size() + count > (1u << 20)) return false;
    bytes.resize(bytes.size() + count);
    return true;
  }
  Bytes bytes;
};

struct Content {
  StreamRead read;
  Bytes bytes;
};
// Pairs the read's report with whatever bytes reached the sink, even if the read stopped partway.
Content content(EntrySource& s, EntryId id) {
  MemorySink sink;
  const StreamRead read = s.readContent(id, sink);
  return {read, sink.bytes};
}

// The root over two chained clusters that are not adjacent, holding more sets than one cluster
// does, one of them crossing from the first cluster into the second; a folder over a chain of
// its own.
TEST(ExfatParser, ReadsRootAndFoldersThroughTheirWholeChains) {
  VolumeImage v;
  Bytes root;
  for (int i = 0; i < 5; ++i) {
    root = concat({root, entrySet({.name = u"file-" + std::u16string(1, char16_t(u'a' + i))})});
  }
  root = concat({root, Bytes(32), entrySet({.name = u"crossing.txt"})});  // slots 16..18
  // Attribute 0x10 marks a folder; flag 0x01 without the no-FAT-chain bit makes its 1024 bytes
  // follow the FAT through clusters 20 and 30.
  root = concat({root, entrySet({.name = u"folder",
                                 .attributes = 0x10,
                                 .flags = 0x01,
                                 .firstCluster = 20,
                                 .dataLength = 1024})});
  // Clusters 2 and 9 are not adjacent, so the second is reached only through the FAT entry of
  // cluster 2.
  v.chain({2, 9}, root);
  Bytes folder;
  // Six three-slot sets take 18 slots, two more than the 16 a 512-byte cluster holds, so the sixth
  // set runs from cluster 20 into cluster 30.
  for (int i = 0; i < 6; ++i) {
    folder =
        concat({folder, entrySet({.name = u"inner-" + std::u16string(1, char16_t(u'0' + i))})});
  }
  v.chain({20, 30}, folder);
  auto s = scan(v.bytes);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(
      listing(s->entries()),
      (std::vector<std::string>{"file-a", "file-b", "file-c", "file-d", "file-e", "crossing.txt",
                                "folder/", "folder/inner-0", "folder/inner-1", "folder/inner-2",
                                "folder/inner-3", "folder/inner-4", "folder/inner-5"}));
  // The scan reports "done..." once it completes.
  EXPECT_NE(std::find(s->recorder.statuses.begin(), s->recorder.statuses.end(), "done..."),
            s->recorder.statuses.end());
}

// A torn set is shown, as deleted, with only its own slots: it takes neither the stream nor
// the name of the set before it. Deleted sets and the entries of a deleted folder show deleted.
TEST(ExfatParser, TornAndDeletedSetsShowDeletedWithoutBorrowing) {
  VolumeImage v;
  Bytes torn = entrySet({.name = u"torn.txt", .firstCluster = 12, .dataLength = 10});
  torn[40] ^= std::byte{0x01};  // the valid data length no longer matches the checksum
  Bytes streamless = entrySet({.name = u"x"});
  streamless.resize(32);  // secondary count 2, yet the next slot starts another set
  const Bytes root = concat({
      entrySet({.name = u"whole.bin", .firstCluster = 10, .dataLength = 700}),
      streamless,
      torn,
      entrySet({.name = u"gone.txt", .firstCluster = 14, .dataLength = 5, .deleted = true}),
      entrySet({.name = u"gone-folder",
                .attributes = 0x10,
                .firstCluster = 16,
                .dataLength = 512,
                .deleted = true}),
  });
  v.chain({2}, root);
  // Cluster 16, named by the deleted folder, holds two deleted sets.
  v.put(16, concat({entrySet({.name = u"inside.txt", .deleted = true}),
                    entrySet({.name = u"torn-inside.txt", .deleted = true})}));
  v.bytes[v.clusterAt(16) + 64 + 40] ^= std::byte{0x01};  // tears the second set
  auto s = scan(v.bytes);
  ASSERT_NE(s, nullptr);
  EntrySource& e = s->entries();
  // Only inside.txt is listed under the deleted folder; the folder's prefix carries no "~", and
  // the streamless set shows as a bare "~" with nothing taken from its neighbours.
  EXPECT_EQ(listing(e), (std::vector<std::string>{"whole.bin", "~", "~torn.txt", "~gone.txt",
                                                  "~gone-folder/", "gone-folder/~inside.txt"}));
  // The streamless set is the second top-level entry; with no stream it has neither size nor
  // content.
  const EntryId streamlessId = e.nextSibling(e.firstTopLevel());
  EXPECT_EQ(e.details(streamlessId).size, 0u);
  EXPECT_EQ(content(e, streamlessId).bytes.size(), 0u);
}

TEST(ExfatParser, ContentFollowsFatChainsAndContiguousRunsUpToTheValidLength) {
  VolumeImage v;
  // No size is a multiple of 512, so each file ends inside its last cluster: 1300 and 1100 bytes
  // take three clusters, 900 take two.
  const Bytes chained = test::pattern(1300, 1);
  const Bytes contiguous = test::pattern(1100, 2);
  const Bytes partly = test::pattern(900, 3);
  v.chain({2},
          concat({
              entrySet({.name = u"chained", .flags = 0x01, .firstCluster = 40, .dataLength = 1300}),
              entrySet({.name = u"contiguous", .firstCluster = 50, .dataLength = 1100}),
              entrySet({.name = u"valid-600-of-900",
                        .firstCluster = 60,
                        .dataLength = 900,
                        .validDataLength = 600}),
              entrySet({.name = u"empty", .dataLength = 0}),
          }));
  // The chain runs 40, 33, 45, out of order, so reading clusters 40 to 42 in a row would give
  // wrong bytes.
  v.chain({40, 33, 45}, chained);
  // The other files keep the builder's default flags and so are contiguous: their bytes lie from
  // their first cluster on and are read without the FAT.
  v.put(50, contiguous);
  v.put(60, partly);
  auto s = scan(v.bytes);
  ASSERT_NE(s, nullptr);
  EntrySource& e = s->entries();
  Bytes zeroedTail = partly;
  // Past the valid length of 600 the read must give zeros, though the cluster holds the pattern up
  // to byte 900; the reported size stays 900.
  std::fill(zeroedTail.begin() + 600, zeroedTail.end(), std::byte{0});
  struct Case {
    const char* name;
    Bytes expected;
  };
  for (const Case& c : {Case{"chained", chained}, Case{"contiguous", contiguous},
                        Case{"valid-600-of-900", zeroedTail}, Case{"empty", {}}}) {
    SCOPED_TRACE(c.name);
    const EntryId id = find(e, c.name);
    ASSERT_NE(id, kNoEntry);
    EXPECT_EQ(e.details(id).size, c.expected.size());
    const Content got = content(e, id);
    EXPECT_TRUE(got.read.delivered);
    EXPECT_EQ(got.read.unreadableBytes, 0u);
    // The empty file is delivered with no bytes and nothing unreadable.
    EXPECT_TRUE(got.bytes == c.expected);
  }
}

// Hostile chains, clusters and sizes: every scan ends, every read ends, and what the volume
// does not hold is counted as unreadable rather than passed off as content.
TEST(ExfatParser, HostileChainsClustersAndSizesEndAndAreCounted) {
  struct Case {
    const char* what;
    std::function<void(VolumeImage&)> damage;
    std::vector<std::string> listing;
    std::uint64_t unreadable;  // of "file"
  };
  const auto rootWith = [](VolumeImage& v, const Bytes& sets, std::vector<std::uint32_t> chain) {
    v.chain(chain, sets);
  };
  // Flag 0x01 makes the file's 1536 bytes, three clusters, follow the FAT from cluster 40, so
  // damage to that chain shows up as unreadable bytes.
  const Bytes file =
      entrySet({.name = u"file", .flags = 0x01, .firstCluster = 40, .dataLength = 1536});
  const std::vector<Case> cases{
      {"the root's chain loops back to its start",
       [&](VolumeImage& v) {
         rootWith(v, file, {2, 3});
         // Cluster 3 points back to 2, so the root chain never ends; the scan must still stop and
         // list the file once.
         v.fat(3, 2);
         v.chain({40, 41, 42}, test::pattern(1536, 4));
       },
       {"file"},
       0},
      {"a folder holds its own parent",
       [&](VolumeImage& v) {
         rootWith(v,
                  concat({file, entrySet({.name = u"loop",
                                          .attributes = 0x10,
                                          .flags = 0x01,
                                          .firstCluster = 5,
                                          .dataLength = 512})}),
                  {2});
         // Cluster 5 names cluster 2, the root, as a folder: "back" is listed but not entered
         // again, so the listing stays finite.
         v.chain({5}, entrySet({.name = u"back",
                                .attributes = 0x10,
                                .flags = 0x01,
                                .firstCluster = 2,
                                .dataLength = 512}));
         v.chain({40, 41, 42}, test::pattern(1536, 4));
       },
       {"file", "loop/", "loop/back/"},
       0},
      {"the file's chain breaks after one cluster",
       [&](VolumeImage& v) {
         rootWith(v, file, {2});
         // Cluster 40 ends its chain, so 512 of 1536 bytes are read and 1024 counted unreadable.
         v.chain({40}, test::pattern(512, 4));
       },
       {"file"},
       1024},
      {"the file's chain leaves the heap",
       [&](VolumeImage& v) {
         rootWith(v, file, {2});
         v.chain({40}, test::pattern(512, 4));
         // Cluster 5000 is beyond the heap's 64 clusters, so the chain stops after cluster 40 with
         // 1024 bytes unreadable.
         v.fat(40, 5000);
       },
       {"file"},
       1024},
      {"the file's chain loops on itself",
       [&](VolumeImage& v) {
         rootWith(v, file, {2});
         // Cluster 40 points to itself: it is read once, the repeat is refused, and 1024 bytes are
         // unreadable.
         v.fat(40, 40);
       },
       {"file"},
       1024},
      {"the file's chain loops back after two clusters",
       [&](VolumeImage& v) {
         rootWith(v, file, {2});
         v.chain({40, 41}, test::pattern(1024, 4));
         // 40, 41, then back to 40: two clusters are read, the third refused, 512 bytes
         // unreadable.
         v.fat(41, 40);
       },
       {"file"},
       512},
      {"the file starts past the heap",
       [&](VolumeImage& v) {
         // Cluster 900 lies past the heap, so all 700 bytes are unreadable.
         rootWith(v, entrySet({.name = u"file", .firstCluster = 900, .dataLength = 700}), {2});
       },
       {"file"},
       700},
      {"a contiguous file runs past the heap's end",
       [&](VolumeImage& v) {
         // The heap's clusters run from 2 to 65, so a contiguous file from 64 gets clusters 64 and
         // 65, 1024 bytes, and the other 1024 are unreadable.
         rootWith(v, entrySet({.name = u"file", .firstCluster = 64, .dataLength = 2048}), {2});
       },
       {"file"},
       1024},
      {"the file claims an exabyte",
       [&](VolumeImage& v) {
         rootWith(v, entrySet({.name = u"file", .firstCluster = 3, .dataLength = 1ull << 60}), {2});
       },
       {"~file"},
       512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeImage v;
    c.damage(v);
    auto s = scan(v.bytes);
    ASSERT_NE(s, nullptr);
    EntrySource& e = s->entries();
    EXPECT_EQ(listing(e), c.listing);
    const EntryId id = find(e, "file");
    ASSERT_NE(id, kNoEntry);
    const Content got = content(e, id);
    // No read may deliver more than the heap's 64 clusters of 512 bytes, 32 KiB, whatever size a
    // set claims.
    EXPECT_LE(got.bytes.size(), 64u * 512);
    // The unreadable count is compared only for reads that were delivered.
    if (got.read.delivered) {
      EXPECT_EQ(got.read.unreadableBytes, c.unreadable);
    }
  }
}

TEST(ExfatParser, WhatIsNotAReadableVolumeShowsNothingAndSaysWhy) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    const char* status;
  };
  // Offset 3 holds the boot sector's file system name and 0x60 its root cluster; cluster 1 is
  // below the heap, and 66 is one past its last cluster, 65.
  for (const Case& c : {Case{"no EXFAT", 3, 0x5441464E, "Selected Drive is not in exFat Format"},
                        Case{"root cluster 1", 0x60, 1, "error..."},
                        Case{"root cluster past the heap", 0x60, 66, "error..."}}) {
    SCOPED_TRACE(c.what);
    VolumeImage v;
    v.chain({2}, entrySet({.name = u"file"}));
    test::putLe32(v.bytes, c.offset, c.value);
    std::string failure;
    auto s = scan(v.bytes, &failure);
    if (s == nullptr) {  // no volume at all: the scan says so
      EXPECT_EQ(failure, c.status);
      continue;
    }
    // A volume that opens but whose root cannot be read lists nothing, and its last status gives
    // the reason.
    EXPECT_EQ(s->entries().firstTopLevel(), kNoEntry);
    ASSERT_FALSE(s->recorder.statuses.empty());
    EXPECT_EQ(s->recorder.statuses.back(), c.status);
  }
  // A volume cut short inside its heap: what lies past the disk's end is counted unreadable.
  VolumeImage v;
  v.chain({2}, concat({entrySet({.name = u"file", .firstCluster = 30, .dataLength = 512})}));
  // Only four heap clusters remain, 2 to 5, so cluster 30 lies past the disk's end.
  v.bytes.resize(VolumeImage::kHeapAt + 4 * 512);
  auto s = scan(v.bytes);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(listing(s->entries()), std::vector<std::string>{"file"});
  const Content cut = content(s->entries(), find(s->entries(), "file"));
  // The file still gets its 512 bytes, as zeros, all counted unreadable.
  EXPECT_EQ(cut.bytes, Bytes(512));
  EXPECT_EQ(cut.read.unreadableBytes, 512u);
}

TEST(ExfatParser, TimesWithUtcOffsetsAreUtcAndOthersWallClock) {
  VolumeImage v;
  // 100 ten-millisecond steps add one second, and 0x80 | 8 is a valid offset of eight quarter
  // hours, +2:00; the other set has no offset.
  v.chain({2},
          concat({entrySet({.name = u"utc", .modified10ms = 100, .modifiedUtcOffset = 0x80 | 8}),
                  entrySet({.name = u"local"})}));
  auto s = scan(v.bytes);
  ASSERT_NE(s, nullptr);
  EntrySource& e = s->entries();
  const EntryDetails utc = e.details(find(e, "utc"));
  const EntryDetails local = e.details(find(e, "local"));
  EXPECT_FALSE(utc.localClock);
  EXPECT_TRUE(local.localClock);
  ASSERT_TRUE(utc.modificationTime && local.modificationTime);
  // Both sets share the builder's stamp, so UTC = wall clock + 1 s - 2 h.
  EXPECT_EQ(utc.modificationTime->seconds, local.modificationTime->seconds + 1 - 2 * 3600);
  EXPECT_EQ(utc.attribute, "-A");
}

// Names no exFAT driver writes, saved: each stays one file inside the output folder.
TEST(ExfatParser, HostileNamesAreSavedInsideTheOutputFolder) {
  VolumeImage v;
  // The NUL name is built with an explicit length of 10 so the NUL stays inside it.
  const std::vector<std::u16string> names{
      u"../escape", u"a/b", u"..", u".", std::u16string(u"nul\0inside", 10), u"tab\there"};
  Bytes root;
  for (const std::u16string& name : names) root = concat({root, entrySet({.name = name})});
  v.chain({2}, root);
  auto s = scan(v.bytes);
  ASSERT_NE(s, nullptr);
  test::TempDir top;
  const auto out = top / "out";
  std::filesystem::create_directory(out);
  const SaveReport report = saveFolder(s->entries(), kNoEntry, out, {});
  EXPECT_EQ(report.written, names.size());
  std::size_t inside = 0;
  // Walking everything under the temporary top catches any file written beside or above "out", or
  // into a folder below it.
  for (const auto& f : std::filesystem::recursive_directory_iterator(top.path())) {
    if (f.path() == out) continue;
    EXPECT_EQ(f.path().parent_path(), out) << f.path();
    ++inside;
  }
  // Each name gives exactly one file: none is merged, dropped or split into folders.
  EXPECT_EQ(inside, names.size());
}

// A recycle bin keeps its "$I" information files beside the "$R" data files; the data file
// matching an information file gets back its former name, whatever the case of its extension.
TEST(ExfatParser, RecycledFilesGetBackTheirNames) {
  VolumeImage v;
  const std::u16string path = u"C:\\docs\\Report 2016.txt";
  // The layout written here: version 2 at offset 0, the path length in UTF-16 units with its
  // closing NUL at 24, the path from 28; the 23-unit path makes 28 + 24 × 2 = 76 bytes.
  Bytes info(28 + (path.size() + 1) * 2);
  test::putLe64(info, 0, 2);
  test::putLe32(info, 24, static_cast<std::uint32_t>(path.size() + 1));
  for (std::size_t i = 0; i < path.size(); ++i) test::putLe16(info, 28 + i * 2, path[i]);
  // Attribute 0x16 sets the folder, system and hidden bits.
  v.chain({2},
          entrySet(
              {.name = u"$RECYCLE.BIN", .attributes = 0x16, .firstCluster = 5, .dataLength = 512}));
  // The information file matches "$RAB12CD.TXT" despite the case of its extension, while
  // "$RZZ99ZZ.txt" has no information file and keeps its name.
  v.put(5,
        concat({entrySet({.name = u"$IAB12CD.txt", .firstCluster = 10, .dataLength = info.size()}),
                entrySet({.name = u"$RAB12CD.TXT", .firstCluster = 11, .dataLength = 10}),
                entrySet({.name = u"$RZZ99ZZ.txt", .firstCluster = 12, .dataLength = 10})}));
  v.put(10, info);
  auto s = scan(v.bytes);
  ASSERT_NE(s, nullptr);
  // The matched data file is listed under the last component of the recorded path, and the
  // information file stays listed too.
  EXPECT_EQ(
      listing(s->entries()),
      (std::vector<std::string>{"$RECYCLE.BIN/", "$RECYCLE.BIN/$IAB12CD.txt",
                                "$RECYCLE.BIN/Report 2016.txt", "$RECYCLE.BIN/$RZZ99ZZ.txt"}));
}

}  // namespace
}  // namespace talvix
