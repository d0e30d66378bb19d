/*
 * Presents the NTFS parser's entry table through the EntrySource interface, where an id is an
 * index into the parser's entries and entry() checks it before any field is read. The tree is
 * walked along each entry's firstChild and nextSibling chains, which end at index 0 or at an index
 * outside the table. The top level is the root's first child, or "ORPHAN_ENTRY" alone when the
 * root has no children. Stream reads reuse one cached stream list per id, and rename changes only
 * the entry held in memory.
 */
#include "fs/ntfs/NtfsEntries.h"

#include "disk/DiskReader.h"
#include "fs/ntfs/FileTime.h"
#include "fs/ntfs/NtfsParser.h"

namespace talvix {
namespace {

// Yields nullopt when the FILETIME has no Unix time, so the details leave that time unset.
std::optional<EntryTime> entryTime(std::uint64_t fileTime) {
  const auto t = ntfs::unixTimeOf(fileTime);
  if (!t) return std::nullopt;
  return EntryTime{t->seconds, static_cast<std::uint32_t>(t->nanoseconds)};
}

}  // namespace

NtfsEntries::NtfsEntries(ntfs::ntfs& parser) : parser_(parser) {}
NtfsEntries::~NtfsEntries() = default;

const std::vector<ntfs::DataStream>& NtfsEntries::streamsOf(EntryId id) const {
  // The cache is keyed by id alone: cachedId_ starts as kNoEntry, so the first call always parses,
  // and a call for another id replaces the list.
  if (cachedId_ != id) {
    cachedStreams_ = parser_.dataStreams(static_cast<std::int64_t>(id));
    cachedId_ = id;
  }
  return cachedStreams_;
}

const ntfs::NtfsEntry* NtfsEntries::entry(EntryId id) const {
  // Ids above INT64_MAX are refused before the cast, which would otherwise turn them negative.
  if (id > static_cast<EntryId>(INT64_MAX) || !parser_.validIndex(static_cast<std::int64_t>(id))) {
    return nullptr;
  }
  return &parser_.entries_[id];
}

EntryId NtfsEntries::chainLink(std::int64_t index) const {
  // Index 0 ends a chain, and so do negative values such as the -1 that a cut parent loop leaves.
  return index > 0 && parser_.validIndex(index) ? static_cast<EntryId>(index) : kNoEntry;
}

EntryId NtfsEntries::firstTopLevel() const {
  const auto count = static_cast<std::int64_t>(parser_.entries_.size());
  // Before a scan has built the tree, orphanIndex is -1 and nothing is shown.
  if (parser_.orphanIndex < 0 || parser_.orphanIndex >= count) return kNoEntry;
  // A volume whose root record is lost shows only "ORPHAN_ENTRY".
  if (parser_.rootIndex > 0 && parser_.rootIndex < count) {
    const EntryId first =
        chainLink(parser_.entries_[static_cast<std::size_t>(parser_.rootIndex)].firstChild);
    if (first != kNoEntry) return first;
  }
  return static_cast<EntryId>(parser_.orphanIndex);
}

EntryId NtfsEntries::firstChild(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr && e->isFolder() ? chainLink(e->firstChild) : kNoEntry;
}

EntryId NtfsEntries::nextSibling(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr ? chainLink(e->nextSibling) : kNoEntry;
}

bool NtfsEntries::valid(EntryId id) const {
  return entry(id) != nullptr;
}

std::string NtfsEntries::name(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr ? e->name : std::string();
}

bool NtfsEntries::isFolder(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr && e->isFolder();
}

bool NtfsEntries::deleted(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr && e->deleted();
}

EntryDetails NtfsEntries::details(EntryId id) const {
  EntryDetails d;
  const auto* e = entry(id);
  if (e == nullptr) return d;
  const ntfs::NtfsTimes times = parser_.readTimes(static_cast<std::int64_t>(id));
  // A folder's size is always reported as 0, whatever its record states.
  d.size = e->isFolder() ? 0 : e->dataSize;
  d.creationTime = entryTime(times.creationTime);
  d.accessTime = entryTime(times.accessTime);
  d.modificationTime = entryTime(times.modificationTime);
  d.attribute = times.attributeText;
  return d;
}

bool NtfsEntries::savableFolder(EntryId id) const {
  // Entry 0 is never saved as a folder.
  return id != 0 && isFolder(id);
}

bool NtfsEntries::descendOnSave(EntryId id) const {
  // "." is the root itself, met again inside a folder.
  return isFolder(id) && name(id) != ".";
}

bool NtfsEntries::skipOnSave(EntryId id) const {
  // $BadClus's data stream maps the whole volume.
  return name(id) == "$BadClus";
}

std::uint64_t NtfsEntries::statusSize(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr ? e->allocatedSize : 0;
}

std::vector<std::string> NtfsEntries::streamNames(EntryId id) const {
  std::vector<std::string> names;
  if (entry(id) == nullptr) return names;
  for (const ntfs::DataStream& s : streamsOf(id)) {
    if (!s.name.empty()) names.push_back(s.name);
  }
  return names;
}

StreamRead NtfsEntries::readStream(EntryId id, std::string_view stream, ByteSink& out) {
  if (entry(id) == nullptr) return {.delivered = false};
  // The reader's count of unreadable bytes only grows, so the difference taken afterwards is what
  // this one read could not read.
  const std::uint64_t unreadableBefore = parser_.reader->unreadable().bytes;
  StreamRead result{.delivered = stream.empty()};  // no $DATA at all: empty content
  for (const ntfs::DataStream& s : streamsOf(id)) {
    if (s.name != stream) continue;
    // Only the first stream with that name is written.
    result.delivered = parser_.writeStream(s, out);
    break;
  }
  result.unreadableBytes = parser_.reader->unreadable().bytes - unreadableBefore;
  return result;
}

bool NtfsEntries::rename(EntryId id, const std::string& newName) {
  if (entry(id) == nullptr) return false;
  // The parser's own entry is edited, so every later name() call shows the new name.
  ntfs::NtfsEntry& e = parser_.entries_[id];
  e.name = newName;
  e.named = true;
  return true;
}

}  // namespace talvix
