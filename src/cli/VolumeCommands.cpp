// The commands that read one volume: ls, save, cat and search.

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "VolumeAccess.h"
#include "browser/FileSearch.h"
#include "browser/SaveWalk.h"
#include "disk/DiskReader.h"
#include "fs/EntrySource.h"
#include "fs/FileSystem.h"
#include "util/ByteSink.h"
#include "util/ContainerFile.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix::cli {

constexpr std::string_view kVolumeOptionsHelp =
    R"(Volume (one of):
  --volume N            the volume numbered N in the Volume column of 'talvix volumes' with
                        the same volume options (--gpt, --advanced, --from, --to, --no-skip;
                        see 'talvix volumes --help')
  --start SECTOR --fs NAME [--size-mb MB]
                        a volume given by hand: its start sector, its file system (NTFS, ...)
                        and its size in MB (needed when its boot sector is damaged)
  --mode standard|advanced|deep
                        standard reads the file table; advanced starts from a structure
                        that the damaged-volume search found (for volumes whose boot sector
                        is lost: NTFS, FAT12/16, FAT32, exFAT); deep searches the whole
                        volume for file records (for volumes whose file table is lost)
  --candidate N         with --mode advanced: start from candidate N of 'talvix candidates'
                        (default 0, the first: an intact backup boot sector when there is one)
  --heap-offset N       with --mode advanced on exFAT: the cluster heap's start, candidate N
  --cluster-sectors N   with --mode advanced: sectors per cluster (default: the size the
                        search proposes from what it found)
  --max-candidates N    with --mode advanced: how many of each kind to search for (default 3)
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi, --raw, --no-parent,
--ignore-parent-cid (see 'talvix --help').
)";

constexpr std::string_view kCandidatesHelp =
    R"(Usage: talvix candidates [disk options] DISK VOLUME [--max-candidates N]
                          [--format table|tsv|json]

Runs the damaged-volume search of the volume's file system (NTFS, FAT12/16, FAT32, exFAT)
and lists what 'ls', 'save', 'cat' and 'search' with --mode advanced can start from, numbered
as --candidate, --heap-offset and --cluster-sectors take them: the $MFT records, FAT copies
or cluster-heap starts found (where an intact backup boot sector points first, marked so),
and the cluster sizes proposed, the best guess first. The volume is given as for those
commands (--volume N, or --start SECTOR --fs NAME --size-mb MB).
  --max-candidates N  how many of each kind to search for (default 3)
  --format F     table (default); tsv: list (entry, heap or cluster), number, item, byte
                 offset in the volume (cluster bytes for a cluster size), note,
                 tab-separated; json: the lists and the search's summary
Exit status 1 also when the search found nothing to start from.
Disk options: --split, --descriptor, --extent-type SPARSE|FLAT, --vhd, --vdi, --raw, --no-parent,
--ignore-parent-cid (see 'talvix --help').
)";

constexpr std::string_view kLsHelp =
    R"(Usage: talvix ls [disk options] DISK VOLUME [--path FOLDER] [-r] [--format table|tsv|json]

Lists the entries of a folder of the volume (the top level unless --path is given); with -r
every level below it. Deleted entries are listed and marked.
  --path FOLDER  a folder of the volume, names separated by '/'
  -r             every level below the folder
  --format F     table (default); tsv: type (d or f), deleted (0 or 1), size in bytes
                 (0 for a folder), created, accessed, modified (UTC, "-" when not kept),
                 path, tab-separated; json: the same fields and the attributes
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

// Lists one folder (and with -r every folder below it) in one of three formats. The whole volume
// is opened and scanned first, so a failure there ends the command before any header is printed.
int runLs(const Parsed& p, Io& io) {
  if (p.operands.size() != 1) throw UsageError("ls takes one DISK");
  const std::string format = formatOption(p);
  OpenedVolume opened;
  // openFolder both opens the volume and resolves --path; when it answers none it has already said
  // why, so only the exit status is left to give.
  const auto folder = openFolder(p, io, opened);
  if (!folder) return kExitError;
  EntrySource& source = opened.scanned->entries();
  const std::string base = pathOption(p);
  const bool recursive = p.flags.contains("-r");
  // Printed paths start from the volume's top level, not from the folder: --path "/a//b/" gives
  // the parts a and b, so the prefix is "a/b/" and a child c prints as "a/b/c".
  std::string prefix;
  for (const std::string_view part : pathParts(base)) prefix += std::string(part) + "/";

  // Whether nothing has been printed yet; the JSON output needs it to choose between "\n " and
  // ",\n " before each object and to close an empty list as "[]".
  bool first = true;
  // Declared outside the lambda so each TSV line reuses the same buffer instead of allocating a
  // new string.
  std::string tsvLine;
  if (format == "json") io.out << "[";
  if (format == "table") io.out << "Type  Deleted  Size          Modified (UTC)        Path\n";
  const auto print = [&](EntryId id, const std::string& path) {
    const bool folderEntry = source.isFolder(id);
    const EntryDetails d = source.details(id);
    const char* type = folderEntry ? "d" : "f";
    const char* deleted = source.deleted(id) ? "1" : "0";
    if (format == "tsv") {
      // One string a line; the JSON times without their quotes, "-" for a time not kept.
      // Built a character at a time where it can be: GCC 12 at -O3 warns falsely about
      // overlapping copies for assign() of a literal.
      tsvLine.clear();
      tsvLine += *type;
      tsvLine += '\t';
      tsvLine += *deleted;
      tsvLine += '\t';
      tsvLine += std::to_string(d.size);
      // The three times go out in the order the help promises: created, accessed, modified.
      for (const auto* t : {&d.creationTime, &d.accessTime, &d.modificationTime}) {
        tsvLine += '\t';
        // A false answer means the entry keeps no such time, so the column gets "-" rather than
        // being left empty.
        if (!appendIsoTime(tsvLine, *t, d.localClock)) tsvLine += '-';
      }
      tsvLine += '\t';
      tsvLine += lineSafe(path);
      tsvLine += '\n';
      io.out << tsvLine;
    } else if (format == "json") {
      io.out << (first ? "\n " : ",\n ") << "{\"type\": \"" << type
             << "\", \"deleted\": " << (source.deleted(id) ? "true" : "false")
             << ", \"size\": " << d.size << ", \"path\": " << jsonString(path)
             << ", \"created\": " << isoTime(d.creationTime, d.localClock)
             << ", \"accessed\": " << isoTime(d.accessTime, d.localClock)
             << ", \"modified\": " << isoTime(d.modificationTime, d.localClock)
             << ", \"attributes\": " << jsonString(d.attribute) << "}";
    } else {
      // isoTime answers either the JSON literal null or a quoted time. substr(1, 19) drops the
      // opening quote and keeps the 19 characters of a date-time such as 2021-03-04T05:06:07,
      // which fits the 20-wide column.
      std::string modified = isoTime(d.modificationTime, d.localClock);
      modified = modified == "null" ? "-" : modified.substr(1, 19);
      // snprintf cuts the fixed columns at 95 characters. The path is streamed after them so that
      // a long path is never cut; a live entry leaves the Deleted column blank.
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
  // One folder being listed: its children taken all at once, the index of the next one to print,
  // and the path prefix those children share.
  struct Level {
    std::vector<EntryId> children;
    std::size_t next = 0;
    std::string prefix;
  };
  // Collects every child before any is printed; the callback answers true so the walk goes on to
  // the end of the chain.
  const auto levelOf = [&](EntryId f, std::string levelPrefix) {
    Level level{{}, 0, std::move(levelPrefix)};
    walk.children(source, f, [&](EntryId c) {
      level.children.push_back(c);
      return true;
    });
    return level;
  };
  // An explicit stack stands in for recursion, so deep folder trees cannot overflow the call
  // stack. Each entry is printed before its children are pushed, which gives pre-order.
  std::vector<Level> stack;
  stack.push_back(levelOf(*folder, prefix));
  while (!stack.empty()) {
    // The reference is taken again on every pass because push_back below may reallocate the vector
    // and leave an older reference dangling.
    Level& level = stack.back();
    if (level.next == level.children.size()) {
      stack.pop_back();
      continue;
    }
    // next is advanced before a child level is pushed, so after that child's level is popped the
    // parent resumes with the following sibling.
    const EntryId id = level.children[level.next++];
    const std::string path = level.prefix + source.name(id);
    print(id, path);
    // Without -r only the first level is ever on the stack; a folder's children get the folder's
    // own path plus "/" as their prefix.
    if (recursive && source.isFolder(id)) stack.push_back(levelOf(id, path + "/"));
  }
  // An empty listing closes on the same line as "[]"; otherwise the closing bracket goes on a line
  // of its own.
  if (format == "json") io.out << (first ? "]\n" : "\n]\n");
  return kExitOk;
}

// Copies every file below a folder into --out, with an optional report line per file. The exit
// status is kExitOk only when the save report says every file was written whole.
int runSave(const Parsed& p, Io& io) {
  if (p.operands.size() != 1) throw UsageError("save takes one DISK");
  // --out is checked before the disk is opened, so a missing option fails fast as a usage error.
  if (!p.values.contains("--out")) throw UsageError("save needs --out DIR");
  OpenedVolume opened;
  const auto folder = openFolder(p, io, opened);
  if (!folder) return kExitError;
  EntrySource& source = opened.scanned->entries();
  const std::string base = pathOption(p);
  const std::filesystem::path out = p.values.at("--out");
  // A false answer ends the command here, before any report file is made or any data is copied.
  if (!makeOutputFolder(out, io)) return kExitError;
  // A report file for scripts: one line per file, made before anything is saved so that a
  // bad path is known at once. It is never an existing file.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> report(nullptr, &std::fclose);
  if (const auto it = p.values.find("--report"); it != p.values.end()) {
    // The "x" in "wx" makes fopen fail when the file already exists, so an earlier report is never
    // overwritten.
    report.reset(std::fopen(it->second.c_str(), "wx"));
    if (!report) {
      io.err << "talvix: cannot make the report file " << it->second << ": "
             << systemErrorText(errno) << "\n";
      return kExitError;
    }
    std::fputs("path\tstatus\tbytes\treason\n", report.get());
  }
  // The number of files below the folder; it sets the progress range and, less the skipped ones,
  // the denominator of the summary.
  const std::uint64_t total = countFilesBelow(source, *folder);
  WorkerControl control;
  // Ctrl-C during the save asks the workers through control to stop.
  TerminalProgress progress(io, [&] { control.requestStop(); });
  progress.setProgressRange(0, static_cast<std::int64_t>(total));
  // A status line that discards its text, so that no per-file size text is shown on the terminal.
  struct NoLine : StatusLine {
    void setStatusText(std::string_view) override {}
  } fileSize;
  // interrupted is shared with the Ctrl-C handling, so it is cleared before a new run can be
  // stopped by an old signal.
  interrupted = false;
  // progress fills two roles, and fileDone stays empty unless a report file was asked for.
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
  // Skipped files are not counted as failures: with total 10, skipped 2 and written 7 this prints
  // "saved 7 of 8".
  io.err << "talvix: saved " << saved.written << " of " << total - saved.skipped
         << " files whole to " << out.string() << "\n";
  if (saved.skipped != 0) {
    io.err << "talvix: " << saved.skipped
           << " left out on purpose (a file system's own map of the whole volume, such as "
              "$BadClus, or deleted files whose data the file system no longer maps: raw "
              "recovery may still find it)\n";
  }
  for (const std::string& line : saveProblemLines(saved)) io.err << "talvix: " << line << "\n";
  // fflush shows whether buffered report lines failed to reach the file; the unique_ptr's deleter
  // closes the file on every return path.
  if (report && std::fflush(report.get()) != 0) {
    io.err << "talvix: the report file could not be written\n";
    return kExitError;
  }
  return saved.whole() ? kExitOk : kExitError;
}

// Streams one file's content to standard output. Unreadable parts arrive as zeros, but they still
// make the exit status an error.
int runCat(const Parsed& p, Io& io) {
  if (p.operands.size() != 2) throw UsageError("cat takes DISK and PATH");
  OpenedVolume opened;
  if (!openVolume(p, p.operands[0], io, opened)) return kExitError;
  EntrySource& source = opened.scanned->entries();
  const auto file = findPath(source, p.operands[1]);
  // kNoEntry names the top level, which is not a file, so it is refused along with folders and
  // paths that do not resolve.
  if (!file || *file == kNoEntry || source.isFolder(*file)) {
    io.err << "talvix: no file " << p.operands[1] << " on this volume\n";
    return kExitError;
  }
  // A deleted file whose data the file system no longer maps is refused here rather than streamed.
  if (source.deleted(*file) && source.skipOnSave(*file)) {
    io.err << "talvix: " << p.operands[1]
           << " was deleted and the file system no longer maps its data: raw recovery may "
              "still find it\n";
    return kExitError;
  }
  // Forwards content pieces to the output stream; answering false stops readContent early.
  struct StreamSink : ByteSink {
    std::ostream& out;
    explicit StreamSink(std::ostream& o) : out(o) {}
    // Ctrl-C ends a long file at its next piece.
    bool write(std::span<const std::byte> bytes) override {
      if (interrupted.load()) return false;
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      // A failed output stream, for example a closed pipe, answers false and so ends the read.
      return static_cast<bool>(out);
    }
  } sink(io.out);
  interrupted = false;
  opened.reader->clearUnreadable();  // what the scan met is not this file's
  const StreamRead read = source.readContent(*file, sink);
  // The message tells a stop by Ctrl-C apart from a failed write; interrupted is read again
  // because it may have been set during the read.
  if (!read.delivered) {
    io.err << "talvix: " << (interrupted.load() ? "stopped writing " : "writing ") << p.operands[1]
           << (interrupted.load() ? "\n" : " failed\n");
    return kExitError;
  }
  // Flushed before the unreadable summary goes to stderr, so all content bytes have been sent by
  // the time the error is reported.
  io.out.flush();
  if (read.unreadableBytes != 0) {
    io.err << "talvix: " << p.operands[1] << ": " << unreadableSummary(opened.reader->unreadable())
           << "\n";
    return kExitError;
  }
  return kExitOk;
}

// Prints the matching names below a folder as they are found. A bad pattern is rejected before the
// disk is even opened.
int runSearch(const Parsed& p, Io& io) {
  if (p.operands.size() != 2) throw UsageError("search takes DISK and PATTERN");
  const std::string& pattern = p.operands[1];
  // An empty pattern is not checked here; it is passed on to the search as given.
  if (!pattern.empty() && !validSearchPattern(pattern)) {
    io.err << "talvix search: " << kSearchPatternRefused << " (" << pattern
           << " is not a valid regular expression)\n";
    return kExitUsage;
  }
  OpenedVolume opened;
  const auto folder = openFolder(p, io, opened);
  if (!folder) return kExitError;
  EntrySource& source = opened.scanned->entries();
  const std::string base = pathOption(p);
  // The folder part of each result starts from "ROOT" with the --path names joined by backslashes,
  // e.g. --path a/b gives ROOT\a\b.
  std::string folderPath = "ROOT";
  for (const std::string_view part : pathParts(base)) {
    folderPath += '\\';  // appended apart: "\\" + string trips GCC 12's false -Wrestrict at -O3
    folderPath += part;
  }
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
  // A stopped search has already printed its partial results, yet it still exits with an error.
  if (interrupted) {
    io.err << "talvix: stopped\n";
    return kExitError;
  }
  return kExitOk;
}

// Lists the structures the damaged-volume search found so that --candidate, --heap-offset and
// --cluster-sectors can pick from them by number. Only the volume is chosen here; it is never
// scanned.
int runCandidates(const Parsed& p, Io& io) {
  if (p.operands.size() != 1) throw UsageError("candidates takes one DISK");
  const std::string format = formatOption(p);
  std::unique_ptr<readWriteInterface> reader;
  Volume volume;
  if (!chooseVolume(p, p.operands[0], io, reader, volume)) return kExitError;
  CandidateSearch found;
  // Only whether a parser came back is used; the returned pointer is destroyed at once, and the
  // results are read from found.
  if (!searchCandidates(p, *reader, volume, io, found)) return kExitError;

  // The three lists as the page's combo boxes show them, numbered as the options take them.
  struct Row {
    std::string item;
    std::uint64_t value;  // byte offset in the volume, or cluster bytes
    std::string note;
  };
  struct List {
    const char* tsvName;
    const char* jsonName;
    const char* valueName;
    std::vector<Row> rows;
  };
  // The order fixes which vector each loop fills: 0 entries, 1 heap offsets, 2 cluster sizes.
  std::vector<List> lists = {{"entry", "entries", "offset", {}},
                             {"heap", "heapOffsets", "offset", {}},
                             {"cluster", "clusterSizes", "clusterBytes", {}}};
  for (std::size_t i = 0; i < found.entries.size(); ++i) {
    // Items are numbered by their position, e.g. itemPrefix plus ":2" for the third; this is the N
    // that --candidate takes.
    lists[0].rows.push_back({found.itemPrefix + ':' + std::to_string(i), found.entries[i].offset,
                             found.entries[i].label});
  }
  for (std::size_t i = 0; i < found.heapOffsets.size(); ++i) {
    lists[1].rows.push_back({"HEAP_OFFSET_ENTRY:" + std::to_string(i), found.heapOffsets[i].offset,
                             found.heapOffsets[i].label});
  }
  for (std::size_t i = 0; i < found.clusterSizes.size(); ++i) {
    lists[2].rows.push_back(
        {found.clusterSizes[i].text, found.clusterSizes[i].clusterBytes, i == 0 ? "proposed" : ""});
  }

  // The JSON object is opened with itemPrefix so that every list after it can begin with ",\n".
  if (format == "json") io.out << "{\"itemPrefix\": " << jsonString(found.itemPrefix);
  if (format == "table") io.out << found.summary << '\n';
  for (const List& list : lists) {
    if (format == "json") io.out << ",\n \"" << list.jsonName << "\": [";
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
      const Row& r = list.rows[i];
      if (format == "tsv") {
        io.out << list.tsvName << '\t' << i << '\t' << lineSafe(r.item) << '\t' << r.value << '\t'
               << lineSafe(r.note) << '\n';
      } else if (format == "json") {
        io.out << (i ? ",\n  " : "\n  ") << "{\"item\": " << jsonString(r.item) << ", \""
               << list.valueName << "\": " << r.value << ", \"note\": " << jsonString(r.note)
               << "}";
      } else {
        char line[96];
        // Columns: the list name, the number, an item cut to 22 characters by the field width,
        // then the value; the note is streamed afterwards so it is never cut.
        std::snprintf(line, sizeof line, "%-8s %3zu  %-22s %14llu  ", list.tsvName, i,
                      lineSafe(r.item).c_str(), static_cast<unsigned long long>(r.value));
        io.out << line << lineSafe(r.note) << '\n';
      }
    }
    // An empty list is closed on the same line as "[]".
    if (format == "json") io.out << (list.rows.empty() ? "]" : "\n ]");
  }
  if (format == "json") io.out << ",\n \"summary\": " << jsonString(found.summary) << "}\n";
  // Only empty entries counts as failure, and it is reported after the lists have been printed;
  // heap offsets and cluster sizes alone do not count as something to start from.
  if (found.entries.empty()) {
    io.err << "talvix: the damaged-volume search found nothing to start from\n";
    return kExitError;
  }
  return kExitOk;
}

}  // namespace talvix::cli
