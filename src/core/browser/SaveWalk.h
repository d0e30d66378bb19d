#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/EntrySource.h"

namespace talvix {

class ProgressTarget;
class StatusLine;
class Prompter;
class WorkerControl;

// How one file (or named stream) of a save ended.
enum class SaveStatus { written, incomplete, notWritten };
std::string_view saveStatusText(SaveStatus status);  // "written", "incomplete", "not written"

struct SavedFile {
  std::string path;  // relative to the output folder, as written (or as it would have been)
  SaveStatus status = SaveStatus::written;
  std::uint64_t bytes = 0;  // written; for an incomplete file, the unreadable ones
  std::string reason;       // why not whole: the system's error, "unreadable on the disk", ...
};

// Where the save walk reports: the page's progress bar, status line and file size line, the
// one stop-and-pause token, and each file as it is done (a report file, for scripts).
struct SaveTargets {
  ProgressTarget* progress = nullptr;
  StatusLine* status = nullptr;
  StatusLine* fileSize = nullptr;
  WorkerControl* control = nullptr;
  std::function<void(const SavedFile&)> fileDone = nullptr;
};

// What a save did: every file is written whole, written incomplete (part of its data could not
// be read from the disk: kept, with the unreadable parts as zeros), or not written (nothing of
// it stays in the output folder).
struct SaveReport {
  std::uint64_t files = 0;       // handed to the writer (skipped ones included), the progress count
  std::uint64_t written = 0;     // written whole
  std::uint64_t incomplete = 0;  // written with unreadable parts
  std::uint64_t unreadableBytes = 0;
  std::uint64_t failed = 0;   // not written
  std::uint64_t skipped = 0;  // counted, left out on purpose (e.g. $BadClus: the whole volume)
  bool stopped = false;
  std::vector<SavedFile> problems;  // the incomplete and the not written ones, in save order

  bool whole() const { return failed == 0 && incomplete == 0 && !stopped; }
};

// The number of files below `folder`, every level, as the save walk will count them.
std::uint64_t countFilesBelow(const EntrySource& source, EntryId folder);

// Writes every file below `folder` (kNoEntry: the whole volume) into `outputFolder`,
// re-creating the folders, with named streams beside their file as "<name>:<stream>" and the
// entries' times. Nothing in the output folder is ever opened for writing or replaced: a name
// that is taken (by an earlier entry, by what the folder already holds, or by case on a target
// that ignores it) gets " (n)" before its extension, within 255 bytes. A live entry claims its
// name before a deleted namesake.
SaveReport saveFolder(EntrySource& source, EntryId folder,
                      const std::filesystem::path& outputFolder, const SaveTargets& targets);

// One entry the user ticked: a file, or a folder saved with everything below it, and the
// folders it lies in from the top level down, which are re-created around it.
struct ChosenEntry {
  EntryId id = kNoEntry;
  std::vector<EntryId> folders;
};

// The number of files a save of `chosen` writes, counted as the save walk will count them.
std::uint64_t countChosenFiles(const EntrySource& source, std::span<const ChosenEntry> chosen);

// Writes exactly the chosen entries, each in its folders, by the same walk and rules as
// saveFolder: the folders above a chosen entry hold only what was chosen in them.
SaveReport saveChosen(EntrySource& source, std::span<const ChosenEntry> chosen,
                      const std::filesystem::path& outputFolder, const SaveTargets& targets);

// Quick save: one file (and its streams) into `outputFolder`.
SaveReport saveOneFile(EntrySource& source, EntryId file,
                       const std::filesystem::path& outputFolder);

// Lines that tell what went wrong in a save, for the message after "Saving process done" and
// the command line; none when everything was written whole.
std::vector<std::string> saveProblemLines(const SaveReport& report);

// Told after "Saving process done" when files could not be written, or none was.
inline constexpr std::string_view kSaveFailedFiles =
    "%llu of %llu files could not be written into the output folder.";
inline constexpr std::string_view kSaveWroteNothing = "No file was written into the output folder.";

// The Save button: asks, saves and reports as the page does. `selected` is the folder to save
// (kNoEntry: the whole volume), none when the selection is nothing Save writes. The stop of
// `targets.control` is cleared once the user has said Yes. Answers the report, none when
// nothing was saved (no output folder, not a folder, or No).
std::optional<SaveReport> runSave(EntrySource& source, std::optional<EntryId> selected,
                                  const std::filesystem::path& outputFolder, Prompter& prompter,
                                  const SaveTargets& targets);

// The same, split for a page that saves on a worker: the question first (answers the file
// count, none when nothing is to be saved), then the save, then the closing messages.
std::optional<std::uint64_t> askSave(EntrySource& source, std::optional<EntryId> selected,
                                     const std::filesystem::path& outputFolder, Prompter& prompter,
                                     ProgressTarget* progress);
// The question for a chosen set of entries: none when there is no output folder or nothing
// chosen, or the user says No.
std::optional<std::uint64_t> askSaveChosen(const EntrySource& source,
                                           std::span<const ChosenEntry> chosen,
                                           const std::filesystem::path& outputFolder,
                                           Prompter& prompter, ProgressTarget* progress);
void tellSaveDone(const SaveReport& report, Prompter& prompter);

}  // namespace talvix
