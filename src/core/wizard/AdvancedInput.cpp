/*
 * Builds the advanced input page's texts: the caption and status lines for one file system's
 * damaged-volume search, the limit on how many candidates to look for, and the list items that
 * name each candidate found.
 */
#include "wizard/AdvancedInput.h"

#include "wizard/VolumeChoice.h"

namespace talvix {

AdvancedLook advancedLook(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::ntfs:
      return {"TFS :", "ntfs partition selected....", "Parsing done.Click next to continue.",
              false};
    case FileSystemKind::fat16:
      return {"Total fat16 Entries Found:", "Finding Fat entries....",
              "Parsing done.Click Next to continue.", false};
    case FileSystemKind::exfat:
      return {"Total fat64 Entries Found:", "Finding Fat64 entries....",
              "Parsing done.Click Next to continue.", true};
    // Any other kind leaves searchStatus empty.
    default:
      return {"TFS :", "", "Parsing done.Click Next to continue.", false};
  }
}

std::size_t maxCandidates(std::string_view countText) {
  const std::int64_t count = editNumber(countText);
  // When editNumber gives 0 or less, the limit falls back to 3.
  return count > 0 ? static_cast<std::size_t>(count) : 3;
}

std::vector<std::string> candidateItems(std::string_view prefix,
                                        const std::vector<ScanCandidate>& candidates) {
  std::vector<std::string> items;
  items.reserve(candidates.size());
  // The index i is the item's number: with prefix "MFT_ENTRY" and a second candidate labelled
  // "backup boot sector", the item reads "MFT_ENTRY:1 (backup boot sector)".
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::string item(prefix);
    item += ':';
    item += std::to_string(i);
    if (!candidates[i].label.empty()) {
      item += " (";
      item += candidates[i].label;
      item += ')';
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace talvix
