#pragma once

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
// a FAT copy, a heap offset. `offset` is a byte offset inside the volume.
struct ScanCandidate {
  std::uint64_t offset = 0;
  std::string label;
};

// One volume read by one file system's parser. The reader's volumeBase is the volume's start
// while it is used. After scan() the entries are what the browser, the save walk, the search
// and the command line see.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the volume's structures in standard or deep mode; a stop keeps what was found.
  virtual void scan(ScanMode mode, const ScanFeedback& feedback) = 0;
  // The damaged-volume search: structures from which scanFrom() can start.
  virtual std::vector<ScanCandidate> findCandidates(const ScanFeedback& /*feedback*/) { return {}; }
  virtual void scanFrom(const ScanCandidate& /*candidate*/, const ScanFeedback& /*feedback*/) {}

  virtual EntrySource& entries() = 0;
  // Why the last scan found no volume of this file system (the text the user is shown);
  // empty when it read one.
  virtual std::string scanFailure() const { return {}; }
};

}  // namespace talvix
