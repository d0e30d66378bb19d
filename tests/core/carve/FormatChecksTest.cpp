// The format checks on well-formed files built here and on hostile ones: sizes that point past
// the end, chunk walks that would loop, zero-length chunks, bad checksums.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "carve/CarveSource.h"
#include "carve/FormatChecks.h"

namespace talvix {
namespace {

using test::Bytes;

// Copies the characters without a terminator. The guard keeps an empty buffer's possibly null
// data() pointer out of memcpy.
Bytes raw(std::string_view text) {
  Bytes b(text.size());
  if (!text.empty()) std::memcpy(b.data(), text.data(), text.size());
  return b;
}
void append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}
// Big-endian, most significant byte first, as PNG and MP4 sizes are stored.
void be32(Bytes& b, std::uint32_t v) {
  append(b, test::bytes({v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF}));
}
// Little-endian, least significant byte first, as ZIP and RIFF fields are stored.
void le32(Bytes& b, std::uint32_t v) {
  append(b, test::bytes({v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24}));
}
// v must be below 65536 for v >> 8 to fit in one byte.
void le16(Bytes& b, unsigned v) {
  append(b, test::bytes({v & 0xFF, v >> 8}));
}

// A PNG chunk: the data length (not counting type or CRC), the four-letter type, the data, then
// the CRC-32 of type and data. A bad CRC has its lowest bit flipped.
void pngChunk(Bytes& b, std::string_view type, const Bytes& data, bool goodCrc = true) {
  be32(b, static_cast<std::uint32_t>(data.size()));
  Bytes body = raw(type);
  append(body, data);
  append(b, body);
  const auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  be32(b, static_cast<std::uint32_t>(goodCrc ? crc : crc ^ 1));
}

// 8 signature bytes plus chunks of 25, 12, 52 and 12 bytes make 109 bytes. Only IDAT carries the
// bad CRC when one is asked for.
Bytes png(bool goodCrc = true) {
  Bytes b = raw("\x89PNG\r\n\x1a\n");
  pngChunk(b, "IHDR", Bytes(13));
  pngChunk(b, "tEXt", {});  // zero-length chunks are fine
  pngChunk(b, "IDAT", Bytes(40, std::byte{7}), goodCrc);
  pngChunk(b, "IEND", {});
  return b;
}

// A one-entry archive: a 31-byte local header for "a" at 0, a 46-byte central directory at 31,
// then a 22-byte end record plus the comment, so zip("hi") is 101 bytes. The end record's size and
// offset fields point back at the directory.
Bytes zip(std::string_view comment = "") {
  Bytes b = raw("PK\x03\x04");
  append(b, Bytes(22));
  le16(b, 1);  // name length
  le16(b, 0);
  append(b, raw("a"));
  const auto directory = static_cast<std::uint32_t>(b.size());
  append(b, raw("PK\x01\x02"));
  append(b, Bytes(42));
  const auto directoryBytes = static_cast<std::uint32_t>(b.size()) - directory;
  append(b, raw("PK\x05\x06"));
  append(b, Bytes(8));
  le32(b, directoryBytes);
  le32(b, directory);
  le16(b, static_cast<unsigned>(comment.size()));
  append(b, raw(comment));
  return b;
}

// The declared size counts everything after the first 8 bytes, so riff(22, 10) is 30 bytes and
// whole. riff(1000, 10) promises more than the buffer holds, and riff(22, 100) has a chunk longer
// than the declared size.
Bytes riff(std::uint32_t declared, std::uint32_t chunk) {
  Bytes b = raw("RIFF");
  le32(b, declared);
  append(b, raw("WAVEdata"));
  le32(b, chunk);
  append(b, Bytes(chunk));
  return b;
}

// A 16-byte ftyp box followed by a moov box whose header claims moovSize bytes, though only 16 are
// written; mp4(16) is 32 bytes.
Bytes mp4(std::uint32_t moovSize) {
  Bytes b;
  be32(b, 16);
  append(b, raw("ftypisom"));
  append(b, Bytes(4));
  be32(b, moovSize);
  append(b, raw("moov"));
  append(b, Bytes(8));
  return b;
}

// A windowBits of 16 + MAX_WBITS makes deflate write a gzip header and trailer. The buffer, the
// text plus 64 bytes, is meant to take the whole stream in one Z_FINISH call and is then cut to
// total_out.
Bytes gzipOf(std::string_view text) {
  Bytes out(text.size() + 64);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// length is compared only for whole files.
struct Case {
  const char* name;
  const char* extension;
  Bytes file;
  Verdict verdict;
  std::int64_t length;  // whole: where the file ends
};

TEST(FormatChecks, WholeCutAndHostile) {
  // 17 bytes: SOI, an APP0 segment of length 4, an SOS of length 2, one data byte, a stuffed FF
  // 00, then EOI. The cut case drops the EOI.
  const Bytes jpeg = test::bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xDA, 0x00,
                                  0x02, 0x01, 0xFF, 0x00, 0xFF, 0xD9});
  Bytes jpegLoop = test::bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00});  // segment length 0
  // An IHDR chunk claiming 0x7FFFFFF0 bytes in a 16-byte buffer must be judged truncated without
  // reading that far.
  Bytes pngHuge = raw("\x89PNG\r\n\x1a\n");
  be32(pngHuge, 0x7FFFFFF0);
  append(pngHuge, raw("IHDR"));
  // A member's header: the directory says its archive began 100 bytes before.
  Bytes zipMember = zip();
  // Offset 16 of the 22-byte end record is the central directory's offset. Raising it from 31 to
  // 131 places the directory 100 bytes after where this archive's own directory lies.
  zipMember[zipMember.size() - 22 + 16] = std::byte{static_cast<unsigned char>(
      std::to_integer<unsigned>(zipMember[zipMember.size() - 22 + 16]) + 100)};
  Bytes nested = zip();
  {
    // A 30-byte outer local header with zero fields, then the whole inner archive as its data.
    Bytes outer = raw("PK\x03\x04");
    append(outer, Bytes(26));
    append(outer, nested);
    nested = outer;  // an inner archive's end record first, not this one's: no end found
  }
  // A 1x1 screen with a 2-entry global colour table (6 bytes), a graphic control extension, an
  // image descriptor, LZW minimum code 2, one 2-byte data sub-block, the block terminator and the
  // 3B trailer.
  Bytes gif = raw("GIF89a");
  append(gif, test::bytes({1, 0, 1, 0, 0x80, 0, 0}));  // a global colour table of 2 entries
  append(gif, Bytes(6));
  append(gif, test::bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 0}));
  append(gif, test::bytes({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B}));
  Bytes gifEndless = gif;
  // Dropping the last 4 bytes keeps the sub-block length 2. The 0xFF bytes that follow then read
  // as data and as length bytes of 255, and no zero terminator appears before the buffer ends.
  gifEndless.resize(gif.size() - 4);
  append(gifEndless, Bytes(300, std::byte{0xFF}));  // sub-blocks that never end
  // Declared file size 70, pixel data at 54, a 40-byte info header; 2 + 16 + 52 = 70 bytes.
  Bytes bmp = raw("BM");
  le32(bmp, 70);
  le32(bmp, 0);
  le32(bmp, 54);
  le32(bmp, 40);
  append(bmp, Bytes(52));
  // Built through std::string so the trailing NUL of the 16-byte header string is kept; a
  // string_view made from the literal would stop before it.
  Bytes sqlite = raw(std::string("SQLite format 3") + '\0');
  append(sqlite, test::bytes({0x02, 0x00}));  // 512-byte pages
  append(sqlite, Bytes(6));
  append(sqlite, test::bytes({0, 0, 0, 5, 0, 0, 0, 3}));  // change counter 5, 3 pages
  append(sqlite, Bytes(60));
  append(sqlite, test::bytes({0, 0, 0, 5}));  // valid-for 5
  // 1536 = 3 pages × 512 bytes, with the page size at offset 16 and the count at offset 28. The
  // valid-for value at 92 matches the change counter at 24.
  sqlite.resize(1536);
  // The 32-byte signature header: 6 signature bytes, version 0.4, then the CRC-32 of the 20-byte
  // start header. That start header's next-header offset 10 and size 6 put the file's end at 32 +
  // 10 + 6 = 48.
  Bytes sevenZip = test::bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04});
  Bytes tail(24);
  tail[0] = std::byte{10};  // next header 10 bytes past 32, 6 long
  tail[8] = std::byte{6};
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(tail.data()), 20);
  le32(sevenZip, static_cast<std::uint32_t>(crc));
  append(sevenZip, Bytes(tail.begin(), tail.begin() + 20));
  append(sevenZip, Bytes(16));
  Bytes badSevenZip = sevenZip;
  // Flipping a bit of the stored CRC makes it disagree with the start header.
  badSevenZip[8] ^= std::byte{1};
  // The whole length runs to the last %%EOF and its line ending, past the first %%EOF left by an
  // update. A second %PDF header before any %%EOF makes the other file invalid.
  Bytes pdf = raw("%PDF-1.4\nbody\n%%EOF\nupdate\n%%EOF\r\n");
  Bytes pdfThenPdf = raw("%PDF-1.4\nbody\n%PDF-1.4\nx\n%%EOF\n");
  Bytes gz = gzipOf("hello hello hello hello");
  // Dropping 6 of the 8 trailer bytes leaves the stream without its full CRC and length.
  Bytes gzCut(gz.begin(), gz.end() - 6);
  // 0x5A filler, used both as bytes after each file and as input that no check may accept.
  Bytes garbage(256, std::byte{0x5A});
  const Bytes goodPng = png();

  const std::vector<Case> cases = {
      {"jpeg", "jpg", jpeg, Verdict::whole, 17},
      {"jpeg cut", "jpg", Bytes(jpeg.begin(), jpeg.end() - 2), Verdict::truncated, 0},
      {"jpeg zero-length segment", "jpg", jpegLoop, Verdict::invalid, 0},
      {"png", "png", goodPng, Verdict::whole, static_cast<std::int64_t>(goodPng.size())},
      {"png bad crc", "png", png(false), Verdict::invalid, 0},
      {"png length past the end", "png", pngHuge, Verdict::truncated, 0},
      {"png cut", "png", Bytes(goodPng.begin(), goodPng.end() - 5), Verdict::truncated, 0},
      {"gif", "gif", gif, Verdict::whole, static_cast<std::int64_t>(gif.size())},
      {"gif endless sub-blocks", "gif", gifEndless, Verdict::truncated, 0},
      {"bmp", "bmp", bmp, Verdict::whole, 70},
      {"bmp size past the end", "bmp", Bytes(bmp.begin(), bmp.begin() + 60), Verdict::truncated, 0},
      {"zip", "zip", zip("hi"), Verdict::whole, static_cast<std::int64_t>(zip("hi").size())},
      {"zip member of a larger archive", "zip", zipMember, Verdict::invalid, 0},
      {"zip holding a zip, cut", "zip", nested, Verdict::truncated, 0},
      {"riff", "wav", riff(4 + 8 + 10, 10), Verdict::whole, 30},
      {"riff size past the end", "wav", riff(1000, 10), Verdict::truncated, 0},
      {"riff chunks overrun it", "wav", riff(4 + 8 + 10, 100), Verdict::invalid, 0},
      {"mp4", "mp4", mp4(16), Verdict::whole, 32},
      {"mp4 box size 0", "mp4", mp4(0), Verdict::invalid, 0},
      {"mp4 box past the end", "mp4", mp4(1 << 30), Verdict::truncated, 0},
      {"sqlite", "db", sqlite, Verdict::whole, 1536},
      {"7z", "7z", sevenZip, Verdict::whole, 48},
      {"7z bad crc", "7z", badSevenZip, Verdict::invalid, 0},
      {"pdf with an update", "pdf", pdf, Verdict::whole, static_cast<std::int64_t>(pdf.size())},
      {"pdf cut by another", "pdf", pdfThenPdf, Verdict::invalid, 0},
      {"gzip", "gz", gz, Verdict::whole, static_cast<std::int64_t>(gz.size())},
      {"gzip cut", "gz", gzCut, Verdict::truncated, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FormatCheck* check = formatCheckFor(c.extension);
    ASSERT_NE(check, nullptr);
    // The file with bytes after it (they must not count), and cut where it ends.
    Bytes padded = c.file;
    // Truncated files get no padding, since they must end at the buffer's end to count as cut. For
    // the others, the garbage after them must not change the length.
    if (c.verdict != Verdict::truncated) append(padded, garbage);
    CarveSource source(padded);
    // Checks from offset 0 with a 1 MiB limit, well above every file here.
    const Validation v = check->check(source, 0, 1 << 20);
    EXPECT_EQ(v.verdict, c.verdict);
    if (c.verdict == Verdict::whole) {
      EXPECT_EQ(v.length, c.length);
    }
    // Garbage is never any format.
    CarveSource junk(garbage);
    EXPECT_EQ(check->check(junk, 0, 1 << 20).verdict, Verdict::invalid);
  }
}

TEST(FormatChecks, TheLimitEndsTheWalk) {
  Bytes big = png();
  CarveSource source(big);
  // The 109-byte PNG with a 20-byte limit: the walk stops before the IHDR chunk ends at 33, and
  // the result is invalid rather than truncated.
  EXPECT_EQ(formatCheckFor("png")->check(source, 0, 20).verdict, Verdict::invalid);
  // The lookup ignores the extension's case, and a type without a check, such as tif, gets
  // nullptr.
  EXPECT_EQ(formatCheckFor("PNG"), formatCheckFor("png"));
  EXPECT_EQ(formatCheckFor("tif"), nullptr);
}

}  // namespace
}  // namespace talvix
