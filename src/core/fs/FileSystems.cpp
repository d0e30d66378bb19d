/*
 * Maps a volume's file-system text to one row of a fixed table, then drives that row's parser
 * through opening, scanning and finishing. findFileSystem compares the trimmed text with each
 * row's names, case ignored, in table order. openVolume sets the reader's volumeBase from the
 * volume's start sector before the row's factory runs. scanVolume runs the parser's scan and
 * passes the parser to finishScan. finishScan turns a reported failure into an error and, for rows
 * with a recycle bin layout, gives recycled files back their former names.
 */
#include "fs/FileSystems.h"

#include <algorithm>
#include <array>

#include "disk/DiskReader.h"
#include "fs/RecycleBin.h"
#include "fs/exfat/ExfatParser.h"
#include "fs/ext/ExtParser.h"
#include "fs/fat/FatParser.h"
#include "fs/hfsplus/HfsParser.h"
#include "fs/ntfs/NtfsParser.h"

namespace talvix {
namespace {

// Every row's factory is one instance of this template, which builds the parser type straight from
// the reader and the volume.
template <typename Parser>
std::unique_ptr<FileSystem> openWith(readWriteInterface& reader, const Volume& volume) {
  return std::make_unique<Parser>(reader, volume);
}

constexpr std::string_view kNtfsNames[] = {"NTFS"};
constexpr std::string_view kFat32Names[] = {"FAT32"};
constexpr std::string_view kFat16Names[] = {"FAT16", "FAT12", "FAT"};
constexpr std::string_view kExfatNames[] = {"exFAT", "FAT64"};
constexpr std::string_view kExtNames[] = {"extX", "ext2", "ext3", "ext4"};
constexpr std::string_view kHfsNames[] = {"HFS+", "HFSX"};

// Row order matters: findFileSystem returns the first row holding a matching name, and
// fileSystemRow the first row with the kind. The three booleans after the names are the standard,
// advanced and deep modes offered.
const std::array<FileSystemRow, 6> kRows{{
    {FileSystemKind::ntfs, "NTFS", kNtfsNames, true, true, true,
     BrowseRules{
         .childrenTakeCheck = true, .expandStopsAtEmptyName = true, .expandEmptiesList = false},
     RecycleBin::perUserInfoFiles, &openWith<ntfs::ntfs>},
    {FileSystemKind::fat32, "FAT32", kFat32Names, true, true, false, BrowseRules{},
     RecycleBin::perUserInfoFiles, &openWith<fat::Fat32Class>},
    {FileSystemKind::fat16, "FAT12/16", kFat16Names, true, true, false, BrowseRules{},
     RecycleBin::none, &openWith<fat::Fat16Class>},
    {FileSystemKind::exfat, "exFAT", kExfatNames, true, true, false, BrowseRules{},
     RecycleBin::infoFilesInBin, &openWith<exfat::Fat64Class>},
    {FileSystemKind::ext, "ext2/3/4", kExtNames, true, false, false,
     BrowseRules{.expandEmptiesList = false}, RecycleBin::none, &openWith<ext::ext2Class>},
    {FileSystemKind::hfsPlus, "HFS+", kHfsNames, true, false, true, BrowseRules{}, RecycleBin::none,
     &openWith<hfsplus::HFSP>},
}};

// The length is checked first, so std::equal never reads past b. Each char goes through unsigned
// char before tolower, because tolower on a negative char is undefined. For example, "exfat"
// matches "exFAT".
bool sameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Only spaces are trimmed, not tabs; an empty or all-space text gives an empty view, which matches
// no name. For example, "  FAT32 " gives first 2 and last 6, so substr(2, 5) is "FAT32".
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

const FileSystemRow* findFileSystem(std::string_view volumeText) {
  const std::string_view text = trimmed(volumeText);
  for (const FileSystemRow& row : kRows) {
    for (const std::string_view name : row.names) {
      if (sameNoCase(text, name)) return &row;
    }
  }
  return nullptr;
}

// Precondition: kind must have a row in kRows, or find_if returns end() and dereferencing it is
// undefined.
const FileSystemRow& fileSystemRow(FileSystemKind kind) {
  return *std::find_if(kRows.begin(), kRows.end(),
                       [kind](const FileSystemRow& row) { return row.kind == kind; });
}

std::unique_ptr<FileSystem> openVolume(readWriteInterface& reader, const Volume& volume,
                                       std::string& error) {
  const FileSystemRow* row = findFileSystem(volume.fileSystem);
  if (row == nullptr) {
    error = "not a valid drive.";
    return nullptr;
  }
  if (row->open == nullptr) {
    error = "browsing " + volume.fileSystem + " volumes is not available yet in this version";
    return nullptr;
  }
  // The start sector is multiplied by a fixed 512 bytes, whatever the disk's sector size; a start
  // sector of 2048 gives a volumeBase of 1048576.
  reader.volumeBase = volume.startSector * 512;
  return row->open(reader, volume);
}

bool finishScan(FileSystem& scanned, const Volume& volume, std::string& error) {
  // A non-empty scanFailure means the scan read no volume, and the message is moved into error.
  if (std::string failure = scanned.scanFailure(); !failure.empty()) {
    error = std::move(failure);
    return false;
  }
  const FileSystemRow* row = findFileSystem(volume.fileSystem);
  // Names are restored only after a successful scan, and only for the NTFS, FAT32 and exFAT rows;
  // the other rows have RecycleBin::none.
  if (row != nullptr && row->recycleBin != RecycleBin::none) {
    restoreRecycleBinNames(scanned.entries(), row->recycleBin);
  }
  return true;
}

std::unique_ptr<FileSystem> finishScan(std::unique_ptr<FileSystem> scanned, const Volume& volume,
                                       std::string& error) {
  // A null parser comes back as null without error being touched.
  if (!scanned || !finishScan(*scanned, volume, error)) return nullptr;
  return scanned;
}

std::unique_ptr<FileSystem> scanVolume(readWriteInterface& reader, const Volume& volume,
                                       ScanMode mode, const ScanFeedback& feedback,
                                       std::string& error) {
  std::unique_ptr<FileSystem> fs = openVolume(reader, volume, error);
  if (!fs) return nullptr;
  // openVolume has already rejected unknown volumes, so findFileSystem cannot return null here.
  // Advanced mode is refused on this path, even for rows that offer it.
  if (mode == ScanMode::advanced) {
    error = "the advanced " + std::string(findFileSystem(volume.fileSystem)->label) +
            " scan needs a structure chosen by the entry search";
    return nullptr;
  }
  // The scan's outcome is read afterwards through scanFailure in finishScan.
  fs->scan(mode, feedback);
  return finishScan(std::move(fs), volume, error);
}

}  // namespace talvix
