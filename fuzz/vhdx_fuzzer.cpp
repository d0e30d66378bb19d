// The VHDX reader over arbitrary bytes. A VHDX file keeps its headers at 64 KiB and 128 KiB
// and its region table at 192 KiB, each checksummed, so the input is laid out into such a
// file (its first three 4 KiB pieces become the two headers and the region table, the rest
// follows from 320 KiB) and the checksums are set: mutations then reach the tables behind
// them. Parents are not followed: the input names files of the machine it runs on.
#include <algorithm>
#include <vector>

#include "FuzzInput.h"
#include "disk/VhdxReader.h"

namespace {

constexpr std::size_t kKiB = 1024, kPiece = 4 * kKiB, kRestAt = 320 * kKiB;

void sign(std::vector<std::uint8_t>& file, std::size_t at, std::size_t bytes) {
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at + 4), 4, 0);
  const std::uint32_t crc = talvix::crc32c(std::as_bytes(std::span(file).subspan(at, bytes)));
  for (int i = 0; i < 4; ++i) file[at + 4 + static_cast<std::size_t>(i)] = crc >> (8 * i) & 0xFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(kRestAt + (size > 3 * kPiece ? size - 3 * kPiece : 0));
  std::copy_n("vhdxfile", 8, file.begin());
  const std::size_t places[] = {64 * kKiB, 128 * kKiB, 192 * kKiB};
  for (std::size_t i = 0; i < 3 && i * kPiece < size; ++i)
    std::copy_n(data + i * kPiece, std::min(kPiece, size - i * kPiece),
                file.begin() + static_cast<std::ptrdiff_t>(places[i]));
  if (size > 3 * kPiece) std::copy(data + 3 * kPiece, data + size, file.begin() + kRestAt);
  sign(file, places[0], kPiece);
  sign(file, places[1], kPiece);
  sign(file, places[2], 64 * kKiB);

  talvix::fuzz::MemoryFile memory(file.data(), file.size());
  if (!memory.ok()) return 0;
  talvix::FileReadSeekVhdx reader;
  reader.followParent = false;
  if (reader.open(memory.path())) talvix::fuzz::exerciseDisk(reader);
  return 0;
}
