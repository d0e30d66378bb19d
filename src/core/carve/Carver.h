#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "browser/SaveWalk.h"
#include "carve/Signatures.h"

namespace talvix {

class readWriteInterface;
class ProgressTarget;
class StatusLine;
class WorkerControl;

// One carved extent. Positions are byte offsets from the start of the carved range (the
// volume's start, or 0 for a whole disk).
struct FoundFile {
  std::int64_t start = 0;
  std::int64_t length = 0;
  int typeIndex = 0;
  int category = 0;  // position in myJpg::categories()
  // A format check found where the file ends and that it is whole; false for lengths taken
  // from signatures and size limits alone (and for files cut by the end of the range).
  bool validated = false;
  std::string name;  // "<position> .<extension>", e.g. "1048576 .jpg"
};

// The files found per category; `text()` is what the category's tree item shows.
struct CarveCategory {
  std::string name;
  std::int64_t count = 0;
  std::string text() const;  // "%s (%lld)"
};

// Where a run reports. All may be null. `found` is called on the worker thread for each file
// as it is recorded, with its position in foundFiles().
struct CarveFeedback {
  ProgressTarget* progress = nullptr;
  StatusLine* status = nullptr;
  WorkerControl* control = nullptr;
  std::function<void(const FoundFile&, std::size_t index)> found = nullptr;
};

struct CarveOptions {
  // Check the common formats (JPEG, PNG, GIF, PDF, ZIP, RIFF, MP4, ...) for where a file really
  // ends and whether it is whole.
  bool validate = true;
  // Also find files of validated types that do not start on a sector boundary (inside
  // archives and containers); only whole, validated ones are recorded.
  bool unaligned = true;
  // Only these extensions (lower case, no dot); empty: all types.
  std::set<std::string> extensions;
};

// How a run ended. `message` is the closing text ("done..", or "not properly initialized").
struct CarveResult {
  bool ok = false;
  bool stopped = false;
  std::int64_t bytesScanned = 0;
  std::string message;
};

inline constexpr std::string_view kCarveDone = "done..";
inline constexpr std::string_view kNotProperlyInitialized = "not properly initialized";
inline constexpr std::string_view kRawRecoveryItem = "RAW RECOVERY ";

// The raw recovery engine: finds files by start and end signatures, size fields, size limits
// and skip sizes at every sector of a range, and by format checks also where no sector begins.
class myJpg {
 public:
  myJpg() = default;
  explicit myJpg(SignatureTables tables) : tables_(std::move(tables)) {}

  // The loaders append here.
  SignatureTables& tables() noexcept { return tables_; }
  const std::vector<SignatureEntry>& signatures() const noexcept { return tables_.signatures; }
  const std::vector<FileTypeEntry>& fileTypes() const noexcept { return tables_.fileTypes; }

  // What one 512-byte window holds: kind 'S' (a start), 'E' (an end) or 0 (nothing), and the
  // type. The first matching pattern decides; starts win over ends.
  struct WindowMatch {
    char kind = 0;
    int typeIndex = -1;
  };
  WindowMatch matchWindow(std::span<const std::byte> window) const;

  // Carves [0, volumeBytes) of `reader` (positions relative to its volumeBase, which the caller
  // sets to the volume's start). A stop keeps what was found so far. Replaces the results of
  // an earlier run.
  CarveResult carve(readWriteInterface& reader, std::int64_t volumeBytes,
                    const CarveFeedback& feedback, const CarveOptions& options = {});
  // The same over bytes in memory (tests, the fuzzer); the run base is 0.
  CarveResult carve(std::span<const std::byte> bytes, const CarveFeedback& feedback,
                    const CarveOptions& options = {});

  const std::vector<FoundFile>& foundFiles() const noexcept { return found_; }
  // One per distinct category text, in the order of the types; counts of the last run.
  const std::vector<CarveCategory>& categories() const noexcept { return categories_; }
  // The reader's volumeBase during the last run: found files are read from there.
  std::int64_t runBase() const noexcept { return runBase_; }
  std::int64_t runBytes() const noexcept { return runBytes_; }

 private:
  friend class CarveRun;
  SignatureTables tables_;
  std::vector<FoundFile> found_;
  std::vector<CarveCategory> categories_;
  std::int64_t runBase_ = 0;
  std::int64_t runBytes_ = 0;
};

// Writes the chosen found files (positions in engine.foundFiles()) into `outputFolder`, read
// through `reader` from the engine's run base. By the save walk's rules: nothing existing is
// replaced (a taken name gets " (n)"), a file with ranges the disk could not give is reported
// incomplete. `byCategory`: each file in a folder named after its category.
SaveReport saveFoundFiles(readWriteInterface& reader, const myJpg& engine,
                          std::span<const std::size_t> chosen,
                          const std::filesystem::path& outputFolder, const SaveTargets& targets,
                          bool byCategory = false);

}  // namespace talvix
