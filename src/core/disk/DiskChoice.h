#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "disk/DiskReader.h"

namespace talvix {

// Values of the virtual disk page's disk kind.
enum class DiskKind : int { none = 0, vhd = 1, vdi = 2, vmdk = 3, qcow2 = 4, vhdx = 5 };

// What the virtual disk page records about the chosen file; readers are built from it.
struct DiskChoice {
  DiskKind diskKind = DiskKind::none;
  std::filesystem::path path;
  bool vmdkSplit = false;
  bool isDescripter = false;
  std::string extentType = "SPARSE";   // the extent-type list's text: "SPARSE" or "FLAT"
  bool checkName = true;               // VHD: refuse files not named *.vhd
  bool followParent = true;            // a snapshot reads through its parents
  bool ignoreParentContentId = false;  // ... even when a parent changed after the snapshot
};

// A fresh, unopened VMDK reader for the choice's check boxes and extent type.
std::unique_ptr<readWriteInterface> makeVmdkReader(const DiskChoice& choice);
// A fresh, unopened reader for the choice's disk kind; null for DiskKind::none.
std::unique_ptr<readWriteInterface> makeDiskReader(const DiskChoice& choice);

// The choice that reads `path`, from the file's content: the sparse extent magic, a VDI
// signature, a VHD footer, the qcow2 magic, the VHDX identifier, or a descriptor text; anything else is a flat (raw) extent. A
// sparse extent without a descriptor of its own that belongs to a split set reads the set.
DiskChoice detectDiskChoice(const std::filesystem::path& path);

// Why `path` cannot be read as a VMDK, VHD, VHDX, VDI, qcow2 or raw disk, judged by its content: what it is
// instead ("a folder", "an empty file", "a text file", ...). Empty when it
// may be a disk (a file with no recognised header and no text is taken as raw sectors, since
// a damaged disk may have lost its first sector) and when it cannot be read (opening it as a
// disk reports why).
std::string notADisk(const std::filesystem::path& path);

// The one-line refusal for such a file.
std::string notADiskMessage(const std::filesystem::path& path, const std::string& what);

}  // namespace talvix
