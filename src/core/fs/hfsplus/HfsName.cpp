/*
 * Turns an HFS+ name from UTF-16 big-endian into composed UTF-8. composedName first pairs
 * surrogates into code points. composed then merges each starter with the marks that follow it,
 * using combiningClass to see which marks are blocked and composePair to find each merge. The
 * result is then written out as UTF-8.
 */
#include "fs/hfsplus/HfsName.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/ByteReader.h"
#include "util/Unicode.h"

namespace talvix::hfsplus {
namespace {

// combiningClass searches kCombining with upper_bound, so the ranges must be sorted by first. A
// code point in no range has class 0.
struct CombiningRange {
  char32_t first, last;
  std::uint8_t combiningClass;
};
// kCompositions must be sorted by first, then second, for the lower_bound in composePair.
struct Composition {
  char32_t first, second, composed;
};
#include "fs/hfsplus/ComposeTable.inc"

// kTrailFirst is one below the first trailing consonant, which is why composePair tests b >
// kTrailFirst.
constexpr char32_t kHangulFirst = 0xAC00, kLeadFirst = 0x1100, kVowelFirst = 0x1161,
                   kTrailFirst = 0x11A7;
constexpr char32_t kLeads = 19, kVowels = 21, kTrails = 28;

std::uint8_t combiningClass(char32_t c) {
  const auto* it =
      std::upper_bound(std::begin(kCombining), std::end(kCombining), c,
                       [](char32_t v, const CombiningRange& r) { return v < r.first; });
  if (it == std::begin(kCombining)) return 0;
  --it;
  return c <= it->last ? it->combiningClass : 0;
}

// The composition of the pair, or 0.
char32_t composePair(char32_t a, char32_t b) {
  if (a >= kLeadFirst && a < kLeadFirst + kLeads && b >= kVowelFirst && b < kVowelFirst + kVowels) {
    // For example, 0x1101 with 0x1161 gives 0xAC00 + (1 * 21 + 0) * 28 = 0xAC4C.
    return kHangulFirst + ((a - kLeadFirst) * kVowels + (b - kVowelFirst)) * kTrails;
  }
  if (a >= kHangulFirst && a < kHangulFirst + kLeads * kVowels * kTrails &&
      (a - kHangulFirst) % kTrails == 0 && b > kTrailFirst && b < kTrailFirst + kTrails) {
    return a + (b - kTrailFirst);
  }
  const auto* it =
      std::lower_bound(std::begin(kCompositions), std::end(kCompositions), Composition{a, b, 0},
                       [](const Composition& x, const Composition& y) {
                         return x.first != y.first ? x.first < y.first : x.second < y.second;
                       });
  // Returns 0 when the table has no such pair.
  return it != std::end(kCompositions) && it->first == a && it->second == b ? it->composed : 0;
}

// Canonical composition of a string in canonical order.
std::vector<char32_t> composed(const std::vector<char32_t>& in) {
  std::vector<char32_t> out;
  out.reserve(in.size());
  // While no starter has been seen, leading marks are kept as they are.
  std::size_t starter = SIZE_MAX;  // index in `out` of the last starter
  std::uint8_t lastClass = 0;      // class of the last character kept after it
  for (const char32_t c : in) {
    const std::uint8_t cls = combiningClass(c);
    if (starter != SIZE_MAX) {
      const bool adjacent = starter + 1 == out.size();
      // A mark joins the starter when it follows it directly, or when every mark kept since the
      // starter has a lower, non-zero class. A starter in between, or an equal class, blocks it. A
      // merged mark leaves lastClass unchanged.
      if (adjacent || (lastClass != 0 && lastClass < cls)) {
        if (const char32_t both = composePair(out[starter], c)) {
          out[starter] = both;
          continue;
        }
      }
    }
    // A starter that did not merge becomes the new target for later marks.
    if (cls == 0) starter = out.size();
    lastClass = cls;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string composedName(std::span<const std::byte> utf16be) {
  ByteReader in(utf16be);
  // A trailing odd byte is ignored.
  const std::size_t units = utf16be.size() / 2;
  std::vector<char32_t> points;
  points.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = in.u16be(i * 2);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const char32_t low = in.u16be((i + 1) * 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // For example, 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        points.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate, either half, becomes U+FFFD.
    points.push_back(u >= 0xD800 && u < 0xE000 ? char32_t{0xFFFD} : u);
  }
  std::string text;
  for (const char32_t c : composed(points)) appendUtf8(text, c);
  return text;
}

}  // namespace talvix::hfsplus
