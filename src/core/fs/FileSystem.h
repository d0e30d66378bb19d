#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/EntrySource.h"

namespace talvix {

class ProgressTarget;
class StatusLine;
class WorkerControl;

// The recovery modes of a scan.
enum class ScanMode { standard = 1, advanced = 2, deep = 3 };

// Where a scan reports; every pointer may be null. `control` is the one stop-and-pause token
// of the work: the scan polls it between units (chunks, records, clusters).
struct ScanFeedback {
  ProgressTarget* progress = nullptr;
  StatusLine* status = nullptr;
  WorkerControl* control = nullptr;
};

// A structure the damaged-volume search found, from which a scan can start: an $MFT record,
// a FAT copy, a cluster-heap start. `offset` is a byte offset inside the volume; `label` says
// where it came from when that is more than a sector search ("backup boot sector").
struct ScanCandidate {
  std::uint64_t offset = 0;
  std::string label;
};

// A cluster size the damaged-volume scan can assume: what the list shows ("8" sectors for
// NTFS and FAT, a shift such as "9" for exFAT) and the size in bytes it stands for.
struct ClusterChoice {
  std::string text;
  std::uint32_t clusterBytes = 0;
};

// What the damaged-volume search found on a volume whose boot sector is not trusted. Lists
// keep found order (backup boot sectors first), so item i of a list is candidate i.
struct CandidateSearch {
  std::string itemPrefix;                  // "MFT_ENTRY", "FAT_ENTRY", "FAT32_ENTRY", "FAT64_ENTRY"
  std::vector<ScanCandidate> entries;      // $MFT records or FAT copies
  std::vector<ScanCandidate> heapOffsets;  // exFAT only: where the cluster heap may start
  std::vector<ClusterChoice> clusterSizes;  // the best guess first
  std::string summary;                      // the message shown when the search ends
};

// The user's picks from a CandidateSearch: indexes into its lists, and the cluster size in
// bytes (0: the first proposed size).
struct AdvancedChoice {
  std::size_t entry = 0;
  std::size_t heapOffset = 0;
  std::uint32_t clusterBytes = 0;
};

// One volume read by one file system's parser. The reader's volumeBase is the volume's start
// while it is used. After scan() the entries are what the browser, the save walk, the search
// and the command line see.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the volume's structures in standard or deep mode; a stop keeps what was found.
  virtual void scan(ScanMode mode, const ScanFeedback& feedback) = 0;
  // The damaged-volume search: structures from which scanFrom() can start, at most `maxCount`
  // of each kind. A stop keeps what was found. Empty lists when the file system has none.
  virtual CandidateSearch findCandidates(std::size_t /*maxCount*/,
                                         const ScanFeedback& /*feedback*/) {
    return {};
  }
  // Reads the volume from the structures `choice` picks out of `found` (advanced mode); may run
  // again on the same object with other choices, each run starting empty.
  virtual void scanFrom(const CandidateSearch& /*found*/, const AdvancedChoice& /*choice*/,
                        const ScanFeedback& /*feedback*/) {}

  virtual EntrySource& entries() = 0;
  // Why the last scan found no volume of this file system (the text the user is shown);
  // empty when it read one.
  virtual std::string scanFailure() const { return {}; }
};

}  // namespace talvix
