#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace talvix {

// A file as the system knows it, whatever name or link reached it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// How a positional read ended. The bytes after `bytes` read as zeros.
struct ReadResult {
  enum class Status {
    complete,  // every byte came from the file
    pastEnd,   // the file ends before the request does
    ioError,   // the system reported an error (ContainerFile::error() holds it)
  };
  Status status = Status::complete;
  std::size_t bytes = 0;  // bytes read from the file before the end or the error

  bool complete() const noexcept { return status == Status::complete; }
  bool ioError() const noexcept { return status == Status::ioError; }
};

// A container file opened read-only: the disk image is evidence and is never written.
// Reads are positional, so several readers may share nothing but the descriptor.
class ContainerFile {
 public:
  ContainerFile() = default;
  ~ContainerFile();
  ContainerFile(const ContainerFile&) = delete;
  ContainerFile& operator=(const ContainerFile&) = delete;
  ContainerFile(ContainerFile&& other) noexcept;
  ContainerFile& operator=(ContainerFile&& other) noexcept;

  // Opens an existing file for reading; on failure error() holds the system's error number.
  bool open(const std::filesystem::path& path);
  bool isOpen() const noexcept { return fd_ >= 0; }
  std::int64_t length() const noexcept { return length_; }
  int error() const noexcept { return error_; }
  const FileIdentity& identity() const noexcept { return identity_; }

  // Fills `out` from `offset` with as few system calls as the system allows. Whatever could
  // not be read (past the end of the file, or from the first I/O error on) reads as zeros.
  ReadResult readAt(std::uint64_t offset, std::span<std::byte> out);

  // The call that reads the file. Tests put a failing one in its place to stand for a host
  // disk with bad sectors; answers the call it replaced.
  using ReadFunction = ssize_t (*)(int fd, void* buffer, std::size_t bytes, off_t offset);
  static ReadFunction replaceReadFunction(ReadFunction read) noexcept;

 private:
  void close() noexcept;

  int fd_ = -1;
  std::int64_t length_ = 0;
  int error_ = 0;
  FileIdentity identity_;
};

std::string systemErrorText(int errorNumber);

}  // namespace talvix
