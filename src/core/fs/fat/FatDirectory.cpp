/*
 * Turns raw FAT folder bytes into named items. decodeDirEntry reads one 32-byte short entry,
 * shortNameText renders its 8.3 name through code page 437 with the case flags, and
 * DirectoryDecoder walks a folder slot by slot. Long-name slots collect in run_, which lasts
 * across feed calls, so a name split over two clusters still joins. Each short entry asks
 * longNameFor whether the run belongs to it, and takeLongName empties the run either way.
 */
#include "fs/fat/FatDirectory.h"

#include <algorithm>

#include "util/ByteReader.h"
#include "util/Unicode.h"

namespace talvix::fat {
namespace {

// Code page 437 above 0x7F, as Unicode.
constexpr std::array<char16_t, 128> kCodePage437High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// A long name has at most 255 characters: 20 entries of 13.
constexpr std::size_t kMaxLongNameEntries = 20;
constexpr std::uint8_t kLastPieceFlag = 0x40;

// Trailing blanks are the padding of 8.3 fields and are trimmed first. Bytes from 0x80 up go
// through the table, and ASCII A to Z is lowered only when the case flag for this part is set.
std::u16string namePart(std::span<const std::uint8_t> bytes, bool lowerCase) {
  std::size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == ' ') --length;
  std::u16string text;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = bytes[i];
    if (b >= 0x80) {
      text.push_back(kCodePage437High[b - 0x80]);
    } else {
      text.push_back(lowerCase && b >= 'A' && b <= 'Z' ? static_cast<char16_t>(b + 32) : b);
    }
  }
  return text;
}

}  // namespace

DirEntry decodeDirEntry(std::span<const std::byte> bytes) {
  ByteReader r(bytes);
  DirEntry e;
  for (std::size_t i = 0; i < e.shortName.size(); ++i) e.shortName[i] = r.u8(i);
  e.attributes = r.u8(11);
  e.caseFlags = r.u8(12);
  e.createTenths = r.u8(13);
  e.createTime = r.u16le(14);
  e.createDate = r.u16le(16);
  e.accessDate = r.u16le(18);
  // The cluster number joins the high word at 20 to the low word at 26.
  e.firstCluster = std::uint32_t{r.u16le(20)} << 16 | r.u16le(26);
  e.writeTime = r.u16le(22);
  e.writeDate = r.u16le(24);
  e.fileSize = r.u32le(28);
  return e;
}

std::string shortNameText(const DirEntry& entry) {
  std::array<std::uint8_t, 11> name = entry.shortName;
  // A leading 0x05 stands for a real 0xE5 character. Mapping it back lets it go through the table
  // like a deleted entry's mark does.
  if (name[0] == 0x05) name[0] = kDeletedMark;
  const std::span<const std::uint8_t> bytes(name);
  // Example: "README  TXT" with case flags 0x18 gives "readme.txt", while "FOO" followed by eight
  // blanks gives "FOO" with no dot.
  std::u16string text = namePart(bytes.first(8), (entry.caseFlags & 0x08) != 0);
  const std::u16string extension = namePart(bytes.subspan(8), (entry.caseFlags & 0x10) != 0);
  if (!extension.empty()) text += u'.' + extension;
  return utf16ToUtf8(text);
}

std::uint8_t shortNameChecksum(std::span<const std::uint8_t, 11> name) {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : name)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  return sum;
}

bool DirectoryDecoder::feed(std::span<const std::byte> piece, std::vector<DirItem>& out) {
  // Bytes at the end of the piece that are shorter than a whole entry are ignored.
  for (std::size_t at = 0; at + kDirEntryBytes <= piece.size(); at += kDirEntryBytes) {
    const auto bytes = piece.subspan(at, kDirEntryBytes);
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    // A slot starting with 0 ends the folder, and nothing after it in this piece is read.
    if (first == 0x00) return false;
    const auto attributes = static_cast<std::uint8_t>(bytes[11]);
    // Only the low six attribute bits are compared, and among them the value must be exactly the
    // long-name value.
    if ((attributes & 0x3F) == kAttrLongName) {
      addLongName(bytes);
      continue;
    }
    const DirEntry entry = decodeDirEntry(bytes);
    // Clearing the run stops a long name from passing over these entries onto the next real one.
    if (first == '.' || (attributes & kAttrVolumeLabel) != 0) {
      run_.clear();
      continue;
    }
    // Deleted entries are still reported, with the deleted flag set.
    DirItem item{entry, {}, entry.deleted()};
    if (auto longName = takeLongName(entry)) {
      item.name = std::move(*longName);
    } else {
      item.name = shortNameText(entry);
    }
    out.push_back(std::move(item));
  }
  return true;
}

void DirectoryDecoder::addLongName(std::span<const std::byte> entry) {
  ByteReader r(entry);
  Piece piece{r.u8(0), r.u8(13), {}};
  const bool deleted = piece.sequence == kDeletedMark;
  // A piece that begins a name, or one whose state differs from the run's, starts a new run.
  if ((!deleted && (piece.sequence & kLastPieceFlag) != 0) ||
      (!run_.empty() && (run_.back().sequence == kDeletedMark) != deleted)) {
    run_.clear();
  }
  std::size_t unit = 0;
  // The 13 UTF-16 units sit at offsets 1 to 10, 14 to 25 and 28 to 31, skipping bytes 11 to 13 and
  // 26 to 27.
  for (const std::size_t offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
    piece.text[unit++] = static_cast<char16_t>(r.u16le(offset));
  }
  run_.push_back(std::move(piece));
  // A deleted run has lost its sequence numbers: keep the pieces nearest the short entry.
  if (run_.size() > kMaxLongNameEntries) run_.erase(run_.begin());
}

std::optional<std::string> DirectoryDecoder::takeLongName(const DirEntry& entry) {
  std::optional<std::string> name = longNameFor(entry);
  run_.clear();
  return name;
}

std::optional<std::string> DirectoryDecoder::longNameFor(const DirEntry& entry) const {
  const std::vector<Piece>& run = run_;
  if (run.empty()) return std::nullopt;
  const std::uint8_t checksum = run.front().checksum;
  // Every piece of the run must carry the same checksum.
  if (std::any_of(run.begin(), run.end(), [&](const Piece& p) { return p.checksum != checksum; })) {
    return std::nullopt;
  }
  const bool deletedRun = run.front().sequence == kDeletedMark;
  if (deletedRun) {
    // Deleting overwrote the short name's first byte, and some first byte gives any checksum:
    // only the pieces' agreement among themselves is left to check.
    if (!entry.deleted()) return std::nullopt;
  } else {
    // A live run needs the 0x40 flag on its first piece, a count in the low five bits equal to the
    // run's length, and counts falling by one. A two-piece name reads 0x42, then 0x01.
    const std::size_t count = run.front().sequence & 0x1F;
    if ((run.front().sequence & kLastPieceFlag) == 0 || count != run.size()) return std::nullopt;
    for (std::size_t k = 0; k < run.size(); ++k) {
      if ((run[k].sequence & 0x1F) != count - k) return std::nullopt;
    }
    if (shortNameChecksum(entry.shortName) != checksum) return std::nullopt;
  }
  std::u16string text;
  text.reserve(run.size() * 13);
  // The pieces are joined in reverse, last on disk first, and cut at the first NUL, so any padding
  // after it goes too. An empty result falls back to the short name.
  for (auto p = run.rbegin(); p != run.rend(); ++p) text.append(p->text.data(), p->text.size());
  text.resize(std::min(text.find(u'\0'), text.size()));
  if (text.empty()) return std::nullopt;
  return utf16ToUtf8(text);
}

}  // namespace talvix::fat
