#include "Cli.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>

#include "app/ApplicationState.h"
#include "app/DiskImageExport.h"
#include "browser/FileSearch.h"
#include "browser/SaveWalk.h"
#include "browser/TextFormats.h"
#include "disk/DiskChoice.h"
#include "fs/FileSystems.h"
#include "util/ContainerFile.h"
#include "util/Text.h"
#include "util/WorkerControl.h"
#include "volumes/Partition.h"

namespace talvix::cli {
namespace {

std::atomic<bool> interrupted{false};

constexpr std::string_view kMainHelp =
    R"(talvix - read the guest disk inside a VMDK, VHD or VDI file

Usage: talvix <command> [options] DISK ...

Commands:
  info DISK             the container kind, format version, size, geometry and extents
  export DISK OUT.img   copy the whole guest disk into a raw image file
  volumes DISK          the volumes of the disk, from its partition tables or a sector search
  ls DISK VOLUME        the folders and files of a volume, deleted ones included
  save DISK VOLUME      save the files of a volume (or of one folder) with their folders
  cat DISK VOLUME PATH  one file's content to standard output
  search DISK VOLUME PATTERN  the files whose names match a pattern, with their paths

Disk options (every command; without them the kind is found from the file's content):
  --split               DISK is one extent of a split set (name-s001.vmdk, name-s002.vmdk, ...)
  --descriptor          DISK is a VMDK descriptor file that lists its extent files
  --extent-type TYPE    SPARSE or FLAT: the kind of the extent files
  --vhd                 DISK is a VHD file (fixed or dynamic)
  --vdi                 DISK is a VirtualBox VDI file

Run 'talvix <command> --help' for a command's options.
Exit status: 0 success, 1 error, 2 usage error.
)";

constexpr std::string_view kInfoHelp =
    R"(Usage: talvix info [disk options] DISK

Shows what the disk file is: container kind, format version, guest disk size in sectors and
MB, geometry, and the extent files with their sizes.
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi (see 'talvix --help').
)";

constexpr std::string_view kExportHelp =
    R"(Usage: talvix export [disk options] [--sparse] [--force] DISK OUT.img

Copies the whole guest disk, byte for byte, into the raw image OUT.img. Unallocated parts of
the disk are written as zeros; with --sparse, runs of zeros are left as holes, so the image
takes only the space of the data. Parts of the disk that cannot be read (the container file
is cut short, or the host disk reports an error) are written as zeros too, and the export
ends with exit status 1 and says how many bytes that was. Ctrl-C stops the copy and keeps
what was written.
OUT.img is never one of the disk's own files, and an existing OUT.img is left alone unless
--force is given; then it is replaced only once the copy is done (or stopped).
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi (see 'talvix --help').
)";

constexpr std::string_view kVolumesHelp =
    R"(Usage: talvix volumes [disk options] [--gpt] [--advanced [--from SECTOR] [--to SECTOR]
                       [--no-skip]] [--format table|tsv|json] DISK

Lists the volumes of the guest disk with the columns Volume, File System, Volume Size, Start
Sector and Partition Name (the name a GPT gives the partition), in the order the volume list
shows them. The file system is the one the volume's first sectors show (NTFS, FAT12, FAT16,
FAT32, FAT64 for exFAT, extX for ext2/3/4, HFS+), "Unknown" when they show none; MBR
partitions of types other than 0x07 and 0x83 are named by their type.
Without options the partition table is read: the GPT when the MBR only protects one, else the
MBR and its extended boot records.
  --gpt          read the GPT even when the MBR lists partitions too (a hybrid MBR)
  --advanced     test every sector for an NTFS, FAT, exFAT, ext2/3/4 or HFS+ volume start
                 instead; unallocated areas of the container are passed over
  --from SECTOR  with --advanced: start at this sector
  --to SECTOR    with --advanced: end with the 1 MiB chunk that holds this sector
  --no-skip      with --advanced: also test the sectors inside a volume found (finds backup
                 boot sectors and volumes inside volumes)
  --format F     table (default), tsv (five tab-separated columns, no header) or json
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi (see 'talvix --help').
)";

constexpr std::string_view kVolumeOptionsHelp =
    R"(Volume (one of):
  --volume N            the volume numbered N in the Volume column of 'talvix volumes' with
                        the same volume options (--gpt, --advanced, --from, --to, --no-skip;
                        see 'talvix volumes --help')
  --start SECTOR --fs NAME [--size-mb MB]
                        a volume given by hand: its start sector, its file system (NTFS, ...)
                        and its size in MB (needed when its boot sector is damaged)
  --mode standard|deep  standard reads the file table; deep searches the whole volume for
                        file records (for volumes whose file table is lost)
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi (see 'talvix --help').
)";

constexpr std::string_view kLsHelp =
    R"(Usage: talvix ls [disk options] DISK VOLUME [--path FOLDER] [-r] [--format table|tsv|json]

Lists the entries of a folder of the volume (the top level unless --path is given); with -r
every level below it. Deleted entries are listed and marked.
  --path FOLDER  a folder of the volume, names separated by '/'
  -r             every level below the folder
  --format F     table (default); tsv: type (d or f), deleted (0 or 1), size in bytes, path,
                 tab-separated; json: the same fields and the three times (UTC) and attributes
)";

constexpr std::string_view kSaveHelp =
    R"help(Usage: talvix save [disk options] DISK VOLUME [--path FOLDER] --out DIR

Saves every file below the folder (the whole volume unless --path is given) into DIR with its
folders, times and alternate data streams ("name:stream"). Names that cannot be file names
are made safe. Nothing in DIR is replaced: a name that is taken (by another entry, by a file
already in DIR, or by case on a target that ignores case) gets " (n)" before its extension,
and a live entry keeps its name before a deleted one.
A file part of whose data could not be read from the disk is saved with zeros there and
reported as incomplete; a file that could not be written is removed and reported with the
reason. The exit status is 0 only when every file was written whole.
  --path FOLDER  a folder of the volume, names separated by '/'
  --out DIR      the output folder (made when missing)
  --report FILE  a new file listing every file: path, status (written, incomplete,
                 not written), bytes (written; unreadable for incomplete ones) and reason,
                 tab-separated
)help";

constexpr std::string_view kCatHelp =
    R"(Usage: talvix cat [disk options] DISK VOLUME PATH

Writes the content of the file at PATH (names separated by '/') to standard output. Parts
that cannot be read from the disk are written as zeros, and the exit status is then 1.
)";

constexpr std::string_view kSearchHelp =
    R"(Usage: talvix search [disk options] DISK VOLUME PATTERN [--path FOLDER]

Lists every file below the folder (the whole volume unless --path is given) whose name
matches PATTERN, deleted files included, one path per line as the file browser shows it:
ROOT\FOLDER\SUBFOLDER\name, the folder part upper-cased. PATTERN is a regular expression
(ECMAScript) found anywhere in the name, letter case ignored; '|' separates alternatives:
"jpg|png" finds a.JPG and b.png, "^a" the names that start with a or A, "txt$" those that
end in txt. Write a pattern that starts with '-' as "[-]...".
  --path FOLDER  a folder of the volume, names separated by '/'
Exit status 2 also when PATTERN is not a valid expression (for example "*.jpg").
)";

class UsageError {
 public:
  explicit UsageError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct Parsed {
  DiskChoice choice;
  bool kindGiven = false;
  bool help = false;
  std::set<std::string> flags;                // command options without a value
  std::map<std::string, std::string> values;  // command options with a value
  std::vector<std::string> operands;
};

// A command's own options: those that take a value end in '='.
using OptionSet = std::set<std::string, std::less<>>;

Parsed parseArgs(const std::vector<std::string>& args, const OptionSet& own) {
  Parsed p;
  p.choice.diskKind = DiskKind::vmdk;
  p.choice.checkName = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&](std::string_view what) -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs " + std::string(what));
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      p.help = true;
    } else if (a == "--split") {
      p.choice.vmdkSplit = true;
      p.kindGiven = true;
    } else if (a == "--descriptor") {
      p.choice.isDescripter = true;
      p.kindGiven = true;
    } else if (a == "--extent-type") {
      std::string type = value("SPARSE or FLAT");
      for (auto& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (type != "SPARSE" && type != "FLAT")
        throw UsageError("--extent-type takes SPARSE or FLAT, not " + args[i]);
      p.choice.extentType = type;
      p.kindGiven = true;
    } else if (a == "--vhd" || a == "--vdi") {
      p.choice.diskKind = a == "--vhd" ? DiskKind::vhd : DiskKind::vdi;
      p.kindGiven = true;
    } else if (own.contains(a)) {
      p.flags.insert(a);
    } else if (own.contains(a + "=")) {
      p.values[a] = value("a value");
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else {
      p.operands.push_back(a);
    }
  }
  if (p.choice.vmdkSplit && p.choice.isDescripter)
    throw UsageError("--split and --descriptor exclude each other");
  return p;
}

DiskChoice choiceFor(const Parsed& p, const std::string& disk) {
  if (!p.kindGiven) return detectDiskChoice(disk);
  DiskChoice choice = p.choice;
  choice.path = disk;
  return choice;
}

std::string megabytes(std::uint64_t sectors) {
  return std::to_string(sectors * 512 / (1024 * 1024)) + " MB";
}

// --format: table (the default), tsv or json.
std::string formatOption(const Parsed& p) {
  const std::string format = p.values.contains("--format") ? p.values.at("--format") : "table";
  if (format != "table" && format != "tsv" && format != "json")
    throw UsageError("--format takes table, tsv or json, not " + format);
  return format;
}

// --path: a folder of the volume; empty for the top level.
std::string pathOption(const Parsed& p) {
  return p.values.contains("--path") ? p.values.at("--path") : "";
}

int runInfo(const Parsed& p, Io& io) {
  if (p.operands.size() != 1) throw UsageError("info takes one DISK");
  const auto& disk = p.operands[0];
  auto reader = makeDiskReader(choiceFor(p, disk));
  if (!reader->open(disk)) {
    io.err << "talvix: cannot open " << disk << ": " << reader->error().text << "\n";
    return kExitError;
  }
  const DiskInfo info = reader->info();
  io.out << "File:            " << disk << "\n"
         << "Container:       " << info.kind << "\n"
         << "Format version:  " << (info.formatVersion.empty() ? "-" : info.formatVersion) << "\n"
         << "Disk size:       " << info.sectors << " sectors (" << megabytes(info.sectors) << ")\n";
  if (!info.cylinders.empty() || !info.heads.empty() || !info.sectorsPerTrack.empty())
    io.out << "Geometry:        cylinders " << info.cylinders << ", heads " << info.heads
           << ", sectors per track " << info.sectorsPerTrack << "\n";
  io.out << "File length:     " << reader->fileLength() << " bytes\n";
  if (!info.extents.empty()) {
    io.out << "Extents:         " << info.extents.size() << "\n";
    for (std::size_t i = 0; i < info.extents.size(); ++i) {
      const auto& e = info.extents[i];
      io.out << "  " << i + 1 << ": " << (e.type.empty() ? "-" : e.type) << " " << e.sectors
             << " sectors";
      if (!e.fileName.empty()) io.out << " \"" << e.fileName << "\"";
      if (!e.note.empty()) io.out << " (" << e.note << ")";
      io.out << "\n";
    }
  }
  return kExitOk;
}

// Progress bar and status on a terminal; also where an interrupt turns into a stop request.
class TerminalProgress : public ProgressTarget, public StatusLine {
 public:
  TerminalProgress(Io& io, std::function<void()> stop) : io_(io), stop_(std::move(stop)) {}
  ~TerminalProgress() override {
    if (drawn_) io_.err << "\n";
  }
  void setProgressRange(std::int64_t low, std::int64_t high) override {
    low_ = low;
    high_ = high;
  }
  void setProgressPosition(std::int64_t position) override {
    if (interrupted.load()) stop_();
    position_ = position;
    draw(false);
  }
  void setStatusText(std::string_view text) override {
    if (interrupted.load()) stop_();
    status_ = text;
    draw(false);
  }
  void finish() { draw(true); }

 private:
  void draw(bool force) {
    if (!io_.progressOnTerminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    drawn_ = true;
    const double span = static_cast<double>(high_ - low_);
    const double fraction = span > 0 ? static_cast<double>(position_ - low_) / span : 1.0;
    constexpr int kWidth = 30;
    const int filled = std::clamp(static_cast<int>(fraction * kWidth), 0, kWidth);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%",
                  std::clamp(static_cast<int>(fraction * 100), 0, 100));
    io_.err << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
            << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << percent
            << "  " << status_ << "\x1b[K" << std::flush;
  }

  Io& io_;
  std::function<void()> stop_;
  std::int64_t low_ = 0, high_ = 0, position_ = 0;
  std::string status_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// The command line has nobody to answer a question; messages become the error line.
class SilentPrompter : public Prompter {
 public:
  void inform(std::string_view, Caption, MessageIcon) override {}
  bool askYesNo(std::string_view, Caption, MessageIcon) override { return false; }
};

class NoView : public ExportView {
 public:
  void setNavigationEnabled(bool) override {}
  void setCopyControlsVisible(bool) override {}
};

int runExport(const Parsed& p, Io& io) {
  if (p.operands.size() != 2) throw UsageError("export takes DISK and OUT.img");
  const auto& disk = p.operands[0];
  const auto& out = p.operands[1];
  ApplicationState state;
  buildExportReader(state, choiceFor(p, disk));
  WorkerControl control;
  TerminalProgress progress(io, [&] { control.requestStop(); });
  SilentPrompter prompter;
  NoView view;
  interrupted = false;
  const auto result =
      exportDiskImage(state, disk, out, {progress, progress, prompter, view, control},
                      ExportOptions{.sparse = p.flags.contains("--sparse"),
                                    .replace = p.flags.contains("--force")});
  progress.finish();
  const std::string gaps =
      result.unreadable.bytes > 0 ? "; " + unreadableSummary(result.unreadable) : "";
  switch (result.outcome) {
    case ExportResult::Outcome::completed:
      if (gaps.empty()) return kExitOk;
      io.err << "talvix: " << out << " written" << gaps << "\n";
      return kExitError;
    case ExportResult::Outcome::stopped:
      io.err << "talvix: stopped; " << out << " holds the first " << result.bytesWritten << " bytes"
             << gaps << "\n";
      return kExitError;
    case ExportResult::Outcome::failed:
      break;
  }
  if (result.imageExisted)
    io.err << "talvix: " << out << " exists already; --force replaces it\n";
  else
    io.err << "talvix: export of " << disk << " failed: " << result.error << "\n";
  return kExitError;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Control characters and backslashes escaped, so that one entry stays on one line.
std::string lineSafe(std::string_view text, bool escapeBackslashes = true) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' && escapeBackslashes) {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::int64_t sectorOption(const Parsed& p, const std::string& name) {
  const auto it = p.values.find(name);
  if (it == p.values.end()) return 0;
  std::int64_t value = 0;
  const auto& text = it->second;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0)
    throw UsageError(name + " takes a sector number, not " + text);
  return value;
}

void printVolumes(const std::vector<Volume>& volumes, const std::string& format,
                  std::ostream& out) {
  if (format == "tsv") {
    for (const auto& v : volumes)
      out << v.volumeName << '\t' << v.fileSystem << '\t' << v.sizeText << '\t' << v.startSector
          << '\t' << lineSafe(v.partitionName) << '\n';
  } else if (format == "json") {
    out << "[";
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      const auto& v = volumes[i];
      out << (i ? ",\n " : "\n ") << "{\"volume\": " << jsonString(v.volumeName)
          << ", \"fileSystem\": " << jsonString(v.fileSystem)
          << ", \"volumeSize\": " << jsonString(v.sizeText)
          << ", \"sizeMiB\": " << sizeTextMegabytes(v.sizeText)
          << ", \"startSector\": " << v.startSector
          << ", \"partitionName\": " << jsonString(v.partitionName) << "}";
    }
    out << (volumes.empty() ? "]\n" : "\n]\n");
  } else {
    const std::vector<std::string> header = {"Volume", "File System", "Volume Size", "Start Sector",
                                             "Partition Name"};
    std::vector<std::vector<std::string>> rows = {header};
    for (const auto& v : volumes)
      rows.push_back({v.volumeName, v.fileSystem, v.sizeText, std::to_string(v.startSector),
                      lineSafe(v.partitionName)});
    std::vector<std::size_t> width(header.size(), 0);
    for (const auto& row : rows)
      for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        const std::string pad(width[c] - row[c].size(), ' ');
        line += (c ? "  " : "") + (c == 3 ? pad + row[c] : row[c] + pad);
      }
      out << line.substr(0, line.find_last_not_of(' ') + 1) << '\n';
    }
  }
}

// How volumes are found: the options that `volumes`, `ls`, `save`, `cat` and `search` share,
// so that --volume N names the row that `talvix volumes` prints with the same options.
const OptionSet kVolumeFindingOptions = {"--gpt", "--advanced", "--no-skip", "--from=", "--to="};
struct VolumeFinding {
  bool gpt = false, advanced = false, skip = true;
  std::int64_t from = 0, to = 0;
};

VolumeFinding volumeFinding(const Parsed& p) {
  VolumeFinding f{p.flags.contains("--gpt"), p.flags.contains("--advanced"),
                  !p.flags.contains("--no-skip"), sectorOption(p, "--from"),
                  sectorOption(p, "--to")};
  if (!f.advanced &&
      (p.values.contains("--from") || p.values.contains("--to") || p.flags.contains("--no-skip")))
    throw UsageError("--from, --to and --no-skip go with --advanced");
  return f;
}

struct FoundVolumes {
  std::vector<Volume> volumes;  // in the order of the volume list, numbered as it numbers them
  int error = 0;                // the error number of a read that ended the scan early
  bool gptRead = false;
};

// The partition tables or, with --advanced, the sector search (latest find first); Ctrl-C
// ends the search with what it found.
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

int runVolumes(const Parsed& p, Io& io) {
  if (p.operands.size() != 1) throw UsageError("volumes takes one DISK");
  const VolumeFinding how = volumeFinding(p);
  const std::string format = formatOption(p);
  const auto& disk = p.operands[0];
  auto reader = makeDiskReader(choiceFor(p, disk));
  if (!reader->open(disk)) {
    io.err << "talvix: cannot open " << disk << ": " << reader->error().text << "\n";
    return kExitError;
  }
  const FoundVolumes found = findVolumes(how, *reader, io);
  if (!how.advanced && !found.gptRead) {
    std::array<std::byte, 512> header{};
    reader->volumeBase = 0;
    if (reader->seek(512) && reader->read(header.data(), header.size()) &&
        std::memcmp(header.data(), "EFI PART", 8) == 0)
      io.err << "talvix: note: " << disk << " also has a GPT; 'talvix volumes --gpt' reads it\n";
  }
  printVolumes(found.volumes, format, io.out);
  if (found.error) {
    io.err << "talvix: reading " << disk << " failed: " << systemErrorText(found.error) << "\n";
    return kExitError;
  }
  return kExitOk;
}

// ------------------------------------------------------------------------------------------
// Browsing a volume: ls, save, cat

struct OpenedVolume {
  std::unique_ptr<readWriteInterface> reader;
  std::unique_ptr<FileSystem> scanned;
};

std::uint64_t numberOption(const Parsed& p, const std::string& name) {
  const auto& text = p.values.at(name);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size())
    throw UsageError(name + " takes a number, not " + text);
  return value;
}

// Opens the disk, finds the volume and scans it; prints the error and answers false on failure.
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
  opened.reader = makeDiskReader(choiceFor(p, disk));
  if (!opened.reader->open(disk)) {
    io.err << "talvix: cannot open " << disk << ": " << opened.reader->error().text << "\n";
    return false;
  }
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

// The names of a path with '/' between them; empty parts are left out.
std::vector<std::string_view> pathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (slash != 0) parts.push_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
}

// The entry at `path` ('/' between names; empty: the top level, kNoEntry). A live entry is
// taken before a deleted one of the same name.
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

// The folder at `path` (kNoEntry for the top level); says so on stderr when there is none.
std::optional<EntryId> folderAt(const EntrySource& source, const std::string& path, Io& io) {
  const auto folder = findPath(source, path);
  if (!folder || (*folder != kNoEntry && !source.isFolder(*folder))) {
    io.err << "talvix: no folder " << path << " on this volume\n";
    return std::nullopt;
  }
  return folder;
}

std::string isoTime(const std::optional<EntryTime>& time, bool localClock) {
  if (!time) return "null";
  const auto t = utcCalendar(time->seconds);
  if (!t) return "null";
  char text[40];
  // A wall-clock time has no zone: no "Z".
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d%s\"", t->year, t->month, t->day,
                t->hour, t->minute, t->second, localClock ? "" : "Z");
  return text;
}

int runLs(const Parsed& p, Io& io) {
  if (p.operands.size() != 1) throw UsageError("ls takes one DISK");
  const std::string format = formatOption(p);
  OpenedVolume opened;
  if (!openVolume(p, p.operands[0], io, opened)) return kExitError;
  EntrySource& source = opened.scanned->entries();
  const std::string base = pathOption(p);
  const auto folder = folderAt(source, base, io);
  if (!folder) return kExitError;
  const bool recursive = p.flags.contains("-r");
  std::string prefix;
  for (const std::string_view part : pathParts(base)) prefix += std::string(part) + "/";

  bool first = true;
  if (format == "json") io.out << "[";
  if (format == "table") io.out << "Type  Deleted  Size          Modified (UTC)        Path\n";
  const auto print = [&](EntryId id, const std::string& path) {
    const bool folderEntry = source.isFolder(id);
    const EntryDetails d = source.details(id);
    const char* type = folderEntry ? "d" : "f";
    const char* deleted = source.deleted(id) ? "1" : "0";
    if (format == "tsv") {
      io.out << type << '\t' << deleted << '\t' << d.size << '\t' << lineSafe(path) << '\n';
    } else if (format == "json") {
      io.out << (first ? "\n " : ",\n ") << "{\"type\": \"" << type
             << "\", \"deleted\": " << (source.deleted(id) ? "true" : "false")
             << ", \"size\": " << d.size << ", \"path\": " << jsonString(path)
             << ", \"created\": " << isoTime(d.creationTime, d.localClock)
             << ", \"accessed\": " << isoTime(d.accessTime, d.localClock)
             << ", \"modified\": " << isoTime(d.modificationTime, d.localClock)
             << ", \"attributes\": " << jsonString(d.attribute) << "}";
    } else {
      std::string modified = isoTime(d.modificationTime, d.localClock);
      modified = modified == "null" ? "-" : modified.substr(1, 19);
      char line[96];
      std::snprintf(line, sizeof line, "%-4s  %-7s  %12llu  %-20s  ", type,
                    source.deleted(id) ? "yes" : "", static_cast<unsigned long long>(d.size),
                    modified.c_str());
      io.out << line << lineSafe(path) << '\n';
    }
    first = false;
  };
  // Pre-order, in chain order, without recursion; one walk keeps a looping volume finite.
  ChainWalk walk;
  struct Level {
    std::vector<EntryId> children;
    std::size_t next = 0;
    std::string prefix;
  };
  const auto levelOf = [&](EntryId f, std::string levelPrefix) {
    Level level{{}, 0, std::move(levelPrefix)};
    walk.children(source, f, [&](EntryId c) {
      level.children.push_back(c);
      return true;
    });
    return level;
  };
  std::vector<Level> stack;
  stack.push_back(levelOf(*folder, prefix));
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.children.size()) {
      stack.pop_back();
      continue;
    }
    const EntryId id = level.children[level.next++];
    const std::string path = level.prefix + source.name(id);
    print(id, path);
    if (recursive && source.isFolder(id)) stack.push_back(levelOf(id, path + "/"));
  }
  if (format == "json") io.out << (first ? "]\n" : "\n]\n");
  return kExitOk;
}

int runSave(const Parsed& p, Io& io) {
  if (p.operands.size() != 1) throw UsageError("save takes one DISK");
  if (!p.values.contains("--out")) throw UsageError("save needs --out DIR");
  OpenedVolume opened;
  if (!openVolume(p, p.operands[0], io, opened)) return kExitError;
  EntrySource& source = opened.scanned->entries();
  const std::string base = pathOption(p);
  const auto folder = folderAt(source, base, io);
  if (!folder) return kExitError;
  const std::filesystem::path out = p.values.at("--out");
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (!std::filesystem::is_directory(out)) {
    io.err << "talvix: cannot make the output folder " << out.string() << "\n";
    return kExitError;
  }
  // A report file for scripts: one line per file, made before anything is saved so that a
  // bad path is known at once. It is never an existing file.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> report(nullptr, &std::fclose);
  if (const auto it = p.values.find("--report"); it != p.values.end()) {
    report.reset(std::fopen(it->second.c_str(), "wx"));
    if (!report) {
      io.err << "talvix: cannot make the report file " << it->second << ": "
             << systemErrorText(errno) << "\n";
      return kExitError;
    }
    std::fputs("path\tstatus\tbytes\treason\n", report.get());
  }
  const std::uint64_t total = countFilesBelow(source, *folder);
  WorkerControl control;
  TerminalProgress progress(io, [&] { control.requestStop(); });
  progress.setProgressRange(0, static_cast<std::int64_t>(total));
  struct NoLine : StatusLine {
    void setStatusText(std::string_view) override {}
  } fileSize;
  interrupted = false;
  SaveTargets targets{&progress, &progress, &fileSize, &control, {}};
  if (report) {
    targets.fileDone = [&](const SavedFile& f) {
      std::fprintf(report.get(), "%s\t%s\t%llu\t%s\n", lineSafe(f.path).c_str(),
                   std::string(saveStatusText(f.status)).c_str(),
                   static_cast<unsigned long long>(f.bytes), lineSafe(f.reason).c_str());
    };
  }
  const SaveReport saved = saveFolder(source, *folder, out, targets);
  progress.finish();
  io.err << "talvix: saved " << saved.written << " of " << total << " files whole to "
         << out.string() << "\n";
  for (const std::string& line : saveProblemLines(saved)) io.err << "talvix: " << line << "\n";
  if (report && std::fflush(report.get()) != 0) {
    io.err << "talvix: the report file could not be written\n";
    return kExitError;
  }
  return saved.whole() ? kExitOk : kExitError;
}

int runCat(const Parsed& p, Io& io) {
  if (p.operands.size() != 2) throw UsageError("cat takes DISK and PATH");
  OpenedVolume opened;
  if (!openVolume(p, p.operands[0], io, opened)) return kExitError;
  EntrySource& source = opened.scanned->entries();
  const auto file = findPath(source, p.operands[1]);
  if (!file || *file == kNoEntry || source.isFolder(*file)) {
    io.err << "talvix: no file " << p.operands[1] << " on this volume\n";
    return kExitError;
  }
  struct StreamSink : ByteSink {
    std::ostream& out;
    explicit StreamSink(std::ostream& o) : out(o) {}
    // Ctrl-C ends a long file at its next piece.
    bool write(std::span<const std::byte> bytes) override {
      if (interrupted.load()) return false;
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      return static_cast<bool>(out);
    }
  } sink(io.out);
  interrupted = false;
  opened.reader->clearUnreadable();  // what the scan met is not this file's
  const StreamRead read = source.readContent(*file, sink);
  if (!read.delivered) {
    io.err << "talvix: " << (interrupted.load() ? "stopped writing " : "writing ") << p.operands[1]
           << (interrupted.load() ? "\n" : " failed\n");
    return kExitError;
  }
  io.out.flush();
  if (read.unreadableBytes != 0) {
    io.err << "talvix: " << p.operands[1] << ": " << unreadableSummary(opened.reader->unreadable())
           << "\n";
    return kExitError;
  }
  return kExitOk;
}

int runSearch(const Parsed& p, Io& io) {
  if (p.operands.size() != 2) throw UsageError("search takes DISK and PATTERN");
  const std::string& pattern = p.operands[1];
  if (!pattern.empty() && !validSearchPattern(pattern)) {
    io.err << "talvix search: " << kSearchPatternRefused << " (" << pattern
           << " is not a valid regular expression)\n";
    return kExitUsage;
  }
  OpenedVolume opened;
  if (!openVolume(p, p.operands[0], io, opened)) return kExitError;
  EntrySource& source = opened.scanned->entries();
  const std::string base = pathOption(p);
  const auto folder = folderAt(source, base, io);
  if (!folder) return kExitError;
  std::string folderPath = "ROOT";
  for (const std::string_view part : pathParts(base)) folderPath += "\\" + std::string(part);
  // Results as they are found; an interrupt ends the search at its next progress step.
  struct Printer : SearchView, ProgressTarget {
    Io& io;
    WorkerControl control;
    explicit Printer(Io& i) : io(i) {}
    void searchStarted() override {}
    void addResult(const SearchHit& hit) override { io.out << lineSafe(hit.path, false) << '\n'; }
    void setTreeSearching(bool) override {}
    void searchEnded() override {}
    void setProgressRange(std::int64_t, std::int64_t) override {}
    void setProgressPosition(std::int64_t) override {
      if (interrupted.load()) control.requestStop();
    }
  } printer(io);
  interrupted = false;
  talvix::runSearch(source, *folder, folderPath, pattern,
                    {.view = &printer, .progress = &printer, .control = &printer.control});
  if (interrupted) {
    io.err << "talvix: stopped\n";
    return kExitError;
  }
  return kExitOk;
}

}  // namespace

void requestInterrupt() noexcept {
  interrupted = true;
}

int run(const std::vector<std::string>& args, Io io) {
  using Command = std::function<int(const Parsed&, Io&)>;
  const std::string lsHelp = std::string(kLsHelp) + std::string(kVolumeOptionsHelp);
  const std::string saveHelp = std::string(kSaveHelp) + std::string(kVolumeOptionsHelp);
  const std::string catHelp = std::string(kCatHelp) + std::string(kVolumeOptionsHelp);
  const std::string searchHelp = std::string(kSearchHelp) + std::string(kVolumeOptionsHelp);
  struct Entry {
    Command run;
    std::string_view help;
    OptionSet options;
  };
  const auto findingVolumes = [](OptionSet own) {
    own.insert(kVolumeFindingOptions.begin(), kVolumeFindingOptions.end());
    return own;
  };
  // The commands that read one volume, chosen by --volume N or given by --start and --fs.
  const auto browsing = [&](OptionSet own) {
    own.insert({"--volume=", "--start=", "--fs=", "--size-mb=", "--mode="});
    return findingVolumes(std::move(own));
  };
  const std::map<std::string, Entry, std::less<>> commands{
      {"info", {runInfo, kInfoHelp, {}}},
      {"export", {runExport, kExportHelp, {"--sparse", "--force"}}},
      {"volumes", {runVolumes, kVolumesHelp, findingVolumes({"--format="})}},
      {"ls", {runLs, lsHelp, browsing({"-r", "--path=", "--format="})}},
      {"save", {runSave, saveHelp, browsing({"--path=", "--out=", "--report="})}},
      {"cat", {runCat, catHelp, browsing({})}},
      {"search", {runSearch, searchHelp, browsing({"--path="})}},
  };
  if (args.empty()) {
    io.err << kMainHelp;
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    io.out << kMainHelp;
    return kExitOk;
  }
  const auto command = commands.find(args[0]);
  if (command == commands.end()) {
    io.err << "talvix: unknown command '" << args[0] << "' (see 'talvix --help')\n";
    return kExitUsage;
  }
  try {
    const Parsed parsed = parseArgs({args.begin() + 1, args.end()}, command->second.options);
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
