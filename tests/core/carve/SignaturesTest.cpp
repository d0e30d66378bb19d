/*
 * Tests signature records and the files that hold them. SignatureRecord::encode and decode fix the
 * byte layout of one 173-byte record, and a file is simply records back to back, as fileOf builds
 * them. loadSignatureFile and loadDefaultSignatureFile read such a file into SignatureTables with
 * different tolerance for bad input, and SignatureTables::add turns each record into a signature
 * entry and a file-type entry. The editor tests parse text fields, check them and build records
 * with buildSignatureRecord, which SignatureFileWriter appends to a chosen file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "carve/Signatures.h"

namespace talvix {
namespace {

using test::Bytes;

// Every field gets a distinct non-zero value so that its offset can be found in the encoded bytes.
// index becomes recordIndex, which the loader cases use as the record count the last record
// claims.
SignatureRecord pngRecord(std::uint8_t index = 0) {
  SignatureRecord r;
  r.extension = "png";
  r.extensionLength = 3;
  r.startSignature = {0x89, 0x50, 0x4E, 0x47};
  r.startLength = 4;
  r.endSignature = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  r.endLength = 8;
  r.recordIndex = index;
  r.sizeOffset = 16;
  r.sizeBytes = 4;
  r.headerSize = 8;
  r.sizeIncludesHeader = 1;
  r.approxSize = 5000000;
  r.skipSize = 2097152;
  r.category = "Pictures";
  return r;
}

Bytes fileOf(const std::vector<SignatureRecord>& records) {
  Bytes out;
  for (const auto& r : records) {
    const auto b = r.encode();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The extension and category are stored as 16-bit little-endian characters ('p', 0, 'n', 0, 'g',
// 0) ended by a zero unit. The integers are little-endian: approxSize 0x4C4B40 has its low byte
// 0x40 at 53, and skipSize 0x200000 has 0x20 at 63, the third byte of a field starting at 61.
// Decoding refuses 172 bytes, one short of a record.
TEST(SignatureRecord, FieldsSitAtTheirOffsets) {
  const auto b = pngRecord(7).encode();
  const auto at = [&](std::size_t i) { return std::to_integer<unsigned>(b[i]); };
  EXPECT_EQ(at(0), 'p');
  EXPECT_EQ(at(1), 0u);
  EXPECT_EQ(at(4), 'g');
  EXPECT_EQ(at(6), 0u);
  EXPECT_EQ(at(12), 3u);     // extensionLength
  EXPECT_EQ(at(13), 0x89u);  // startSignature
  EXPECT_EQ(at(23), 0x49u);  // endSignature
  EXPECT_EQ(at(33), 4u);     // startLength
  EXPECT_EQ(at(34), 8u);     // endLength
  EXPECT_EQ(at(35), 7u);     // recordIndex
  EXPECT_EQ(at(36), 16u);    // sizeOffset
  EXPECT_EQ(at(40), 4u);     // sizeBytes
  EXPECT_EQ(at(44), 8u);     // headerSize
  EXPECT_EQ(at(48), 1u);     // sizeIncludesHeader
  EXPECT_EQ(at(53), 0x40u);  // approxSize 5000000 = 0x4C4B40
  EXPECT_EQ(at(63), 0x20u);  // skipSize 2097152 = 0x200000
  EXPECT_EQ(at(69), 'P');
  EXPECT_EQ(at(71), 'i');
  EXPECT_EQ(at(69 + 16), 0u);  // NUL after "Pictures"
  const auto back = SignatureRecord::decode(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->extension, "png");
  EXPECT_EQ(back->category, "Pictures");
  EXPECT_EQ(back->approxSize, 5000000);
  EXPECT_EQ(back->skipSize, 2097152);
  EXPECT_EQ(back->recordIndex, 7);
  EXPECT_FALSE(SignatureRecord::decode(std::span(b).first(172)));
}

// named and byDefault are the statuses each loader should return for the same bytes; records is
// checked only when loading by name succeeds.
struct LoadCase {
  const char* name;
  Bytes file;
  SignatureLoadStatus named, byDefault;  // loadSignatureFile, loadDefaultSignatureFile
  std::size_t records;                   // when loaded
};

// The named loader refuses a 172-byte, empty or sizeBytes-9 file that the default loader accepts,
// and both refuse a file over kMaxSignatureFileBytes. In "count past the end" the last record
// claims five records and two load; in "1 MiB of records" and "ragged tail" one loads.
TEST(SignatureFile, LoadersCheckTheFile) {
  auto nineBytes = pngRecord();
  nineBytes.sizeBytes = 9;
  auto claimsFive = pngRecord(4);  // the last record says five, two are there
  Bytes big(kMaxSignatureFileBytes + 1);
  const auto exact = fileOf({pngRecord()});
  // The only real record sits in the last 173 bytes of the oversized buffer, and likewise of the
  // largest buffer below.
  std::copy(exact.begin(), exact.end(), big.end() - 173);
  // The largest whole number of 173-byte records that fits within the limit.
  Bytes largest(kMaxSignatureFileBytes / 173 * 173);
  std::copy(exact.begin(), exact.end(), largest.end() - 173);
  const std::vector<LoadCase> cases = {
      {"one record", fileOf({pngRecord()}), SignatureLoadStatus::loaded,
       SignatureLoadStatus::loaded, 1},
      {"172 bytes", Bytes(172), SignatureLoadStatus::invalid, SignatureLoadStatus::loaded, 0},
      {"empty", Bytes(), SignatureLoadStatus::invalid, SignatureLoadStatus::loaded, 0},
      {"one byte over 1 MiB", big, SignatureLoadStatus::invalid, SignatureLoadStatus::invalid, 0},
      {"1 MiB of records", largest, SignatureLoadStatus::loaded, SignatureLoadStatus::loaded, 1},
      {"last sizeBytes 9", fileOf({pngRecord(), nineBytes}), SignatureLoadStatus::invalid,
       SignatureLoadStatus::loaded, 1},
      {"count past the end", fileOf({pngRecord(), claimsFive}), SignatureLoadStatus::loaded,
       SignatureLoadStatus::loaded, 2},
      {"ragged tail",
       [] {
         auto b = fileOf({pngRecord(), pngRecord(1)});
         b.resize(b.size() + 50);
         return b;
       }(),
       SignatureLoadStatus::loaded, SignatureLoadStatus::loaded, 1},
  };
  test::TempDir dir;
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir / "sig", c.file);
    SignatureTables named, byDefault;
    const auto a = loadSignatureFile(dir / "sig", named);
    const auto b = loadDefaultSignatureFile(dir / "sig", byDefault);
    EXPECT_EQ(a.status, c.named);
    EXPECT_EQ(b.status, c.byDefault);
    // A refused file leaves the tables empty and gives the kSelectValidFile message.
    if (a.ok()) {
      EXPECT_EQ(named.fileTypes.size(), c.records);
    } else {
      EXPECT_EQ(a.message, kSelectValidFile);
      EXPECT_TRUE(named.fileTypes.empty());
    }
    // Every load keeps one signature entry per file type.
    EXPECT_EQ(named.signatures.size(), named.fileTypes.size());
  }
  SignatureTables none;
  const auto missing = loadSignatureFile(dir / "nothing-here", none);
  EXPECT_EQ(missing.status, SignatureLoadStatus::cannotOpen);
  EXPECT_EQ(missing.message, kCannotOpenSelectedFile);
  // A missing default file gives no message, unlike a missing file chosen by name.
  EXPECT_TRUE(loadDefaultSignatureFile(dir / "nothing-here", none).message.empty());
}

// typeIndex keeps counting across loads: the named file's three records get 2, 3 and 4 after the
// default file's 0 and 1, whatever their own recordIndex is.
TEST(SignatureFile, SecondFileTypesFollowTheFirst) {
  test::TempDir dir;
  test::writeFile(dir / "default", fileOf({pngRecord(0), pngRecord(1)}));
  test::writeFile(dir / "three", fileOf({pngRecord(0), pngRecord(1), pngRecord(2)}));
  SignatureTables tables;
  ASSERT_TRUE(loadDefaultSignatureFile(dir / "default", tables).ok());
  ASSERT_TRUE(loadSignatureFile(dir / "three", tables).ok());
  ASSERT_EQ(tables.signatures.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(tables.signatures[i].typeIndex, i);
}

TEST(SignatureFile, EntriesTakeTheRecordsFields) {
  auto r = pngRecord();
  r.startOffset = 0xFFFF;  // sign-extended
  r.sizeOffset = 0;        // no size field
  SignatureTables tables;
  tables.add(r);
  // 0xFFFF read as a signed 16-bit value is -1.
  EXPECT_EQ(tables.signatures[0].startOffset, -1);
  // A size offset of 0 becomes -1, the value for no size field.
  EXPECT_EQ(tables.fileTypes[0].sizeOffset, -1);
  EXPECT_EQ(tables.fileTypes[0].category, "Pictures");
  EXPECT_EQ(tables.fileTypes[0].approxSize, 5000000);
}

TEST(SignatureEditor, SignatureTexts) {
  using V = std::vector<std::uint8_t>;
  // parseSignatureBytes takes comma-separated hex with or without 0x and skips empty items and
  // blanks. It keeps the low byte of wider values (FFD8 gives D8, 1ff gives FF), turns non-hex
  // text into 0 and keeps at most 10 bytes. leadingDecimal reads an optional sign and digits,
  // ignores the rest and gives 0 when there are no digits.
  EXPECT_EQ(parseSignatureBytes("0x89,0x50,,0x4E, 0x47"), (V{0x89, 0x50, 0x4E, 0x47}));
  EXPECT_EQ(parseSignatureBytes("FFD8,ff,1ff"), (V{0xD8, 0xFF, 0xFF}));
  EXPECT_EQ(parseSignatureBytes("zz,7"), (V{0x00, 0x07}));
  EXPECT_EQ(parseSignatureBytes("1,2,3,4,5,6,7,8,9,a,b,c").size(), 10u);
  EXPECT_TRUE(parseSignatureBytes(",,").empty());
  EXPECT_EQ(leadingDecimal("2097152 bytes"), 2097152);
  EXPECT_EQ(leadingDecimal("abc"), 0);
  EXPECT_EQ(leadingDecimal(""), 0);
  EXPECT_EQ(leadingDecimal("-1"), -1);
}

TEST(SignatureEditor, RecordFromFields) {
  SignatureFields f;
  f.extension = "mpeg4";
  f.startSignature = "0x00,0x00,0x01,0xBA";
  f.sizeOffset = "0";
  f.approxSize = "3000000000";  // more than 32 bits hold
  f.category = "Video";
  // The extension is kept to its first 4 characters while extensionLength records the 5 typed. A
  // size offset of 0 becomes -1, an approximate size over 32 bits is kept, a missing end signature
  // gives endLength 0, and recordIndex is the number passed in.
  auto built = buildSignatureRecord(f, 3);
  ASSERT_TRUE(built.record) << built.message;
  EXPECT_EQ(built.message, kRecordSaved);
  EXPECT_EQ(built.record->extension, "mpeg");
  EXPECT_EQ(built.record->extensionLength, 5);
  EXPECT_EQ(built.record->sizeOffset, -1);
  EXPECT_EQ(built.record->recordIndex, 3);
  EXPECT_EQ(built.record->approxSize, 3000000000);
  EXPECT_EQ(built.record->endLength, 0);

  struct Refusal {
    const char* name;
    SignatureFields fields;
    std::string_view message;
  };
  auto noExtension = f, noSignature = f, offset512 = f, reaching = f, fits = f;
  noExtension.extension.clear();
  noSignature.startSignature = ",,";
  offset512.startOffset = "512";
  reaching.startOffset = "509";  // 509 + 4 bytes pass the 512-byte window
  fits.startOffset = "508";
  // The start offset plus the signature length must stay within 512: 508 + 4 = 512 is accepted,
  // while 509 + 4 = 513 and an offset of 512 are refused.
  for (const Refusal& r : {Refusal{"no extension", noExtension, kExtensionLengthZero},
                           Refusal{"no signature", noSignature, kSignatureLengthZero},
                           Refusal{"offset 512", offset512, kStartOffsetTooLarge},
                           Refusal{"reaches past 512", reaching, kStartOffsetTooLarge}}) {
    SCOPED_TRACE(r.name);
    const auto refused = buildSignatureRecord(r.fields, 0);
    EXPECT_FALSE(refused.record);
    EXPECT_EQ(refused.message, r.message);
  }
  EXPECT_TRUE(buildSignatureRecord(fits, 0).record);
}

// A save before create is refused, and create fails when the folder is missing but empties an
// existing file. A refused save writes nothing, so two successful saves out of three leave exactly
// two records.
TEST(SignatureEditor, SaveAppendsNumberedRecords) {
  test::TempDir dir;
  SignatureFileWriter writer;
  SignatureFields f;
  f.extension = "jpg";
  f.startSignature = "FF,D8,FF";
  EXPECT_EQ(writer.save(f).message, kSelectValidFileToSave);
  EXPECT_FALSE(writer.create(dir / "no-such-folder" / "sig"));
  test::writeFile(dir / "sig", std::string(500, 'x'));  // emptied when chosen
  ASSERT_TRUE(writer.create(dir / "sig"));
  EXPECT_EQ(writer.recordCount(), 0u);
  EXPECT_EQ(writer.save(f).message, kRecordSaved);
  f.extension = "";
  EXPECT_EQ(writer.save(f).message, kExtensionLengthZero);
  f.extension = "jpeg";
  EXPECT_EQ(writer.save(f).message, kRecordSaved);
  writer.close();
  EXPECT_EQ(std::filesystem::file_size(dir / "sig"), 2 * kSignatureRecordBytes);
  SignatureTables tables;
  ASSERT_TRUE(loadSignatureFile(dir / "sig", tables).ok());
  ASSERT_EQ(tables.fileTypes.size(), 2u);
  EXPECT_EQ(tables.fileTypes[1].extension, "jpeg");
}

TEST(SignatureFile, DefaultFileLoads) {
  SignatureTables tables;
  const auto load = loadSignatureFile(test::sourceDir() / "data" / "FileSetting.txt", tables);
  ASSERT_TRUE(load.ok());
  // 15 is a lower bound on the types the data folder's file defines; each type must have a
  // positive maximum size and a category.
  EXPECT_GE(tables.fileTypes.size(), 15u);
  for (const auto& t : tables.fileTypes) {
    EXPECT_GT(t.approxSize, 0) << t.extension;
    EXPECT_FALSE(t.category.empty()) << t.extension;
  }
}

}  // namespace
}  // namespace talvix
