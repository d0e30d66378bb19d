/*
 * Converts UTF-16 to UTF-8. unitsOf builds code units from bytes in the chosen byte order.
 * utf16ToUtf8 joins surrogate pairs into code points. appendUtf8 writes each code point as one to
 * four UTF-8 bytes.
 */
#include "util/Unicode.h"

namespace talvix {
namespace {

std::u16string unitsOf(std::span<const std::byte> bytes, bool bigEndian) {
  // Integer division drops an odd last byte.
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned first = std::to_integer<unsigned>(bytes[2 * i]);
    const unsigned second = std::to_integer<unsigned>(bytes[2 * i + 1]);
    // Little-endian bytes 0x41 0x00 give unit 0x0041.
    text[i] = static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
  }
  return text;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as
      // four bytes.
      appendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

std::string utf16leToUtf8(std::span<const std::byte> bytes) {
  return utf16ToUtf8(unitsOf(bytes, false));
}

std::string utf16beToUtf8(std::span<const std::byte> bytes) {
  return utf16ToUtf8(unitsOf(bytes, true));
}

}  // namespace talvix
