/*
 * Dispatches a command line to one of the talvix commands. run looks the first argument up in a
 * table that pairs each command with its function, its help text and the options it accepts. It
 * parses the remaining arguments against that option set and hands the result to the command. Help
 * requests and unknown commands are answered before any parsing. A UsageError, whether thrown by
 * parsing or by the command itself, prints its message followed by that command's help.
 * requestInterrupt only raises the shared interrupted flag, which TerminalProgress turns into a
 * stop request.
 */
#include "Cli.h"

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "Output.h"
#include "VolumeAccess.h"

namespace talvix::cli {
namespace {

// Printed to standard output for a help request, and to standard error when no argument is given.
constexpr std::string_view kMainHelp =
    R"(talvix - read the guest disk inside a VMDK, VHD, VHDX, VDI or qcow2 file

Usage: talvix <command> [options] DISK ...

Commands:
  info DISK             the container kind, format version, size, geometry and extents
  export DISK OUT.img   copy the whole guest disk into a raw image file
  volumes DISK          the volumes of the disk, from its partition tables or a sector search
  ls DISK VOLUME        the folders and files of a volume, deleted ones included
  save DISK VOLUME      save the files of a volume (or of one folder) with their folders
  cat DISK VOLUME PATH  one file's content to standard output
  search DISK VOLUME PATTERN  the files whose names match a pattern, with their paths
  candidates DISK VOLUME  what the damaged-volume search finds to start from ($MFT records,
                        FAT copies, cluster-heap starts) and the cluster sizes it proposes
  carve DISK [VOLUME]   find files by their signatures (raw recovery) and write them out

Disk options (every command; without them the kind is found from the file's content):
  --split               DISK is one extent of a split set (name-s001.vmdk, name-s002.vmdk, ...)
  --descriptor          DISK is a VMDK descriptor file that lists its extent files
  --extent-type TYPE    SPARSE or FLAT: the kind of the extent files
  --vhd                 DISK is a VHD file (fixed or dynamic)
  --vdi                 DISK is a VirtualBox VDI file
  --raw                 DISK's bytes are the guest disk, whatever its content says
  --no-parent           read a snapshot alone: what it did not rewrite reads as zeros
                        (without it, the disks below a snapshot are read through its chain)
  --ignore-parent-cid   read a snapshot's parent even when it changed after the snapshot

Run 'talvix <command> --help' for a command's options.
Exit status: 0 success, 1 error, 2 usage error.
)";

}  // namespace

// Only stores the atomic flag; the work stops at the next progress or status update of a
// TerminalProgress, which then calls its stop function.
void requestInterrupt() noexcept {
  interrupted = true;
}

int run(const std::vector<std::string>& args, Io io) {
  using Command = std::function<int(const Parsed&, Io&)>;
  // These strings must stay alive while the table below is used, because Entry::help is a
  // string_view into them. Each volume-reading command's help is its own text followed by the
  // shared volume-options help.
  const std::string lsHelp = std::string(kLsHelp) + std::string(kVolumeOptionsHelp);
  const std::string saveHelp = std::string(kSaveHelp) + std::string(kVolumeOptionsHelp);
  const std::string catHelp = std::string(kCatHelp) + std::string(kVolumeOptionsHelp);
  const std::string searchHelp = std::string(kSearchHelp) + std::string(kVolumeOptionsHelp);
  // One row of the command table: the function that runs the command, the help shown for --help or
  // after a usage error, and the option names parseArgs accepts for it.
  struct Entry {
    Command run;
    std::string_view help;
    OptionSet options;
  };
  // Adds the partition-table and sector-search options that volumeFinding reads; own is taken by
  // value, so each call returns a fresh set.
  const auto findingVolumes = [](OptionSet own) {
    own.insert(kVolumeFindingOptions.begin(), kVolumeFindingOptions.end());
    return own;
  };
  // The commands that read one volume, chosen by --volume N or given by --start and --fs.
  const auto browsing = [&](OptionSet own) {
    own.insert({"--volume=", "--start=", "--fs=", "--size-mb=", "--mode=", "--candidate=",
                "--heap-offset=", "--cluster-sectors=", "--max-candidates="});
    return findingVolumes(std::move(own));
  };
  // candidates and carve take only some of the browsing options, so they build their sets from
  // findingVolumes directly.
  const std::map<std::string, Entry, std::less<>> commands{
      {"info", {runInfo, kInfoHelp, {}}},
      {"export", {runExport, kExportHelp, {"--sparse", "--force"}}},
      {"volumes", {runVolumes, kVolumesHelp, findingVolumes({"--format="})}},
      {"ls", {runLs, lsHelp, browsing({"-r", "--path=", "--format="})}},
      {"save", {runSave, saveHelp, browsing({"--path=", "--out=", "--report="})}},
      {"cat", {runCat, catHelp, browsing({})}},
      {"search", {runSearch, searchHelp, browsing({"--path="})}},
      {"candidates",
       {runCandidates, kCandidatesHelp,
        findingVolumes(
            {"--volume=", "--start=", "--fs=", "--size-mb=", "--max-candidates=", "--format="})}},
      {"carve",
       {runCarve, kCarveHelp,
        findingVolumes(
            {"--out=", "--signatures=", "--types=", "--volume=", "--start=", "--size-mb="})}},
  };
  // With no arguments, the main help goes to standard error and the exit status is 2 (usage
  // error).
  if (args.empty()) {
    io.err << kMainHelp;
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    io.out << kMainHelp;
    return kExitOk;
  }
  // An unknown command is refused before any of its arguments are parsed.
  const auto command = commands.find(args[0]);
  if (command == commands.end()) {
    io.err << "talvix: unknown command '" << args[0] << "' (see 'talvix --help')\n";
    return kExitUsage;
  }
  try {
    // parseArgs sees only the arguments after the command name, checked against that command's own
    // option set.
    const Parsed parsed = parseArgs({args.begin() + 1, args.end()}, command->second.options);
    // A help request prints this command's help instead of running it.
    if (parsed.help) {
      io.out << command->second.help;
      return kExitOk;
    }
    return command->second.run(parsed, io);
  } catch (const UsageError& e) {
    io.err << "talvix " << args[0] << ": " << e.text() << "\n" << command->second.help;
    return kExitUsage;
  }
}

}  // namespace talvix::cli
