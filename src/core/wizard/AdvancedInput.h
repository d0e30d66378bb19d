#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fs/FileSystem.h"
#include "fs/FileSystems.h"

namespace talvix {

// The advanced input page's texts for one file system's damaged-volume search.
struct AdvancedLook {
  std::string entriesLabel;  // the caption before the candidate list
  std::string searchStatus;  // the status line while the search starts; may be empty
  std::string doneStatus;    // the status line once the lists are filled
  bool heapOffsets = false;  // exFAT: a second list of where the cluster heap may start
};
AdvancedLook advancedLook(FileSystemKind kind);

// The most structures of each kind to look for: the recovery mode page's count, 3 when it
// holds no number above 0.
std::size_t maxCandidates(std::string_view countText);

// A candidate list's items: "<prefix>:<i>", and where the candidate came from when the search
// says more than that it found it ("MFT_ENTRY:0 (backup boot sector)").
std::vector<std::string> candidateItems(std::string_view prefix,
                                        const std::vector<ScanCandidate>& candidates);

}  // namespace talvix
