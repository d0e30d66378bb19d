#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/DiskReader.h"

namespace talvix {

// CRC-32C (Castagnoli), as VHDX checksums its headers and tables.
std::uint32_t crc32c(std::span<const std::byte> bytes);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case, from a GUID as stored on disk (the
// first three fields little-endian).
std::string guidText(std::span<const std::byte> bytes);

// One of the two 4 KiB VHDX headers; null when its signature or checksum is wrong.
struct VhdxHeader {
  std::uint64_t sequence = 0;
  std::string dataWriteGuid;
  bool logActive = false;  // the log GUID is not zero: changes may wait in the log
  std::uint16_t version = 0;
  static std::optional<VhdxHeader> decode(std::span<const std::byte> bytes);
};

// VHDX: a file type identifier, two headers (the valid one with the higher sequence number
// counts), region tables naming the block allocation table (BAT) and the metadata region,
// payload blocks and, for differencing disks, sector bitmaps. All fields are little-endian.
// docs/formats/qcow2-vhdx.md has the layouts.
class FileReadSeekVhdx : public readWriteInterface {
 public:
  bool openContainer(const std::filesystem::path& path) override;
  DiskInfo info() const override;
  std::optional<ParentLink> parentLink() const override;
  std::string contentId() const override { return header_.dataWriteGuid; }

 protected:
  Mapping mapAt(std::uint64_t diskOffset) override;

 private:
  bool readRegions(std::uint64_t& batOffset, std::uint64_t& batBytes, std::uint64_t& metaOffset,
                   std::uint64_t& metaBytes);
  bool readMetadata(std::uint64_t offset, std::uint64_t bytes);
  void readParentLocator(std::span<const std::byte> item);
  // The sector bitmap of chunk `chunk` (a differencing disk's); null when it is unreadable.
  const std::vector<std::byte>* sectorBitmap(std::uint64_t chunk);

  VhdxHeader header_;
  std::uint64_t diskBytes_ = 0;
  std::uint64_t blockBytes_ = 0;
  std::uint32_t logicalSectorBytes_ = 0;
  bool hasParent_ = false;
  bool fixed_ = false;              // every block present (for the information lines)
  std::uint64_t chunkRatio_ = 0;    // payload blocks per sector bitmap block
  std::uint64_t batEntries_ = 0;    // as the disk's size needs them
  std::vector<std::uint64_t> bat_;  // the entries that the file holds
  std::string parentHint_;
  std::string parentLinkage_;
  std::unordered_map<std::uint64_t, std::vector<std::byte>> bitmaps_;
};

}  // namespace talvix
