/*
 * Turns a parsed command line into an opened and scanned volume for the commands that read one.
 * volumeFinding checks the volume-finding options, and findVolumes lists the disk's volumes from
 * its partition tables or a sector search. chooseVolume picks one by --volume number or builds one
 * from --start and --fs, and openVolume scans it in the --mode given, where advanced first runs
 * the damaged-volume candidate search. The sector search and each volume scan clear interrupted
 * and get their own WorkerControl and TerminalProgress, so Ctrl-C stops only that step. pathParts,
 * findPath and folderAt then resolve a slash-separated path to an entry of the scanned volume.
 */
#include "VolumeAccess.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "Commands.h"
#include "Output.h"
#include "disk/DiskChoice.h"
#include "fs/FileSystems.h"
#include "util/ContainerFile.h"
#include "util/WorkerControl.h"
#include "volumes/Partition.h"

namespace talvix::cli {

// The commands that accept these add them to their own option sets in run.
const OptionSet kVolumeFindingOptions = {"--gpt", "--advanced", "--no-skip", "--from=", "--to="};

VolumeFinding volumeFinding(const Parsed& p) {
  VolumeFinding f{p.flags.contains("--gpt"), p.flags.contains("--advanced"),
                  !p.flags.contains("--no-skip"), sectorOption(p, "--from"),
                  sectorOption(p, "--to")};
  // --from, --to and --no-skip apply only to the sector search, so giving them without --advanced
  // is a usage error.
  if (!f.advanced &&
      (p.values.contains("--from") || p.values.contains("--to") || p.flags.contains("--no-skip")))
    throw UsageError("--from, --to and --no-skip go with --advanced");
  return f;
}

FoundVolumes findVolumes(const VolumeFinding& how, readWriteInterface& reader, Io& io) {
  // Collects each volume as the scan reports it; the filter call of the scan view is ignored.
  struct Collect : VolumeSink, VolumeScanView {
    std::vector<Volume> volumes;
    void volumeFound(const Volume& v) override { volumes.push_back(v); }
    void setFilterEntriesEnabled(bool) override {}
  } found;
  WorkerControl control;
  TerminalProgress progress(io, [&] { control.requestStop(); });
  Partition partition(reader, progress, found);
  partition.control = &control;
  partition.gptMode = how.gpt;
  FoundVolumes result;
  // In the sector search, advancedScan returns 1 for success, and any other answer is kept as the
  // error. The collected volumes are reversed before they are returned.
  if (how.advanced) {
    partition.skipVolumeSize = how.skip;
    partition.customStartSector = how.from;
    partition.customEndSector = how.to;
    interrupted = false;
    const int answer = partition.advancedScan(reader.diskSectors(), progress, found);
    if (answer != 1) result.error = answer;
    progress.finish();
    std::reverse(found.volumes.begin(), found.volumes.end());
  } else {
    result.error = partition.standardScan();
    // A partition-table read names its volumes 0, 1, 2 by position. chooseVolume matches --volume
    // N against these names.
    for (std::size_t i = 0; i < found.volumes.size(); ++i)
      found.volumes[i].volumeName = std::to_string(i);
    // gptRead tells runVolumes whether to check for a GPT the table reading did not use.
    result.gptRead = partition.readGpt();
  }
  result.volumes = std::move(found.volumes);
  return result;
}

bool chooseVolume(const Parsed& p, const std::string& disk, Io& io,
                  std::unique_ptr<readWriteInterface>& reader, Volume& volume) {
  const bool byNumber = p.values.contains("--volume");
  const bool byStart = p.values.contains("--start");
  // Exactly one of --volume and --start must be given. --start also needs --fs and excludes --gpt
  // and --advanced.
  if (byNumber == byStart)
    throw UsageError("give the volume with --volume N or --start SECTOR --fs NAME");
  if (byStart && !p.values.contains("--fs")) throw UsageError("--start needs --fs NAME");
  const VolumeFinding how = volumeFinding(p);
  if (byStart && (how.gpt || how.advanced))
    throw UsageError("--gpt and --advanced go with --volume");
  // The reader is opened into the caller's pointer, so it outlives this call along with the volume
  // read from it.
  reader = openDisk(p, disk, io);
  if (!reader) return false;
  if (byNumber) {
    // Volumes are matched by name against N's decimal text, so the same volume options must be
    // given as to 'talvix volumes'.
    const std::string n = std::to_string(numberOption(p, "--volume"));
    const FoundVolumes found = findVolumes(how, *reader, io);
    const auto row = std::find_if(found.volumes.begin(), found.volumes.end(),
                                  [&](const Volume& v) { return v.volumeName == n; });
    if (row == found.volumes.end()) {
      io.err << "talvix: " << disk << " has no volume " << n << " (see 'talvix volumes'"
             << " with the same volume options)\n";
      // A failed listing may be why the volume is missing, so its error is shown as well.
      if (found.error)
        io.err << "talvix: reading " << disk << " failed: " << systemErrorText(found.error) << "\n";
      return false;
    }
    volume = *row;
  } else {
    // Built from the options alone, without checking the disk. A size is set only when --size-mb
    // is given.
    volume.startSector = sectorOption(p, "--start");
    volume.fileSystem = p.values.at("--fs");
    if (p.values.contains("--size-mb"))
      volume.sizeText = std::to_string(numberOption(p, "--size-mb"));
  }
  return true;
}

std::unique_ptr<FileSystem> searchCandidates(const Parsed& p, readWriteInterface& reader,
                                             const Volume& volume, Io& io, CandidateSearch& found) {
  std::string error;
  const FileSystemRow* row = findFileSystem(volume.fileSystem);
  // A file system the table marks as without the advanced mode is refused. An unknown name (no
  // row) goes on to openVolume, which reports its own error.
  if (row != nullptr && !row->advanced) {
    error = "the damaged-volume search is not offered for " + std::string(row->label) + " volumes";
  }
  std::unique_ptr<FileSystem> fs =
      error.empty() ? talvix::openVolume(reader, volume, error) : nullptr;
  if (!fs) {
    io.err << "talvix: volume at sector " << volume.startSector << " (" << volume.fileSystem
           << "): " << error << "\n";
    return nullptr;
  }
  std::size_t maxCount = 3;
  if (p.values.contains("--max-candidates")) {
    maxCount = static_cast<std::size_t>(numberOption(p, "--max-candidates"));
    // A count of 0 falls back to the default of 3.
    if (maxCount == 0) maxCount = 3;  // as the recovery mode page reads its count box
  }
  WorkerControl control;
  TerminalProgress progress(io, [&] { control.requestStop(); });
  interrupted = false;
  found = fs->findCandidates(
      maxCount, ScanFeedback{.progress = &progress, .status = &progress, .control = &control});
  progress.finish();
  // A stopped search still returns the volume with the candidates found so far.
  if (control.stopRequested()) io.err << "talvix: search stopped; showing what was found\n";
  return fs;
}

namespace {

// The advanced scan: the search, then the volume read from the candidate and cluster size
// the options pick (the first candidate and the proposed size without them).
std::unique_ptr<FileSystem> advancedScan(const Parsed& p, readWriteInterface& reader,
                                         const Volume& volume, Io& io, std::string& error) {
  // searchCandidates has already printed its reason when it returns null, so error stays empty and
  // openVolume adds nothing.
  CandidateSearch found;
  std::unique_ptr<FileSystem> fs = searchCandidates(p, reader, volume, io, found);
  if (!fs) return nullptr;
  AdvancedChoice choice;
  if (p.values.contains("--candidate"))
    choice.entry = static_cast<std::size_t>(numberOption(p, "--candidate"));
  if (p.values.contains("--heap-offset"))
    choice.heapOffset = static_cast<std::size_t>(numberOption(p, "--heap-offset"));
  if (p.values.contains("--cluster-sectors")) {
    const std::uint64_t sectors = numberOption(p, "--cluster-sectors");
    // sectors & (sectors - 1) is zero only for powers of two. 8 passes (8 & 7 = 0, 4096-byte
    // clusters), and 12 fails (12 & 11 = 8). The largest, 65536, gives 33554432 bytes, which fits
    // in 32 bits.
    if (sectors == 0 || sectors > 65536 || (sectors & (sectors - 1)) != 0)
      throw UsageError("--cluster-sectors takes a power of two up to 65536");
    choice.clusterBytes = static_cast<std::uint32_t>(sectors * 512);
  }
  // The candidate index must fall within the search's entries; an empty search gets its own
  // message.
  if (choice.entry >= found.entries.size()) {
    error = found.entries.empty()
                ? "the damaged-volume search found nothing to start from"
                : "there is no candidate " + std::to_string(choice.entry) + ": the search found " +
                      std::to_string(found.entries.size()) + " (see 'talvix candidates')";
    return nullptr;
  }
  // The heap offset index is checked only when the search produced heap offsets.
  if (!found.heapOffsets.empty() && choice.heapOffset >= found.heapOffsets.size()) {
    error = "there is no heap offset " + std::to_string(choice.heapOffset) + ": the search found " +
            std::to_string(found.heapOffsets.size());
    return nullptr;
  }
  const ScanCandidate& start = found.entries[choice.entry];
  // The label is printed in parentheses only when it is not empty.
  io.err << "talvix: reading from " << found.itemPrefix << ':' << choice.entry << " at byte "
         << start.offset << " of the volume" << (start.label.empty() ? "" : " (") << start.label
         << (start.label.empty() ? "" : ")");
  if (choice.clusterBytes != 0) io.err << ", clusters of " << choice.clusterBytes << " bytes";
  io.err << "\n";
  WorkerControl control;
  TerminalProgress progress(io, [&] { control.requestStop(); });
  interrupted = false;
  fs->scanFrom(found, choice,
               ScanFeedback{.progress = &progress, .status = &progress, .control = &control});
  progress.finish();
  if (control.stopRequested()) io.err << "talvix: scan stopped; showing what was found\n";
  // finishScan turns the scanned file system into the result; a stopped scan still goes on with
  // what it found.
  return finishScan(std::move(fs), volume, error);
}

}  // namespace

bool openVolume(const Parsed& p, const std::string& disk, Io& io, OpenedVolume& opened) {
  ScanMode mode = ScanMode::standard;
  if (const auto it = p.values.find("--mode"); it != p.values.end()) {
    if (it->second == "deep")
      mode = ScanMode::deep;
    else if (it->second == "advanced")
      mode = ScanMode::advanced;
    else if (it->second != "standard")
      throw UsageError("--mode takes standard, advanced or deep, not " + it->second);
  }
  // Options of the advanced mode are refused in the other modes before the disk is opened.
  if (mode != ScanMode::advanced) {
    for (const char* option :
         {"--candidate", "--heap-offset", "--cluster-sectors", "--max-candidates"}) {
      if (p.values.contains(option))
        throw UsageError(std::string(option) + " goes with --mode advanced");
    }
  }
  Volume volume;
  if (!chooseVolume(p, disk, io, opened.reader, volume)) return false;
  std::string error;
  if (mode == ScanMode::advanced) {
    opened.scanned = advancedScan(p, *opened.reader, volume, io, error);
  } else {
    WorkerControl control;
    TerminalProgress progress(io, [&] { control.requestStop(); });
    interrupted = false;
    opened.scanned = scanVolume(
        *opened.reader, volume, mode,
        ScanFeedback{.progress = &progress, .status = &progress, .control = &control}, error);
    progress.finish();
    // The stop note is printed only when the scan produced a volume to show.
    if (opened.scanned && control.stopRequested())
      io.err << "talvix: scan stopped; showing what was found\n";
  }
  if (!opened.scanned) {
    // An empty error means the reason was already printed, by chooseVolume or searchCandidates.
    if (!error.empty())
      io.err << "talvix: volume at sector " << volume.startSector << " (" << volume.fileSystem
             << "): " << error << "\n";
    return false;
  }
  return true;
}

// Empty parts are skipped: "/a//b/" gives "a" and "b", and "" or "/" gives none.
std::vector<std::string_view> pathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (slash != 0) parts.push_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
}

// The walk starts at kNoEntry, the root, so an empty path returns the root. Names are compared
// exactly. Among children of the same name, the first is kept unless a later one is not deleted
// while the kept one is. A path that passes through a non-folder fails.
std::optional<EntryId> findPath(const EntrySource& source, std::string_view path) {
  EntryId at = kNoEntry;
  for (const std::string_view part : pathParts(path)) {
    if (at != kNoEntry && !source.isFolder(at)) return std::nullopt;
    EntryId match = kNoEntry;
    ChainWalk walk;
    walk.children(source, at, [&](EntryId c) {
      if (source.name(c) == part &&
          (match == kNoEntry || (source.deleted(match) && !source.deleted(c))))
        match = c;
      return true;
    });
    if (match == kNoEntry) return std::nullopt;
    at = match;
  }
  return at;
}

std::optional<EntryId> folderAt(const EntrySource& source, const std::string& path, Io& io) {
  const auto folder = findPath(source, path);
  // The root (kNoEntry) and folders are accepted; a path that ends at a file is refused.
  if (!folder || (*folder != kNoEntry && !source.isFolder(*folder))) {
    io.err << "talvix: no folder " << path << " on this volume\n";
    return std::nullopt;
  }
  return folder;
}

std::optional<EntryId> openFolder(const Parsed& p, Io& io, OpenedVolume& opened) {
  // The first operand is the disk. The returned entry refers to opened.scanned, so the caller must
  // keep opened alive while using it.
  if (!openVolume(p, p.operands[0], io, opened)) return std::nullopt;
  return folderAt(opened.scanned->entries(), pathOption(p), io);
}

}  // namespace talvix::cli
