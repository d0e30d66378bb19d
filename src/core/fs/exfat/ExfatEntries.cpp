/*
 * Presents the exFAT parser's flat entries_ vector as the tree that EntrySource expects, with each
 * entry's vector index as its EntryId. Index 0 is the root and is never served as an entry;
 * firstTopLevel starts from the root's firstChild. firstChild and nextSibling follow index links,
 * mapping kNoIndex to kNoEntry. Every accessor goes through entry(), so id 0 and out-of-range ids
 * get empty answers. Reads go to the parser's saveEntry, and rename writes straight into the
 * parser's entries.
 */
#include "fs/exfat/ExfatEntries.h"

#include "disk/DiskReader.h"
#include "fs/exfat/ExfatParser.h"

namespace talvix {

using exfat::kNoIndex;

// Id 0 and ids past the end both give null, which each public method turns into its empty answer.
const exfat::ExfatEntry* ExfatEntries::entry(EntryId id) const {
  // Entry 0 is the root directory itself, shown as the top item.
  if (id == 0 || id >= parser_.entries_.size()) return nullptr;
  return &parser_.entries_[static_cast<std::size_t>(id)];
}

EntryId ExfatEntries::firstTopLevel() const {
  if (parser_.entries_.empty()) return kNoEntry;
  const std::uint32_t first = parser_.entries_.front().firstChild;
  return first == kNoIndex ? kNoEntry : first;
}

// Only folders answer children; a file whose firstChild is set still gives kNoEntry.
EntryId ExfatEntries::firstChild(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr && e->set.isFolder() && e->firstChild != kNoIndex ? e->firstChild : kNoEntry;
}

EntryId ExfatEntries::nextSibling(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr && e->nextSibling != kNoIndex ? e->nextSibling : kNoEntry;
}

bool ExfatEntries::valid(EntryId id) const {
  return entry(id) != nullptr;
}

std::string ExfatEntries::name(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr ? e->set.name : std::string();
}

bool ExfatEntries::isFolder(EntryId id) const {
  const auto* e = entry(id);
  return e != nullptr && e->set.isFolder();
}

// An entry shows as deleted when its own set is deleted or damaged, or when its direct parent is
// deleted; grandparents are not checked.
bool ExfatEntries::deleted(EntryId id) const {
  const auto* e = entry(id);
  if (e == nullptr) return false;
  const exfat::ExfatEntry& folder = parser_.entries_[e->parentIndex];
  return e->deleted() || e->damaged() || folder.deleted();
}

EntryDetails ExfatEntries::details(EntryId id) const {
  EntryDetails d;
  const auto* e = entry(id);
  if (e == nullptr) return d;
  const exfat::EntrySet& set = e->set;
  // Folders report size 0, whatever their dataLength.
  d.size = set.isFolder() ? 0 : set.dataLength;
  // Times that carry their offset from UTC are given in UTC; others on the wall clock.
  d.localClock = !set.modified.hasUtcOffset();
  // All three times take the modified stamp's offset flag to choose between UTC and the wall
  // clock. A created or accessed stamp with its own offset is therefore converted only when the
  // modified stamp also has one.
  d.creationTime = exfat::stampTime(set.created, !d.localClock);
  d.accessTime = exfat::stampTime(set.accessed, !d.localClock);
  d.modificationTime = exfat::stampTime(set.modified, !d.localClock);
  d.attribute = exfat::attributeText(set.attributes);
  return d;
}

StreamRead ExfatEntries::readStream(EntryId id, std::string_view stream, ByteSink& out) {
  const auto* e = entry(id);
  // exFAT has only the unnamed stream, so a named stream is refused. A folder returns a default
  // StreamRead with nothing written.
  if (e == nullptr || !stream.empty()) return {.delivered = false};
  if (e->set.isFolder()) return {};
  // Unreadable bytes are the growth of the reader's running counter across this save plus what
  // saveEntry reports missing. For example, 1000 before, 1512 after and 0 missing give 512.
  const std::uint64_t unreadableBefore = parser_.reader_->unreadable().bytes;
  std::uint64_t missing = 0;
  StreamRead result;
  result.delivered = parser_.saveEntry(static_cast<std::uint32_t>(id), out, missing);
  result.unreadableBytes = parser_.reader_->unreadable().bytes - unreadableBefore + missing;
  return result;
}

// The name changes only in the parser's memory; only the id is checked, never the new name.
bool ExfatEntries::rename(EntryId id, const std::string& newName) {
  if (entry(id) == nullptr) return false;
  parser_.entries_[static_cast<std::size_t>(id)].set.name = newName;
  return true;
}

}  // namespace talvix
