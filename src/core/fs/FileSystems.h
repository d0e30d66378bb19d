#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fs/FileSystem.h"
#include "volumes/Volume.h"

namespace talvix {

class readWriteInterface;

enum class FileSystemKind { ntfs, fat32, fat16, exfat, ext, hfsPlus };

// How the browser treats one file system's entries where file systems differ.
struct BrowseRules {
  // Children inserted under a folder take the folder's check state (else they are unchecked).
  bool childrenTakeCheck = false;
  // The expand button's walk ends at the first child whose name is empty.
  bool expandStopsAtEmptyName = false;
  // Expanding a folder that has children empties the file list.
  bool expandEmptiesList = true;
};

// Where a file system's recycle bin keeps the names of deleted files.
enum class RecycleBin {
  none,
  // Top-level "$RECYCLE.BIN" (or "$RECYCLEBIN"), one folder per user, "$I" files naming the
  // "$R" data files beside them.
  perUserInfoFiles,
  // Top-level "$RECYCLE.BIN" (or "$RECYCLEBIN") holding the "$I" and "$R" files itself; the
  // data file's name matches case ignored.
  infoFilesInBin,
};

// One file system the program knows: everything that differs between file systems outside
// their own folder under fs/. Adding a file system is a folder and one row.
struct FileSystemRow {
  FileSystemKind kind;
  std::string_view label;  // how messages name it
  // The volume texts it is recognised by, case ignored ("NTFS", "FAT32", "extX", ...).
  std::span<const std::string_view> names;
  bool standard, advanced, deep;  // the recovery modes offered
  BrowseRules rules;
  RecycleBin recycleBin;
  // Makes the parser for a volume; null while the file system cannot be browsed yet.
  std::unique_ptr<FileSystem> (*open)(readWriteInterface& reader, const Volume& volume);
};

// The row whose names hold `volumeText` (leading and trailing blanks ignored); null for a
// volume of no known file system ("Unknown", a partition's name, "CUSTOM ").
const FileSystemRow* findFileSystem(std::string_view volumeText);
const FileSystemRow& fileSystemRow(FileSystemKind kind);

// The parser for `volume`, with the reader's volumeBase set to the volume's start; null, with
// `error` set, when the volume's file system cannot be browsed (yet).
std::unique_ptr<FileSystem> openVolume(readWriteInterface& reader, const Volume& volume,
                                       std::string& error);

// Ends a scan or a scanFrom(): null, with the scan's failure in `error`, when it read no volume;
// else the volume, with recycled files given back their former names.
std::unique_ptr<FileSystem> finishScan(std::unique_ptr<FileSystem> scanned, const Volume& volume,
                                       std::string& error);
// The same for a parser that its owner keeps to scan again (the advanced input page's): false,
// with the failure in `error`, when it read no volume.
bool finishScan(FileSystem& scanned, const Volume& volume, std::string& error);

// Scans `volume` in `mode` on the calling thread, as the browser's worker does: the reader's
// volumeBase is set to the volume's start, and recycled files get back their former names.
// Null, with `error` set, when the volume's file system cannot be browsed (yet).
std::unique_ptr<FileSystem> scanVolume(readWriteInterface& reader, const Volume& volume,
                                       ScanMode mode, const ScanFeedback& feedback,
                                       std::string& error);

}  // namespace talvix
