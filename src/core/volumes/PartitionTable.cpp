#include "volumes/PartitionTable.h"

#include <zlib.h>

#include <algorithm>
#include <bit>

#include "util/ByteReader.h"

namespace talvix {
namespace {

// Partitioning tools write 128 entries of 128 bytes (16 KiB); a larger array is allowed up to
// this, so that a damaged count cannot drive a large read.
constexpr std::size_t kMaxArrayBytes = 1024 * 1024;
constexpr std::uint32_t kMinHeaderBytes = 92;
constexpr std::size_t kNameUnits = 36;

// Microsoft reserved partition, E3C9E316-0B5C-4DB8-817D-F92DF00215AE as stored on disk.
constexpr std::array<std::uint8_t, 16> kMicrosoftReserved = {
    0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D, 0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

std::uint32_t crc32Of(std::span<const std::byte> bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Up to 36 UTF-16LE code units, ending at the first NUL; lone surrogates become U+FFFD.
std::string utf16Name(ByteReader& r, std::size_t offset) {
  std::u16string units;
  for (std::size_t i = 0; i < kNameUnits; ++i) {
    const char16_t unit = r.u16le(offset + 2 * i);
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string utf8;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;
    appendUtf8(utf8, cp);
  }
  return utf8;
}

}  // namespace

// Partition table entries (sector 0 and every extended boot record), from byte 446:
// | 0 | 16 | entry 1 (type at +4) | 16 | 16 | entry 2 | ... | 64 | 2 | 0x55 0xAA |
bool hasBootSignature(std::span<const std::byte> sector) {
  ByteReader r(sector);
  return r.u16le(510) == 0xAA55 && r.ok();
}

MbrKind mbrKind(std::span<const std::byte> mbr) {
  if (!hasBootSignature(mbr)) return MbrKind::none;
  ByteReader r(mbr);
  bool protective = false, partitions = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t type = r.u8(446 + 16 * i + 4);
    protective |= type == kGptProtectiveType;
    partitions |= type != 0 && type != kGptProtectiveType;
  }
  return protective && !partitions ? MbrKind::protective : MbrKind::table;
}

// GPT header (LBA 1, its backup usually in the disk's last sector), little-endian:
// | 0  | 8 | "EFI PART"              | 40 | 8 | first usable LBA          |
// | 8  | 4 | revision                | 48 | 8 | last usable LBA           |
// | 12 | 4 | header size (>= 92)     | 56 | 16 | disk GUID                |
// | 16 | 4 | CRC32 of the header,    | 72 | 8 | entry array LBA           |
// |    |   | this field taken as 0   | 80 | 4 | number of entries         |
// | 24 | 8 | LBA of this copy        | 84 | 4 | bytes per entry (128 x 2^n) |
// | 32 | 8 | LBA of the other copy   | 88 | 4 | CRC32 of the entry array  |
std::optional<GptHeader> decodeGptHeader(std::span<const std::byte> sector) {
  ByteReader r(sector);
  const std::uint32_t headerBytes = r.u32le(12);
  std::array<std::byte, 512> copy{};
  if (r.text(0, 8) != "EFI PART" || headerBytes < kMinHeaderBytes ||
      headerBytes > std::min(r.size(), copy.size()) || !r.ok())
    return std::nullopt;
  std::copy_n(sector.begin(), headerBytes, copy.begin());
  std::fill_n(copy.begin() + 16, 4, std::byte{0});
  if (crc32Of(std::span(copy).first(headerBytes)) != r.u32le(16)) return std::nullopt;
  GptHeader h{r.u64le(24), r.u64le(32), r.u64le(72), r.u32le(80), r.u32le(84), r.u32le(88)};
  if (h.entryBytes < 128 || !std::has_single_bit(h.entryBytes) || h.entryCount == 0 ||
      h.entryCount > kMaxArrayBytes / h.entryBytes)
    return std::nullopt;
  return h;
}

bool gptEntriesIntact(const GptHeader& header, std::span<const std::byte> array) {
  return array.size() == header.arrayBytes() && crc32Of(array) == header.entriesCrc;
}

// GPT entry (the first 128 bytes; larger entries only add room):
// | 0  | 16 | partition type GUID | 32 | 8 | first LBA          | 48 | 8  | attributes    |
// | 16 | 16 | partition GUID      | 40 | 8 | last LBA, inclusive | 56 | 72 | name, UTF-16LE |
GptEntry decodeGptEntry(std::span<const std::byte> entry) {
  ByteReader r(entry);
  GptEntry e;
  if (const auto type = r.bytes(0, 16); type.size() == 16)
    std::copy(type.begin(), type.end(), e.type.begin());
  e.firstLba = r.u64le(32);
  e.lastLba = r.u64le(40);
  e.name = utf16Name(r, 56);
  return e;
}

bool GptEntry::unused() const {
  return std::all_of(type.begin(), type.end(), [](std::byte b) { return b == std::byte{0}; });
}

bool GptEntry::microsoftReserved() const {
  return std::equal(type.begin(), type.end(), kMicrosoftReserved.begin(),
                    [](std::byte a, std::uint8_t b) { return a == std::byte{b}; });
}

}  // namespace talvix
