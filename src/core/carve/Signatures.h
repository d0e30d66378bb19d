#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvix {

// One record of a signature file: 173 bytes, little-endian, no padding, records back to back
// from offset 0, no file header. Texts are UTF-16LE on disk and UTF-8 here.
//
// | offset | width | field              |
// |--------|-------|--------------------|
// | 0      | 10    | extension (UTF-16, at most 4 characters, NUL-padded) |
// | 10     | 2     | startOffset (u16)  |
// | 12     | 1     | extensionLength (characters typed, low 8 bits) |
// | 13     | 10    | startSignature     |
// | 23     | 10    | endSignature       |
// | 33     | 1     | startLength (1-10) |
// | 34     | 1     | endLength (0-10, 0 = none) |
// | 35     | 1     | recordIndex        |
// | 36     | 4     | sizeOffset (i32, -1 = no size field) |
// | 40     | 4     | sizeBytes (i32)    |
// | 44     | 4     | headerSize (i32)   |
// | 48     | 1     | sizeIncludesHeader |
// | 49     | 4     | reserved           |
// | 53     | 8     | approxSize (i64, 0 = not given) |
// | 61     | 8     | skipSize (i64, 0 = not given)   |
// | 69     | 100   | category (UTF-16, at most 50 characters, NUL-terminated when shorter) |
// | 169    | 4     | reserved           |
inline constexpr std::size_t kSignatureRecordBytes = 173;
inline constexpr std::size_t kSignatureBytes = 10;
inline constexpr std::size_t kExtensionChars = 4;
inline constexpr std::size_t kCategoryChars = 50;
// A larger file is refused: at most 256 records are counted anyway (recordIndex is one byte).
inline constexpr std::uint64_t kMaxSignatureFileBytes = 1048576;
// Type indices run from 0 to 127; later types are loaded but never carved.
inline constexpr int kMaxFileTypes = 128;
// A start signature must lie inside the first 512 bytes of a file.
inline constexpr int kSignatureWindowBytes = 512;

struct SignatureRecord {
  std::string extension;  // at most 4 characters
  std::uint16_t startOffset = 0;
  std::uint8_t extensionLength = 0;
  std::array<std::uint8_t, kSignatureBytes> startSignature{};
  std::array<std::uint8_t, kSignatureBytes> endSignature{};
  std::uint8_t startLength = 0;
  std::uint8_t endLength = 0;
  std::uint8_t recordIndex = 0;
  std::int32_t sizeOffset = -1;
  std::int32_t sizeBytes = 0;
  std::int32_t headerSize = 0;
  std::uint8_t sizeIncludesHeader = 0;
  std::uint32_t reserved49 = 0;
  std::int64_t approxSize = 0;
  std::int64_t skipSize = 0;
  std::string category;  // at most 50 characters

  // Reads the record from `bytes` (at least 173 of them); none when they are fewer.
  static std::optional<SignatureRecord> decode(std::span<const std::byte> bytes);
  std::array<std::byte, kSignatureRecordBytes> encode() const;
};

// What the engine matches: one per loaded record, in load order.
struct SignatureEntry {
  std::string extension;
  std::uint8_t extensionLength = 0;
  std::array<std::uint8_t, kSignatureBytes> startSignature{};
  std::array<std::uint8_t, kSignatureBytes> endSignature{};
  std::uint8_t startLength = 0;
  std::uint8_t endLength = 0;
  std::uint8_t typeIndex = 0;
  std::int32_t startOffset = 0;  // the record's 16-bit value, sign-extended
};

// How a type's files are sized and listed: one per loaded record; a signature's typeIndex is a
// position in this table.
struct FileTypeEntry {
  std::uint8_t startLength = 0;
  std::uint8_t endLength = 0;
  std::string extension;
  std::int32_t sizeOffset = -1;  // the record's value when greater than 0, else -1
  std::int32_t sizeBytes = 0;
  std::int32_t headerSize = 0;
  std::uint8_t sizeIncludesHeader = 0;
  std::int32_t reserved = 0;
  std::int64_t approxSize = 0;
  std::int64_t skipSize = 0;
  std::string category;
};

// The two parallel tables a carving engine works from.
struct SignatureTables {
  std::vector<SignatureEntry> signatures;
  std::vector<FileTypeEntry> fileTypes;

  // Appends one record's entries; the type index follows the types already held.
  void add(const SignatureRecord& record);
};

// How a load of a signature file ended. `message` is the text the user is shown (empty when
// nothing is to be shown).
enum class SignatureLoadStatus { loaded, cannotOpen, invalid };
struct SignatureLoad {
  SignatureLoadStatus status = SignatureLoadStatus::loaded;
  std::string message;
  std::size_t records = 0;  // appended to the tables
  bool ok() const noexcept { return status == SignatureLoadStatus::loaded; }
};

inline constexpr std::string_view kCannotOpenSelectedFile = "Cannot open the selected file";
inline constexpr std::string_view kSelectValidFile = "Please select a valid file..";
inline constexpr std::string_view kProcessingStatus = "Processing.....";

// The load of the file the user named: refused when it cannot be opened ("Cannot open the
// selected file"), is shorter than one record or longer than 1 MiB, or its last record's
// sizeBytes is above 8 ("Please select a valid file.."). Appends to `tables`.
SignatureLoad loadSignatureFile(const std::filesystem::path& path, SignatureTables& tables);
// The load of the default file: a file that cannot be opened loads nothing and tells nothing;
// only a file longer than 1 MiB is refused with a message. The page starts a new engine (empty
// tables) before it.
SignatureLoad loadDefaultSignatureFile(const std::filesystem::path& path, SignatureTables& tables);

// The records of an in-memory signature file, as the loaders read them: the count is the last
// record's recordIndex + 1, records that would pass the end are not read.
std::vector<SignatureRecord> decodeSignatureFile(std::span<const std::byte> bytes);

// Where the default FileSetting.txt is: beside the executable, else in the install's share
// folder (<prefix>/share/talvix/). Answers the path beside the executable when neither exists.
std::filesystem::path defaultSignaturePath();
inline constexpr std::string_view kDefaultSignatureFileName = "FileSetting.txt";

// ---- The editor's fields, checks and file ----

// The editor's fields as typed.
struct SignatureFields {
  std::string extension;
  std::string startSignature;
  std::string startOffset;
  std::string endSignature;
  std::string sizeOffset;
  std::string sizeBytes;
  bool sizeIncludesHeader = false;
  std::string headerSize;
  std::string skipSize;
  std::string approxSize;
  std::string category;
};

// Signature text: pieces split at ",", empty pieces skipped; each read as hexadecimal (leading
// blanks and a "0x" prefix allowed, not a number gives 0), its low 8 bits one byte; at most 10.
std::vector<std::uint8_t> parseSignatureBytes(std::string_view text);
// The leading decimal digits of a field (an optional '-' sign); empty or not numeric gives 0.
std::int64_t leadingDecimal(std::string_view text);

// The record that "Save" appends, or the message why nothing is written. The checks run in the
// editor's order; a start signature offset of 512 or more is refused (a start signature is
// only looked for inside a file's first 512 bytes).
struct SignatureRecordBuild {
  std::optional<SignatureRecord> record;
  std::string message;  // the refusal, or kRecordSaved once written
};
SignatureRecordBuild buildSignatureRecord(const SignatureFields& fields, std::uint8_t recordIndex);

inline constexpr std::string_view kSelectValidFileToSave = "Select valid file to save the entries.";
inline constexpr std::string_view kExtensionLengthZero = "extention length is zero..";
inline constexpr std::string_view kSignatureLengthZero = "signature length is zero..";
inline constexpr std::string_view kStartOffsetTooLarge =
    "Starting signature offset must be less than 512.";
inline constexpr std::string_view kRecordSaved = "everything initialized well.....";
inline constexpr std::string_view kFileCannotBeCreated = "file can not be created";

// The file the editor appends to: created anew (emptied) when chosen, kept open while the
// editor is open.
class SignatureFileWriter {
 public:
  // False when the file cannot be created.
  bool create(const std::filesystem::path& path);
  bool isOpen() const { return out_.is_open(); }
  const std::filesystem::path& path() const { return path_; }
  // Records in the file so far (its length / 173).
  std::uint64_t recordCount();
  bool append(const SignatureRecord& record);
  // The editor's Save: builds the record from `fields` with the next recordIndex and appends
  // it. The message is one of the editor's texts (kRecordSaved on success).
  SignatureRecordBuild save(const SignatureFields& fields);
  void close();

 private:
  std::fstream out_;
  std::filesystem::path path_;
};

// The help tool tips of the editor's "?" buttons, exactly as shown.
namespace signature_help {
inline constexpr std::string_view kExtension =
    "Enter file extention .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) before "
    "extention(i.e .mp3)";
inline constexpr std::string_view kStartSignature =
    "here enter the file signature that happens to be in the starting of the file.\n example "
    "0x89,0x50,0x4E,0x47  for png File";
inline constexpr std::string_view kEndSignature =
    "here enter the file signature that happens to be in the end of the file.\n Example "
    "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82 for png File.\n its optional Field .you can leave it "
    "if you dont know .";
inline constexpr std::string_view kSizeOffset =
    "if  the size of file is given in the header and you know its offset please enter that "
    "offset here.\n its optional Field .you can leave it if you don't know.";
inline constexpr std::string_view kSizeBytes =
    "if  you know how many bytes represents size please enter that number of bytes  here.\n its "
    "optional Field .you can leave it ifyou  don't know.";
inline constexpr std::string_view kSizeIncludesHeader =
    "check this checkbox if the size alkso includes the header size else leave it.\n its optional "
    "Field .you can leave it if you don't know.";
inline constexpr std::string_view kHeaderSize =
    "please enter the header size in bytes here.\n its optional Field .you can leave it if you "
    "don't know.";
inline constexpr std::string_view kSkipSize =
    "when we find the file signature you mentioned  above we can skip further file scanning by an "
    "amount you enter here.\n For example mp3 are generally greater then 2 mb .so you can enter "
    "2097152 bytes here.\n its optional Field .you can leave it .";
inline constexpr std::string_view kApproxSize =
    "Enter approx file size here.\n its optional Field .you can leave it if you don't know.";
inline constexpr std::string_view kCategory =
    "Enter the name of category you want to put these files under";
inline constexpr std::string_view kStartOffset =
    "Here enter offset of starting signature in File.Value should be less than 512.By default its "
    "zero.";
}  // namespace signature_help

}  // namespace talvix
