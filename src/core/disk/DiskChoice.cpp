/*
 * Picks a reader for a virtual disk file from the file's content and builds that reader.
 * detectDiskChoice reads the first 1024 bytes and tests them in a fixed order: sparse VMDK header,
 * VDI signature, qcow2 magic, VHDX identifier, VHD footer, then descriptor text. Anything that
 * matches none of these falls back to a flat (raw) VMDK extent. makeDiskReader and makeVmdkReader
 * turn the resulting DiskChoice into an unopened reader, and withChainChoice copies the
 * snapshot-chain check boxes onto it. notADisk reruns detection to name what an unrecognised file
 * is instead of a disk.
 */
#include "disk/DiskChoice.h"

#include <algorithm>
#include <array>
#include <span>

#include "disk/Qcow2Reader.h"
#include "disk/VhdReader.h"
#include "disk/VhdxReader.h"
#include "disk/VmdkReader.h"
#include "disk/VmdkSparseHeader.h"
#include "disk/VmdkSplitReader.h"
#include "util/ByteReader.h"

namespace talvix {
namespace {

// The VDI signature, read little-endian at offset 0x40 of the file.
constexpr std::uint32_t kVdiSignature = 0xBEDA107F;

// Text has no NUL and no control bytes but whitespace; a disk's first sectors always hold
// zero bytes (partition entries, boot sector fields, padding).
bool looksLikeText(std::span<const std::byte> bytes) {
  // Any byte below 0x20 other than tab, LF, CR or FF makes the span binary. Bytes 0x80 and above
  // count as text, so UTF-8 passes. An empty span gives true.
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) {
    const auto c = static_cast<unsigned char>(b);
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  });
}

}  // namespace

namespace {

// A null reader is passed through unchanged.
std::unique_ptr<readWriteInterface> withChainChoice(std::unique_ptr<readWriteInterface> reader,
                                                    const DiskChoice& choice) {
  if (reader) {
    reader->followParent = choice.followParent;
    reader->ignoreParentContentId = choice.ignoreParentContentId;
  }
  return reader;
}

}  // namespace

std::unique_ptr<readWriteInterface> makeVmdkReader(const DiskChoice& choice) {
  // A descriptor names its own extents, so descriptor mode wins and the extent type is set only
  // for a split set without a descriptor.
  if (choice.vmdkSplit || choice.isDescripter) {
    auto split = std::make_unique<FileReadSeekVmdkSplit>();
    if (choice.isDescripter)
      split->descriptorMode = true;
    else
      split->extentType = choice.extentType;
    return withChainChoice(std::move(split), choice);
  }
  auto single = std::make_unique<FileReadSeekVmdk>();
  single->extentType = choice.extentType;
  return withChainChoice(std::move(single), choice);
}

std::unique_ptr<readWriteInterface> makeDiskReader(const DiskChoice& choice) {
  switch (choice.diskKind) {
    case DiskKind::vhd: {
      auto vhd = std::make_unique<FileReadSeekVHD>();
      vhd->checkName = choice.checkName;
      return withChainChoice(std::move(vhd), choice);
    }
    case DiskKind::vdi:
      return withChainChoice(std::make_unique<FileReadSeekVdi>(), choice);
    case DiskKind::qcow2:
      return withChainChoice(std::make_unique<FileReadSeekQcow2>(), choice);
    case DiskKind::vhdx:
      return withChainChoice(std::make_unique<FileReadSeekVhdx>(), choice);
    case DiskKind::vmdk:
      return makeVmdkReader(choice);
    case DiskKind::none:
      break;
  }
  return nullptr;
}

DiskChoice detectDiskChoice(const std::filesystem::path& path) {
  // The default is a flat extent, read as raw sectors with checkName off. It is returned unchanged
  // when the file cannot be opened or its head cannot be read.
  DiskChoice choice{DiskKind::vmdk, path, false, false, "FLAT", false};
  ContainerFile file;
  if (!file.open(path)) return choice;  // open() will report the failure
  std::array<std::byte, 1024> head{};
  std::array<std::byte, kSectorBytes> tail{};
  // Only an I/O error stops detection; a file shorter than 1024 bytes is tested against its
  // zero-filled remainder.
  if (file.readAt(0, head).ioError()) return choice;
  ByteReader h(head);
  if (const auto header = VmdkSparseHeader::decode(head)) {
    choice.extentType = "SPARSE";
    // An extent without a descriptor of its own is one file of a split set: read the set.
    std::array<std::byte, 1> descriptorStart{};
    // The descriptor offset is in sectors. A zero offset, one beyond 2^40 sectors, or a descriptor
    // whose first byte is NUL (including one lying past the end of the file) counts as no
    // descriptor. An I/O error on that read counts as a descriptor being present.
    const bool noDescriptor =
        header->descriptorOffset == 0 || header->descriptorOffset > (std::uint64_t{1} << 40) ||
        (!file.readAt(header->descriptorOffset * kSectorBytes, descriptorStart).ioError() &&
         descriptorStart[0] == std::byte{0});
    if (noDescriptor) {
      const auto set = findSplitExtents(path);
      // The file is read as a split set only when the set has more than one file and this path is
      // among them; a lone extent stays a single sparse file.
      choice.vmdkSplit = set.size() > 1 && std::find(set.begin(), set.end(), path) != set.end();
    }
    return choice;
  }
  if (h.u32le(0x40) == kVdiSignature) {
    choice.diskKind = DiskKind::vdi;
    return choice;
  }
  if (h.text(0, 4) == "QFI\xfb") {
    choice.diskKind = DiskKind::qcow2;
    return choice;
  }
  if (h.text(0, 8) == "vhdxfile") {
    choice.diskKind = DiskKind::vhdx;
    return choice;
  }
  const auto length = file.length();
  // The footer must be found either in the last sector or, as a copy, at offset 0. In both cases
  // the tail read must complete, so a file shorter than one sector is never taken as VHD.
  if (length >= static_cast<std::int64_t>(kSectorBytes) &&
      file.readAt(static_cast<std::uint64_t>(length) - kSectorBytes, tail).complete() &&
      (ByteReader(tail).text(0, 8) == "conectix" || h.text(0, 8) == "conectix")) {
    choice.diskKind = DiskKind::vhd;
    return choice;
  }
  const auto text = h.text(0, head.size());
  // Descriptor text counts only in a file shorter than kMaxDescriptorBytes. "createType=" may
  // appear anywhere in the first 1024 bytes. Otherwise the choice stays a flat extent.
  if (length < kMaxDescriptorBytes && (text.starts_with("# Disk DescriptorFile") ||
                                       text.find("createType=") != std::string_view::npos)) {
    choice.isDescripter = true;
    choice.extentType = "SPARSE";
  }
  return choice;
}

std::string notADisk(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error_code form, a failed status check does not throw and simply reads as "not a
  // folder".
  if (std::filesystem::is_directory(path, ec)) return "a folder";
  ContainerFile file;
  if (!file.open(path)) return {};  // opening it as a disk reports why
  const auto length = file.length();
  if (length == 0) return "an empty file";
  std::array<std::byte, 4096> head{};
  const ReadResult read = file.readAt(0, head);
  if (read.ioError()) return {};
  const std::span<const std::byte> start(head.data(), read.bytes);
  ByteReader h(start);
  const DiskChoice detected = detectDiskChoice(path);
  // Anything detection recognised beyond a plain flat extent may be a disk, so no reason is given.
  const bool known = detected.diskKind != DiskKind::vmdk || detected.isDescripter ||
                     detected.extentType == "SPARSE";
  if (known) return {};
  // Only the bytes actually read (up to 4096) are tested.
  if (looksLikeText(start)) return "a text file";
  if (read.bytes < kSectorBytes) return "a file shorter than one sector";
  // A binary file of at least one sector is taken as raw sectors.
  return {};
}

// Example: "not a VMDK, VHD, VHDX, VDI or qcow2 file: notes.txt is a text file".
std::string notADiskMessage(const std::filesystem::path& path, const std::string& what) {
  std::string message = "not a VMDK, VHD, VHDX, VDI or qcow2 file: ";
  message += path.filename().string();
  message += " is ";
  message += what;
  return message;
}

}  // namespace talvix
