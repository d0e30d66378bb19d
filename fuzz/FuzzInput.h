#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/DiskReader.h"

namespace talvix::fuzz {

// The fuzzer's bytes as a file that readers can open by path: an anonymous memory file.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("talvix-fuzz", 0)) {
    if (fd_ >= 0 && size > 0 && ::write(fd_, data, size) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Reads a disk reader's disk at its start, middle, end and past its end, and walks its
// allocated runs from the start (a bounded number of steps).
inline void exerciseDisk(readWriteInterface& reader) {
  std::vector<std::byte> buffer(128 * 1024);
  const std::uint64_t sectors = reader.diskSectors();
  for (const std::uint64_t sector :
       {std::uint64_t{0}, sectors / 2, sectors ? sectors - 1 : 0, sectors + 1}) {
    if (sector > (std::uint64_t{1} << 54)) continue;
    if (reader.seek(static_cast<std::int64_t>(sector * 512))) {
      reader.read(buffer.data(), buffer.size());
      reader.sectorMapped();
    }
  }
  std::uint64_t at = 0;
  for (int step = 0; step < 64 && at < sectors * 512; ++step) {
    at = reader.nextAllocatedOffset(at);
    reader.readDisk(at, std::span(buffer).first(4096));
    at += 4096;
  }
  reader.info();
}

}  // namespace talvix::fuzz
