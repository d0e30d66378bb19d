/*
 * Checks whether an output path names a file the reader holds open, comparing device and inode so
 * that links to an input also match.
 */
#include "disk/OutputGuard.h"

#include <sys/stat.h>

#include <algorithm>

namespace talvix {

std::optional<std::string> outputIsInput(const readWriteInterface& reader,
                                         const std::filesystem::path& out) {
  struct stat st {};
  // An output that stat cannot reach, such as one not yet created, cannot be an input.
  if (::stat(out.c_str(), &st) != 0) return std::nullopt;
  const FileIdentity target{st.st_dev, st.st_ino};
  const auto inputs = reader.openFiles();
  if (std::find(inputs.begin(), inputs.end(), target) == inputs.end()) return std::nullopt;
  return "the output is the disk being read: " + out.string();
}

}  // namespace talvix
