#include "carve/FormatChecks.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "carve/CarveSource.h"
#include "util/ByteReader.h"

namespace talvix {
namespace {

// A candidate file's bytes: offsets from its start, bounded by the size limit and by the end
// of the carved range. A read past either ends the check with the matching verdict.
class FileView {
 public:
  FileView(CarveSource& source, std::int64_t start, std::int64_t limit)
      : source_(source),
        start_(start),
        dataEnd_(std::max<std::int64_t>(source.size() - start, 0)),
        end_(std::min(std::max<std::int64_t>(limit, 0), dataEnd_)),
        limit_(limit) {}

  // Whether [offset, offset + count) lies inside the file's possible extent.
  bool has(std::int64_t offset, std::int64_t count) const {
    return offset >= 0 && count >= 0 && offset <= end_ && count <= end_ - offset;
  }
  // Why `offset + count` could not be had: the range ended (the file was cut) or the limit.
  Validation past(std::int64_t offset, std::int64_t count) const {
    const bool cut = dataEnd_ < limit_ && offset + count > dataEnd_;
    return {cut ? Verdict::truncated : Verdict::invalid, 0};
  }
  Validation whole(std::int64_t length) const {
    if (!has(0, length)) return past(0, length);
    return {Verdict::whole, length};
  }

  template <std::size_t N>
  bool get(std::int64_t offset, std::array<std::byte, N>& out) {
    return has(offset, N) && source_.copy(start_ + offset, out);
  }
  // Up to `count` contiguous bytes at `offset` (fewer at a block end); empty outside the file.
  std::span<const std::byte> piece(std::int64_t offset, std::int64_t count) {
    if (!has(offset, 1)) return {};
    auto span = source_.at(start_ + offset);
    const auto n =
        std::min<std::int64_t>({static_cast<std::int64_t>(span.size()), count, end_ - offset});
    return span.first(static_cast<std::size_t>(n));
  }
  // The first offset >= `from` where `needle` begins, within the file's extent; none when
  // absent.
  std::optional<std::int64_t> find(std::int64_t from, std::string_view needle,
                                   std::optional<std::int64_t> before = std::nullopt) {
    const auto n = static_cast<std::int64_t>(needle.size());
    const std::int64_t stop = std::min(end_, before.value_or(end_) + n - 1);
    std::vector<std::byte> window;
    while (from >= 0 && from + n <= stop) {
      // 64 KiB at a time, overlapping by the needle's length less one.
      const std::int64_t take = std::min<std::int64_t>(std::int64_t{1} << 16, stop - from);
      window.resize(static_cast<std::size_t>(take));
      source_.copy(start_ + from, window);
      const auto* base = reinterpret_cast<const char*>(window.data());
      const std::string_view hay(base, window.size());
      if (const auto at = hay.find(needle); at != std::string_view::npos) {
        return from + static_cast<std::int64_t>(at);
      }
      if (take < n) break;
      from += take - n + 1;
    }
    return std::nullopt;
  }
  std::int64_t end() const { return end_; }

 private:
  CarveSource& source_;
  std::int64_t start_;
  std::int64_t dataEnd_;  // bytes left in the carved range
  std::int64_t end_;      // min(limit, dataEnd_)
  std::int64_t limit_;
};

std::uint32_t be16(const std::byte* p) {
  return (std::to_integer<std::uint32_t>(p[0]) << 8) | std::to_integer<std::uint32_t>(p[1]);
}
std::uint32_t be32(const std::byte* p) {
  return (be16(p) << 16) | be16(p + 2);
}

bool fourCc(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) {
    const auto c = std::to_integer<unsigned char>(b);
    return c >= 0x20 && c < 0x7F;
  });
}

// JPEG: markers from SOI to EOI; segments skipped by their lengths, entropy-coded data
// scanned for the next marker (FF followed by neither 00 nor a restart marker).
class JpegCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 4> m{};
    if (!f.get(0, m) || be16(m.data()) != 0xFFD8 || m[2] != std::byte{0xFF}) {
      return f.has(0, 4) ? Validation{} : f.past(0, 4);
    }
    std::int64_t pos = 2;
    for (;;) {
      std::array<std::byte, 2> marker{};
      if (!f.get(pos, marker)) return f.past(pos, 2);
      if (marker[0] != std::byte{0xFF}) return {};
      const auto code = std::to_integer<unsigned>(marker[1]);
      if (code == 0xFF) {  // fill byte
        ++pos;
        continue;
      }
      if (code == 0xD9) return f.whole(pos + 2);
      if (code == 0x00 || code == 0xD8) return {};
      if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) {
        pos += 2;
        continue;
      }
      std::array<std::byte, 2> len{};
      if (!f.get(pos + 2, len)) return f.past(pos + 2, 2);
      const std::int64_t segment = be16(len.data());
      if (segment < 2) return {};
      pos += 2 + segment;
      if (code == 0xDA) {
        const auto next = nextMarker(f, pos);
        if (!next) return f.past(f.end(), 1);
        pos = *next;
      }
    }
  }

 private:
  static std::optional<std::int64_t> nextMarker(FileView& f, std::int64_t pos) {
    std::byte previous{0};
    bool havePrevious = false;
    for (;;) {
      const auto span = f.piece(pos, std::int64_t{1} << 20);
      if (span.empty()) return std::nullopt;
      for (std::size_t i = 0; i < span.size(); ++i) {
        if (havePrevious && previous == std::byte{0xFF}) {
          const auto c = std::to_integer<unsigned>(span[i]);
          if (c != 0x00 && c != 0xFF && !(c >= 0xD0 && c <= 0xD7)) {
            return pos + static_cast<std::int64_t>(i) - 1;
          }
        }
        previous = span[i];
        havePrevious = true;
      }
      pos += static_cast<std::int64_t>(span.size());
    }
  }
};

// PNG: the signature, IHDR first, then chunks with their CRCs up to IEND.
class PngCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 8> signature{};
    if (!f.get(0, signature)) return f.past(0, 8);
    if (std::memcmp(signature.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return {};
    std::int64_t pos = 8;
    for (bool first = true;; first = false) {
      std::array<std::byte, 8> header{};
      if (!f.get(pos, header)) return f.past(pos, 8);
      const std::int64_t length = be32(header.data());
      const auto type = std::span(header).subspan(4);
      if (length > 0x7FFFFFFF || !fourCc(type)) return {};
      if (first && std::memcmp(type.data(), "IHDR", 4) != 0) return {};
      if (!f.has(pos + 8, length + 4)) return f.past(pos + 8, length + 4);
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
      for (std::int64_t done = 0; done < length;) {
        const auto span = f.piece(pos + 8 + done, length - done);
        crc =
            crc32(crc, reinterpret_cast<const Bytef*>(span.data()), static_cast<uInt>(span.size()));
        done += static_cast<std::int64_t>(span.size());
      }
      std::array<std::byte, 4> stored{};
      f.get(pos + 8 + length, stored);
      if (be32(stored.data()) != crc) return {};
      pos += 12 + length;
      if (std::memcmp(type.data(), "IEND", 4) == 0) return f.whole(pos);
    }
  }
};

// GIF: header, screen descriptor and colour table, then blocks up to the trailer (0x3B).
class GifCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 13> header{};
    if (!f.get(0, header)) return f.past(0, 13);
    if (std::memcmp(header.data(), "GIF87a", 6) != 0 &&
        std::memcmp(header.data(), "GIF89a", 6) != 0) {
      return {};
    }
    std::int64_t pos = 13 + colourTable(header[10]);
    for (;;) {
      std::array<std::byte, 1> kind{};
      if (!f.get(pos, kind)) return f.past(pos, 1);
      switch (std::to_integer<unsigned>(kind[0])) {
        case 0x3B:
          return f.whole(pos + 1);
        case 0x21:  // extension: label, then sub-blocks
          pos += 2;
          break;
        case 0x2C: {  // image: descriptor, local colour table, LZW code size, sub-blocks
          std::array<std::byte, 10> image{};
          if (!f.get(pos, image)) return f.past(pos, 10);
          pos += 10 + colourTable(image[9]) + 1;
          break;
        }
        default:
          return {};
      }
      for (;;) {  // sub-blocks up to the empty one
        std::array<std::byte, 1> size{};
        if (!f.get(pos, size)) return f.past(pos, 1);
        pos += 1 + std::to_integer<std::int64_t>(size[0]);
        if (size[0] == std::byte{0}) break;
      }
    }
  }

 private:
  static std::int64_t colourTable(std::byte flags) {
    if ((flags & std::byte{0x80}) == std::byte{0}) return 0;
    return 3 * (std::int64_t{2} << std::to_integer<int>(flags & std::byte{7}));
  }
};

// BMP: the file size in its header, with a known DIB header size and the pixels inside it.
class BmpCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 18> h{};
    if (!f.get(0, h)) return f.past(0, 18);
    ByteReader r(h);
    const std::int64_t size = r.u32le(2);
    const std::int64_t pixels = r.u32le(10);
    const std::uint32_t dib = r.u32le(14);
    const bool knownDib =
        dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
    if (r.u16le(0) != 0x4D42 || !knownDib || pixels < 14 + dib || pixels >= size) return {};
    return f.whole(size);
  }
};

// PDF: from "%PDF-" to its last "%%EOF" (incremental updates append more), with the line end
// after it.
class PdfCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 5> magic{};
    if (!f.get(0, magic)) return f.past(0, 5);
    if (std::memcmp(magic.data(), "%PDF-", 5) != 0) return {};
    const auto first = f.find(5, "%%EOF", f.end());
    if (!first) return f.past(f.end(), 1);
    if (f.find(5, "%PDF-", *first)) return {};  // cut short by another document
    std::int64_t end = afterLineEnd(f, *first + 5);
    // Incremental updates are appended after the marker, each closed by its own.
    for (;;) {
      const auto next = f.find(end, "%%EOF", std::min(f.end(), end + kUpdateGap));
      if (!next || f.find(end, "%PDF-", *next)) break;
      end = afterLineEnd(f, *next + 5);
    }
    return f.whole(end);
  }

 private:
  // Beyond 1 MiB of other bytes after a marker, what follows is not an update of this file.
  static constexpr std::int64_t kUpdateGap = std::int64_t{1} << 20;

  static std::int64_t afterLineEnd(FileView& f, std::int64_t pos) {
    std::array<std::byte, 1> c{};
    if (f.get(pos, c) && c[0] == std::byte{'\r'}) ++pos;
    if (f.get(pos, c) && c[0] == std::byte{'\n'}) ++pos;
    return pos;
  }
};

// ZIP (and the formats built on it): the end-of-central-directory record whose directory
// lies where it says, counted from this local header, plus its comment.
class ZipCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 4> magic{};
    if (!f.get(0, magic)) return f.past(0, 4);
    if (std::memcmp(magic.data(), "PK\x03\x04", 4) != 0) return {};
    for (std::int64_t from = 30;;) {
      const auto eocd = f.find(from, "PK\x05\x06");
      if (!eocd) return f.past(f.end(), 1);
      std::array<std::byte, 22> record{};
      if (!f.get(*eocd, record)) return f.past(*eocd, 22);
      ByteReader r(record);
      const std::int64_t directoryBytes = r.u32le(12);
      const std::int64_t directoryOffset = r.u32le(16);
      const std::int64_t archiveStart = *eocd - directoryBytes - directoryOffset;
      // A member of a larger archive that began before this header.
      if (archiveStart < 0) return {};
      if (archiveStart == 0) {
        std::array<std::byte, 4> central{};
        if (!f.get(directoryOffset, central) || std::memcmp(central.data(), "PK\x01\x02", 4) != 0) {
          return {};
        }
        return f.whole(*eocd + 22 + r.u16le(20));
      }
      from = *eocd + 4;  // an archive stored inside this one
    }
  }
};

// RIFF (WAV, AVI, WebP): the size after "RIFF", with the chunks inside it adding up to it.
class RiffCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 12> h{};
    if (!f.get(0, h)) return f.past(0, 12);
    ByteReader r(h);
    const std::int64_t length = std::int64_t{r.u32le(4)} + 8;
    if (r.u32le(0) != 0x46464952 || length < 12 || !fourCc(std::span(h).subspan(8))) return {};
    if (!f.has(0, length)) return f.past(0, length);
    for (std::int64_t pos = 12; pos + 8 <= length;) {
      std::array<std::byte, 8> chunk{};
      f.get(pos, chunk);
      if (!fourCc(std::span(chunk).first(4))) return {};
      const std::int64_t size = ByteReader(chunk).u32le(4);
      pos += 8 + size + (size & 1);
      if (pos > length + 1) return {};
    }
    return f.whole(length);
  }
};

// MP4 and QuickTime: "ftyp" first, then top-level boxes by their sizes while they carry
// known box types; whole when a "moov" box was among them.
class Mp4Check final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    bool movie = false;
    std::int64_t pos = 0;
    for (;;) {
      std::array<std::byte, 8> box{};
      if (!f.get(pos, box)) {
        if (pos > 0 && movie) return f.whole(pos);
        return f.past(pos, 8);
      }
      const std::string_view type(reinterpret_cast<const char*>(box.data() + 4), 4);
      if (pos == 0 ? type != "ftyp" : !known(type)) break;
      std::int64_t size = be32(box.data());
      if (size == 1) {
        std::array<std::byte, 16> large{};
        if (!f.get(pos, large)) return f.past(pos, 16);
        const std::uint64_t wide =
            (std::uint64_t{be32(large.data() + 8)} << 32) | be32(large.data() + 12);
        if (wide > (std::uint64_t{1} << 62)) return {};
        size = static_cast<std::int64_t>(wide);
      }
      if (size < 8) return {};  // 0 runs to the end of a file whose end is unknown
      if (type == "moov") movie = true;
      if (!f.has(pos, size)) return f.past(pos, size);
      pos += size;
    }
    return movie ? f.whole(pos) : Validation{};
  }

 private:
  static bool known(std::string_view type) {
    static constexpr std::array<std::string_view, 15> kTypes = {
        "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "pdin",
        "moof", "mfra", "styp", "sidx", "udta", "pnot", "ftyp"};
    return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
  }
};

// SQLite: page size x page count from the database header (the count is kept since 3.7.0
// and valid when its version number matches the change counter).
class SqliteCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 100> h{};
    if (!f.get(0, h)) return f.past(0, 100);
    if (std::memcmp(h.data(), "SQLite format 3", 16) != 0) return {};
    std::int64_t pageBytes = be16(h.data() + 16);
    if (pageBytes == 1) pageBytes = 65536;
    const std::int64_t pages = be32(h.data() + 28);
    const bool countValid = be32(h.data() + 24) == be32(h.data() + 92);
    if (pageBytes < 512 || (pageBytes & (pageBytes - 1)) != 0 || pages == 0 || !countValid) {
      return {};
    }
    return f.whole(pageBytes * pages);
  }
};

// 7z: the start header's CRC, then the next header's offset and size give the end.
class SevenZipCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 32> h{};
    if (!f.get(0, h)) return f.past(0, 32);
    ByteReader r(h);
    if (std::memcmp(h.data(), "7z\xBC\xAF\x27\x1C", 6) != 0) return {};
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(h.data() + 12), 20);
    const std::uint64_t offset = r.u64le(12);
    const std::uint64_t size = r.u64le(20);
    if (crc != r.u32le(8) || offset > (std::uint64_t{1} << 48) || size > (std::uint64_t{1} << 48)) {
      return {};
    }
    return f.whole(32 + static_cast<std::int64_t>(offset + size));
  }
};

// gzip: the first member inflated to its end, with the 8-byte trailer.
class GzipCheck final : public FormatCheck {
 public:
  Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const override {
    FileView f(source, start, limit);
    std::array<std::byte, 3> magic{};
    if (!f.get(0, magic)) return f.past(0, 3);
    if (std::memcmp(magic.data(), "\x1F\x8B\x08", 3) != 0) return {};
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
    std::vector<Bytef> out(std::size_t{1} << 16);
    std::int64_t pos = 0;
    int status = Z_OK;
    while (status == Z_OK) {
      const auto in = f.piece(pos, std::int64_t{1} << 20);
      if (in.empty()) break;
      z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      while (z.avail_in > 0 && status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR) status = Z_OK;  // needs more input
      }
      pos += static_cast<std::int64_t>(in.size()) - z.avail_in;
    }
    inflateEnd(&z);
    if (status == Z_STREAM_END) return f.whole(pos);
    if (status == Z_OK) return f.past(f.end(), 1);
    return {};
  }
};

struct Named {
  std::string_view extension;
  const FormatCheck* check;
};

}  // namespace

const FormatCheck* formatCheckFor(std::string_view extension) {
  static const JpegCheck jpeg;
  static const PngCheck png;
  static const GifCheck gif;
  static const BmpCheck bmp;
  static const PdfCheck pdf;
  static const ZipCheck zip;
  static const RiffCheck riff;
  static const Mp4Check mp4;
  static const SqliteCheck sqlite;
  static const SevenZipCheck sevenZip;
  static const GzipCheck gzip;
  static const std::array<Named, 28> kChecks = {{
      {"jpg", &jpeg},  {"jpeg", &jpeg},   {"jpe", &jpeg}, {"jfif", &jpeg}, {"png", &png},
      {"gif", &gif},   {"bmp", &bmp},     {"pdf", &pdf},  {"zip", &zip},   {"docx", &zip},
      {"xlsx", &zip},  {"pptx", &zip},    {"odt", &zip},  {"ods", &zip},   {"jar", &zip},
      {"apk", &zip},   {"epub", &zip},    {"wav", &riff}, {"avi", &riff},  {"webp", &riff},
      {"mp4", &mp4},   {"mov", &mp4},     {"m4a", &mp4},  {"3gp", &mp4},   {"sqli", &sqlite},
      {"db", &sqlite}, {"7z", &sevenZip}, {"gz", &gzip},
  }};
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Named& named : kChecks) {
    if (named.extension == lower) return named.check;
  }
  return nullptr;
}

}  // namespace talvix
