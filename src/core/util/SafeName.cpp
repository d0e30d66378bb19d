/*
 * Turns a name from a disk into one output path component. Bytes that could form a separator or
 * control character are replaced. Names that would point at the folder itself or its parent are
 * padded with underscores. Over-long names are cut on a UTF-8 boundary while a short extension is
 * kept. numberedName then adds " (n)" before the extension to resolve clashes.
 */
#include "util/SafeName.h"

namespace talvix {
namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of Linux file systems
constexpr std::size_t kMaxKeptExtension = 16;

// The longest prefix of `text` of at most `bytes` bytes that does not split a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string safeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    out += (c == '/' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  // "" gives "_", "." gives "__", ".." gives "___".
  if (out.empty() || out == "." || out == "..") return std::string(out.size() + 1, '_');
  if (out.size() <= kMaxNameBytes) return out;
  std::string_view extension;
  // An extension is kept only if it is 16 bytes or fewer including the dot. For a 300-byte name
  // ending in ".jpeg", a 250-byte prefix plus ".jpeg" gives 255 bytes.
  if (const auto dot = out.rfind('.');
      dot != std::string::npos && out.size() - dot <= kMaxKeptExtension) {
    extension = std::string_view(out).substr(dot);
  }
  std::string cut(utf8Prefix(out, kMaxNameBytes - extension.size()));
  cut += extension;
  return cut;
}

std::string numberedName(std::string_view safe, unsigned n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  std::string_view stem = safe, extension;
  if (const auto dot = safe.rfind('.');
      dot != std::string_view::npos && dot > 0 && safe.size() - dot <= kMaxKeptExtension) {
    stem = safe.substr(0, dot);
    extension = safe.substr(dot);
  }
  std::string out(utf8Prefix(stem, kMaxNameBytes - suffix.size() - extension.size()));
  out += suffix;
  out += extension;
  return out;
}

}  // namespace talvix
