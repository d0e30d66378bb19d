#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Arguments.h"
#include "Cli.h"
#include "disk/DiskReader.h"
#include "fs/EntrySource.h"
#include "fs/FileSystem.h"
#include "volumes/Volume.h"

namespace talvix::cli {

// How volumes are found: the options that `volumes`, `ls`, `save`, `cat` and `search` share,
// so that --volume N names the row that `talvix volumes` prints with the same options.
extern const OptionSet kVolumeFindingOptions;
struct VolumeFinding {
  bool gpt = false, advanced = false, skip = true;
  std::int64_t from = 0, to = 0;
};

VolumeFinding volumeFinding(const Parsed& p);

struct FoundVolumes {
  std::vector<Volume> volumes;  // in the order of the volume list, numbered as it numbers them
  int error = 0;                // the error number of a read that ended the scan early
  bool gptRead = false;
};

// The partition tables or, with --advanced, the sector search (latest find first); Ctrl-C
// ends the search with what it found.
FoundVolumes findVolumes(const VolumeFinding& how, readWriteInterface& reader, Io& io);

struct OpenedVolume {
  std::unique_ptr<readWriteInterface> reader;
  std::unique_ptr<FileSystem> scanned;
};

// Opens the disk and finds the volume that --volume or --start, --fs and --size-mb name; prints
// the error and answers false on failure.
bool chooseVolume(const Parsed& p, const std::string& disk, Io& io,
                  std::unique_ptr<readWriteInterface>& reader, Volume& volume);

// The damaged-volume search on `volume`, at most --max-candidates of each kind (3 without it),
// into `found`; the parser it ran on, or null after printing why there is none.
std::unique_ptr<FileSystem> searchCandidates(const Parsed& p, readWriteInterface& reader,
                                             const Volume& volume, Io& io, CandidateSearch& found);

// Opens the disk, finds the volume and scans it in the --mode given (advanced: from the
// --candidate and --cluster-sectors picked out of the search); prints the error and answers
// false on failure.
bool openVolume(const Parsed& p, const std::string& disk, Io& io, OpenedVolume& opened);

// The names of a path with '/' between them; empty parts are left out.
std::vector<std::string_view> pathParts(std::string_view path);

// The entry at `path` ('/' between names; empty: the top level, kNoEntry). A live entry is
// taken before a deleted one of the same name.
std::optional<EntryId> findPath(const EntrySource& source, std::string_view path);

// The folder at `path` (kNoEntry for the top level); says so on stderr when there is none.
std::optional<EntryId> folderAt(const EntrySource& source, const std::string& path, Io& io);

// The volume of the command's DISK opened and scanned, and its --path folder (kNoEntry for the
// top level); none, said on stderr, when either cannot be had.
std::optional<EntryId> openFolder(const Parsed& p, Io& io, OpenedVolume& opened);

}  // namespace talvix::cli
