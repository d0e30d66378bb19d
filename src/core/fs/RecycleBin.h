#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "fs/EntrySource.h"
#include "fs/FileSystems.h"

namespace talvix {

// The former file name that a recycle bin's "$I" information file holds: the part of the
// stored path after its last '\'. Layout version 2 keeps a 32-bit name length (UTF-16 units)
// at byte 24 and the path at byte 28; version 1 (and anything else) the path at byte 24.
// None when the file is too short or names nothing.
std::optional<std::string> recycleInfoFormerName(std::span<const std::byte> info);

// Gives the "$R" data files in the top-level recycle bins ("$RECYCLE.BIN", "$RECYCLEBIN") the
// names their "$I" information files record, in the bins themselves and in their per-user
// folders; for `RecycleBin::infoFilesInBin` (FAT-family volumes) names match whatever their
// case. Answers the number of entries renamed.
std::size_t restoreRecycleBinNames(EntrySource& source,
                                   RecycleBin layout = RecycleBin::perUserInfoFiles);

}  // namespace talvix
