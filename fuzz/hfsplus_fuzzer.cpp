// HFS+ from arbitrary bytes: the input taken as a volume header, as a B-tree node (its
// records decoded as catalog and extents overflow records) and as a name; then as a whole
// volume, scanned in standard and deep mode, every entry's forks read through the adapter.
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "ReadEverything.h"
#include "browser/TextFormats.h"
#include "disk/VmdkReader.h"
#include "fs/FileSystems.h"
#include "fs/hfsplus/HfsName.h"
#include "fs/hfsplus/HfsStructures.h"

namespace {

void decoders(std::span<const std::byte> input) {
  using namespace talvix::hfsplus;
  decodeVolumeHeader(input);
  if (input.size() >= kVolumeHeaderOffset) decodeVolumeHeader(input.subspan(kVolumeHeaderOffset));
  decodeBTreeHeader(input);
  looksLikeLeaf(input);
  for (const auto record : nodeRecords(input)) {
    decodeCatalogRecord(record);
    decodeOverflowRecord(record);
  }
  composedName(input.first(std::min<std::size_t>(input.size(), 512)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decoders(std::as_bytes(std::span(data, size)));

  talvix::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  talvix::FileReadSeekVmdk reader;
  reader.extentType = "FLAT";
  if (!reader.open(file.path())) return 0;
  for (const auto mode : {talvix::ScanMode::standard, talvix::ScanMode::deep}) {
    talvix::Volume volume{.fileSystem = "HFS+", .sizeText = "1", .startSector = 0};
    std::string error;
    if (auto scanned = talvix::scanVolume(reader, volume, mode, {}, error)) {
      talvix::fuzz::readEverything(scanned->entries());
    }
  }
  return 0;
}
