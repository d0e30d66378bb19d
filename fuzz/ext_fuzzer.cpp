// The ext decoders and the whole parser over arbitrary bytes: the input is decoded as a
// superblock, a descriptor table, an inode, an extent node and a directory block, and then
// scanned as an ext volume whose every entry is listed and read through the adapter.
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "ReadEverything.h"
#include "browser/TextFormats.h"
#include "disk/VmdkReader.h"
#include "fs/FileSystems.h"
#include "fs/ext/ExtStructures.h"

namespace {

void decodeAll(std::span<const std::byte> input) {
  namespace ext = talvix::ext;
  const auto sb = ext::decodeSuperblock(input.size() > 1024 ? input.subspan(1024) : input);
  ext::Superblock geometry = sb.value_or(ext::Superblock{});
  for (const std::uint16_t size : {std::uint16_t{32}, std::uint16_t{64}}) {
    geometry.descriptorSize = size;
    for (std::uint32_t g = 0; g < 4; ++g) ext::decodeGroupDescriptor(input, geometry, g);
  }
  if (auto inode = ext::decodeInode(input)) ext::permissionText(inode->mode);
  ext::decodeExtentNode(input);
  for (const bool types : {false, true}) {
    ext::decodeDirectoryBlock(input, types, 1u << 20, types);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decodeAll(std::as_bytes(std::span(data, size)));
  talvix::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  talvix::FileReadSeekVmdk reader;
  reader.extentType = "FLAT";
  if (!reader.open(file.path())) return 0;
  talvix::Volume volume;
  volume.fileSystem = "extX";
  volume.sizeText = "1";
  std::string error;
  if (auto scanned = talvix::scanVolume(reader, volume, talvix::ScanMode::standard, {}, error)) {
    talvix::fuzz::readEverything(scanned->entries());
  }
  return 0;
}
