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

const OptionSet kVolumeFindingOptions = {"--gpt", "--advanced", "--no-skip", "--from=", "--to="};

VolumeFinding volumeFinding(const Parsed& p) {
  VolumeFinding f{p.flags.contains("--gpt"), p.flags.contains("--advanced"),
                  !p.flags.contains("--no-skip"), sectorOption(p, "--from"),
                  sectorOption(p, "--to")};
  if (!f.advanced &&
      (p.values.contains("--from") || p.values.contains("--to") || p.flags.contains("--no-skip")))
    throw UsageError("--from, --to and --no-skip go with --advanced");
  return f;
}

FoundVolumes findVolumes(const VolumeFinding& how, readWriteInterface& reader, Io& io) {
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
    for (std::size_t i = 0; i < found.volumes.size(); ++i)
      found.volumes[i].volumeName = std::to_string(i);
    result.gptRead = partition.readGpt();
  }
  result.volumes = std::move(found.volumes);
  return result;
}

bool openVolume(const Parsed& p, const std::string& disk, Io& io, OpenedVolume& opened) {
  const bool byNumber = p.values.contains("--volume");
  const bool byStart = p.values.contains("--start");
  if (byNumber == byStart)
    throw UsageError("give the volume with --volume N or --start SECTOR --fs NAME");
  if (byStart && !p.values.contains("--fs")) throw UsageError("--start needs --fs NAME");
  const VolumeFinding how = volumeFinding(p);
  if (byStart && (how.gpt || how.advanced))
    throw UsageError("--gpt and --advanced go with --volume");
  ScanMode mode = ScanMode::standard;
  if (const auto it = p.values.find("--mode"); it != p.values.end()) {
    if (it->second == "deep")
      mode = ScanMode::deep;
    else if (it->second != "standard")
      throw UsageError("--mode takes standard or deep, not " + it->second);
  }
  opened.reader = openDisk(p, disk, io);
  if (!opened.reader) return false;
  Volume volume;
  if (byNumber) {
    const std::string n = std::to_string(numberOption(p, "--volume"));
    const FoundVolumes found = findVolumes(how, *opened.reader, io);
    const auto row = std::find_if(found.volumes.begin(), found.volumes.end(),
                                  [&](const Volume& v) { return v.volumeName == n; });
    if (row == found.volumes.end()) {
      io.err << "talvix: " << disk << " has no volume " << n << " (see 'talvix volumes'"
             << " with the same volume options)\n";
      if (found.error)
        io.err << "talvix: reading " << disk << " failed: " << systemErrorText(found.error) << "\n";
      return false;
    }
    volume = *row;
  } else {
    volume.startSector = sectorOption(p, "--start");
    volume.fileSystem = p.values.at("--fs");
    if (p.values.contains("--size-mb"))
      volume.sizeText = std::to_string(numberOption(p, "--size-mb"));
  }
  WorkerControl control;
  TerminalProgress progress(io, [&] { control.requestStop(); });
  interrupted = false;
  std::string error;
  opened.scanned = scanVolume(
      *opened.reader, volume, mode,
      ScanFeedback{.progress = &progress, .status = &progress, .control = &control}, error);
  progress.finish();
  if (!opened.scanned) {
    io.err << "talvix: volume at sector " << volume.startSector << " (" << volume.fileSystem
           << "): " << error << "\n";
    return false;
  }
  if (control.stopRequested()) io.err << "talvix: scan stopped; showing what was found\n";
  return true;
}

std::vector<std::string_view> pathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (slash != 0) parts.push_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
}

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
  if (!folder || (*folder != kNoEntry && !source.isFolder(*folder))) {
    io.err << "talvix: no folder " << path << " on this volume\n";
    return std::nullopt;
  }
  return folder;
}

std::optional<EntryId> openFolder(const Parsed& p, Io& io, OpenedVolume& opened) {
  if (!openVolume(p, p.operands[0], io, opened)) return std::nullopt;
  return folderAt(opened.scanned->entries(), pathOption(p), io);
}

}  // namespace talvix::cli
