#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Arguments.h"
#include "Cli.h"

namespace talvix {
class readWriteInterface;
}

namespace talvix::cli {

// The commands. Each answers its exit status and throws UsageError for a command line it
// cannot run.
int runInfo(const Parsed& p, Io& io);
int runExport(const Parsed& p, Io& io);
int runVolumes(const Parsed& p, Io& io);
int runLs(const Parsed& p, Io& io);
int runSave(const Parsed& p, Io& io);
int runCat(const Parsed& p, Io& io);
int runSearch(const Parsed& p, Io& io);
int runCandidates(const Parsed& p, Io& io);
int runCarve(const Parsed& p, Io& io);

// The disk's reader, opened; null after saying why on standard error. Without a disk option
// a file that is plainly no disk (a folder, an empty or text file) is refused by name rather
// than read as raw sectors.
std::unique_ptr<readWriteInterface> openDisk(const Parsed& p, const std::string& disk, Io& io);
// Whether the disk may be read: false after saying why, as openDisk does.
bool mayBeDisk(const Parsed& p, const std::string& disk, Io& io);
// The output folder, made when missing; false after saying why.
bool makeOutputFolder(const std::filesystem::path& out, Io& io);

// Their --help texts; the commands that read a volume end theirs with kVolumeOptionsHelp.
extern const std::string_view kInfoHelp;
extern const std::string_view kExportHelp;
extern const std::string_view kVolumesHelp;
extern const std::string_view kLsHelp;
extern const std::string_view kSaveHelp;
extern const std::string_view kCatHelp;
extern const std::string_view kSearchHelp;
extern const std::string_view kCandidatesHelp;
extern const std::string_view kCarveHelp;
extern const std::string_view kVolumeOptionsHelp;

}  // namespace talvix::cli
