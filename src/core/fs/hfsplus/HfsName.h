#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace talvix::hfsplus {

// A catalog name as the user knows it: UTF-16 big-endian as stored (decomposed, as HFS+ keeps
// every name) turned into composed (NFC) UTF-8. Unpaired surrogates become U+FFFD.
std::string composedName(std::span<const std::byte> utf16be);

}  // namespace talvix::hfsplus
