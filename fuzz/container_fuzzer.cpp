// Every container reader over arbitrary bytes: open, then read at the start, the middle, the
// end and past the end of whatever disk it believes it found, and walk its allocated runs.
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "disk/DiskChoice.h"
#include "disk/VhdReader.h"
#include "disk/VmdkReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvix::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  std::vector<std::unique_ptr<talvix::readWriteInterface>> readers;
  readers.push_back(std::make_unique<talvix::FileReadSeekVmdk>());
  auto vhd = std::make_unique<talvix::FileReadSeekVHD>();
  vhd->checkName = false;
  readers.push_back(std::move(vhd));
  readers.push_back(std::make_unique<talvix::FileReadSeekVdi>());
  for (auto& reader : readers)
    if (reader->open(file.path())) talvix::fuzz::exerciseDisk(*reader);
  return 0;
}
