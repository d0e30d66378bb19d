// The commands that read the whole disk: info, export and volumes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "VolumeAccess.h"
#include "app/ApplicationState.h"
#include "app/DiskImageExport.h"
#include "app/Feedback.h"
#include "disk/DiskChoice.h"
#include "disk/DiskReader.h"
#include "util/ContainerFile.h"
#include "util/WorkerControl.h"
#include "volumes/Volume.h"

namespace talvix::cli {

// Help for info; shown for 'talvix info --help' and after an info usage error.
constexpr std::string_view kInfoHelp =
    R"(Usage: talvix info [disk options] DISK

Shows what the disk file is: container kind, format version, guest disk size in sectors and
MB, geometry, and the extent files with their sizes.
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi, --raw, --no-parent,
--ignore-parent-cid (see 'talvix --help').
)";

// runExport only passes --sparse and --force through. The holes, the zero-filled unreadable parts
// and the late replacement described here are done by exportDiskImage.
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
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi, --raw, --no-parent,
--ignore-parent-cid (see 'talvix --help').
)";

// volumeFinding refuses --from, --to and --no-skip without --advanced, and the volume-reading
// commands accept these same options.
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
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi, --raw, --no-parent,
--ignore-parent-cid (see 'talvix --help').
)";

namespace {

// The command line has nobody to answer a question; messages become the error line.
class SilentPrompter : public Prompter {
 public:
  // Messages are dropped, and askYesNo answers no to every question, so any confirmation the
  // export asks for is declined.
  void inform(std::string_view, Caption, MessageIcon) override {}
  bool askYesNo(std::string_view, Caption, MessageIcon) override { return false; }
};

// The export's view has no window here: both calls do nothing.
class NoView : public ExportView {
 public:
  void setNavigationEnabled(bool) override {}
  void setCopyControlsVisible(bool) override {}
};

// Any format other than tsv and json prints the aligned table.
void printVolumes(const std::vector<Volume>& volumes, const std::string& format,
                  std::ostream& out) {
  if (format == "tsv") {
    // lineSafe escapes tabs and newlines in the partition name, so each volume stays on one line
    // with exactly five fields.
    for (const auto& v : volumes)
      out << v.volumeName << '\t' << v.fileSystem << '\t' << v.sizeText << '\t' << v.startSector
          << '\t' << lineSafe(v.partitionName) << '\n';
  } else if (format == "json") {
    out << "[";
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      // The ",\n " separator goes before every object but the first. Two volumes print as "[\n
      // {...},\n {...}\n]". sizeMiB and startSector are bare numbers, and the other fields are
      // quoted strings.
      const auto& v = volumes[i];
      out << (i ? ",\n " : "\n ") << "{\"volume\": " << jsonString(v.volumeName)
          << ", \"fileSystem\": " << jsonString(v.fileSystem)
          << ", \"volumeSize\": " << jsonString(v.sizeText)
          << ", \"sizeMiB\": " << sizeTextMegabytes(v.sizeText)
          << ", \"startSector\": " << v.startSector
          << ", \"partitionName\": " << jsonString(v.partitionName) << "}";
    }
    // An empty list prints "[]".
    out << (volumes.empty() ? "]\n" : "\n]\n");
  } else {
    const std::vector<std::string> header = {"Volume", "File System", "Volume Size", "Start Sector",
                                             "Partition Name"};
    // The header is the first row, so it also counts toward the column widths.
    std::vector<std::vector<std::string>> rows = {header};
    for (const auto& v : volumes)
      rows.push_back({v.volumeName, v.fileSystem, v.sizeText, std::to_string(v.startSector),
                      lineSafe(v.partitionName)});
    // Each column is as wide as its longest cell, header included.
    std::vector<std::size_t> width(header.size(), 0);
    for (const auto& row : rows)
      for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        const std::string pad(width[c] - row[c].size(), ' ');
        // Columns are joined by two spaces. Column 3 (Start Sector) is right-aligned by padding on
        // the left, and the others are padded on the right. Under the 12-character header, a start
        // of 2048 gets 8 leading spaces.
        line += (c ? "  " : "") + (c == 3 ? pad + row[c] : row[c] + pad);
      }
      // Trailing blanks are cut off, for example the padding left when the Partition Name cell is
      // empty.
      out << line.substr(0, line.find_last_not_of(' ') + 1) << '\n';
    }
  }
}

}  // namespace

// Once a disk option is given (kindGiven), the content check is skipped. Otherwise, notADisk
// returns empty text for a file that may be a disk, or a description that the message names.
bool mayBeDisk(const Parsed& p, const std::string& disk, Io& io) {
  if (p.kindGiven) return true;
  const std::string what = notADisk(disk);
  if (what.empty()) return true;
  io.err << "talvix: " << notADiskMessage(disk, what) << " (--raw reads it as raw sectors)\n";
  return false;
}

// The reader kind comes from choiceFor and the disk options. On failure, the reader's own error
// text is printed, and callers return exit status 1 for a null result.
std::unique_ptr<readWriteInterface> openDisk(const Parsed& p, const std::string& disk, Io& io) {
  if (!mayBeDisk(p, disk, io)) return nullptr;
  auto reader = makeDiskReader(choiceFor(p, disk));
  if (!reader->open(disk)) {
    io.err << "talvix: cannot open " << disk << ": " << reader->error().text << "\n";
    return nullptr;
  }
  return reader;
}

bool makeOutputFolder(const std::filesystem::path& out, Io& io) {
  std::error_code ec;
  // The error_code overload keeps a failure from throwing. Success is judged afterwards by
  // is_directory, so an existing folder passes and an existing file of that name fails.
  std::filesystem::create_directories(out, ec);
  if (std::filesystem::is_directory(out)) return true;
  io.err << "talvix: cannot make the output folder " << out.string() << "\n";
  return false;
}

int runInfo(const Parsed& p, Io& io) {
  // The UsageError makes run print the message followed by the info help, with exit status 2.
  if (p.operands.size() != 1) throw UsageError("info takes one DISK");
  const auto& disk = p.operands[0];
  const auto reader = openDisk(p, disk, io);
  if (!reader) return kExitError;
  const DiskInfo info = reader->info();
  io.out << "File:            " << disk << "\n"
         << "Container:       " << info.kind << "\n";
  if (!info.note.empty()) io.out << "Note:            " << info.note << "\n";
  io.out << "Format version:  " << (info.formatVersion.empty() ? "-" : info.formatVersion) << "\n"
         << "Disk size:       " << info.sectors << " sectors (" << megabytes(info.sectors) << ")\n";
  // The geometry line is printed only when at least one of its three fields has text.
  if (!info.cylinders.empty() || !info.heads.empty() || !info.sectorsPerTrack.empty())
    io.out << "Geometry:        cylinders " << info.cylinders << ", heads " << info.heads
           << ", sectors per track " << info.sectorsPerTrack << "\n";
  io.out << "File length:     " << reader->fileLength() << " bytes\n";
  if (!info.extents.empty()) {
    io.out << "Extents:         " << info.extents.size() << "\n";
    // Extents are numbered from 1, and an extent without a type shows "-".
    for (std::size_t i = 0; i < info.extents.size(); ++i) {
      const auto& e = info.extents[i];
      io.out << "  " << i + 1 << ": " << (e.type.empty() ? "-" : e.type) << " " << e.sectors
             << " sectors";
      if (!e.fileName.empty()) io.out << " \"" << e.fileName << "\"";
      if (!e.note.empty()) io.out << " (" << e.note << ")";
      io.out << "\n";
    }
  }
  // A snapshot's chain, from its parent down to the base disk.
  for (const readWriteInterface* r = reader.get(); r->parent() != nullptr; r = r->parent())
    io.out << "Parent:          " << r->parentPath().string() << " (" << r->parent()->info().kind
           << ")\n";
  return kExitOk;
}

int runExport(const Parsed& p, Io& io) {
  if (p.operands.size() != 2) throw UsageError("export takes DISK and OUT.img");
  const auto& disk = p.operands[0];
  const auto& out = p.operands[1];
  // The disk is only checked here; buildExportReader sets up its reader in state, and
  // exportDiskImage opens and copies it.
  if (!mayBeDisk(p, disk, io)) return kExitError;
  ApplicationState state;
  buildExportReader(state, choiceFor(p, disk));
  WorkerControl control;
  // Ctrl-C path: requestInterrupt raises interrupted, the next progress or status update calls
  // this lambda, and the control asks the copy to stop. exportDiskImage then reports the stopped
  // outcome.
  TerminalProgress progress(io, [&] { control.requestStop(); });
  SilentPrompter prompter;
  NoView view;
  // Cleared just before the copy, so an interrupt from earlier work does not stop it at once.
  interrupted = false;
  // progress serves as both the progress target and the status line.
  const auto result =
      exportDiskImage(state, disk, out, {progress, progress, prompter, view, control},
                      ExportOptions{.sparse = p.flags.contains("--sparse"),
                                    .replace = p.flags.contains("--force")});
  // A forced draw, so the bar ends at the last position even inside the 100 ms redraw pause.
  progress.finish();
  // Empty unless some bytes could not be read. It makes an otherwise completed export end with
  // status 1.
  const std::string gaps =
      result.unreadable.bytes > 0 ? "; " + unreadableSummary(result.unreadable) : "";
  switch (result.outcome) {
    case ExportResult::Outcome::completed:
      if (gaps.empty()) return kExitOk;
      io.err << "talvix: " << out << " written" << gaps << "\n";
      return kExitError;
    // A stopped export keeps its partial file and always ends with status 1.
    case ExportResult::Outcome::stopped:
      io.err << "talvix: stopped; " << out << " holds the first " << result.bytesWritten << " bytes"
             << gaps << "\n";
      return kExitError;
    case ExportResult::Outcome::failed:
      break;
  }
  // A failure caused by an existing OUT.img without --force gets its own message pointing to
  // --force.
  if (result.imageExisted)
    io.err << "talvix: " << out << " exists already; --force replaces it\n";
  else
    io.err << "talvix: export of " << disk << " failed: " << result.error << "\n";
  return kExitError;
}

int runVolumes(const Parsed& p, Io& io) {
  if (p.operands.size() != 1) throw UsageError("volumes takes one DISK");
  // The finding and format options are checked before the disk is opened, so a bad option is a
  // usage error before any reading.
  const VolumeFinding how = volumeFinding(p);
  const std::string format = formatOption(p);
  const auto& disk = p.operands[0];
  const auto reader = openDisk(p, disk, io);
  if (!reader) return kExitError;
  const FoundVolumes found = findVolumes(how, *reader, io);
  // Only after a partition-table read that did not use the GPT, the 512 bytes at offset 512 are
  // checked for the "EFI PART" signature, with volumeBase set to 0 first. If the seek or read
  // fails, the note is simply skipped.
  if (!how.advanced && !found.gptRead) {
    std::array<std::byte, 512> header{};
    reader->volumeBase = 0;
    if (reader->seek(512) && reader->read(header.data(), header.size()) &&
        std::memcmp(header.data(), "EFI PART", 8) == 0)
      io.err << "talvix: note: " << disk << " also has a GPT; 'talvix volumes --gpt' reads it\n";
  }
  // Whatever volumes were found are printed even when reading failed; the error follows on
  // standard error with status 1.
  printVolumes(found.volumes, format, io.out);
  if (found.error) {
    io.err << "talvix: reading " << disk << " failed: " << systemErrorText(found.error) << "\n";
    return kExitError;
  }
  return kExitOk;
}

}  // namespace talvix::cli
