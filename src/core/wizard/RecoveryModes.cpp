#include "wizard/RecoveryModes.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "fs/FileSystems.h"

namespace talvix {
namespace {

bool prefixIs(std::string_view prefix, std::string_view name) {
  return prefix.size() == name.size() &&
         std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

RecoveryModes recoveryModesFor(std::string_view fileSystem) {
  RecoveryModes modes;
  const auto first = fileSystem.find_first_not_of(' ');
  if (first != std::string_view::npos) modes.fsPrefix = fileSystem.substr(first, 3);
  const FileSystemRow* row = findFileSystem(fileSystem);
  if (row != nullptr) {
    modes.standard = row->standard;
    modes.advanced = row->advanced;
    modes.deep = row->deep;
    if (row->open == nullptr) {
      modes.standardMissing = modes.deepMissing = "The file browser for " +
                                                  std::string(row->label) +
                                                  " volumes is not available yet in this version.";
    }
  }
  // A volume of no known file system keeps its browsing modes: the browser says so itself.
  // The damaged-volume search needs the file system's parser to start from what it finds.
  if (row == nullptr || !row->advanced || row->open == nullptr) {
    modes.advancedMissing =
        "The damaged-volume search (Advanced mode) is not available yet in this version.";
  }
  // The question whether the drive was formatted belongs to the names of the FAT family.
  modes.formattedHint = prefixIs(modes.fsPrefix, "fat");
  return modes;
}

}  // namespace talvix
