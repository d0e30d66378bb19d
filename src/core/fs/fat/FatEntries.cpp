/*
 * Answers entry queries for a FAT volume from the parser's entries_ table, where an EntryId is an
 * index into it. Entry 0 is the root folder: valid refuses it, and its firstChild starts the top
 * level. Folders link their children through firstChild and nextSibling; lookups past the table
 * give kNoEntry, empty or false results.
 */
#include "fs/fat/FatEntries.h"

#include "disk/DiskReader.h"
#include "fs/DosTime.h"
#include "fs/fat/FatParser.h"

namespace talvix {

const fat::FatEntry* FatEntries::entry(EntryId id) const {
  return id < parser_.entries_.size() ? &parser_.entries_[id] : nullptr;
}

EntryId FatEntries::firstTopLevel() const {
  return parser_.entries_.empty() ? kNoEntry : parser_.entries_[0].firstChild;
}

EntryId FatEntries::firstChild(EntryId id) const {
  const auto* e = entry(id);
  // Entry 0 yields no children here; its children are reached through firstTopLevel.
  return e != nullptr && id != 0 && e->isFolder() ? e->firstChild : kNoEntry;
}

EntryId FatEntries::nextSibling(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr ? e->nextSibling : kNoEntry;
}

bool FatEntries::valid(EntryId id) const {
  return id != 0 && entry(id) != nullptr;
}

std::string FatEntries::name(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr ? e->name : std::string();
}

bool FatEntries::isFolder(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr && e->isFolder();
}

bool FatEntries::deleted(EntryId id) const {
  const auto* e = entry(id);
  // An entry counts as deleted if it is marked deleted itself or if its inDeleted flag is set.
  return e != nullptr && (e->deleted || e->inDeleted);
}

EntryDetails FatEntries::details(EntryId id) const {
  EntryDetails d;
  const auto* e = entry(id);
  if (e == nullptr) return d;
  d.size = e->isFolder() ? 0 : e->fileSize;
  // Times are DOS local times, hence localClock. The access field holds only a date, so its time
  // is 0.
  d.localClock = true;
  d.creationTime = dosTime(e->createDate, e->createTime, e->createTenths);
  d.accessTime = dosTime(e->accessDate, 0);
  d.modificationTime = dosTime(e->writeDate, e->writeTime);
  if ((e->attributes & fat::kAttrReadOnly) != 0) d.attribute += "-R";
  if ((e->attributes & fat::kAttrHidden) != 0) d.attribute += "-H";
  if ((e->attributes & fat::kAttrSystem) != 0) d.attribute += "-S";
  if ((e->attributes & fat::kAttrArchive) != 0) d.attribute += "-A";
  return d;
}

StreamRead FatEntries::readStream(EntryId id, std::string_view stream, ByteSink& out) {
  const auto* e = entry(id);
  // Only the unnamed stream exists; a folder returns a default-constructed result without reading
  // anything.
  if (e == nullptr || id == 0 || !stream.empty()) return {.delivered = false};
  if (e->isFolder()) return {};
  // The unreadable bytes are the growth of the reader's unreadable count during the write, plus
  // the bytes writeFile reports in missing.
  const std::uint64_t unreadableBefore = parser_.reader->unreadable().bytes;
  std::uint64_t missing = 0;
  StreamRead result{.delivered = parser_.writeFile(*e, out, missing)};
  result.unreadableBytes = parser_.reader->unreadable().bytes - unreadableBefore + missing;
  return result;
}

bool FatEntries::rename(EntryId id, const std::string& newName) {
  if (!valid(id)) return false;
  // Only the in-memory name changes; nothing is written to the volume.
  parser_.entries_[id].name = newName;
  return true;
}

}  // namespace talvix
