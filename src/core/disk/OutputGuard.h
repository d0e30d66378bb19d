#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "disk/DiskReader.h"

namespace talvix {

// "the output is the disk being read: <out>" when `out` (following symbolic links; hard links
// by device and inode) is one of the files `reader` holds open; nullopt otherwise, also when
// `out` does not exist yet.
std::optional<std::string> outputIsInput(const readWriteInterface& reader,
                                         const std::filesystem::path& out);

}  // namespace talvix
