// A whole NTFS volume from arbitrary bytes: the standard scan (boot sector, $MFT or its
// search) and the deep scan, then every entry's content read through the browser's adapter.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "FuzzInput.h"
#include "ReadEverything.h"
#include "browser/TextFormats.h"
#include "disk/VmdkReader.h"
#include "fs/FileSystems.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvix::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  talvix::FileReadSeekVmdk reader;
  reader.extentType = "FLAT";
  if (!reader.open(file.path())) return 0;
  for (const auto mode : {talvix::ScanMode::standard, talvix::ScanMode::deep}) {
    talvix::Volume volume{.fileSystem = "NTFS", .sizeText = "1", .startSector = 0};
    std::string error;
    if (auto scanned = talvix::scanVolume(reader, volume, mode, {}, error)) {
      talvix::fuzz::readEverything(scanned->entries());
    }
  }
  return 0;
}
