#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace talvix {

// The MBR partition type that guards a GPT disk's sectors from tools that know only MBRs.
inline constexpr std::uint8_t kGptProtectiveType = 0xEE;

// What the MBR (sector 0) says about the disk's partition table.
enum class MbrKind {
  none,        // no 0x55AA signature: not a partition table
  protective,  // only GPT protective entries (type 0xEE): the GPT describes the disk
  table,       // partitions, possibly beside a protective entry (a hybrid MBR)
};
MbrKind mbrKind(std::span<const std::byte> mbr);
// Whether a partition table sector (the MBR or an extended boot record) ends in 0x55AA.
bool hasBootSignature(std::span<const std::byte> sector);

// A GPT header whose signature, size and CRC32 are sound.
struct GptHeader {
  std::uint64_t currentLba = 0;    // where this copy sits
  std::uint64_t alternateLba = 0;  // where the other copy sits
  std::uint64_t entriesLba = 0;
  std::uint32_t entryCount = 0;
  std::uint32_t entryBytes = 0;
  std::uint32_t entriesCrc = 0;

  std::size_t arrayBytes() const { return std::size_t{entryCount} * entryBytes; }
};
std::optional<GptHeader> decodeGptHeader(std::span<const std::byte> sector);

// Whether `array` (arrayBytes() long) is the entry array the header's CRC32 describes.
bool gptEntriesIntact(const GptHeader& header, std::span<const std::byte> array);

struct GptEntry {
  std::array<std::byte, 16> type{};
  std::uint64_t firstLba = 0;
  std::uint64_t lastLba = 0;  // inclusive
  std::string name;           // UTF-8

  bool unused() const;             // type all zeros
  bool microsoftReserved() const;  // holds no file system
};
GptEntry decodeGptEntry(std::span<const std::byte> entry);

}  // namespace talvix
