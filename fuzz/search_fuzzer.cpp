// The damaged-volume search of every file system that offers it, on arbitrary bytes: the
// search, the advanced scan from its first choices (and from its last candidate with its last
// cluster size), then every entry read as the browser and the save walk read it.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "ReadEverything.h"
#include "disk/VmdkReader.h"
#include "fs/FileSystems.h"

namespace {

void searchAndScan(talvix::readWriteInterface& reader, const talvix::FileSystemRow& row,
                   bool lastChoices) {
  talvix::Volume volume;
  volume.fileSystem = std::string(row.names.front());
  volume.sizeText = "1";
  std::string error;
  auto fs = talvix::openVolume(reader, volume, error);
  if (!fs) return;
  const talvix::CandidateSearch found = fs->findCandidates(3, {});
  talvix::AdvancedChoice choice;
  if (lastChoices) {
    if (!found.entries.empty()) choice.entry = found.entries.size() - 1;
    if (!found.heapOffsets.empty()) choice.heapOffset = found.heapOffsets.size() - 1;
    if (!found.clusterSizes.empty()) choice.clusterBytes = found.clusterSizes.back().clusterBytes;
  }
  fs->scanFrom(found, choice, {});
  if (auto scanned = talvix::finishScan(std::move(fs), volume, error)) {
    talvix::fuzz::readEverything(scanned->entries());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvix::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  talvix::FileReadSeekVmdk reader;
  reader.extentType = "FLAT";
  if (!reader.open(file.path())) return 0;
  for (const auto kind : {talvix::FileSystemKind::ntfs, talvix::FileSystemKind::fat32,
                          talvix::FileSystemKind::fat16, talvix::FileSystemKind::exfat,
                          talvix::FileSystemKind::ext, talvix::FileSystemKind::hfsPlus}) {
    const talvix::FileSystemRow& row = talvix::fileSystemRow(kind);
    if (!row.advanced) continue;
    searchAndScan(reader, row, false);
    searchAndScan(reader, row, true);
  }
  return 0;
}
