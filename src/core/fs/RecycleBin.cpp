#include "fs/RecycleBin.h"

#include <map>
#include <vector>

#include "fs/ntfs/FileNameAttribute.h"
#include "util/ByteReader.h"

namespace talvix {
namespace {

// A recycle bin's information files are small; larger ones are not read.
constexpr std::uint64_t kMaxInfoFileBytes = 2047;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Collects a small file's bytes, refusing anything past the limit.
struct SmallFileSink final : ByteSink {
  std::vector<std::byte> bytes;
  bool write(std::span<const std::byte> b) override {
    if (bytes.size() + b.size() > kMaxInfoFileBytes) return false;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
};

std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::size_t restoreUserFolder(EntrySource& source, EntryId userFolder, bool ignoreCase) {
  const std::vector<EntryId> children = childrenOf(source, userFolder);
  std::map<std::string, std::string> formerNames;  // by the "$I" file's name
  for (const EntryId info : children) {
    const std::string name = source.name(info);
    if (!name.starts_with("$I") || source.isFolder(info)) continue;
    if (source.details(info).size > kMaxInfoFileBytes) continue;
    SmallFileSink sink;
    if (!source.readContent(info, sink).delivered) continue;
    if (auto former = recycleInfoFormerName(sink.bytes)) formerNames[name] = std::move(*former);
  }
  // The data file's name is the information file's with "$I" turned into "$R"; where two
  // information files lead to one data name, the first in name order holds.
  std::map<std::string, std::string> byDataName;
  for (const auto& [infoName, former] : formerNames) {
    const std::string dataName = replaceAll(infoName, "$I", "$R");
    byDataName.emplace(ignoreCase ? upperAscii(dataName) : dataName, former);
  }
  std::size_t renamed = 0;
  for (const EntryId data : children) {
    const std::string name = source.name(data);
    if (name.empty()) continue;
    const auto it = byDataName.find(ignoreCase ? upperAscii(name) : name);
    if (it != byDataName.end() && source.rename(data, it->second)) ++renamed;
  }
  return renamed;
}

}  // namespace

std::optional<std::string> recycleInfoFormerName(std::span<const std::byte> info) {
  if (info.size() < 24) return std::nullopt;
  ByteReader r(info);
  std::span<const std::byte> path;
  if (r.u64le(0) == 2) {
    if (info.size() < 28) return std::nullopt;
    const std::uint64_t bytes = std::uint64_t{r.u32le(24)} * 2;
    path = info.subspan(28);
    if (bytes < path.size()) path = path.first(static_cast<std::size_t>(bytes));
  } else {
    path = info.subspan(24);
  }
  std::size_t length = 0;  // up to the first NUL unit
  while (length + 1 < path.size() &&
         (path[length] != std::byte{0} || path[length + 1] != std::byte{0})) {
    length += 2;
  }
  const std::string full = ntfs::utf16leToUtf8(path.first(length));
  const auto slash = full.rfind('\\');
  std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

std::size_t restoreRecycleBinNames(EntrySource& source, RecycleBin layout) {
  std::vector<EntryId> bins;
  ChainWalk walk;
  walk.children(source, kNoEntry, [&](EntryId c) {
    const std::string name = source.name(c);
    if (source.isFolder(c) && (name == "$RECYCLE.BIN" || name == "$RECYCLEBIN")) {
      bins.push_back(c);
    }
    return true;
  });
  // FAT and exFAT names match whatever their case; NTFS keeps the names' case as written.
  const bool ignoreCase = layout == RecycleBin::infoFilesInBin;
  std::size_t renamed = 0;
  for (const EntryId bin : bins) {
    // Some volumes keep the information files in the bin itself, others in per-user folders.
    renamed += restoreUserFolder(source, bin, ignoreCase);
    for (const EntryId user : childrenOf(source, bin)) {
      if (source.isFolder(user)) renamed += restoreUserFolder(source, user, ignoreCase);
    }
  }
  return renamed;
}

std::vector<EntryId> childrenOf(const EntrySource& source, EntryId folder) {
  std::vector<EntryId> children;
  ChainWalk walk;
  walk.children(source, folder, [&](EntryId c) {
    children.push_back(c);
    return true;
  });
  return children;
}

}  // namespace talvix
