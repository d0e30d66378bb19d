/*
 * Wraps a disk image or block device opened read-only and reads it by offset. open checks that the
 * path names a regular file or a block device, then records its length and its device/inode
 * identity, or keeps errno in error_ on failure. readAt reads in a loop through a process-wide
 * read function held in an atomic, so tests can swap it. It stops at the end of the file or at the
 * first error and fills the rest of the buffer with zeros. A move hands over the descriptor and
 * leaves the source closed with length 0.
 */
#include "util/ContainerFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace talvix {
namespace {

// Starts as ::pread; replaceReadFunction swaps it for every ContainerFile at once.
std::atomic<ContainerFile::ReadFunction> readFunction{::pread};

}  // namespace

ContainerFile::~ContainerFile() {
  close();
}

ContainerFile::ContainerFile(ContainerFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      length_(std::exchange(other.length_, 0)),
      error_(other.error_),
      identity_(other.identity_) {}

ContainerFile& ContainerFile::operator=(ContainerFile&& other) noexcept {
  if (this != &other) {
    // Closes this object's own descriptor first, so it is not leaked when the other one is taken.
    close();
    fd_ = std::exchange(other.fd_, -1);
    length_ = std::exchange(other.length_, 0);
    error_ = other.error_;
    identity_ = other.identity_;
  }
  return *this;
}

void ContainerFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // length_ and error_ are left alone, so error() still holds the errno after a failed open closes
  // the file.
  identity_ = {};
}

bool ContainerFile::open(const std::filesystem::path& path) {
  close();
  // close() does not clear the length, so a failed open must not report the previous file's size.
  length_ = 0;
  // Non-blocking, so that a descriptor naming a FIFO cannot hang the open.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error_ = errno;
    close();
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    length_ = st.st_size;
  } else if (S_ISBLK(st.st_mode)) {
    // A block device's size is measured by seeking to its end.
    length_ = ::lseek(fd_, 0, SEEK_END);
  } else {  // folders, devices that are not disks, FIFOs, sockets
    error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close();
    return false;
  }
  identity_ = {st.st_dev, st.st_ino};
  error_ = 0;
  return true;
}

ReadResult ContainerFile::readAt(std::uint64_t offset, std::span<std::byte> out) {
  ReadResult result;
  if (fd_ < 0) {
    error_ = EBADF;
    result.status = ReadResult::Status::ioError;
  } else {
    const auto fileLength = static_cast<std::uint64_t>(length_);
    // Example: length 1000, offset 900, out of 256 bytes gives inFile 100. An offset of 1000 or
    // more gives 0, and no read is made.
    const std::size_t inFile =
        offset < fileLength
            ? static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), fileLength - offset))
            : 0;
    const ReadFunction read = readFunction.load(std::memory_order_relaxed);
    while (result.bytes < inFile) {
      const ssize_t got = read(fd_, out.data() + result.bytes, inFile - result.bytes,
                               static_cast<off_t>(offset + result.bytes));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error_ = errno;
        result.status = ReadResult::Status::ioError;
        break;
      }
      if (got == 0) break;  // the file shrank under us
      result.bytes += static_cast<std::size_t>(got);
    }
    // Only a read with no error that came up short becomes pastEnd, e.g. 100 of 256 bytes.
    if (result.complete() && result.bytes < out.size()) result.status = ReadResult::Status::pastEnd;
  }
  // On a closed file bytes stays 0, so the whole buffer is zeroed.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(result.bytes), out.end(), std::byte{0});
  return result;
}

ContainerFile::ReadFunction ContainerFile::replaceReadFunction(ReadFunction read) noexcept {
  return readFunction.exchange(read);
}

std::string systemErrorText(int errorNumber) {
  return std::strerror(errorNumber);
}

}  // namespace talvix
