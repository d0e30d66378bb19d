// The qcow2 reader over arbitrary bytes: open, then read at the start, the middle, the end and
// past the end of the disk it believes it found, and walk its allocated runs. Backing files
// are not followed: the input names files of the machine it runs on.
#include <vector>

#include "FuzzInput.h"
#include "disk/Qcow2Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvix::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  talvix::FileReadSeekQcow2 reader;
  reader.followParent = false;
  if (reader.open(file.path())) talvix::fuzz::exerciseDisk(reader);
  return 0;
}
