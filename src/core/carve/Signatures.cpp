/*
 * Reads, writes and builds fixed-size signature records, each of which adds one signature entry
 * and one file type to a SignatureTables. A signature file holds these records back to back, and
 * decodeSignatureFile learns how many there are from the index stored in the last one. Loading
 * reads the whole file, decodes it and appends every record through SignatureTables::add. Editing
 * runs the other way: buildSignatureRecord parses form text into a record, and SignatureFileWriter
 * numbers it by the records already in the file and appends its encoding. Text fields sit in the
 * record as UTF-16LE units, so they are converted to and from UTF-8 here.
 */
#include "carve/Signatures.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "util/ByteReader.h"
#include "util/Unicode.h"

namespace talvix {
namespace {

// UTF-8 as UTF-16 units; invalid bytes become U+FFFD.
std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The count of continuation bytes comes from the lead byte's high bits: 110xxxxx needs 1,
    // 1110xxxx needs 2, 11110xxx needs 3, and any other non-ASCII lead gives -1.
    const int extra = lead < 0x80         ? 0
                      : (lead >> 5) == 6  ? 1
                      : (lead >> 4) == 14 ? 2
                      : (lead >> 3) == 30 ? 3
                                          : -1;
    char32_t c = extra == 0   ? lead
                 : extra == 1 ? (lead & 0x1F)
                 : extra == 2 ? (lead & 0x0F)
                              : (lead & 0x07);
    // For a multi-byte lead, the last continuation byte must lie inside the text. The added term
    // makes the test always pass for ASCII.
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size() + (extra == 0);
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // A bad sequence becomes one U+FFFD and decoding resumes at the next byte, so the continuation
    // bytes that follow each become U+FFFD too.
    if (!valid || c > 0x10FFFF) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    // Code points above the BMP become a surrogate pair. For example, U+1F600 leaves 0xF600 after
    // subtracting 0x10000, which gives 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// A NUL-terminated UTF-16LE text of at most `units` units.
std::string readText(ByteReader& r, std::size_t offset, std::size_t units) {
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = static_cast<char16_t>(r.u16le(offset + 2 * i));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return utf16ToUtf8(text);
}

// No terminator is written: text shorter than `units` relies on `out` already being zero, as it is
// in encode. Longer text is cut at `units` units.
void writeText(std::span<std::byte> out, std::string_view text, std::size_t units) {
  const std::u16string wide = toUtf16(text);
  for (std::size_t i = 0; i < units && i < wide.size(); ++i) {
    out[2 * i] = static_cast<std::byte>(wide[i] & 0xFF);
    out[2 * i + 1] = static_cast<std::byte>(wide[i] >> 8);
  }
}

template <typename T>
void writeLe(std::span<std::byte> out, std::size_t offset, T value) {
  // Going through the unsigned type makes negative values come out as two's complement bytes, for
  // example an int32 of -1 as FF FF FF FF.
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[offset + i] = static_cast<std::byte>(bits & 0xFF);
    bits = static_cast<decltype(bits)>(bits >> 8);
  }
}

std::size_t unitCount(std::string_view text) {
  return toUtf16(text).size();
}

// The first `units` UTF-16 units of `text`, back as UTF-8.
std::string firstUnits(std::string_view text, std::size_t units) {
  std::u16string wide = toUtf16(text);
  if (wide.size() > units) wide.resize(units);
  return utf16ToUtf8(wide);
}

// An oversized file returns an empty vector rather than nullopt, with `length` still set. Callers
// must therefore judge the size by `length`, not by the bytes.
std::optional<std::vector<std::byte>> readWholeFile(const std::filesystem::path& path,
                                                    std::uint64_t& length) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) return std::nullopt;
  length = static_cast<std::uint64_t>(end);
  std::vector<std::byte> bytes;
  if (length > kMaxSignatureFileBytes) return bytes;  // refused by size; not read
  bytes.resize(length);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(in.gcount()) != length) return std::nullopt;
  return bytes;
}

SignatureLoad appendRecords(std::span<const std::byte> bytes, SignatureTables& tables) {
  SignatureLoad load;
  for (const SignatureRecord& record : decodeSignatureFile(bytes)) {
    tables.add(record);
    ++load.records;
  }
  return load;
}

}  // namespace

// The record is laid out with the extension text at 0, startOffset at 10, extensionLength at 12,
// start signature bytes from 13, end signature bytes from 23, lengths and record index at 33 to
// 35, and the 32-bit size fields at 36, 40 and 44. The 64-bit approximate and skip sizes follow at
// 53 and 61, and the category text at 69.
std::optional<SignatureRecord> SignatureRecord::decode(std::span<const std::byte> bytes) {
  if (bytes.size() < kSignatureRecordBytes) return std::nullopt;
  ByteReader r(bytes.first(kSignatureRecordBytes));
  SignatureRecord rec;
  rec.extension = readText(r, 0, kExtensionChars + 1);
  rec.startOffset = r.u16le(10);
  rec.extensionLength = r.u8(12);
  for (std::size_t i = 0; i < kSignatureBytes; ++i) {
    rec.startSignature[i] = r.u8(13 + i);
    rec.endSignature[i] = r.u8(23 + i);
  }
  rec.startLength = r.u8(33);
  rec.endLength = r.u8(34);
  rec.recordIndex = r.u8(35);
  rec.sizeOffset = static_cast<std::int32_t>(r.u32le(36));
  rec.sizeBytes = static_cast<std::int32_t>(r.u32le(40));
  rec.headerSize = static_cast<std::int32_t>(r.u32le(44));
  rec.sizeIncludesHeader = r.u8(48);
  rec.reserved49 = r.u32le(49);
  rec.approxSize = static_cast<std::int64_t>(r.u64le(53));
  rec.skipSize = static_cast<std::int64_t>(r.u64le(61));
  rec.category = readText(r, 69, kCategoryChars);
  // Any read the ByteReader could not serve makes the whole record fail, not just one field.
  if (!r.ok()) return std::nullopt;
  return rec;
}

std::array<std::byte, kSignatureRecordBytes> SignatureRecord::encode() const {
  std::array<std::byte, kSignatureRecordBytes> out{};
  const std::span<std::byte> bytes(out);
  writeText(bytes.subspan(0, 8), extension, kExtensionChars);
  writeLe(bytes, 10, startOffset);
  writeLe(bytes, 12, extensionLength);
  for (std::size_t i = 0; i < kSignatureBytes; ++i) {
    // Bytes beyond each signature's length are written as zero. Bytes 49 to 52 also stay zero from
    // the array's initialisation, because reserved49 is not written.
    out[13 + i] = static_cast<std::byte>(i < startLength ? startSignature[i] : 0);
    out[23 + i] = static_cast<std::byte>(i < endLength ? endSignature[i] : 0);
  }
  writeLe(bytes, 33, startLength);
  writeLe(bytes, 34, endLength);
  writeLe(bytes, 35, recordIndex);
  writeLe(bytes, 36, sizeOffset);
  writeLe(bytes, 40, sizeBytes);
  writeLe(bytes, 44, headerSize);
  writeLe(bytes, 48, sizeIncludesHeader);
  writeLe(bytes, 53, approxSize);
  writeLe(bytes, 61, skipSize);
  writeText(bytes.subspan(69, 100), category, kCategoryChars);
  return out;
}

void SignatureTables::add(const SignatureRecord& record) {
  // Lengths are clamped so a corrupt record cannot copy past the fixed signature arrays.
  const auto startLength = std::min<std::uint8_t>(record.startLength, kSignatureBytes);
  const auto endLength = std::min<std::uint8_t>(record.endLength, kSignatureBytes);
  SignatureEntry sig;
  sig.extension = record.extension;
  sig.extensionLength = record.extensionLength;
  std::copy_n(record.startSignature.begin(), startLength, sig.startSignature.begin());
  std::copy_n(record.endSignature.begin(), endLength, sig.endSignature.begin());
  sig.startLength = startLength;
  sig.endLength = endLength;
  // One byte, as the record keeps it; the engine carves only indices below 128.
  sig.typeIndex = static_cast<std::uint8_t>(fileTypes.size() & 0xFF);
  // The unsigned 16-bit offset is stored as signed, so values above 32767 become negative.
  sig.startOffset = static_cast<std::int16_t>(record.startOffset);
  // Each call pushes one signature and one file type, so signatures[i] and fileTypes[i] stay
  // paired. Before wrapping at 256, typeIndex equals i.
  signatures.push_back(sig);

  FileTypeEntry type;
  type.startLength = startLength;
  type.endLength = endLength;
  type.extension = record.extension;
  // A size offset of zero or below means the type has no size field, marked as -1.
  type.sizeOffset = record.sizeOffset > 0 ? record.sizeOffset : -1;
  type.sizeBytes = record.sizeBytes;
  type.headerSize = record.headerSize;
  type.sizeIncludesHeader = record.sizeIncludesHeader;
  type.reserved = static_cast<std::int32_t>(record.reserved49);
  type.approxSize = record.approxSize;
  type.skipSize = record.skipSize;
  type.category = record.category;
  fileTypes.push_back(type);
}

std::vector<SignatureRecord> decodeSignatureFile(std::span<const std::byte> bytes) {
  std::vector<SignatureRecord> records;
  if (bytes.size() < kSignatureRecordBytes) return records;
  // The count is the last record's index plus one: a file whose final record has index 2 yields
  // three records. Reading stops early if fewer whole records are present, and at most 256 are
  // read because the index is one byte.
  const auto last = SignatureRecord::decode(bytes.last(kSignatureRecordBytes));
  const std::size_t count = std::size_t{last->recordIndex} + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = i * kSignatureRecordBytes;
    if (offset + kSignatureRecordBytes > bytes.size()) break;
    records.push_back(*SignatureRecord::decode(bytes.subspan(offset)));
  }
  return records;
}

SignatureLoad loadSignatureFile(const std::filesystem::path& path, SignatureTables& tables) {
  std::uint64_t length = 0;
  const auto bytes = readWholeFile(path, length);
  if (!bytes) return {SignatureLoadStatus::cannotOpen, std::string(kCannotOpenSelectedFile)};
  const SignatureLoad invalid{SignatureLoadStatus::invalid, std::string(kSelectValidFile)};
  // The early return for oversized files matters here, because readWholeFile handed back an empty
  // buffer for them.
  if (length < kSignatureRecordBytes || length > kMaxSignatureFileBytes) return invalid;
  const auto last = SignatureRecord::decode(std::span(*bytes).last(kSignatureRecordBytes));
  // The last record is the only one checked: a size field wider than 8 bytes marks the file as not
  // a signature file.
  if (last->sizeBytes > 8) return invalid;
  return appendRecords(*bytes, tables);
}

// Unlike loadSignatureFile, this gives no message when the file cannot be opened and skips the
// minimum-length and size-field checks. A file too short for one record simply adds nothing.
SignatureLoad loadDefaultSignatureFile(const std::filesystem::path& path, SignatureTables& tables) {
  std::uint64_t length = 0;
  const auto bytes = readWholeFile(path, length);
  if (!bytes) return {SignatureLoadStatus::cannotOpen, {}};
  if (length > kMaxSignatureFileBytes) {
    return {SignatureLoadStatus::invalid, std::string(kSelectValidFile)};
  }
  return appendRecords(*bytes, tables);
}

std::filesystem::path defaultSignaturePath() {
  std::error_code ec;
  // The executable's own path comes from Linux's /proc. If that fails, the bare file name is
  // returned and resolves against the working directory.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(kDefaultSignatureFileName);
  const auto beside = self.parent_path() / kDefaultSignatureFileName;
  if (std::filesystem::exists(beside, ec)) return beside;
  const auto shared =
      self.parent_path().parent_path() / "share" / "talvix" / kDefaultSignatureFileName;
  if (std::filesystem::exists(shared, ec)) return shared;
  // When neither candidate exists, the path beside the executable is returned anyway, so that a
  // later open reports it.
  return beside;
}

// Input is comma-separated hex bytes with optional leading spaces and 0x, for example "0xFF,
// d8,,1ff" gives FF D8 FF. Empty pieces are skipped, digits stop at the first non-hex character,
// only the low byte is kept, and a piece with no digits gives 0.
std::vector<std::uint8_t> parseSignatureBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::size_t begin = 0;
  while (begin <= text.size() && bytes.size() < kSignatureBytes) {
    std::size_t end = text.find(',', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty()) continue;
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) {
      piece.remove_prefix(1);
    }
    if (piece.size() >= 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) {
      piece.remove_prefix(2);
    }
    unsigned value = 0;
    for (char c : piece) {
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                    : -1;
      if (digit < 0) break;
      value = (value << 4) | static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  return bytes;
}

// Leading spaces and one sign are skipped, then digits are read up to the first non-digit. For
// example "  -12kb" gives -12, and empty text gives 0.
std::int64_t leadingDecimal(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // Saturates instead of wrapping: a huge number stays huge.
    if (value > (std::uint64_t{1} << 62)) break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const auto magnitude = static_cast<std::int64_t>(value);
  return negative ? -magnitude : magnitude;
}

SignatureRecordBuild buildSignatureRecord(const SignatureFields& fields, std::uint8_t recordIndex) {
  SignatureRecord rec;
  // Each rejection returns no record with the message to show, and nothing is written.
  if (fields.extension.empty()) return {std::nullopt, std::string(kExtensionLengthZero)};
  rec.extension = firstUnits(fields.extension, kExtensionChars);
  // The length counts every UTF-16 unit of the typed extension, even though only kExtensionChars
  // of them are stored.
  rec.extensionLength = static_cast<std::uint8_t>(unitCount(fields.extension) & 0xFF);

  const auto start = parseSignatureBytes(fields.startSignature);
  if (start.empty()) return {std::nullopt, std::string(kSignatureLengthZero)};
  std::copy(start.begin(), start.end(), rec.startSignature.begin());
  rec.startLength = static_cast<std::uint8_t>(start.size());
  rec.recordIndex = recordIndex;

  const auto end = parseSignatureBytes(fields.endSignature);
  std::copy(end.begin(), end.end(), rec.endSignature.begin());
  rec.endLength = static_cast<std::uint8_t>(end.size());

  const std::int64_t sizeOffset = leadingDecimal(fields.sizeOffset);
  // A size offset of 0, including unparsable text, is stored as -1, meaning no size field.
  rec.sizeOffset = sizeOffset != 0 ? static_cast<std::int32_t>(sizeOffset) : -1;
  const std::int64_t startOffset = leadingDecimal(fields.startOffset);
  // The engine looks for a start signature inside a 512-byte window only.
  if (startOffset < 0 ||
      startOffset + static_cast<std::int64_t>(start.size()) > kSignatureWindowBytes) {
    return {std::nullopt, std::string(kStartOffsetTooLarge)};
  }
  rec.startOffset = static_cast<std::uint16_t>(startOffset);
  rec.skipSize = leadingDecimal(fields.skipSize);
  rec.sizeBytes = static_cast<std::int32_t>(leadingDecimal(fields.sizeBytes));
  rec.sizeIncludesHeader = fields.sizeIncludesHeader ? 1 : 0;
  rec.headerSize = static_cast<std::int32_t>(leadingDecimal(fields.headerSize));
  rec.approxSize = leadingDecimal(fields.approxSize);
  // An empty category leaves the record's default in place.
  if (!fields.category.empty()) rec.category = firstUnits(fields.category, kCategoryChars);
  return {rec, std::string(kRecordSaved)};
}

bool SignatureFileWriter::create(const std::filesystem::path& path) {
  close();
  // The stream is opened for reading and writing, with truncation, so any earlier contents are
  // discarded.
  out_.open(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!out_) {
    // On failure the stream is replaced by a fresh one and path_ stays cleared from close.
    out_ = std::fstream();
    return false;
  }
  path_ = path;
  return true;
}

std::uint64_t SignatureFileWriter::recordCount() {
  if (!isOpen()) return 0;
  out_.seekp(0, std::ios::end);
  const auto end = out_.tellp();
  // A partial trailing record is not counted.
  return end < 0 ? 0 : static_cast<std::uint64_t>(end) / kSignatureRecordBytes;
}

bool SignatureFileWriter::append(const SignatureRecord& record) {
  if (!isOpen()) return false;
  const auto bytes = record.encode();
  out_.seekp(0, std::ios::end);
  out_.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  out_.flush();
  return static_cast<bool>(out_);
}

SignatureRecordBuild SignatureFileWriter::save(const SignatureFields& fields) {
  if (!isOpen()) return {std::nullopt, std::string(kSelectValidFileToSave)};
  const std::uint64_t count = recordCount();
  SignatureRecordBuild build =
      buildSignatureRecord(fields, static_cast<std::uint8_t>(count & 0xFF));
  // A record refused by buildSignatureRecord is returned with its own message. Only a failed write
  // replaces that message.
  if (build.record && !append(*build.record)) {
    return {std::nullopt, std::string(kFileCannotBeCreated)};
  }
  return build;
}

void SignatureFileWriter::close() {
  if (out_.is_open()) out_.close();
  path_.clear();
}

}  // namespace talvix
