#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fs/EntrySource.h"

namespace talvix::ext {

inline constexpr std::uint32_t kRootInode = 2;
inline constexpr std::uint32_t kIncompatFileType = 0x2;
inline constexpr std::uint32_t kIncompat64Bit = 0x80;
inline constexpr std::uint32_t kRoCompatGdtCsum = 0x10;
inline constexpr std::uint32_t kRoCompatMetadataCsum = 0x400;

// The superblock fields the parser uses (1024 bytes at byte 1024 of the volume).
struct Superblock {
  std::uint32_t inodesCount = 0;
  std::uint64_t blocksCount = 0;
  std::uint32_t firstDataBlock = 0;
  std::uint32_t blockSize = 0;
  std::uint32_t blocksPerGroup = 0;
  std::uint32_t inodesPerGroup = 0;
  std::uint16_t inodeSize = 128;
  std::uint32_t featureIncompat = 0;
  std::uint32_t featureRoCompat = 0;
  std::uint16_t descriptorSize = 32;
  std::uint32_t groupCount = 0;

  bool hasFileType() const { return (featureIncompat & kIncompatFileType) != 0; }
  // Whether descriptors say how much of each inode table is unused.
  bool tracksUnusedInodes() const {
    return (featureRoCompat & (kRoCompatGdtCsum | kRoCompatMetadataCsum)) != 0;
  }
};

// Decodes a superblock; nullopt when the magic or the geometry is not that of a usable volume.
std::optional<Superblock> decodeSuperblock(std::span<const std::byte> bytes);

struct GroupDescriptor {
  std::uint64_t inodeTable = 0;  // first block of the group's inode table
  std::uint16_t flags = 0;
  std::uint32_t unusedInodes = 0;  // at the end of the table (itable_unused)

  bool inodesUninitialised() const { return (flags & 0x1) != 0; }
};

// Descriptor `group` of the table (its size from the superblock); nullopt past the table.
std::optional<GroupDescriptor> decodeGroupDescriptor(std::span<const std::byte> table,
                                                     const Superblock& sb, std::uint32_t group);

inline constexpr std::uint32_t kExtentsFlag = 0x80000;
inline constexpr std::uint32_t kIndexFlag = 0x1000;  // hashed (htree) directory
inline constexpr std::uint32_t kInlineDataFlag = 0x10000000;

// One inode, as much as listing and reading it need.
struct Inode {
  std::uint16_t mode = 0;
  std::uint64_t size = 0;
  EntryTime accessTime, changeTime, modificationTime;
  std::uint32_t deletionTime = 0;
  std::uint16_t linksCount = 0;
  std::uint32_t flags = 0;
  std::array<std::byte, 60> blockArea{};  // block map, extent root, inline data or link text
  std::vector<std::byte> inlineTail;      // inline data past the block area ("system.data")

  std::uint16_t type() const { return mode & 0xF000; }
  bool isFolder() const { return type() == 0x4000; }
  bool isSymlink() const { return type() == 0xA000; }
  bool inUse() const { return mode != 0 && linksCount != 0 && deletionTime == 0; }
};

// Decodes the inode at the start of `bytes` (`inodeSize` long).
std::optional<Inode> decodeInode(std::span<const std::byte> bytes);

// The permission letters of a mode: "-OE" (other execute) ... "-UR" (owner read).
std::string permissionText(std::uint16_t mode);

// One extent node (the root in the inode or an index / leaf block).
struct ExtentNode {
  std::uint16_t depth = 0;
  struct Entry {
    std::uint32_t logical = 0;   // first logical block covered
    std::uint64_t physical = 0;  // leaf: first data block; index: the child node's block
    std::uint32_t length = 0;    // leaf only
    bool uninitialised = false;  // leaf only: reads as zeros
  };
  std::vector<Entry> entries;
};

// Nullopt when the header's magic is wrong or its entries do not fit.
std::optional<ExtentNode> decodeExtentNode(std::span<const std::byte> bytes);

// One directory entry.
struct DirEntry {
  std::uint32_t inode = 0;
  std::string name;
  std::uint8_t fileType = 0;  // 0 unknown, 1 file, 2 folder, 7 symlink
  bool removed = false;       // found in the unused tail of a live entry
};

// The entries of one directory block (or of an inline directory's bytes). Entries hidden in the
// unused tail of a live one (a removed name) are returned as removed. `searchTails` false
// skips that search where the tail holds other structures (an htree root's index).
std::vector<DirEntry> decodeDirectoryBlock(std::span<const std::byte> block, bool hasFileType,
                                           std::uint32_t inodesCount, bool searchTails = true);

// The value of the in-inode extended attribute "system.data" (inline data past the first 60
// bytes); empty when there is none. `inode` is the whole on-disk inode.
std::vector<std::byte> inlineDataTail(std::span<const std::byte> inode);

}  // namespace talvix::ext
