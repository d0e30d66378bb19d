// HFS+ from arbitrary bytes: the input taken as a volume header, as a B-tree node (its
// records decoded as catalog and extents overflow records) and as a name; then as a whole
// volume, scanned in standard and deep mode, every entry's forks read through the adapter.
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "browser/TextFormats.h"
#include "disk/VmdkReader.h"
#include "fs/FileSystems.h"
#include "fs/hfsplus/HfsName.h"
#include "fs/hfsplus/HfsStructures.h"

namespace {

// Takes up to 1 MiB of a fork: a hostile record may describe terabytes.
struct CappedSink : talvix::ByteSink {
  std::uint64_t taken = 0;
  bool write(std::span<const std::byte> bytes) override {
    taken += bytes.size();
    return taken <= (1u << 20);
  }
  bool zeros(std::uint64_t count) override {
    taken += count;
    return taken <= (1u << 20);
  }
};

void readEverything(talvix::EntrySource& source) {
  talvix::ChainWalk walk;
  std::vector<talvix::EntryId> pending{talvix::kNoEntry};
  while (!pending.empty()) {
    const talvix::EntryId folder = pending.back();
    pending.pop_back();
    walk.children(source, folder, [&](talvix::EntryId c) {
      talvix::columnTexts(source.details(c));
      if (source.isFolder(c)) pending.push_back(c);
      CappedSink sink;
      source.readContent(c, sink);
      for (const std::string& stream : source.streamNames(c)) {
        CappedSink streamSink;
        source.readStream(c, stream, streamSink);
      }
      return true;
    });
  }
}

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
      readEverything(scanned->entries());
    }
  }
  return 0;
}
