/*
 * Each record builder returns big-endian bytes: catalog keys, folder and file records, and
 * overflow records. node and leaf pack records into fixed-size B-tree nodes. HfsImage writes the
 * volume header when it is constructed, then places trees, fork data and raw blocks into its one
 * byte vector. putTree stores the tree's fork in the volume header, builds the header node and its
 * bitmap, and writes each node through putForkBytes, so a tree spread over several extents is laid
 * across all of them.
 */
#pragma once

// Builds small HFS+ volumes byte by byte: a volume header, an extents overflow file and a
// catalog, each a B-tree of one header node and the leaf nodes given, and file data at the
// blocks given.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "fs/hfsplus/HfsStructures.h"

namespace talvix::hfsplus::test {

using talvix::test::Bytes;
using talvix::test::putBe16;
using talvix::test::putBe32;
using talvix::test::putBe64;

// 2000-01-01 00:00 UTC in seconds since 1904-01-01.
constexpr std::uint32_t kDate2000 = 3'029'529'600u;

inline Bytes utf16be(std::u16string_view name) {
  Bytes b(name.size() * 2);
  for (std::size_t i = 0; i < name.size(); ++i) putBe16(b, i * 2, name[i]);
  return b;
}

// The key starts with its length, not counting itself: 6 plus two per UTF-16 unit. Then come the
// parent ID, the unit count and the name, so u"docs" gives a length of 14 and a 16-byte key.
inline Bytes catalogKey(std::uint32_t parent, std::u16string_view name) {
  Bytes k(8);
  putBe16(k, 0, static_cast<std::uint16_t>(6 + name.size() * 2));
  putBe32(k, 2, parent);
  putBe16(k, 6, static_cast<std::uint16_t>(name.size()));
  const Bytes n = utf16be(name);
  k.insert(k.end(), n.begin(), n.end());
  return k;
}

// Only the first eight start/count pairs are written, 8 bytes each; callers put later extents in
// an overflow record.
inline void putExtents(Bytes& b, std::size_t at, const std::vector<Extent>& extents) {
  for (std::size_t i = 0; i < extents.size() && i < 8; ++i) {
    putBe32(b, at + i * 8, extents[i].startBlock);
    putBe32(b, at + i * 8 + 4, extents[i].blockCount);
  }
}

struct Fork {
  std::uint64_t size = 0;
  std::vector<Extent> extents;    // the first eight go into the record
  std::uint32_t totalBlocks = 0;  // 0: the sum of all `extents`
};

// The logical size goes at 0, the total block count at 12 and the extents from 16; with
// totalBlocks 0 and extents {300,1},{302,2}, the total written is 3.
inline void putFork(Bytes& b, std::size_t at, const Fork& f) {
  std::uint32_t total = f.totalBlocks;
  if (total == 0) {
    for (const Extent& e : f.extents) total += e.blockCount;
  }
  putBe64(b, at, f.size);
  putBe32(b, at + 12, total);
  putExtents(b, at + 16, f.extents);
}

// The 88 bytes of data after the key hold record type 1, the CNID at 8, the same date at 12, 16
// and 24, and mode 040755 at 42.
inline Bytes folderRecord(std::uint32_t parent, std::u16string_view name, std::uint32_t cnid,
                          std::uint32_t date = kDate2000) {
  Bytes r = catalogKey(parent, name);
  Bytes d(88);
  putBe16(d, 0, 1);
  putBe32(d, 8, cnid);
  putBe32(d, 12, date);
  putBe32(d, 16, date);
  putBe32(d, 24, date);
  putBe16(d, 42, 040755);
  r.insert(r.end(), d.begin(), d.end());
  return r;
}

struct FileSpec {
  Fork data, resource;
  std::uint32_t createDate = kDate2000, modDate = kDate2000 + 60, accessDate = kDate2000 + 120;
  std::uint16_t mode = 0100644;
  std::string typeCreator;  // e.g. "hlnkhfs+"
  std::uint32_t special = 0;
};

// The 248 bytes hold type 2, `special` at 44, at most eight typeCreator bytes from 48, the data
// fork at 88 and the resource fork at 168.
inline Bytes fileRecord(std::uint32_t parent, std::u16string_view name, std::uint32_t cnid,
                        const FileSpec& f = {}) {
  Bytes r = catalogKey(parent, name);
  Bytes d(248);
  putBe16(d, 0, 2);
  putBe32(d, 8, cnid);
  putBe32(d, 12, f.createDate);
  putBe32(d, 16, f.modDate);
  putBe32(d, 24, f.accessDate);
  putBe16(d, 42, f.mode);
  putBe32(d, 44, f.special);
  for (std::size_t i = 0; i < f.typeCreator.size() && i < 8; ++i) {
    d[48 + i] = static_cast<std::byte>(f.typeCreator[i]);
  }
  putFork(d, 88, f.data);
  putFork(d, 168, f.resource);
  r.insert(r.end(), d.begin(), d.end());
  return r;
}

// The key is length 10, then 0xFF for a resource fork or 0 for data, a zero pad byte, the file ID
// and the first file block covered; 64 bytes of extents follow it.
inline Bytes overflowRecord(std::uint32_t fileId, bool resource, std::uint32_t startBlock,
                            const std::vector<Extent>& extents) {
  Bytes r(12 + 64);
  putBe16(r, 0, 10);
  r[2] = std::byte{resource ? std::uint8_t{0xFF} : std::uint8_t{0}};
  putBe32(r, 4, fileId);
  putBe32(r, 8, startBlock);
  putExtents(r, 12, extents);
  return r;
}

// A node of `nodeSize` bytes holding `records`, its offset table at its end.
inline Bytes node(std::size_t nodeSize, std::int8_t kind, const std::vector<Bytes>& records,
                  std::uint8_t height = 1) {
  Bytes n(nodeSize);
  // Byte 8 is the node kind, -1 for leaves and 1 for the header node; byte 9 is the height.
  n[8] = static_cast<std::byte>(kind);
  n[9] = std::byte{height};
  putBe16(n, 10, static_cast<std::uint16_t>(records.size()));
  std::size_t at = 14;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Records must end before the offset table, which has one entry per record plus one; a
    // 4096-byte node with three records has room up to byte 4088.
    if (at + records[i].size() > nodeSize - (records.size() + 1) * 2) {
      throw std::length_error("the records do not fit into the node");
    }
    // Offsets fill backwards from the end of the node: record 0 at nodeSize - 2, record 1 at
    // nodeSize - 4.
    putBe16(n, nodeSize - 2 - i * 2, static_cast<std::uint16_t>(at));
    std::copy(records[i].begin(), records[i].end(), n.begin() + static_cast<std::ptrdiff_t>(at));
    at += records[i].size();
  }
  // The last entry points to the first free byte.
  putBe16(n, nodeSize - 2 - records.size() * 2, static_cast<std::uint16_t>(at));
  return n;
}

inline Bytes leaf(std::size_t nodeSize, const std::vector<Bytes>& records) {
  return node(nodeSize, -1, records);
}

class HfsImage {
 public:
  std::uint32_t blockSize;
  std::uint16_t nodeSize;
  Bytes bytes;

  explicit HfsImage(std::uint32_t blocks = 2048, std::uint32_t blockBytes = 512,
                    std::uint16_t nodeBytes = 4096, std::uint16_t signature = 0x482B)
      : blockSize(blockBytes), nodeSize(nodeBytes), bytes(std::size_t{blocks} * blockBytes) {
    // The volume header begins at byte 1024; the version is 5 with signature 0x4858 and 4
    // otherwise.
    putBe16(bytes, 1024, signature);
    putBe16(bytes, 1026, signature == 0x4858 ? 5 : 4);
    putBe32(bytes, 1024 + 0x28, blockBytes);
    putBe32(bytes, 1024 + 0x2C, blocks);
  }

  // A B-tree whose fork (at volume header offset `forkAt`) has `extents`; node 0 is its header
  // node, `leaves` follow from node 1. `freeNodes` lists nodes left clear in the bitmap.
  void putTree(std::size_t forkAt, const std::vector<Extent>& extents,
               const std::vector<Bytes>& leaves, const std::vector<std::uint32_t>& freeNodes = {}) {
    std::uint32_t blocks = 0;
    for (const Extent& e : extents) blocks += e.blockCount;
    // For example, 48 blocks of 512 bytes give 24576 / 4096 = 6 nodes.
    const std::uint32_t totalNodes = blocks * blockSize / nodeSize;
    putFork(bytes, 1024 + forkAt, {std::uint64_t{blocks} * blockSize, extents});

    Bytes header(106);
    // Node 1 is the root when there are leaves; node size goes at 18 and the node count at 22.
    putBe32(header, 10, leaves.empty() ? 0 : 1);
    putBe16(header, 18, nodeSize);
    putBe32(header, 22, totalNodes);
    // The map fills the rest of node 0 after the 14-byte descriptor, the 106-byte header record,
    // the 128-byte user record and 8 bytes of offsets: 3840 bytes for 4096-byte nodes.
    const std::size_t mapBytes = nodeSize - 14 - 106 - 128 - 8;
    Bytes map(mapBytes);
    // Node 0 and each leaf get a bit, highest bit first, unless listed in freeNodes; node 9 is bit
    // 0x40 of byte 1.
    for (std::uint32_t n = 0; n <= leaves.size() && n / 8 < mapBytes; ++n) {
      if (std::find(freeNodes.begin(), freeNodes.end(), n) == freeNodes.end()) {
        map[n / 8] |= std::byte{static_cast<std::uint8_t>(0x80 >> (n % 8))};
      }
    }
    std::vector<Bytes> nodes{node(nodeSize, 1, {header, Bytes(128), map}, 0)};
    nodes.insert(nodes.end(), leaves.begin(), leaves.end());
    for (std::size_t i = 0; i < nodes.size(); ++i) putForkBytes(extents, i * nodeSize, nodes[i]);
  }
  // The catalog fork sits at 0x110 of the volume header and the extents file fork at 0xC0.
  void putCatalog(const std::vector<Extent>& extents, const std::vector<Bytes>& leaves,
                  const std::vector<std::uint32_t>& freeNodes = {}) {
    putTree(0x110, extents, leaves, freeNodes);
  }
  void putExtentsFile(const std::vector<Extent>& extents, const std::vector<Bytes>& leaves) {
    putTree(0xC0, extents, leaves);
  }

  // `data` written at byte `offset` of a fork whose extents are `extents`.
  void putForkBytes(const std::vector<Extent>& extents, std::uint64_t offset, const Bytes& data) {
    // Each byte steps through the extents, subtracting each extent's length until its offset falls
    // inside one. With {16,24},{400,24} and 512-byte blocks, offset 12288 lands at the start of
    // block 400. Bytes beyond all the extents are dropped, and `at` throws std::out_of_range for
    // an extent past the image.
    for (std::size_t i = 0; i < data.size(); ++i) {
      std::uint64_t at = offset + i;
      for (const Extent& e : extents) {
        const std::uint64_t length = std::uint64_t{e.blockCount} * blockSize;
        if (at < length) {
          bytes.at(std::uint64_t{e.startBlock} * blockSize + at) = data[i];
          break;
        }
        at -= length;
      }
    }
  }
  void putBlocks(std::uint32_t block, const Bytes& data) {
    std::copy(data.begin(), data.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(std::uint64_t{block} * blockSize));
  }
};

}  // namespace talvix::hfsplus::test
