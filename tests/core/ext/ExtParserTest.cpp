// The ext parser on small volumes built here byte by byte: content through block maps and
// extent trees (holes, uninitialised extents, blocks past the volume), removed names, and
// hostile structures (folders that loop, extent trees that point back, a volume cut short).
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "TestFiles.h"
#include "disk/DiskChoice.h"
#include "disk/DiskReader.h"
#include "fs/FileSystems.h"
#include "fs/ext/ExtParser.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix::ext {
namespace {

using test::Bytes;
using test::putLe16;
using test::putLe32;

constexpr std::uint32_t kBlock = 1024;
constexpr std::uint32_t kBlocks = 128;
constexpr std::uint32_t kInodes = 32;
constexpr std::uint32_t kTableBlock = 5;
constexpr std::uint32_t kFirstFree = 20;

// One group of 1 KiB blocks: superblock in block 1, descriptors in block 2, the inode table
// (32 inodes of 128 bytes) from block 5, root folder (inode 2) in block 9.
struct Volume1k {
  Bytes bytes = Bytes(kBlocks * kBlock);
  std::uint32_t nextBlock = kFirstFree;

  Volume1k() {
    Bytes& b = bytes;
    const std::size_t sb = 1024;
    putLe32(b, sb + 0x00, kInodes);
    putLe32(b, sb + 0x04, kBlocks);
    putLe32(b, sb + 0x14, 1);
    putLe32(b, sb + 0x20, 8192);
    putLe32(b, sb + 0x28, kInodes);
    putLe16(b, sb + 0x38, 0xEF53);
    putLe32(b, sb + 0x4C, 1);
    putLe16(b, sb + 0x58, 128);
    putLe32(b, sb + 0x60, kIncompatFileType);
    putLe32(b, 2 * kBlock + 8, kTableBlock);
    folder(2, 9, {});
  }

  std::size_t inodeAt(std::uint32_t n) const { return kTableBlock * kBlock + (n - 1) * 128; }

  void inode(std::uint32_t n, std::uint16_t mode, std::uint64_t size, std::uint32_t flags = 0,
             std::uint16_t links = 1) {
    const std::size_t at = inodeAt(n);
    putLe16(bytes, at, mode);
    putLe32(bytes, at + 4, static_cast<std::uint32_t>(size));
    putLe32(bytes, at + 16, 1600000000 + n);
    putLe16(bytes, at + 26, links);
    putLe32(bytes, at + 32, flags);
  }
  void pointer(std::uint32_t n, int slot, std::uint32_t block) {
    putLe32(bytes, inodeAt(n) + 40 + slot * 4, block);
  }
  void fill(std::uint32_t block, char c) {
    std::fill_n(bytes.begin() + block * kBlock, kBlock, std::byte(c));
  }

  // A folder whose block holds ".", "..", then the entries given.
  struct Name {
    std::uint32_t inode;
    std::string name;
    int type = 1;
  };
  void folder(std::uint32_t n, std::uint32_t block, const std::vector<Name>& names) {
    inode(n, 0x41ED, kBlock);
    pointer(n, 0, block);
    std::vector<Name> all{{n, ".", 2}, {2, "..", 2}};
    all.insert(all.end(), names.begin(), names.end());
    std::size_t at = block * kBlock;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::size_t used = (8 + all[i].name.size() + 3) / 4 * 4;
      const std::size_t length = i + 1 == all.size() ? (block + 1) * kBlock - at : used;
      putLe32(bytes, at, all[i].inode);
      putLe16(bytes, at + 4, static_cast<std::uint16_t>(length));
      bytes[at + 6] = std::byte(all[i].name.size());
      bytes[at + 7] = std::byte(all[i].type);
      std::copy(all[i].name.begin(), all[i].name.end(),
                reinterpret_cast<char*>(bytes.data()) + at + 8);
      at += length;
    }
  }
  // Removes the entry that follows `previous` in folder block `block`, as a kernel of old
  // did: the previous entry's record length takes over its space.
  void removeAfter(std::uint32_t block, std::string_view previous) {
    for (std::size_t at = block * kBlock; at < (block + 1) * kBlock;) {
      const std::uint16_t length = static_cast<std::uint16_t>(
          std::to_integer<unsigned>(bytes[at + 4]) | std::to_integer<unsigned>(bytes[at + 5]) << 8);
      const std::string_view name(reinterpret_cast<const char*>(bytes.data()) + at + 8,
                                  std::to_integer<unsigned>(bytes[at + 6]));
      const std::size_t next = at + length;
      if (name == previous) {
        const std::uint16_t nextLength =
            static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[next + 4]) |
                                       std::to_integer<unsigned>(bytes[next + 5]) << 8);
        putLe16(bytes, at + 4, static_cast<std::uint16_t>(length + nextLength));
        return;
      }
      at = next;
    }
  }
};

struct Scanned {
  test::TempDir dir;
  std::unique_ptr<readWriteInterface> reader;
  std::unique_ptr<FileSystem> volume;
  EntrySource& entries() const { return volume->entries(); }
};

// The scanned volume; null when the scan found none (why in `failure`, which may be null
// only when a volume is expected).
std::unique_ptr<Scanned> scan(const Bytes& image, const ScanFeedback& feedback = {},
                              std::string* failure = nullptr) {
  auto s = std::make_unique<Scanned>();
  const auto path = s->dir / "volume.img";
  test::writeFile(path, image);
  s->reader = makeDiskReader(detectDiskChoice(path));
  if (s->reader == nullptr || !s->reader->open(path)) return nullptr;
  talvix::Volume volume;
  volume.fileSystem = "extX";
  volume.sizeText = "1";
  std::string error;
  s->volume = scanVolume(*s->reader, volume, ScanMode::standard, feedback, error);
  if (failure != nullptr)
    *failure = error;
  else
    EXPECT_NE(s->volume, nullptr) << error;
  return s->volume ? std::move(s) : nullptr;
}

// Paths below the top item, depth first: '/' after a folder, '~' before a deleted entry. A
// walk with no guard of its own: entries that loop fail here instead of running away.
std::vector<std::string> listing(const EntrySource& s) {
  std::vector<std::string> out;
  std::function<void(EntryId, const std::string&, int)> walk =
      [&](EntryId first, const std::string& prefix, int depth) {
        ASSERT_LT(depth, 8) << "folders nest without end below " << prefix;
        int count = 0;
        for (EntryId c = first; c != kNoEntry; c = s.nextSibling(c)) {
          ASSERT_LT(++count, 100) << "a chain without end in " << prefix;
          const std::string path = prefix + (s.deleted(c) ? "~" : "") + s.name(c);
          out.push_back(path + (s.isFolder(c) ? "/" : ""));
          if (s.isFolder(c)) walk(s.firstChild(c), path + "/", depth + 1);
        }
      };
  walk(s.firstTopLevel(), "", 0);
  return out;
}

struct Collect : ByteSink {
  std::string bytes;
  bool write(std::span<const std::byte> b) override {
    bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
  }
};

EntryId byName(const EntrySource& s, EntryId folder, std::string_view name) {
  for (EntryId c = folder == kNoEntry ? s.firstTopLevel() : s.firstChild(folder); c != kNoEntry;
       c = s.nextSibling(c)) {
    if (s.name(c) == name) return c;
  }
  return kNoEntry;
}

std::string content(EntrySource& s, EntryId id, StreamRead* read = nullptr) {
  Collect sink;
  const StreamRead r = s.readContent(id, sink);
  if (read != nullptr) *read = r;
  return sink.bytes;
}

TEST(ExtParser, BlockMapsKeepHolesAndEndAtTheSize) {
  Volume1k v;
  // 2500 bytes over blocks 20, (hole), 22: two whole blocks' worth and 452 bytes.
  v.inode(12, 0x81A4, 2500);
  v.pointer(12, 0, 20);
  v.pointer(12, 2, 22);
  v.fill(20, 'a');
  v.fill(22, 'c');
  // 13 blocks: twelve direct, the thirteenth through the single-indirect block 40.
  v.inode(13, 0x81A4, 13 * kBlock);
  for (int i = 0; i < 12; ++i) v.pointer(13, i, 50 + i);
  for (int i = 0; i < 13; ++i) v.fill(50 + i, static_cast<char>('A' + i));
  v.pointer(13, 12, 40);
  putLe32(v.bytes, 40 * kBlock, 62);
  // A pointer past the volume's end.
  v.inode(14, 0x81A4, kBlock);
  v.pointer(14, 0, 5000);
  v.folder(2, 9, {{12, "holes.bin"}, {13, "indirect.bin"}, {14, "outside.bin"}});

  auto s = scan(v.bytes);
  ASSERT_TRUE(s);
  auto& e = s->entries();
  EXPECT_EQ(listing(e), (std::vector<std::string>{"holes.bin", "indirect.bin", "outside.bin"}));
  EXPECT_EQ(content(e, byName(e, kNoEntry, "holes.bin")),
            std::string(kBlock, 'a') + std::string(kBlock, '\0') + std::string(452, 'c'));
  std::string expected;
  for (int i = 0; i < 13; ++i) expected += std::string(kBlock, static_cast<char>('A' + i));
  EXPECT_EQ(content(e, byName(e, kNoEntry, "indirect.bin")), expected);
  StreamRead read;
  EXPECT_EQ(content(e, byName(e, kNoEntry, "outside.bin"), &read), std::string(kBlock, '\0'));
  EXPECT_TRUE(read.delivered);
  EXPECT_EQ(read.unreadableBytes, kBlock);

  const EntryDetails d = e.details(byName(e, kNoEntry, "holes.bin"));
  EXPECT_EQ(d.size, 2500u);
  EXPECT_EQ(d.modificationTime, (EntryTime{1600000012, 0}));
  EXPECT_EQ(d.attribute, "-OR-GR-UW-UR");
}

// An extent root in inode `n` with the given entries (leaf: logical, length, start; index:
// logical, child block).
void extentRoot(Volume1k& v, std::uint32_t n, std::uint16_t depth,
                const std::vector<std::array<std::uint32_t, 3>>& entries) {
  const std::size_t at = v.inodeAt(n) + 40;
  putLe16(v.bytes, at, 0xF30A);
  putLe16(v.bytes, at + 2, static_cast<std::uint16_t>(entries.size()));
  putLe16(v.bytes, at + 4, 4);
  putLe16(v.bytes, at + 6, depth);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t e = at + 12 + i * 12;
    putLe32(v.bytes, e, entries[i][0]);
    if (depth == 0) {
      putLe16(v.bytes, e + 4, static_cast<std::uint16_t>(entries[i][1]));
      putLe32(v.bytes, e + 8, entries[i][2]);
    } else {
      putLe32(v.bytes, e + 4, entries[i][1]);
    }
  }
}

// A leaf or index block at `block`, with the same entry layout as extentRoot.
void extentBlock(Volume1k& v, std::uint32_t block, std::uint16_t depth,
                 const std::vector<std::array<std::uint32_t, 3>>& entries) {
  const std::size_t at = block * kBlock;
  putLe16(v.bytes, at, 0xF30A);
  putLe16(v.bytes, at + 2, static_cast<std::uint16_t>(entries.size()));
  putLe16(v.bytes, at + 4, 84);
  putLe16(v.bytes, at + 6, depth);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t e = at + 12 + i * 12;
    putLe32(v.bytes, e, entries[i][0]);
    if (depth == 0) {
      putLe16(v.bytes, e + 4, static_cast<std::uint16_t>(entries[i][1]));
      putLe32(v.bytes, e + 8, entries[i][2]);
    } else {
      putLe32(v.bytes, e + 4, entries[i][1]);
    }
  }
}

TEST(ExtParser, ExtentTreesOfAnyDepthAreFollowed) {
  Volume1k v;
  // Depth 2: root -> index block 30 -> leaves 31 and 32; block 3 of the file is an
  // uninitialised extent (zeros although block 62 holds bytes).
  v.inode(12, 0x81A4, 4 * kBlock, kExtentsFlag);
  extentRoot(v, 12, 2, {{0, 30, 0}});
  extentBlock(v, 30, 1, {{0, 31, 0}, {2, 32, 0}});
  extentBlock(v, 31, 0, {{0, 2, 60}});
  extentBlock(v, 32, 0, {{2, 1, 70}, {3, 32768 + 1, 62}});
  v.fill(60, 'p');
  v.fill(61, 'q');
  v.fill(62, 'X');
  v.fill(70, 'r');
  // An index that points back at itself, and one whose child claims the wrong depth.
  v.inode(13, 0x81A4, 2 * kBlock, kExtentsFlag);
  extentRoot(v, 13, 1, {{0, 33, 0}, {1, 34, 0}});
  extentBlock(v, 33, 1, {{0, 33, 0}});
  extentBlock(v, 34, 0, {{1, 1, 70}});
  v.folder(2, 9, {{12, "deep.bin"}, {13, "loop.bin"}});

  auto s = scan(v.bytes);
  ASSERT_TRUE(s);
  auto& e = s->entries();
  EXPECT_EQ(content(e, byName(e, kNoEntry, "deep.bin")),
            std::string(kBlock, 'p') + std::string(kBlock, 'q') + std::string(kBlock, 'r') +
                std::string(kBlock, '\0'));
  EXPECT_EQ(content(e, byName(e, kNoEntry, "loop.bin")),
            std::string(kBlock, '\0') + std::string(kBlock, 'r'));
}

TEST(ExtParser, FoldersThatLoopAreWalkedOnce) {
  Volume1k v;
  // "a" holds "b", which names "a" and the root again as its subfolders.
  v.folder(12, 20, {{13, "b", 2}});
  v.folder(13, 21, {{12, "again", 2}, {2, "root", 2}, {14, "file"}});
  v.inode(14, 0x81A4, 0);
  v.folder(2, 9, {{12, "a", 2}});
  auto s = scan(v.bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(listing(s->entries()),
            (std::vector<std::string>{"a/", "a/b/", "a/b/again/", "a/b/root/", "a/b/file"}));
}

TEST(ExtParser, RemovedNamesShowWhatTheirInodeStillHolds) {
  Volume1k v;
  // kept.txt's record swallowed three removed names: one whose freed inode still maps its
  // block (as ext2 left it), one whose pointers were cleared (ext3, ext4), and one whose
  // inode another file took since.
  v.inode(12, 0x81A4, 10);
  v.pointer(12, 0, 20);
  v.inode(13, 0x81A4, 5, 0, 0);
  v.pointer(13, 0, 21);
  v.fill(21, 'm');
  v.inode(14, 0x81A4, 9000, 0, 0);
  v.inode(15, 0x81A4, 77);
  v.folder(2, 9,
           {{12, "kept.txt"},
            {13, "mapped.txt"},
            {14, "cleared.txt"},
            {15, "taken.txt"},
            {15, "new.txt"}});
  v.removeAfter(9, "kept.txt");
  v.removeAfter(9, "kept.txt");
  v.removeAfter(9, "kept.txt");
  auto s = scan(v.bytes);
  ASSERT_TRUE(s);
  auto& e = s->entries();
  EXPECT_EQ(listing(e), (std::vector<std::string>{"kept.txt", "~mapped.txt", "~cleared.txt",
                                                  "~taken.txt", "new.txt"}));
  const EntryId mapped = byName(e, kNoEntry, "mapped.txt");
  EXPECT_FALSE(e.skipOnSave(mapped));
  EXPECT_EQ(content(e, mapped), "mmmmm");

  const EntryId cleared = byName(e, kNoEntry, "cleared.txt");
  EXPECT_TRUE(e.skipOnSave(cleared));
  EXPECT_EQ(e.details(cleared).size, 9000u);
  EXPECT_NE(e.details(cleared).attribute.find("raw recovery"), std::string::npos);
  Collect sink;
  EXPECT_FALSE(e.readContent(cleared, sink).delivered);

  // The new file's size and times are not the removed name's.
  const EntryId taken = byName(e, kNoEntry, "taken.txt");
  EXPECT_TRUE(e.skipOnSave(taken));
  EXPECT_EQ(e.details(taken).size, 0u);
  EXPECT_FALSE(e.details(taken).modificationTime);
}

TEST(ExtParser, DamagedVolumesEndTheScanWithWhatCanBeRead) {
  const struct {
    const char* what;
    std::function<void(Volume1k&)> damage;
    std::size_t keepBytes;
    std::vector<std::string> listed;
  } cases[] = {
      {"no superblock", [](Volume1k& v) { putLe16(v.bytes, 1024 + 0x38, 0); }, 0, {}},
      {"cut after the superblock", [](Volume1k&) {}, 2048, {}},
      {"descriptors past the end", [](Volume1k& v) { putLe32(v.bytes, 1024, 0x7FFFFFFF); }, 0, {}},
      {"inode table outside the volume",
       [](Volume1k& v) { putLe32(v.bytes, 2 * kBlock + 8, 0xFFFFFFF0); },
       0,
       {}},
      {"root folder block outside the volume",
       [](Volume1k& v) { v.pointer(2, 0, 1u << 30); },
       0,
       {}},
      {"cut inside the data",
       [](Volume1k& v) {
         v.folder(2, 9, {{12, "f"}});
         v.inode(12, 0x81A4, 10);
         v.pointer(12, 0, 100);
       },
       50 * kBlock,
       {"f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Volume1k v;
    c.damage(v);
    if (c.keepBytes != 0) v.bytes.resize(c.keepBytes);
    std::string failure;
    auto s = scan(v.bytes, {}, &failure);
    if (!s) {  // no volume at all: the scan says so
      EXPECT_TRUE(c.listed.empty());
      EXPECT_NE(failure.find("not in ext2/3/4 Format"), std::string::npos) << failure;
      continue;
    }
    EXPECT_EQ(listing(s->entries()), c.listed);
    for (EntryId id = 1; s->entries().valid(id); ++id) content(s->entries(), id);
  }
}

struct Texts : StatusLine {
  std::vector<std::string> lines;
  void setStatusText(std::string_view text) override { lines.emplace_back(text); }
};

TEST(ExtParser, TheScanReportsItsStepsAndStopsWhenTold) {
  Volume1k v;
  v.folder(12, 20, {});
  v.folder(2, 9, {{12, "a", 2}});
  Texts texts;
  auto s = scan(v.bytes, {.status = &texts});
  ASSERT_TRUE(s);
  EXPECT_EQ(texts.lines,
            (std::vector<std::string>{"parsing group 1  of 1 ", "clearing vector....",
                                      "Maintaining Parent Child....", "parsed inode entry 2  of 2 ",
                                      "filling root entries in  tree...."}));

  // A stop keeps what was read before it: here, nothing.
  WorkerControl control;
  control.requestStop();
  s = scan(v.bytes, {.control = &control});
  ASSERT_TRUE(s);
  EXPECT_TRUE(listing(s->entries()).empty());
}

}  // namespace
}  // namespace talvix::ext
