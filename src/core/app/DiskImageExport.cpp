#include "app/DiskImageExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disk/OutputGuard.h"

namespace talvix {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint64_t kProgressStepBytes = 10 * kMiB;
// Zero runs are skipped in blocks of this size.
constexpr std::size_t kHoleBytes = 64 * 1024;

constexpr std::string_view kDiskFull = "Insufficient Disk Space in saving Location";
constexpr std::string_view kSaved = "Image Saved,Choose any one of the mode and click next.";

// The image being written: a new file at the image path, or, when an existing file is
// replaced, a temporary file beside it that takes the image's name once the copy is kept.
// Closed on every path out of the export; a temporary file that is not kept is removed.
class ImageFile {
 public:
  ImageFile() = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  int fd() const { return fd_; }

  // Empty on success, otherwise why the image cannot be created; `existed` tells that the
  // path is taken and `replace` is off.
  std::string create(const std::filesystem::path& path, bool replace, bool& existed) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ >= 0) return {};
    if (errno != EEXIST) return failure("cannot create");
    existed = !replace;
    if (!replace) return path.string() + " exists already";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return failure("cannot create");
    if (!S_ISREG(st.st_mode)) return path.string() + " is not a regular file";
    // Appended piece by piece: "." + string trips GCC 12's false -Wrestrict at -O3 (bug 105329).
    std::string hidden = ".";
    hidden += path.filename().string();
    hidden += ".XXXXXX";
    std::string name = (path.parent_path() / hidden).string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return failure("cannot create a temporary file beside");
    temporary_ = name;
    ::fchmod(fd_, st.st_mode & 0777);  // the new image keeps the old one's permissions
    return {};
  }

  // Gives a temporary file the image's name: 0 or errno.
  int keep() {
    if (temporary_.empty()) return 0;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return errno;
    temporary_.clear();
    return 0;
  }

  // A new image that received nothing is removed again (a temporary one always is).
  void discardIfEmpty() {
    struct stat st {};
    if (temporary_.empty() && ::fstat(fd_, &st) == 0 && st.st_size == 0) ::unlink(path_.c_str());
  }

 private:
  std::string failure(std::string_view what) const {
    return std::string(what) + " " + path_.string() + ": " + std::strerror(errno);
  }

  int fd_ = -1;
  std::filesystem::path path_;
  std::string temporary_;
};

bool allZero(const std::byte* data, std::size_t size) {
  return size == 0 || (data[0] == std::byte{0} && std::memcmp(data, data + 1, size - 1) == 0);
}

// Writes the non-zero blocks of `size` bytes at `offset`: zero blocks stay unwritten, holes
// in a sparse image, reserved blocks otherwise. 0 or errno.
int writeChunk(int fd, const std::byte* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t piece = std::min(size - done, kHoleBytes);
    if (allZero(data + done, piece)) {
      done += piece;
      continue;
    }
    const ssize_t wrote = ::pwrite(fd, data + done, piece, static_cast<off_t>(offset + done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return ENOSPC;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

// Reserves `bytes` for the image behind its current (empty) end: 0, ENOSPC, or another errno
// that is ignored. The copy then writes only the data, and the zero runs it skips read back as
// zeros from blocks that are already the image's.
int reserveSpace(int fd, std::uint64_t bytes) {
  if (bytes == 0) return 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return 0;
  const int error = errno;
  if (error == ENOSPC || error == EFBIG) return ENOSPC;
  if (error != EOPNOTSUPP) return error;
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) == 0 && std::uint64_t{fs.f_bavail} * fs.f_frsize < bytes) return ENOSPC;
  return 0;
}

// Makes the image `length` bytes long, also when the copy ended in skipped zeros, and gives
// back the space reserved behind that: growing the file over the reservation first makes the
// cut a real shrink, which frees blocks past the end on every file system. 0 or errno.
int setImageLength(int fd, std::uint64_t length, std::uint64_t reserved) {
  if (reserved > length) ::ftruncate(fd, static_cast<off_t>(reserved));
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

std::string savedText(std::uint64_t done, std::uint64_t totalMiB, long double totalGiB) {
  char text[160];
  std::snprintf(text, sizeof text, "%llu MB of %llu MB or %Lf GB of %Lf GB Saved",
                static_cast<unsigned long long>(done / kMiB),
                static_cast<unsigned long long>(totalMiB), static_cast<long double>(done) / kGiB,
                totalGiB);
  return text;
}

}  // namespace

std::filesystem::path chooseImagePath(const std::filesystem::path& folder,
                                      std::string_view diskPath) {
  const auto slash = diskPath.rfind(std::filesystem::path::preferred_separator);
  const std::string name = slash == std::string_view::npos
                               ? std::string("Recovered_diskimg")
                               : std::string(diskPath.substr(slash + 1));
  const auto candidate = [&](int n) {
    return folder / ((n > 0 ? std::to_string(n) : std::string()) + name + ".img");
  };
  std::error_code ec;
  int n = 0;
  while (std::filesystem::exists(candidate(n), ec)) ++n;
  return candidate(n);
}

void buildExportReader(ApplicationState& state, const DiskChoice& diskPage) {
  state.dropDiskReader();
  state.diskReader = diskPage.diskKind == DiskKind::none || diskPage.diskKind == DiskKind::vmdk
                         ? makeVmdkReader(diskPage)
                         : makeDiskReader(diskPage);
}

ExportResult exportDiskImage(ApplicationState& state, const std::filesystem::path& diskPath,
                             const std::filesystem::path& imagePath, ExportTargets t,
                             ExportOptions options) {
  ExportResult result;
  if (!state.diskReader) {
    t.prompter.inform("Information lost, please click Back button and parse again");
    result.error = "no disk reader";
    return result;
  }
  t.view.setNavigationEnabled(false);
  state.imageExportRunning = true;

  // However the export ends, the reader goes and the page is usable again.
  struct Finish {
    ApplicationState& state;
    ExportTargets& t;
    ~Finish() {
      state.dropDiskReader();
      t.view.setCopyControlsVisible(false);
      t.view.setNavigationEnabled(true);
      state.imageExportRunning = false;
    }
  } finish{state, t};

  if (!state.openDiskReader(diskPath, &t.prompter)) {
    result.error = state.diskReader->error().text;
    return result;
  }
  auto& reader = *state.diskReader;
  const std::uint64_t totalSectors =
      state.diskSectors ? state.diskSectors : static_cast<std::uint64_t>(reader.fileLength()) / 512;
  const std::uint64_t totalBytes = totalSectors * 512;

  // Nothing is opened for writing before this: the disk is evidence.
  if (auto refusal = outputIsInput(reader, imagePath)) {
    t.prompter.inform(*refusal);
    result.error = std::move(*refusal);
    return result;
  }
  ImageFile image;
  result.error = image.create(imagePath, options.replace, result.imageExisted);
  if (!result.error.empty()) {
    t.prompter.inform("File cannot be Created");
    return result;
  }
  const std::uint64_t reserved = options.sparse ? 0 : totalBytes;
  if (reserveSpace(image.fd(), reserved) == ENOSPC) {
    image.discardIfEmpty();
    result.error = std::string(kDiskFull);
    t.prompter.inform(kDiskFull);
    return result;
  }

  t.view.setCopyControlsVisible(true);
  std::vector<std::byte> buffer(options.chunkBytes);
  const std::uint64_t totalMiB = totalBytes / kMiB;
  const long double totalGiB = static_cast<long double>(totalBytes) / kGiB;
  t.progress.setProgressRange(0, static_cast<std::int64_t>(totalSectors));
  t.progress.setProgressPosition(0);
  reader.clearUnreadable();

  std::uint64_t done = 0;
  result.outcome = ExportResult::Outcome::completed;
  const auto failWith = [&](std::string text) {
    result.outcome = ExportResult::Outcome::failed;
    result.error = std::move(text);
  };
  while (done < totalBytes) {
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), totalBytes - done));
    // Unreadable parts come back as zeros and are counted in reader.unreadable().
    if (!reader.readDisk(done, std::span(buffer).first(chunk))) {
      failWith("the disk reader refused the range");
      break;
    }
    if (const int error = writeChunk(image.fd(), buffer.data(), chunk, done)) {
      if (error == ENOSPC)
        t.prompter.inform(kDiskFull);
      else
        t.prompter.inform("Error " + std::to_string(error) + " while writing in File");
      failWith("writing the image failed: " + std::string(std::strerror(error)));
      break;
    }
    done += chunk;
    result.bytesWritten = done;
    if (t.control.checkpoint()) {
      t.control.clearStop();
      result.outcome = ExportResult::Outcome::stopped;
      break;
    }
    if (done % kProgressStepBytes == 0)
      t.progress.setProgressPosition(static_cast<std::int64_t>(done / 512));
    t.status.setStatusText(savedText(done, totalMiB, totalGiB));
  }
  result.unreadable = reader.unreadable();
  const int lengthError = setImageLength(image.fd(), done, reserved);
  if (result.outcome == ExportResult::Outcome::failed) return result;
  if (lengthError != 0) {
    failWith("cannot set the image length: " + std::string(std::strerror(lengthError)));
    return result;
  }
  if (const int error = image.keep()) {
    failWith("cannot rename the image to " + imagePath.string() + ": " + std::strerror(error));
    return result;
  }
  if (result.unreadable.bytes > 0) {
    const std::string summary = unreadableSummary(result.unreadable);
    t.status.setStatusText(summary);
    t.prompter.inform(summary);
  } else {
    t.status.setStatusText(kSaved);
  }
  return result;
}

}  // namespace talvix
