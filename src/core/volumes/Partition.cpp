#include "volumes/Partition.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "util/ByteReader.h"
#include "volumes/PartitionTable.h"

namespace talvix {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kSectorsPerMiB = 2048;
// Sector numbers beyond this are damage: no disk is that large, and x 512 stays in range.
constexpr std::uint64_t kMaxSector = std::uint64_t{1} << 54;

// Extended boot records followed at most, so that a chain that loops ends.
constexpr int kMaxExtendedRecords = 50;
constexpr std::uint64_t kChunkBytes = kMiB;
constexpr std::uint64_t kChunkSectors = kChunkBytes / 512;

bool isExtended(std::uint8_t type) {
  return type == 0x05 || type == 0x0F;
}

std::string format(const char* pattern, unsigned long long value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

std::uint64_t sizeTextMegabytes(const std::string& sizeText) {
  std::uint64_t value = 0;
  std::size_t i = sizeText.find_first_not_of(' ');
  for (; i < sizeText.size() && sizeText[i] >= '0' && sizeText[i] <= '9' && value < kMaxSector; ++i)
    value = value * 10 + static_cast<std::uint64_t>(sizeText[i] - '0');
  return value;
}

bool Partition::readAt(std::uint64_t byteOffset, std::span<std::byte> out) {
  reader_.volumeBase = 0;
  errno = 0;
  if (byteOffset > kMaxSector * 512 || !reader_.seek(static_cast<std::int64_t>(byteOffset)) ||
      !reader_.read(out.data(), out.size())) {
    lastError_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

void Partition::found(Volume volume) {
  volume.volumeName = std::to_string(recordNumber_++);
  found_.volumeFound(volume);
}

bool Partition::pastDiskEnd(std::uint64_t sector) const {
  const std::uint64_t diskSectors = reader_.diskSectors();
  return diskSectors != 0 && sector >= diskSectors;
}

std::optional<VolumeStart> Partition::identifyAt(std::uint64_t sector) {
  std::array<std::byte, kIdentifyBytes> head{};
  if (sector > kMaxSector || !readAt(sector * 512, head)) return std::nullopt;
  return identifyVolume(head);
}

std::string Partition::statusFor(const VolumeStart& start) {
  if (start.fileSystem != "NTFS") return start.statusText;
  return "found NTFS " + std::to_string(++ntfsCount_) + "...";
}

int Partition::standardScan() {
  lastError_ = 0;
  readGpt_ = false;
  std::array<std::byte, 512> mbr{};
  if (!readAt(0, mbr)) return lastError_;
  const MbrKind kind = mbrKind(mbr);
  if (gptMode || kind == MbrKind::protective) {
    readGpt_ = true;
    return gptScan();
  }
  return kind == MbrKind::none ? 0 : mbrScan(mbr);
}

// The primary GPT (header at LBA 1) or, when its header or entry array is damaged, the backup
// (where the primary header says, else in the disk's last sector). Every entry is listed but
// unused ones, Microsoft reserved partitions and those that start past the disk's end; the
// file system is the one the volume's first sectors show.
int Partition::gptScan() {
  std::optional<GptHeader> header;
  std::vector<std::byte> array;
  std::vector<std::uint64_t> headerSectors{1};
  for (std::size_t i = 0; i < headerSectors.size() && !header; ++i) {
    std::array<std::byte, 512> sector{};
    if (!readAt(headerSectors[i] * 512, sector)) continue;
    const auto candidate = decodeGptHeader(sector);
    if (i == 0) {
      const std::uint64_t lastSector = reader_.diskSectors() - 1;
      for (const std::uint64_t backup : {candidate ? candidate->alternateLba : 0, lastSector})
        if (backup > 1 && backup <= kMaxSector && !pastDiskEnd(backup) &&
            std::find(headerSectors.begin(), headerSectors.end(), backup) == headerSectors.end())
          headerSectors.push_back(backup);
    }
    if (!candidate || candidate->currentLba != headerSectors[i] ||
        candidate->entriesLba > kMaxSector || pastDiskEnd(candidate->entriesLba))
      continue;
    array.resize(candidate->arrayBytes());
    if (readAt(candidate->entriesLba * 512, array) && gptEntriesIntact(*candidate, array))
      header = candidate;
  }
  if (!header) return lastError_;

  for (std::size_t i = 0; i < header->entryCount && !stopRequested(); ++i) {
    const GptEntry entry = decodeGptEntry(
        std::span<const std::byte>(array).subspan(i * header->entryBytes, header->entryBytes));
    if (entry.unused() || entry.microsoftReserved() || entry.firstLba > entry.lastLba ||
        entry.firstLba > kMaxSector || pastDiskEnd(entry.firstLba))
      continue;
    Volume volume{"Unknown", "", "", "", static_cast<std::int64_t>(entry.firstLba), entry.name};
    if (const auto content = identifyAt(entry.firstLba)) {
      status(statusFor(*content));
      volume.fileSystem = content->fileSystem;
      volume.sizeText = format(content->sizeFormat, content->sizeBytes / kMiB);
    } else {
      volume.sizeText = format("%llu", (entry.lastLba - entry.firstLba + 1) / kSectorsPerMiB);
    }
    found(std::move(volume));
  }
  return 0;
}

void Partition::addTableVolume(std::uint8_t type, std::uint64_t start, std::uint64_t sectors,
                               bool logical) {
  std::string fileSystem = "Unknown";
  std::string statusText = "found UNKNOWN...";
  switch (type) {
    case 0x01:
      fileSystem = "FAT12";
      statusText.clear();
      break;
    case 0x04:
    case 0x06:
    case 0x0E:
      fileSystem = "FAT16";
      statusText = "found FAT 16...";
      break;
    case 0x07:
      fileSystem = "NTFS";
      break;
    case 0x0B:
    case 0x0C:
      fileSystem = "FAT32";
      statusText = "found FAT 32...";
      break;
    case 0x42:
      if (!logical) {
        fileSystem = "NTFS";
        statusText = "NTFS...";
      }
      break;
    case 0x83:
      fileSystem = "extX";
      statusText = logical ? "found extx..." : "found ext2...";
      break;
    default:
      break;
  }
  // Types 0x07 (NTFS, exFAT, ...) and 0x83 (any Linux file system) are shared: the volume's
  // own first sectors name it when they can.
  if (type == 0x07 || type == 0x83) {
    const auto content = identifyAt(start);
    if (content && content->fileSystem != fileSystem) {
      fileSystem = content->fileSystem;
      statusText = fileSystem == "FAT64" ? "found FAT64..." : content->statusText;
    }
  }
  if (type == 0x07 && fileSystem == "NTFS") {
    ++ntfsCount_;
    statusText = logical ? "found NTFS..." : "found NTFS " + std::to_string(ntfsCount_) + "...";
  }
  if (!statusText.empty()) status(statusText);
  found({fileSystem, "", "", format("%llu   MB", sectors / kSectorsPerMiB),
         static_cast<std::int64_t>(start)});
}

// Partition table (MBR and every extended boot record): four 16-byte entries from byte 446:
// | 4 | 1 | type | 8 | 4 | first sector (relative) | 12 | 4 | sector count |
int Partition::mbrScan(std::span<const std::byte> mbr) {
  ByteReader table(mbr);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = 446 + 16 * i;
    const std::uint8_t type = table.u8(at + 4);
    const std::uint64_t start = table.u32le(at + 8);
    // An empty entry, as a deleted partition leaves it, hides none of the entries after it. A
    // protective entry of a hybrid MBR covers GPT structures, not a volume.
    if (type == 0 || type == kGptProtectiveType || pastDiskEnd(start)) continue;
    if (!isExtended(type)) {
      addTableVolume(type, start, table.u32le(at + 12), false);
      continue;
    }
    // Logical volumes: each extended boot record describes one, relative to itself, and
    // links to the next record relative to the extended partition's start.
    const std::uint64_t extendedBase = start;
    std::uint64_t record = extendedBase;
    for (int n = 0; n < kMaxExtendedRecords; ++n) {
      std::array<std::byte, 512> ebr{};
      if (!readAt(record * 512, ebr)) return lastError_;
      if (!hasBootSignature(ebr)) break;
      ByteReader links(ebr);
      std::optional<std::uint64_t> next;
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t e = 446 + 16 * j;
        const std::uint8_t logicalType = links.u8(e + 4);
        const std::uint64_t relative = links.u32le(e + 8);
        if (logicalType == 0) continue;
        if (isExtended(logicalType)) {
          if (!next) next = extendedBase + relative;
          continue;
        }
        if (!pastDiskEnd(record + relative))
          addTableVolume(logicalType, record + relative, links.u32le(e + 12), true);
      }
      if (!next || *next == record || pastDiskEnd(*next)) break;
      record = *next;
    }
  }
  return 0;
}

int Partition::advancedScan(std::uint64_t diskSectors, ProgressTarget& progress,
                            VolumeScanView& view) {
  view.setFilterEntriesEnabled(false);
  status("Scanning partition.....");
  progress.setProgressRange(0, 1000);

  // Unallocated container areas read as zeros and hold no volume start: the search goes on
  // at the next data the container holds.
  const auto nextData = [&](std::uint64_t sector) {
    if (sector > kMaxSector) return sector;
    return std::max(sector, reader_.nextAllocatedOffset(sector * 512) / 512);
  };
  std::uint64_t current =
      nextData(customStartSector > 0 ? static_cast<std::uint64_t>(customStartSector) : 0);
  // The end is checked per chunk: the chunk that holds the end sector is tested to its end.
  const std::uint64_t endByte =
      customEndSector > 0 && static_cast<std::uint64_t>(customEndSector) <= kMaxSector
          ? static_cast<std::uint64_t>(customEndSector) * 512
          : ~std::uint64_t{0};
  std::vector<std::byte> chunk(kChunkBytes);
  bool stopped = false;
  while (current < diskSectors && current <= kMaxSector) {
    const std::uint64_t chunkByte = current * 512;
    if (endByte < chunkByte) break;
    if (!readAt(chunkByte, chunk)) return lastError_;
    std::uint64_t index = 0;
    for (; index < kChunkSectors; ++index) {
      if (stopRequested()) {
        stopped = true;
        break;
      }
      const auto sector =
          std::span<const std::byte>(chunk).subspan(static_cast<std::size_t>(index) * 512, 512);
      const auto start = testVolumeStart(sector);
      if (!start) continue;
      status(statusFor(*start));
      const std::uint64_t megabytes = start->sizeBytes / kMiB;
      if (start->fileSystem.empty() || megabytes < 1) continue;
      const auto absolute = static_cast<std::int64_t>(current + index) + start->startOffset;
      // A volume that would start before the disk is a stray superblock copy, not a volume.
      if (absolute < 0) continue;
      found({start->fileSystem, "", "", format(start->sizeFormat, megabytes), absolute});
      // Go on with the first sector behind the volume, where the next one may start.
      const std::uint64_t behind = static_cast<std::uint64_t>(absolute) + start->sectors;
      if (skipVolumeSize && behind > current + index + 1) index = behind - current - 1;
    }
    if (stopped || (control != nullptr && control->checkpoint())) {
      status("Scanned Partitions");
      break;
    }
    current = nextData(current + index);
    progress.setProgressPosition(static_cast<std::int64_t>(
        std::min<long double>(1000, static_cast<long double>(current) / diskSectors * 1000)));
  }
  view.setFilterEntriesEnabled(true);
  return 1;
}

}  // namespace talvix
