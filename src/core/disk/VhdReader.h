#pragma once

#include <array>
#include <unordered_map>
#include <vector>

#include "disk/DiskReader.h"
#include "util/ByteReader.h"

namespace talvix {

// VHD: a fixed disk (the guest's sectors followed by a 512-byte footer), a dynamic disk
// (footer copy, dynamic header, block allocation table, blocks each led by a sector bitmap) or
// a differencing disk (a dynamic disk whose sector bitmaps tell which sectors it holds; the
// rest read from the parent its header names). All fields are big-endian.
// docs/formats/vhd.md has the layouts.
class FileReadSeekVHD : public readWriteInterface {
 public:
  bool openContainer(const std::filesystem::path& path) override;
  DiskInfo info() const override;
  std::optional<ParentLink> parentLink() const override;
  std::string contentId() const override;

  // The chosen file must be named *.vhd; detection by content turns this off.
  bool checkName = true;

 protected:
  Mapping mapAt(std::uint64_t diskOffset) override;
  bool seekAllowed(std::uint64_t diskOffset) override;

 private:
  struct Footer {
    std::uint32_t version = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t originalSize = 0;
    std::uint64_t currentSize = 0;
    std::uint16_t cylinders = 0;
    std::uint8_t heads = 0;
    std::uint8_t sectorsPerTrack = 0;
    std::uint32_t diskType = 0;
    std::array<std::byte, 16> uniqueId{};
  };
  static constexpr std::uint32_t kFixed = 2, kDynamic = 3, kDifferencing = 4;
  bool readFooter(std::uint64_t offset, Footer& footer);
  bool openDynamic();
  void readParentLocators(ByteReader& header);
  // The sector bitmap of an allocated block of a differencing disk; null when unreadable.
  const std::vector<std::byte>* blockBitmap(std::uint64_t block);

  Footer footer_;
  std::uint64_t tableEntries_ = 0;         // as the dynamic header gives them
  std::vector<std::uint32_t> blockTable_;  // the entries that the file holds
  std::uint64_t blockBytes_ = 0;
  std::uint64_t bitmapBytes_ = 0;
  // A differencing disk's parent: where to find it and which disk it must be.
  std::string parentHint_;
  std::array<std::byte, 16> parentUniqueId_{};
  std::unordered_map<std::uint64_t, std::vector<std::byte>> bitmaps_;
};

// VDI (VirtualBox): a 512-byte pre-header text and header, a block map of 32-bit entries and
// the blocks. All fields are little-endian.
class FileReadSeekVdi : public readWriteInterface {
 public:
  bool openContainer(const std::filesystem::path& path) override;
  DiskInfo info() const override;

 protected:
  Mapping mapAt(std::uint64_t diskOffset) override;
  bool seekAllowed(std::uint64_t diskOffset) override;

 private:
  std::uint32_t version_ = 0;
  std::uint32_t cylinders_ = 0, heads_ = 0, sectors_ = 0;
  std::uint64_t diskBytes_ = 0;
  std::uint64_t blockBytes_ = 0;
  std::uint64_t blockStride_ = 0;        // block size plus the per-block extra data
  std::uint64_t blockDataStart_ = 0;     // data offset plus the per-block extra data
  std::uint64_t blocks_ = 0;             // as the header gives them
  std::vector<std::uint32_t> blockMap_;  // the entries that the file holds
};

}  // namespace talvix
