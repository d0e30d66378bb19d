#include "browser/SaveWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/Feedback.h"
#include "disk/DiskReader.h"
#include "util/ContainerFile.h"
#include "util/SafeName.h"
#include "util/WorkerControl.h"

namespace talvix {
namespace {

// A folder with more namesakes than this is hostile; the rest are not written.
constexpr unsigned kMaxNumberedNames = 100000;
// Every folder level being written holds a descriptor; deeper folders are not entered.
constexpr std::size_t kMaxFolderDepth = 400;

constexpr std::string_view kUnreadable = "part of the data could not be read from the disk";

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Whether names that differ only in case are one name in `folder`: a name made in lower case
// is found in upper case. (Inode numbers cannot tell: FUSE file systems may give each name
// looked up a number of its own.)
bool ignoresCase(int folder) {
  const std::string probe = ".talvix-case-probe-" + std::to_string(::getpid());
  std::string upper = probe;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct stat st {};
  if (::fstatat(folder, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  const Descriptor fd(
      ::openat(folder, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  const bool same = ::fstatat(folder, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  ::unlinkat(folder, probe.c_str(), 0);
  return same;
}

// One folder of the output: its descriptor and the names taken in it. Names are reserved for
// a folder's entries before anything is made, so that live entries get their own names; the
// output folder itself has the last word (O_EXCL) over what it already holds.
class OutputFolder {
 public:
  OutputFolder(Descriptor fd, bool foldCase) : fd_(std::move(fd)), foldCase_(foldCase) {}

  int fd() const { return fd_.get(); }
  bool foldCase() const { return foldCase_; }

  // `wanted` made safe, numbered when an entry of this folder has it already; empty when
  // every numbered name is taken too.
  std::string reserve(std::string_view wanted) {
    const std::string safe = safeName(wanted);
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
      std::string candidate = n == 0 ? safe : numberedName(safe, n);
      if (taken_.insert(key(candidate)).second) return candidate;
    }
    return {};
  }

  // The name of a file's named stream: "<file>:<stream>", the stream part numbered on a clash.
  std::string reserveStream(const std::string& file, std::string_view stream) {
    const std::string safeStream = safeName(stream);
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
      std::string candidate =
          safeName(file + ":" + (n == 0 ? safeStream : numberedName(safeStream, n)));
      if (taken_.insert(key(candidate)).second) return candidate;
    }
    return {};
  }

  // Makes a new file (or folder) under `name`, or under the next free numbered name when the
  // output folder holds that name already; `name` becomes the one used. -1 with errno set.
  int create(std::string& name, bool folder) {
    const std::string base = name;
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
      if (n > 0) {
        std::string candidate = numberedName(base, n);
        if (!taken_.insert(key(candidate)).second) continue;
        name = std::move(candidate);
      }
      const int fd =
          folder ? makeFolder(name) : ::openat(fd_.get(), name.c_str(), kCreateFlags, 0644);
      if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
  }

  void remove(const std::string& name) { ::unlinkat(fd_.get(), name.c_str(), 0); }

 private:
  // Never opens what exists, never follows a link planted in the output.
  static constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

  int makeFolder(const std::string& name) {
    if (::mkdirat(fd_.get(), name.c_str(), 0755) != 0) return -1;
    return ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }

  std::string key(const std::string& name) const {
    if (!foldCase_) return name;
    std::string folded = name;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
  }

  Descriptor fd_;
  bool foldCase_;
  std::unordered_set<std::string> taken_;
};

// An output file written at increasing offsets: runs of zeros become holes. Each piece is a
// point where the save can pause or stop.
class FileSink final : public ByteSink {
 public:
  FileSink(int fd, WorkerControl* control) : fd_(fd), control_(control) {}
  bool write(std::span<const std::byte> b) override {
    if (control_ != nullptr && control_->checkpoint()) return false;
    std::size_t done = 0;
    while (done < b.size()) {
      const ssize_t n =
          ::pwrite(fd_, b.data() + done, b.size() - done, static_cast<off_t>(offset_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    offset_ += b.size();
    holeAtEnd_ = false;
    return true;
  }
  bool zeros(std::uint64_t count) override {
    if (control_ != nullptr && control_->checkpoint()) return false;
    offset_ += count;
    holeAtEnd_ = holeAtEnd_ || count != 0;
    return true;
  }
  // A file that ends in a hole gets its length here; otherwise the writes gave it.
  bool finish() {
    if (holeAtEnd_ && ::ftruncate(fd_, static_cast<off_t>(offset_)) != 0) error_ = errno;
    return error_ == 0;
  }
  std::uint64_t length() const { return offset_; }
  int error() const { return error_; }

 private:
  int fd_;
  WorkerControl* control_;
  std::uint64_t offset_ = 0;
  bool holeAtEnd_ = false;
  int error_ = 0;
};

timespec timeOf(const std::optional<EntryTime>& time, bool localClock) {
  timespec t{};
  t.tv_nsec = UTIME_OMIT;  // no time kept: the output keeps its own
  if (!time) return t;
  t.tv_sec = static_cast<time_t>(time->seconds);
  t.tv_nsec = static_cast<long>(time->nanoseconds);
  if (localClock) {
    // A wall-clock time is taken as this machine's local time.
    std::tm wall{};
    const time_t asUtc = t.tv_sec;
    if (::gmtime_r(&asUtc, &wall) == nullptr) return timespec{0, UTIME_OMIT};
    wall.tm_isdst = -1;
    t.tv_sec = std::mktime(&wall);
  }
  return t;
}

void setTimes(int fd, const EntryDetails& d) {
  const timespec times[2] = {timeOf(d.accessTime, d.localClock),
                             timeOf(d.modificationTime, d.localClock)};
  ::futimens(fd, times);
}

// The entries a walk takes: everything below its folder, or the chosen entries with the
// folders on their way (which hold nothing else).
class Selection {
 public:
  Selection() = default;
  explicit Selection(std::span<const ChosenEntry> chosen) : all_(false) {
    for (const ChosenEntry& c : chosen) {
      whole_.insert(c.id);
      way_.insert(c.folders.begin(), c.folders.end());
    }
  }
  bool all() const { return all_; }
  // Whether `child` of a folder taken whole (or not) is walked.
  bool includes(EntryId child, bool parentWhole) const {
    return parentWhole || whole_.count(child) != 0 || way_.count(child) != 0;
  }
  // Whether everything below `child` is taken.
  bool whole(EntryId child, bool parentWhole) const {
    return parentWhole || whole_.count(child) != 0;
  }

 private:
  bool all_ = true;
  std::unordered_set<EntryId> whole_, way_;
};

std::uint64_t countFiles(const EntrySource& source, EntryId folder, const Selection& selection) {
  std::uint64_t files = 0;
  ChainWalk walk;
  std::vector<std::pair<EntryId, bool>> pending{{folder, selection.all()}};
  while (!pending.empty()) {
    // Plain names: clang before 16 cannot capture structured bindings in a lambda.
    const EntryId f = pending.back().first;
    const bool whole = pending.back().second;
    pending.pop_back();
    walk.children(source, f, [&](EntryId c) {
      if (!selection.includes(c, whole)) return true;
      if (!source.isFolder(c)) {
        ++files;
      } else if (source.descendOnSave(c)) {
        pending.emplace_back(c, selection.whole(c, whole));
      }
      return true;
    });
  }
  return files;
}

bool stopRequested(const SaveTargets& targets) {
  return targets.control != nullptr && targets.control->stopRequested();
}

// The save of one volume's files into one output folder.
class SaveWalk {
 public:
  SaveWalk(EntrySource& source, const SaveTargets& targets, Selection selection = {})
      : source_(source), targets_(targets), selection_(std::move(selection)) {}

  SaveReport save(EntryId folder, const std::filesystem::path& outputFolder) {
    Descriptor root(::open(outputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
      failFolder(folder, outputFolder.string(), systemErrorText(errno));
      return std::move(report_);
    }
    const bool foldCase = ignoresCase(root.get());
    // Depth first in chain order, without recursion: a hostile volume may nest folders deeply.
    std::vector<Level> stack;
    stack.push_back(
        Level{OutputFolder(std::move(root), foldCase), {}, 0, "", kNoEntry, selection_.all()});
    stack.back().children = reserveNames(stack.back().names, folder, stack.back().whole);
    while (!stack.empty()) {
      if (stopRequested(targets_)) {
        report_.stopped = true;
        break;
      }
      Level& level = stack.back();
      if (level.next == level.children.size()) {
        if (level.folder != kNoEntry) setTimes(level.names.fd(), source_.details(level.folder));
        stack.pop_back();
        continue;
      }
      auto [child, childName] = level.children[level.next++];
      if (targets_.progress != nullptr) {
        targets_.progress->setProgressPosition(static_cast<std::int64_t>(report_.files));
      }
      if (source_.isFolder(child)) {
        if (!source_.descendOnSave(child)) continue;
        const std::string path = level.path + childName;
        if (childName.empty()) {
          failFolder(child, path, "no free name in the output folder");
          continue;
        }
        if (stack.size() > kMaxFolderDepth) {
          failFolder(child, path, "folders nested too deeply");
          continue;
        }
        const int fd = level.names.create(childName, true);
        if (fd < 0) {
          failFolder(child, level.path + childName, systemErrorText(errno));
          continue;
        }
        // The folder's own named streams go beside it, into its parent.
        SavedFile folderStreams{level.path + childName, SaveStatus::written, 0, {}};
        saveStreams(level.names, child, childName, level.path, source_.details(child),
                    folderStreams);
        if (folderStreams.status != SaveStatus::written) finish(std::move(folderStreams));
        Level inner{OutputFolder(Descriptor(fd), level.names.foldCase()),
                    {},
                    0,
                    level.path + childName + "/",
                    child,
                    selection_.whole(child, level.whole)};
        inner.children = reserveNames(inner.names, child, inner.whole);
        stack.push_back(std::move(inner));
        continue;
      }
      ++report_.files;
      setText(targets_.status, "saving File  " + level.path + childName);
      char size[64];
      std::snprintf(size, sizeof size, "File size: %lld kb",
                    static_cast<long long>(source_.statusSize(child) / 1024));
      setText(targets_.fileSize, size);
      if (source_.skipOnSave(child)) {
        ++report_.skipped;
      } else {
        saveFile(level.names, child, childName, level.path);
      }
      setText(targets_.fileSize, "");
    }
    return std::move(report_);
  }

  // One file with its streams into `folder` under the name reserved for it.
  void saveFile(OutputFolder& folder, EntryId file, std::string name, const std::string& path) {
    if (name.empty()) {
      finish({path + safeName(source_.saveName(file)), SaveStatus::notWritten, 0,
              "no free name in the output folder"});
      return;
    }
    const EntryDetails details = source_.details(file);
    SavedFile done = writeStream(folder, file, {}, name, path, details);
    if (done.status == SaveStatus::notWritten || report_.stopped) {
      finish(std::move(done));
      return;
    }
    saveStreams(folder, file, name, path, details, done);
    finish(std::move(done));
  }

  // Named streams go beside their file or folder as "<name>:<stream>"; one that is not written
  // whole makes `done` incomplete.
  void saveStreams(OutputFolder& folder, EntryId entry, const std::string& name,
                   const std::string& path, const EntryDetails& details, SavedFile& done) {
    for (const std::string& stream : source_.streamNames(entry)) {
      const std::string streamName = folder.reserveStream(name, stream);
      SavedFile streamDone = streamName.empty()
                                 ? SavedFile{path + name + ":" + stream, SaveStatus::notWritten, 0,
                                             "no free name in the output folder"}
                                 : writeStream(folder, entry, stream, streamName, path, details);
      if (report_.stopped) return;
      if (streamDone.status != SaveStatus::written) {
        done.status = SaveStatus::incomplete;
        done.bytes += streamDone.status == SaveStatus::incomplete ? streamDone.bytes : 0;
        done.reason = "stream " + stream + ": " + streamDone.reason;
      }
    }
  }

  SaveReport report() { return std::move(report_); }

 private:
  struct Level {
    OutputFolder names;
    std::vector<std::pair<EntryId, std::string>> children;
    std::size_t next = 0;
    std::string path;           // relative to the output folder, ending in '/'
    EntryId folder = kNoEntry;  // kNoEntry: the output folder itself
    bool whole = true;          // every entry below is saved, not only chosen ones
  };

  static void setText(StatusLine* line, const std::string& text) {
    if (line != nullptr) line->setStatusText(text);
  }

  // The children of one folder with the names they get: live entries first claim their
  // names, so a deleted namesake never takes a live file's name.
  std::vector<std::pair<EntryId, std::string>> reserveNames(OutputFolder& folder, EntryId entry,
                                                            bool whole) {
    std::vector<std::pair<EntryId, std::string>> named;
    walk_.children(source_, entry, [&](EntryId c) {
      if (selection_.includes(c, whole)) named.emplace_back(c, std::string());
      return true;
    });
    for (const bool deletedPass : {false, true}) {
      for (auto& [child, name] : named) {
        if (source_.deleted(child) == deletedPass) name = folder.reserve(source_.saveName(child));
      }
    }
    return named;
  }

  SavedFile writeStream(OutputFolder& folder, EntryId file, std::string_view stream,
                        std::string name, const std::string& path, const EntryDetails& details) {
    const int fd = folder.create(name, false);
    if (fd < 0) return {path + name, SaveStatus::notWritten, 0, systemErrorText(errno)};
    Descriptor output(fd);
    FileSink sink(fd, targets_.control);
    const StreamRead read = source_.readStream(file, stream, sink);
    const bool finished = sink.finish();
    int error = sink.error();
    if (read.delivered && finished) {
      setTimes(fd, details);
      if (::close(output.release()) != 0) error = errno;
    }
    if (!read.delivered || error != 0) {
      // Nothing that was not written whole stays behind looking like a real file.
      output.reset();
      folder.remove(name);
      if (stopRequested(targets_)) report_.stopped = true;
      const std::string reason = error != 0        ? systemErrorText(error)
                                 : report_.stopped ? std::string("stopped")
                                                   : std::string("could not be read from the disk");
      return {path + name, SaveStatus::notWritten, 0, reason};
    }
    if (read.unreadableBytes != 0) {
      return {path + name, SaveStatus::incomplete, read.unreadableBytes, std::string(kUnreadable)};
    }
    return {path + name, SaveStatus::written, sink.length(), {}};
  }

  void finish(SavedFile done) {
    switch (done.status) {
      case SaveStatus::written:
        ++report_.written;
        break;
      case SaveStatus::incomplete:
        ++report_.incomplete;
        report_.unreadableBytes += done.bytes;
        break;
      case SaveStatus::notWritten:
        if (report_.stopped && done.reason == "stopped") return;  // a stop is no failure
        ++report_.failed;
        break;
    }
    if (targets_.fileDone) targets_.fileDone(done);
    if (done.status != SaveStatus::written) report_.problems.push_back(std::move(done));
  }

  // A folder that cannot be made: its files are not written.
  void failFolder(EntryId folder, const std::string& path, const std::string& reason) {
    const std::uint64_t files = countFilesBelow(source_, folder);
    report_.files += files;
    report_.failed += files;
    SavedFile done{path, SaveStatus::notWritten, 0,
                   reason + " (" + std::to_string(files) + " files below it not written)"};
    if (targets_.fileDone) targets_.fileDone(done);
    report_.problems.push_back(std::move(done));
  }

  EntrySource& source_;
  const SaveTargets& targets_;
  Selection selection_;
  SaveReport report_;
  ChainWalk walk_;
};

}  // namespace

std::string_view saveStatusText(SaveStatus status) {
  switch (status) {
    case SaveStatus::written:
      return "written";
    case SaveStatus::incomplete:
      return "incomplete";
    case SaveStatus::notWritten:
      break;
  }
  return "not written";
}

std::uint64_t countFilesBelow(const EntrySource& source, EntryId folder) {
  return countFiles(source, folder, Selection{});
}

std::uint64_t countChosenFiles(const EntrySource& source, std::span<const ChosenEntry> chosen) {
  return countFiles(source, kNoEntry, Selection(chosen));
}

SaveReport saveChosen(EntrySource& source, std::span<const ChosenEntry> chosen,
                      const std::filesystem::path& outputFolder, const SaveTargets& targets) {
  return SaveWalk(source, targets, Selection(chosen)).save(kNoEntry, outputFolder);
}

SaveReport saveFolder(EntrySource& source, EntryId folder,
                      const std::filesystem::path& outputFolder, const SaveTargets& targets) {
  return SaveWalk(source, targets).save(folder, outputFolder);
}

SaveReport saveOneFile(EntrySource& source, EntryId file,
                       const std::filesystem::path& outputFolder) {
  const SaveTargets targets;
  SaveWalk walk(source, targets);
  const std::string name = safeName(source.saveName(file));
  Descriptor fd(::open(outputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source.valid(file) || source.isFolder(file) || fd.get() < 0) {
    SaveReport report;
    report.files = report.failed = 1;
    report.problems.push_back(
        {name, SaveStatus::notWritten, 0, fd.get() < 0 ? systemErrorText(errno) : "not a file"});
    return report;
  }
  const bool foldCase = ignoresCase(fd.get());
  OutputFolder folder(std::move(fd), foldCase);
  walk.saveFile(folder, file, folder.reserve(source.saveName(file)), "");
  SaveReport report = walk.report();
  report.files = 1;
  return report;
}

std::vector<std::string> saveProblemLines(const SaveReport& report) {
  std::vector<std::string> lines;
  const std::uint64_t handed = report.written + report.incomplete + report.failed;
  char text[256];
  if (report.failed != 0) {
    std::snprintf(text, sizeof text, std::string(kSaveFailedFiles).c_str(),
                  static_cast<unsigned long long>(report.failed),
                  static_cast<unsigned long long>(handed));
    lines.emplace_back(text);
  } else if (report.written + report.incomplete == 0 && !report.stopped) {
    lines.emplace_back(kSaveWroteNothing);
  }
  if (report.incomplete != 0) {
    std::snprintf(text, sizeof text,
                  "%llu files were saved incomplete: %llu bytes of them could not be read from "
                  "the disk and were written as zeros.",
                  static_cast<unsigned long long>(report.incomplete),
                  static_cast<unsigned long long>(report.unreadableBytes));
    lines.emplace_back(text);
  }
  if (report.stopped) lines.emplace_back("The save was stopped before every file was written.");
  // The first few problems by name, so that the reason is known without a report file.
  constexpr std::size_t kNamed = 5;
  for (std::size_t i = 0; i < report.problems.size() && i < kNamed; ++i) {
    const SavedFile& p = report.problems[i];
    lines.push_back(std::string(saveStatusText(p.status)) + ": " + p.path + " (" + p.reason + ")");
  }
  if (report.problems.size() > kNamed) {
    lines.push_back("... and " + std::to_string(report.problems.size() - kNamed) + " more");
  }
  return lines;
}

namespace {

std::optional<std::uint64_t> askToSave(std::uint64_t files, Prompter& prompter,
                                       ProgressTarget* progress) {
  if (progress != nullptr) progress->setProgressRange(0, static_cast<std::int64_t>(files));
  char question[160];
  std::snprintf(question, sizeof question,
                "number of files found inside this folder = %lld .do u want to continue dumping "
                "these files..?",
                static_cast<long long>(files));
  if (!prompter.askYesNo(question, Caption::programName, MessageIcon::none)) return std::nullopt;
  return files;
}

}  // namespace

std::optional<std::uint64_t> askSave(EntrySource& source, std::optional<EntryId> selected,
                                     const std::filesystem::path& outputFolder, Prompter& prompter,
                                     ProgressTarget* progress) {
  if (outputFolder.empty()) {
    prompter.inform("select output folder", Caption::programName, MessageIcon::none);
    return std::nullopt;
  }
  if (!selected || (*selected != kNoEntry && !source.savableFolder(*selected))) {
    return std::nullopt;
  }
  return askToSave(countFilesBelow(source, *selected), prompter, progress);
}

std::optional<std::uint64_t> askSaveChosen(const EntrySource& source,
                                           std::span<const ChosenEntry> chosen,
                                           const std::filesystem::path& outputFolder,
                                           Prompter& prompter, ProgressTarget* progress) {
  if (outputFolder.empty()) {
    prompter.inform("select output folder", Caption::programName, MessageIcon::none);
    return std::nullopt;
  }
  if (chosen.empty()) return std::nullopt;
  return askToSave(countChosenFiles(source, chosen), prompter, progress);
}

void tellSaveDone(const SaveReport& report, Prompter& prompter) {
  prompter.inform("Saving process done", Caption::applicationTitle, MessageIcon::information);
  // "done" alone would hide files that are missing from the output folder or incomplete.
  std::string text;
  for (const std::string& line : saveProblemLines(report)) {
    text += (text.empty() ? "" : "\n") + line;
  }
  if (!text.empty()) prompter.inform(text, Caption::applicationTitle, MessageIcon::information);
}

std::optional<SaveReport> runSave(EntrySource& source, std::optional<EntryId> selected,
                                  const std::filesystem::path& outputFolder, Prompter& prompter,
                                  const SaveTargets& targets) {
  const auto files = askSave(source, selected, outputFolder, prompter, targets.progress);
  if (!files) return std::nullopt;
  // A Stop pressed during the scan must not end this save before it starts.
  if (targets.control != nullptr) targets.control->clearStop();
  SaveReport report = saveFolder(source, *selected, outputFolder, targets);
  if (targets.progress != nullptr) {
    targets.progress->setProgressPosition(static_cast<std::int64_t>(*files));
  }
  tellSaveDone(report, prompter);
  return report;
}

}  // namespace talvix
