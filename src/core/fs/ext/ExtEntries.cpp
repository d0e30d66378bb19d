/*
 * Presents the ext parser's entries_ and inode table through the EntrySource interface. Navigation
 * follows the firstChild and nextSibling links that the parser's linkParent set, turning kNone
 * into kNoEntry. details and readStream look an entry's inode up by number through inodeAt, and
 * readStream hands the content off to the parser's saveEntry.
 */
#include "fs/ext/ExtEntries.h"

#include "disk/DiskReader.h"
#include "fs/ext/ExtParser.h"

namespace talvix {

using ext::kNone;

const ext::ExtEntry* ExtEntries::entry(EntryId id) const {
  // Id 0, the root entry, fails valid, so it is never returned here; only firstTopLevel reads it.
  return valid(id) ? &parser_.entries_[id] : nullptr;
}

const ext::Inode* ExtEntries::inodeOf(EntryId id) const {
  const ext::ExtEntry* e = entry(id);
  return e == nullptr ? nullptr : parser_.inodeAt(e->inode);
}

EntryId ExtEntries::firstTopLevel() const {
  if (parser_.entries_.empty()) return kNoEntry;
  const std::uint32_t first = parser_.entries_[0].firstChild;
  return first == kNone ? kNoEntry : first;
}

EntryId ExtEntries::firstChild(EntryId id) const {
  const ext::ExtEntry* e = entry(id);
  return e == nullptr || e->firstChild == kNone ? kNoEntry : e->firstChild;
}

EntryId ExtEntries::nextSibling(EntryId id) const {
  const ext::ExtEntry* e = entry(id);
  return e == nullptr || e->nextSibling == kNone ? kNoEntry : e->nextSibling;
}

bool ExtEntries::valid(EntryId id) const {
  return id != 0 && id < parser_.entries_.size();
}

std::string ExtEntries::name(EntryId id) const {
  const ext::ExtEntry* e = entry(id);
  return e == nullptr ? std::string() : e->name;
}

bool ExtEntries::isFolder(EntryId id) const {
  const ext::ExtEntry* e = entry(id);
  return e != nullptr && e->folder;
}

bool ExtEntries::deleted(EntryId id) const {
  const ext::ExtEntry* e = entry(id);
  return e != nullptr && e->deleted;
}

EntryDetails ExtEntries::details(EntryId id) const {
  const ext::ExtEntry* e = entry(id);
  const ext::Inode* inode = inodeOf(id);
  EntryDetails d;
  if (e == nullptr || inode == nullptr) {
    // A noData name whose inode was dropped or reused still carries the note.
    if (e != nullptr && e->noData) d.attribute = kNoDataNote;
    return d;
  }
  // Folders report no size; creationTime is taken from the inode's change time.
  if (!e->folder) d.size = inode->size;
  d.creationTime = inode->changeTime;
  d.accessTime = inode->accessTime;
  d.modificationTime = inode->modificationTime;
  d.attribute = ext::permissionText(inode->mode);
  // A noData symlink gets the note instead of the link mark.
  if (inode->isSymlink() && !e->noData) d.attribute += " link";
  if (e->noData) {
    if (!d.attribute.empty()) d.attribute += ' ';
    d.attribute += kNoDataNote;
  }
  return d;
}

bool ExtEntries::skipOnSave(EntryId id) const {
  const ext::ExtEntry* e = entry(id);
  return e != nullptr && e->noData;
}

StreamRead ExtEntries::readStream(EntryId id, std::string_view stream, ByteSink& out) {
  const ext::ExtEntry* e = entry(id);
  const ext::Inode* inode = inodeOf(id);
  // Only the unnamed default stream exists; folders and noData names deliver nothing.
  if (e == nullptr || !stream.empty() || e->noData || e->folder) return {.delivered = false};
  if (inode == nullptr) return {};  // a name whose inode is gone: no content
  // The reader's unreadable total is cumulative, so the difference across saveEntry isolates this
  // read's failed bytes; blocks beyond the volume's end, counted in outside, are added.
  const std::uint64_t unreadableBefore = parser_.reader->unreadable().bytes;
  std::uint64_t outside = 0;
  StreamRead result{.delivered = parser_.saveEntry(*inode, out, outside)};
  result.unreadableBytes = parser_.reader->unreadable().bytes - unreadableBefore + outside;
  return result;
}

}  // namespace talvix
