/*
 * Parses VMDK descriptor text into a VmdkDescriptor. readCommonKeys fills the version, id and
 * geometry fields by raw substring searches over the whole text, and the snapshot fields by
 * scanning lines for "key=value". Extent lines are recognised by their grammar alone, so lines of
 * any other kind are skipped. An embedded descriptor reads its createType and extent section only
 * from a window that follows the createType key, while a descriptor file takes createType as a
 * quoted value and searches its whole text for extent lines.
 */
#include "disk/VmdkDescriptor.h"

#include <algorithm>
#include <charconv>

namespace talvix {
namespace {

constexpr std::string_view kCreateTypeKey = "createType=\"";
// The embedded descriptor's createType window ends at character 512 of the text, unless the
// key itself lies beyond character 500; then it runs to the end of the text.
constexpr std::size_t kCreateTypeWindowEnd = 512;
constexpr std::size_t kCreateTypeLastWindowedKey = 500;

// Returns an empty view when either key is missing; the end key is searched only after the start
// key, so for "CID=1a\nparentCID=" with keys "CID=" and "parentCID=" the result is "1a\n".
std::string_view between(std::string_view text, std::string_view startKey,
                         std::string_view endKey) {
  const auto start = text.find(startKey);
  if (start == std::string_view::npos) return {};
  const auto from = start + startKey.size();
  const auto end = text.find(endKey, from);
  if (end == std::string_view::npos) return {};
  return text.substr(from, end - from);
}

// "key" followed by a double quote; the value runs to the next double quote.
std::string quotedValue(std::string_view text, std::string_view key) {
  // The quote must follow the key immediately; a missing or unclosed quote gives an empty string.
  const auto at = text.find(key);
  if (at == std::string_view::npos) return {};
  const auto open = at + key.size();
  if (open >= text.size() || text[open] != '"') return {};
  const auto close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

// Declared ahead because lineValue uses it before its definition further down.
std::string_view trimBlanks(std::string_view s);

// The value of the line "key=value" (blanks around '=' and quotes around the value dropped),
// lower-cased for the hexadecimal content ids.
std::string lineValue(std::string_view text, std::string_view key) {
  // The key must open a trimmed line and be followed, after blanks, by '=', so "CIDx=1" does not
  // match "CID". For example, "CID = 1A2B\r" gives "1a2b". The first matching line wins.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trimBlanks(text.substr(0, end));
    // The last line has no newline, so the rest of the text is dropped to end the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with(key)) continue;
    line = trimBlanks(line.substr(key.size()));
    if (!line.starts_with('=')) continue;
    line = trimBlanks(line.substr(1));
    // A quoted value is returned as written, without lower-casing.
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
      return std::string(line.substr(1, line.size() - 2));
    std::string value(line);
    if (key != "parentFileNameHint")
      std::transform(value.begin(), value.end(), value.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
  }
  return {};
}

// version is set only when "CID=" comes after "version=" with at least one character between them;
// otherwise it stays empty.
void readCommonKeys(std::string_view text, VmdkDescriptor& d) {
  const auto versionAt = text.find("version=");
  const auto cidAt = text.find("CID=");
  if (versionAt != std::string_view::npos && cidAt != std::string_view::npos &&
      cidAt > versionAt + 8)
    d.version = std::string(text.substr(versionAt + 8, cidAt - versionAt - 8));
  d.cid = std::string(between(text, "CID=", "parentCID="));
  d.parentCid = std::string(between(text, "parentCID=", kCreateTypeKey));
  d.contentId = lineValue(text, "CID");
  d.parentContentId = lineValue(text, "parentCID");
  d.parentFileNameHint = lineValue(text, "parentFileNameHint");
  d.cylinders = quotedValue(text, "ddb.geometry.cylinders = ");
  d.heads = quotedValue(text, "ddb.geometry.heads = ");
  d.sectorsPerTrack = quotedValue(text, "ddb.geometry.sectors = ");
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Next blank-delimited token of `line`, consumed from it.
std::string_view nextToken(std::string_view& line) {
  line = trimBlanks(line);
  const auto end = line.find_first_of(" \t");
  const auto token = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return token;
}

bool toNumber(std::string_view token, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The whole token must be digits that fit in 64 bits, so "12x", "-1" and an empty token are
  // refused.
  return ec == std::errc{} && end == token.data() + token.size() && !token.empty();
}

// Expects an access mode, a sector count, a type, an optional quoted file name and an optional
// offset, for example RW 2048 FLAT "d.vmdk" 0. Any other access word refuses the line.
std::optional<VmdkExtent> parseExtentLine(std::string_view line) {
  VmdkExtent e;
  const auto access = nextToken(line);
  if (access != "RW" && access != "RDONLY" && access != "NOACCESS") return std::nullopt;
  if (!toNumber(nextToken(line), e.sectorCount)) return std::nullopt;
  e.extentType = std::string(nextToken(line));
  if (e.extentType.empty()) return std::nullopt;
  line = trimBlanks(line);
  if (line.empty()) return e;  // ZERO extents name no file
  if (line.front() != '"') return std::nullopt;
  const auto close = line.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  e.fileName = std::string(line.substr(1, close - 1));
  line.remove_prefix(close + 1);
  const auto offset = nextToken(line);
  // An offset that is not a number still keeps the line, with its offset at 0.
  if (!offset.empty() && !toNumber(offset, e.offset)) e.offset = 0;
  return e;
}

}  // namespace

bool VmdkDescriptor::hasParent() const {
  // lineValue lower-cases unquoted ids, so "FFFFFFFF" also counts as having no parent.
  return !parentFileNameHint.empty() && !parentContentId.empty() && parentContentId != "ffffffff";
}

std::uint64_t VmdkDescriptor::extentSectors() const {
  std::uint64_t sum = 0;
  for (const auto& e : extents) sum += e.sectorCount;
  return sum;
}

std::string_view descriptorText(std::string_view bytes) {
  // Without a NUL, find gives npos and the whole text is returned.
  return bytes.substr(0, bytes.find('\0'));
}

std::string_view extentSection(std::string_view text) {
  return between(text, "# Extent description", "# The Disk Data Base");
}

std::vector<VmdkExtent> parseExtentLines(std::string_view section) {
  std::vector<VmdkExtent> extents;
  while (!section.empty()) {
    const auto end = section.find('\n');
    if (auto extent = parseExtentLine(section.substr(0, end))) extents.push_back(*extent);
    section.remove_prefix(end == std::string_view::npos ? section.size() : end + 1);
  }
  return extents;
}

// With the key at character 100, the window runs from 112 (the key is 12 characters long) to
// min(512, size). With the key at 600, the window runs to the end of the text.
std::optional<VmdkDescriptor> parseEmbeddedDescriptor(std::string_view text) {
  const auto keyAt = text.find(kCreateTypeKey);
  if (keyAt == std::string_view::npos || keyAt == 0) return std::nullopt;
  const auto windowStart = keyAt + kCreateTypeKey.size();
  if (windowStart >= text.size()) return std::nullopt;
  const auto windowEnd = keyAt <= kCreateTypeLastWindowedKey
                             ? std::min(kCreateTypeWindowEnd, text.size())
                             : text.size();
  // The window is empty when the key ends exactly at character 512.
  const auto window = text.substr(windowStart, windowEnd - std::min(windowStart, windowEnd));

  VmdkDescriptor d;
  // The common keys come from the whole text, not only from the window.
  readCommonKeys(text, d);
  const auto quote = window.find('"');
  // createType is the window text up to the next quote; a quote right at the start leaves
  // createType empty.
  if (quote != std::string_view::npos && quote > 0)
    d.createType = std::string(window.substr(0, quote));
  // Extents are found only when both section markers lie inside the window.
  d.extents = parseExtentLines(extentSection(window));
  return d;
}

VmdkDescriptor parseDescriptorFile(std::string_view text) {
  VmdkDescriptor d;
  readCommonKeys(text, d);
  // Here the quote must follow "createType=" directly, with no blanks between them.
  d.createType = quotedValue(text, "createType=");
  // Extent lines are known by their grammar wherever they stand: a descriptor written by hand
  // or rebuilt after the original was lost may have none of the comment lines.
  d.extents = parseExtentLines(text);
  return d;
}

}  // namespace talvix
