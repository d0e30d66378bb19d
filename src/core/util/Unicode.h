#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace talvix {

// Appends the code point `c` to `out` as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// UTF-16 as UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// Little- or big-endian UTF-16 bytes (an odd last byte is dropped) as UTF-8.
std::string utf16leToUtf8(std::span<const std::byte> bytes);
std::string utf16beToUtf8(std::span<const std::byte> bytes);

}  // namespace talvix
