// An exFAT volume from arbitrary bytes: the boot sector, every sector taken as a root directory
// and an up-case table, every 32-byte slot as the start of an entry set; then the standard
// scan of the whole input as a volume, and the damaged-volume search with the scans from its
// first and its last picks, with every entry's content read through the browser's adapter.
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "ReadEverything.h"
#include "browser/TextFormats.h"
#include "disk/VmdkReader.h"
#include "fs/FileSystems.h"
#include "fs/exfat/ExfatLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = std::as_bytes(std::span(data, size));
  talvix::exfat::decodeBootSector(input);
  if (size >= 512 * 12) {
    talvix::exfat::bootChecksumMatches(input.first(512 * 11), input.subspan(512 * 11), 512);
  }
  for (std::size_t at = 0; at < size; at += 512) {
    talvix::exfat::decodeRootMarks(input.subspan(at));
    talvix::exfat::looksLikeUpcaseStart(input.subspan(at));
  }
  for (std::size_t at = 0; at < size; at += talvix::exfat::kSlotBytes) {
    talvix::exfat::decodeEntrySet(input.subspan(at));
  }

  talvix::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  talvix::FileReadSeekVmdk reader;
  reader.extentType = "FLAT";
  if (!reader.open(file.path())) return 0;
  talvix::Volume volume{.fileSystem = "exFAT", .sizeText = "1", .startSector = 0};
  std::string error;
  if (auto scanned = talvix::scanVolume(reader, volume, talvix::ScanMode::standard, {}, error)) {
    talvix::fuzz::readEverything(scanned->entries());
  }

  auto damaged = talvix::openVolume(reader, volume, error);
  if (!damaged) return 0;
  const talvix::CandidateSearch found = damaged->findCandidates(3, {});
  const talvix::AdvancedChoice last{
      .entry = found.entries.empty() ? 0 : found.entries.size() - 1,
      .heapOffset = found.heapOffsets.empty() ? 0 : found.heapOffsets.size() - 1,
      .clusterBytes = found.clusterSizes.empty() ? 0 : found.clusterSizes.back().clusterBytes};
  for (const talvix::AdvancedChoice& choice : {talvix::AdvancedChoice{}, last}) {
    damaged->scanFrom(found, choice, {});
    if (damaged->scanFailure().empty()) talvix::fuzz::readEverything(damaged->entries());
  }
  return 0;
}
