// talvix carve: raw recovery of files by their signatures, over one volume or the whole disk.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "VolumeAccess.h"
#include "carve/Carver.h"
#include "carve/Signatures.h"
#include "disk/DiskReader.h"
#include "util/ContainerFile.h"
#include "util/WorkerControl.h"
#include "volumes/Volume.h"

namespace talvix::cli {

constexpr std::string_view kCarveHelp =
    R"(Usage: talvix carve [disk options] DISK [VOLUME] --out DIR [--signatures FILE]
                    [--types jpg,png,...]

Finds files by their signatures, whatever file system the volume has (or none), and writes
them into DIR, in one folder per category. Without VOLUME the whole disk is carved.
Standard output gets a tab-separated report, one line per found file: offset (bytes from the
start of the volume, or of the disk), length, type, validated (yes: the file's own structure
says where it ends and that it is whole; no: its length comes from signatures and size limits,
or it is cut by the end of the volume), and the path written below DIR.
  --out DIR            the output folder; nothing in it is ever replaced
  --signatures FILE    a signature file made with the wizard's editor, instead of the default
                       FileSetting.txt that comes with the program
  --types LIST         only these types (file extensions, comma-separated)
Volume (optional):
  --volume N           the volume numbered N by 'talvix volumes' (with the same --gpt,
                       --advanced, --from, --to, --no-skip options)
  --start SECTOR --size-mb MB
                       a volume given by hand
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi, --raw, --no-parent,
--ignore-parent-cid (see 'talvix --help').
)";

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Splits --types on commas, drops one leading dot and lower-cases each name, so '.JPG,,png' gives
// {jpg, png}. An absent option gives the empty set, for which runCarve checks no type names. An
// option that leaves no name at all throws.
std::set<std::string> typeList(const Parsed& p) {
  std::set<std::string> types;
  const auto it = p.values.find("--types");
  if (it == p.values.end()) return types;
  std::string_view rest = it->second;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string name(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!name.empty() && name.front() == '.') name.erase(0, 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!name.empty()) types.insert(name);
  }
  if (types.empty()) throw UsageError("--types needs at least one type");
  return types;
}

// The carved range: [start, start + bytes) of the disk.
struct CarveRange {
  std::int64_t start = 0;
  std::int64_t bytes = 0;
};

// Picks the byte range of the disk to carve. With neither --volume nor --start it is the whole
// disk, and --size-mb on its own is refused. --volume N looks N up among the found volumes by
// their name text, while --start takes the sector and the size from the command line.
std::optional<CarveRange> carveRange(const Parsed& p, readWriteInterface& reader,
                                     const std::string& disk, Io& io) {
  const auto diskBytes = static_cast<std::int64_t>(reader.diskSectors() * kSectorBytes);
  const bool byNumber = p.values.contains("--volume");
  const bool byStart = p.values.contains("--start");
  if (byNumber && byStart) throw UsageError("give the volume with --volume N or --start SECTOR");
  if (!byNumber && !byStart) {
    if (p.values.contains("--size-mb")) throw UsageError("--size-mb goes with --start");
    return CarveRange{0, diskBytes};
  }
  Volume volume;
  if (byNumber) {
    const std::string n = std::to_string(numberOption(p, "--volume"));
    // The volume search uses the same volume options as 'talvix volumes', so N matches that
    // command's listing.
    const FoundVolumes found = findVolumes(volumeFinding(p), reader, io);
    const auto row = std::find_if(found.volumes.begin(), found.volumes.end(),
                                  [&](const Volume& v) { return v.volumeName == n; });
    if (row == found.volumes.end()) {
      io.err << "talvix: " << disk << " has no volume " << n
             << " (see 'talvix volumes' with the same volume options)\n";
      return std::nullopt;
    }
    volume = *row;
  } else {
    volume.startSector = sectorOption(p, "--start");
    if (!p.values.contains("--size-mb")) throw UsageError("--start needs --size-mb MB");
    volume.sizeText = std::to_string(numberOption(p, "--size-mb"));
  }
  CarveRange range;
  range.start = volume.startSector * static_cast<std::int64_t>(kSectorBytes);
  // Capped at 2^40 MiB so that the byte count, at most 2^60, fits in an int64.
  const auto megabytes = static_cast<std::int64_t>(
      std::min<std::uint64_t>(sizeTextMegabytes(volume.sizeText), std::uint64_t{1} << 40));
  // A volume that claims to run past the disk is carved to the disk's end.
  range.bytes = std::min(megabytes * kMiB, std::max<std::int64_t>(diskBytes - range.start, 0));
  // Clipping example: a 1000 MiB disk, a start at 900 MiB and --size-mb 200 give min(200, 100) MiB
  // = 100 MiB. The result is zero when --size-mb is 0 or when the start lies at or past the disk's
  // end.
  if (range.bytes <= 0) {
    io.err << "talvix: zero size volume..\n";
    return std::nullopt;
  }
  return range;
}

}  // namespace

// Checks everything that can be a usage error (operands, --out, --types, the signatures and the
// type names) before the disk is opened. It then carves the range, saves the found files category
// by category, and prints one report line per file in disk-offset order.
int runCarve(const Parsed& p, Io& io) {
  if (p.operands.size() != 1) throw UsageError("carve takes one DISK");
  if (!p.values.contains("--out")) throw UsageError("carve needs --out DIR");
  const std::set<std::string> types = typeList(p);

  myJpg engine;
  if (const auto it = p.values.find("--signatures"); it != p.values.end()) {
    const SignatureLoad load = loadSignatureFile(it->second, engine.tables());
    if (!load.ok()) {
      io.err << "talvix: " << it->second << ": " << load.message << "\n";
      return kExitError;
    }
  } else {
    const auto path = defaultSignaturePath();
    const SignatureLoad load = loadDefaultSignatureFile(path, engine.tables());
    // The default file must also hold at least one record, while a file given with --signatures
    // only has to load.
    if (!load.ok() || load.records == 0) {
      io.err << "talvix: no signatures in " << path.string()
             << " (the default signature file; give one with --signatures FILE)\n";
      return kExitError;
    }
  }
  if (!types.empty()) {
    for (const std::string& type : types) {
      const auto& known = engine.fileTypes();
      // Extensions are compared lower-cased, so a signature type written as JPG matches 'jpg'.
      if (std::none_of(known.begin(), known.end(), [&](const FileTypeEntry& t) {
            std::string ext = t.extension;
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return ext == type;
          })) {
        throw UsageError("no signature for the type " + type);
      }
    }
  }

  const std::string disk = p.operands[0];
  const auto reader = openDisk(p, disk, io);
  if (!reader) return kExitError;
  const auto range = carveRange(p, *reader, disk, io);
  if (!range) return kExitError;

  const std::filesystem::path out = p.values.at("--out");
  if (!makeOutputFolder(out, io)) return kExitError;

  WorkerControl control;
  // Interrupting the terminal progress asks the control to stop, and both the carve and the save
  // are given that control.
  TerminalProgress progress(io, [&] { control.requestStop(); });
  interrupted = false;
  // The carve is given only the range's length; the range's start is set through the reader's
  // volumeBase.
  reader->volumeBase = range->start;
  CarveOptions options;
  options.extensions = types;
  const CarveResult result = engine.carve(
      *reader, range->bytes, CarveFeedback{&progress, &progress, &control, {}}, options);
  progress.finish();

  const auto& found = engine.foundFiles();
  // The save walk writes category by category, each in the order found.
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A stable sort, so files keep their found order within each category.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return found[a].category < found[b].category;
  });
  std::vector<std::string> savedPath(found.size()), savedStatus(found.size(), "not written");
  std::size_t next = 0;
  SaveTargets targets{&progress, nullptr, nullptr, &control, {}};
  // Relies on the calls arriving in `order`, with `next` pointing at the file being reported. A
  // path without '/' marks a category folder that failed, so every remaining file of that category
  // takes the reason and is stepped over. Calls past the end are ignored, and files never reported
  // keep 'not written'.
  targets.fileDone = [&](const SavedFile& f) {
    if (next >= order.size()) return;
    if (f.path.find('/') == std::string::npos) {  // a category folder that could not be made
      const int category = found[order[next]].category;
      while (next < order.size() && found[order[next]].category == category) {
        savedStatus[order[next++]] = "not written: " + f.reason;
      }
      return;
    }
    savedPath[order[next]] = f.path;
    savedStatus[order[next]] = std::string(saveStatusText(f.status));
    ++next;
  };
  // A stop requested during the carve is cleared so that the save still runs and writes what was
  // found.
  control.clearStop();
  // Resets the progress range from the carve's range to the number of found files for the save.
  progress.setProgressRange(0, static_cast<std::int64_t>(found.size()));
  const SaveReport saved = saveFoundFiles(*reader, engine, order, out, targets, true);
  progress.finish();

  // The report goes by disk offset while saving went by category. savedPath and savedStatus are
  // indexed by found position, so the two orders still line up.
  std::vector<std::size_t> byOffset = order;
  std::sort(byOffset.begin(), byOffset.end(),
            [&](std::size_t a, std::size_t b) { return found[a].start < found[b].start; });
  io.out << "offset\tlength\ttype\tvalidated\tpath\tstatus\n";
  for (std::size_t i : byOffset) {
    const FoundFile& f = found[i];
    io.out << f.start << '\t' << f.length << '\t'
           << engine.fileTypes()[static_cast<std::size_t>(f.typeIndex)].extension << '\t'
           << (f.validated ? "yes" : "no") << '\t' << lineSafe(savedPath[i]) << '\t'
           << savedStatus[i] << '\n';
  }
  const auto validated =
      std::count_if(found.begin(), found.end(), [](const FoundFile& f) { return f.validated; });
  io.err << "talvix: " << found.size() << " files found (" << validated << " validated), "
         << saved.written << " written whole to " << out.string() << "\n";
  if (result.stopped) io.err << "talvix: carving stopped; wrote what was found\n";
  for (const std::string& line : saveProblemLines(saved)) io.err << "talvix: " << line << "\n";
  // Succeeds only if every file was written whole and the carve was not stopped.
  return saved.whole() && !result.stopped ? kExitOk : kExitError;
}

}  // namespace talvix::cli
