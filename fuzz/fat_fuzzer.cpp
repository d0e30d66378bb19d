// FAT volumes from arbitrary bytes: the input is decoded as a boot sector, as FAT entries and
// as folder clusters, then scanned as a whole FAT32 and FAT12/16 volume with every entry's
// content read through the browser's adapter; then searched as a volume whose boot sector is
// gone, and read from each FAT found with the cluster sizes proposed.
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "ReadEverything.h"
#include "browser/TextFormats.h"
#include "disk/VmdkReader.h"
#include "fs/FileSystems.h"
#include "fs/fat/FatBootSector.h"
#include "fs/fat/FatDirectory.h"
#include "fs/fat/FatSearch.h"
#include "fs/fat/FatTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvix::fat;
  const auto input = std::as_bytes(std::span(data, size));
  decodeFatBootSector(input);
  for (const FatType type : {FatType::fat12, FatType::fat16, FatType::fat32}) {
    for (std::uint32_t cluster = 0; cluster < 8; ++cluster) {
      const std::uint64_t at = fatEntryOffset(type, cluster);
      if (at < input.size()) fatLink(type, fatEntryValue(type, cluster, input.subspan(at)));
    }
  }
  DirectoryDecoder decoder;
  std::vector<DirItem> items;
  std::vector<DotCluster> folders;
  for (std::size_t at = 0; at < input.size(); at += 512) {
    const auto sector = input.subspan(at, std::min<std::size_t>(512, input.size() - at));
    for (const FatType type : {FatType::fat12, FatType::fat16, FatType::fat32}) {
      beginsFat(type, sector);
    }
    if (auto folder = decodeDotCluster(sector, at)) folders.push_back(*folder);
  }
  if (const std::uint32_t clusterBytes = proposeClusterBytes(folders); clusterBytes != 0) {
    dataStartFrom(folders, clusterBytes);
  }
  for (std::size_t at = 0; at < input.size(); at += 512) {
    if (!decoder.feed(input.subspan(at, std::min<std::size_t>(512, input.size() - at)), items)) {
      break;
    }
  }

  talvix::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  talvix::FileReadSeekVmdk reader;
  reader.extentType = "FLAT";
  if (!reader.open(file.path())) return 0;
  for (const char* name : {"FAT32", "FAT16"}) {
    talvix::Volume volume{.fileSystem = name, .sizeText = "1", .startSector = 0};
    std::string error;
    if (auto scanned = talvix::scanVolume(reader, volume, talvix::ScanMode::standard, {}, error)) {
      talvix::fuzz::readEverything(scanned->entries());
    }
    if (auto damaged = talvix::openVolume(reader, volume, error)) {
      const talvix::CandidateSearch found = damaged->findCandidates(3, {});
      for (std::size_t entry = 0; entry < found.entries.size(); ++entry) {
        for (std::size_t choice = 0; choice < std::min<std::size_t>(2, found.clusterSizes.size());
             ++choice) {
          damaged->scanFrom(
              found, {.entry = entry, .clusterBytes = found.clusterSizes[choice].clusterBytes}, {});
          talvix::fuzz::readEverything(damaged->entries());
        }
      }
    }
  }
  return 0;
}
