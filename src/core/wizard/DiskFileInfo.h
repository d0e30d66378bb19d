#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "disk/DiskChoice.h"

namespace talvix {

// The first page's "File Information" texts.
struct DiskFileInfo {
  std::string formatVersion;
  std::string sizeText;  // "<MiB> MB"
  std::string sectorsPerTrack, heads, cylinders;
};

// What the first page learns of a file, by its content: how to read it (the disk kind and the
// VMDK layout, which the page's boxes may override), the container's name, what it is when it
// is no disk, and the file information of a sparse VMDK, a VHD or a VDI. Flat extents and
// descriptor files carry no information of their own; an unreadable file gives none either.
struct ChosenDiskFile {
  DiskKind kind = DiskKind::vmdk;
  bool exists = false;
  DiskChoice detected;
  // e.g. "VHD dynamic"; a snapshot names the disks below it. Empty when it cannot be opened.
  std::string container;
  std::string notADisk;   // what the file is instead of a disk (see notADisk())
  std::string openError;  // why the file (or a parent of a snapshot) cannot be read
  std::string note;       // what was assumed to read it (see DiskInfo::note)
  std::optional<DiskFileInfo> info;
};

ChosenDiskFile examineDiskFile(const std::filesystem::path& path);

}  // namespace talvix
