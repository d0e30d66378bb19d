#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace talvix::fat {

inline constexpr std::size_t kDirEntryBytes = 32;
inline constexpr std::uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                              kAttrVolumeLabel = 0x08, kAttrFolder = 0x10, kAttrArchive = 0x20,
                              kAttrLongName = 0x0F;
inline constexpr std::uint8_t kDeletedMark = 0xE5;

// One 32-byte short directory entry.
//
// Layout: 0 name (8 bytes, blank-padded; byte 0 0x00 ends the folder, 0xE5 deleted, 0x05 an
// initial 0xE5 character), 8 extension (3), 11 attributes, 12 case flags (0x08 name, 0x10
// extension in lower case), 13 creation 10 ms units, 14 creation time, 16 creation date,
// 18 access date, 20 first cluster high word, 22 write time, 24 write date, 26 first cluster
// low word, 28 size (u32).
struct DirEntry {
  std::array<std::uint8_t, 11> shortName{};
  std::uint8_t attributes = 0;
  std::uint8_t caseFlags = 0;
  std::uint8_t createTenths = 0;
  std::uint16_t createTime = 0, createDate = 0, accessDate = 0, writeTime = 0, writeDate = 0;
  std::uint32_t firstCluster = 0;
  std::uint32_t fileSize = 0;

  bool deleted() const { return shortName[0] == kDeletedMark; }
  bool isFolder() const {
    return (attributes & kAttrFolder) != 0 && (attributes & kAttrVolumeLabel) == 0;
  }
};

DirEntry decodeDirEntry(std::span<const std::byte> bytes);

// The 8.3 name as text: code page 437, the case flags applied, blanks before the extension
// dropped and a dot only when there is an extension. A deleted entry's lost first character
// shows as the 0xE5 character (σ).
std::string shortNameText(const DirEntry& entry);

// The checksum of an 8.3 name that each of its long-name entries repeats.
std::uint8_t shortNameChecksum(std::span<const std::uint8_t, 11> name);

// A folder's entries as the parser takes them: the short entry and its name.
struct DirItem {
  DirEntry entry;
  std::string name;  // the long name when a matching run preceded the entry, else the 8.3 one
  bool deleted = false;
};

// Decodes a folder's bytes, one piece (cluster) after another, so that a long name may run
// across a piece's end. Dot entries, volume labels and unused slots give no item; a run of
// long-name entries names the short entry after it only when its checksum and (for an entry
// in use) sequence numbers fit, so an orphaned run never renames another file.
class DirectoryDecoder {
 public:
  // Appends the items of `piece`; false once the end-of-folder mark was met.
  bool feed(std::span<const std::byte> piece, std::vector<DirItem>& out);

 private:
  void addLongName(std::span<const std::byte> entry);
  // The pending run's name for `entry`, if the run belongs to it; the run ends either way.
  std::optional<std::string> takeLongName(const DirEntry& entry);
  std::optional<std::string> longNameFor(const DirEntry& entry) const;

  struct Piece {
    std::uint8_t sequence = 0;
    std::uint8_t checksum = 0;
    std::array<char16_t, 13> text{};
  };
  std::vector<Piece> run_;  // in disk order: the name's last piece first
};

}  // namespace talvix::fat
