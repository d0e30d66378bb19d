#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Decoders of the HFS+ on-disk structures: bytes in, plain values out. Every field is
// big-endian. Offsets are those of Apple's TN1150 layouts.
namespace talvix::hfsplus {

inline constexpr std::size_t kVolumeHeaderOffset = 1024;
inline constexpr std::size_t kVolumeHeaderBytes = 512;
inline constexpr std::size_t kNodeDescriptorBytes = 14;

// Catalog node IDs with a fixed meaning.
inline constexpr std::uint32_t kRootParentId = 1;
inline constexpr std::uint32_t kRootFolderId = 2;
inline constexpr std::uint32_t kExtentsFileId = 3;
inline constexpr std::uint32_t kCatalogFileId = 4;

struct Extent {
  std::uint32_t startBlock = 0;
  std::uint32_t blockCount = 0;
  bool operator==(const Extent&) const = default;
};
using ExtentRecord = std::array<Extent, 8>;

// HFSPlusForkData (80 bytes).
struct ForkData {
  std::uint64_t logicalSize = 0;
  std::uint32_t totalBlocks = 0;
  ExtentRecord extents{};
};

// The fields of the volume header (at byte 1024 of the volume) that reading needs.
struct VolumeHeader {
  bool caseSensitive = false;  // "HX": HFSX
  std::uint32_t blockSize = 0;
  std::uint32_t totalBlocks = 0;
  ForkData extentsFile, catalogFile;
};
// Null unless the signature is "H+" or "HX" and the block size a power of two from 512 up.
std::optional<VolumeHeader> decodeVolumeHeader(std::span<const std::byte> bytes);

enum class NodeKind : std::int8_t { leaf = -1, index = 0, header = 1, map = 2 };

struct NodeDescriptor {
  std::uint32_t fLink = 0, bLink = 0;
  std::int8_t kind = 0;
  std::uint8_t height = 0;
  std::uint16_t numRecords = 0;
};
NodeDescriptor decodeNodeDescriptor(std::span<const std::byte> node);

// The header record of a B-tree's header node (node 0).
struct BTreeHeader {
  std::uint32_t firstLeafNode = 0;
  std::uint16_t nodeSize = 0;
  std::uint32_t totalNodes = 0;
};
// Null unless node 0 is a header node with a node size that is a power of two, 512 to 32768.
std::optional<BTreeHeader> decodeBTreeHeader(std::span<const std::byte> node);

// The records of one node (all of `node`, nodeSize bytes), each from its offset to the next.
// Empty when the offset table does not describe records inside the node in rising order.
std::vector<std::span<const std::byte>> nodeRecords(std::span<const std::byte> node);

// Whether a node holds a leaf of a catalog: a leaf descriptor with 1 to 999 records, a
// height, and its first record right after the descriptor.
bool looksLikeLeaf(std::span<const std::byte> node);

enum class CatalogType : std::uint16_t { folder = 1, file = 2 };

// A folder or file record of the catalog with its key.
struct CatalogRecord {
  CatalogType type = CatalogType::file;
  std::uint32_t parentId = 0;
  std::string name;  // composed UTF-8
  std::uint32_t cnid = 0;
  std::uint32_t valence = 0;                                         // folders: entries inside
  std::uint32_t createDate = 0, contentModDate = 0, accessDate = 0;  // seconds since 1904 UTC
  std::uint16_t fileMode = 0;
  std::uint32_t special = 0;  // hard link: the number of its iNode file
  std::uint32_t fileType = 0, creator = 0;
  ForkData dataFork, resourceFork;

  bool isFolder() const { return type == CatalogType::folder; }
  bool isHardLink() const;
  bool isSymlink() const;
};
// Null for thread records, unknown types, names of 0 or more than 255 characters, CNID 0,
// and records shorter than their type's layout.
std::optional<CatalogRecord> decodeCatalogRecord(std::span<const std::byte> record);

// A record of the extents overflow file: up to eight more extents of a fork, starting at
// `startBlock` blocks into it.
struct OverflowRecord {
  bool resourceFork = false;
  std::uint32_t fileId = 0;
  std::uint32_t startBlock = 0;
  ExtentRecord extents{};
};
std::optional<OverflowRecord> decodeOverflowRecord(std::span<const std::byte> record);

// "-Owner:X-Owner:W..." from a BSD file mode.
std::string permissionText(std::uint16_t fileMode);

}  // namespace talvix::hfsplus
