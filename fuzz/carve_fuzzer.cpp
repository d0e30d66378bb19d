// Raw recovery from arbitrary bytes: the first byte says how many 173-byte signature records
// follow; those are loaded as a signature file beside a fixed set of common types, and the
// rest is carved as a disk, with every format check also run at its first byte.
#include <cstdint>
#include <span>

#include "carve/CarveSource.h"
#include "carve/Carver.h"
#include "carve/FormatChecks.h"
#include "carve/Signatures.h"

namespace {

// Common types with format checks, so that the checks meet the fuzzer's bytes at any offset.
talvix::SignatureTables commonTypes() {
  struct Type {
    const char* extension;
    std::initializer_list<std::uint8_t> start;
    std::uint16_t offset;
  };
  static constexpr std::uint8_t kW = 0x2A;
  const Type types[] = {
      {"jpg", {0xFF, 0xD8, 0xFF}, 0},       {"png", {0x89, 0x50, 0x4E, 0x47}, 0},
      {"gif", {0x47, 0x49, 0x46, 0x38}, 0}, {"bmp", {0x42, 0x4D}, 0},
      {"pdf", {0x25, 0x50, 0x44, 0x46}, 0}, {"zip", {0x50, 0x4B, 0x03, 0x04}, 0},
      {"wav", {0x52, 0x49, 0x46, 0x46}, 0}, {"mp4", {0x66, 0x74, 0x79, 0x70}, 4},
      {"db", {0x53, 0x51, 0x4C, 0x69}, 0},  {"7z", {0x37, 0x7A, 0xBC, kW}, 0},
      {"gz", {0x1F, 0x8B, 0x08}, 0},
  };
  talvix::SignatureTables tables;
  for (const Type& t : types) {
    talvix::SignatureRecord r;
    r.extension = t.extension;
    std::copy(t.start.begin(), t.start.end(), r.startSignature.begin());
    r.startLength = static_cast<std::uint8_t>(t.start.size());
    r.startOffset = t.offset;
    r.approxSize = 1 << 20;
    tables.add(r);
  }
  return tables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = std::as_bytes(std::span(data, size));
  if (input.empty()) return 0;
  const std::size_t records = std::to_integer<std::size_t>(input[0]) % 4;
  input = input.subspan(1);
  const std::size_t signatureBytes =
      std::min(input.size(), records * talvix::kSignatureRecordBytes);

  talvix::myJpg engine(commonTypes());
  for (const auto& record : talvix::decodeSignatureFile(input.first(signatureBytes))) {
    engine.tables().add(record);
  }
  const auto disk = input.subspan(signatureBytes);
  engine.carve(disk, {});
  talvix::CarveOptions plain;
  plain.validate = false;
  plain.unaligned = false;
  engine.carve(disk, {}, plain);

  talvix::CarveSource source(disk);
  for (const char* extension :
       {"jpg", "png", "gif", "bmp", "pdf", "zip", "wav", "mp4", "db", "7z", "gz"}) {
    talvix::formatCheckFor(extension)->check(source, 0, 1 << 20);
  }
  return 0;
}
