/*
 * Presents the HFSP parser's records_ as an EntrySource tree. An EntryId is an index into
 * records_. The parser's int64 links (rootIndex_, orphanIndex_, firstChild, nextSibling) pass
 * through link, which turns -1 or an index out of range into kNoEntry. For a hard link, details
 * come from the linked content record, while the name stays the record's own.
 */
#include "fs/hfsplus/HfsEntries.h"

#include "disk/DiskReader.h"
#include "fs/hfsplus/HfsParser.h"

namespace talvix {
namespace {

// Seconds from 1904-01-01 to 1970-01-01, both UTC.
constexpr std::int64_t kHfsEpochOffset = 2082844800;

EntryTime entryTime(std::uint32_t hfsDate) {
  // For example, an HFS date of 2,082,844,800 becomes 0, which is 1970-01-01. Earlier dates become
  // negative.
  return {static_cast<std::int64_t>(hfsDate) - kHfsEpochOffset, 0};
}

constexpr std::string_view kResourceFork = "rsrc";

}  // namespace

const hfsplus::HfsRecord* HfsEntries::record(EntryId id) const {
  // Every accessor returns its empty value for an id past the end.
  return id < parser_.records_.size() ? &parser_.records_[id] : nullptr;
}

EntryId HfsEntries::link(std::int64_t index) const {
  return index >= 0 && static_cast<std::uint64_t>(index) < parser_.records_.size()
             ? static_cast<EntryId>(index)
             : kNoEntry;
}

EntryId HfsEntries::firstTopLevel() const {
  // With a root folder, the top level is the root's children, and that includes the orphan folder
  // when linkParents made one. Without a root, the orphan folder is the starting point, or there
  // is none when orphanIndex_ is -1.
  if (parser_.rootIndex_ >= 0) return link(parser_.records_[parser_.rootIndex_].firstChild);
  return link(parser_.orphanIndex_);
}

EntryId HfsEntries::firstChild(EntryId id) const {
  const auto* r = record(id);
  // A file gets kNoEntry even if its firstChild is set.
  return r != nullptr && r->catalog.isFolder() ? link(r->firstChild) : kNoEntry;
}

EntryId HfsEntries::nextSibling(EntryId id) const {
  const auto* r = record(id);
  return r != nullptr ? link(r->nextSibling) : kNoEntry;
}

std::string HfsEntries::name(EntryId id) const {
  const auto* r = record(id);
  return r != nullptr ? r->catalog.name : std::string();
}

bool HfsEntries::isFolder(EntryId id) const {
  const auto* r = record(id);
  return r != nullptr && r->catalog.isFolder();
}

bool HfsEntries::deleted(EntryId id) const {
  const auto* r = record(id);
  return r != nullptr && r->deleted;
}

EntryDetails HfsEntries::details(EntryId id) const {
  EntryDetails d;
  const auto* r = record(id);
  if (r == nullptr) return d;
  // For a hard link, contentRecord gives the iNode record, so sizes, dates and mode describe the
  // linked content.
  const hfsplus::CatalogRecord& c = parser_.contentRecord(*r).catalog;
  // The orphan folder that linkParents adds has no catalog data of its own, so it keeps default
  // details.
  if (static_cast<std::int64_t>(id) == parser_.orphanIndex_) return d;
  d.size = c.isFolder() ? 0 : parser_.forkSize(*r, false);
  d.creationTime = entryTime(c.createDate);
  d.accessTime = entryTime(c.accessDate);
  d.modificationTime = entryTime(c.contentModDate);
  d.attribute = hfsplus::permissionText(c.fileMode);
  return d;
}

std::vector<std::string> HfsEntries::streamNames(EntryId id) const {
  const auto* r = record(id);
  // Only a file with a non-empty resource fork lists "rsrc".
  if (r == nullptr || r->catalog.isFolder() || parser_.forkSize(*r, true) == 0) {
    return {};
  }
  return {std::string(kResourceFork)};
}

StreamRead HfsEntries::readStream(EntryId id, std::string_view stream, ByteSink& out) {
  const auto* r = record(id);
  // An empty stream name means the data fork. Any name but "rsrc" fails.
  if (r == nullptr || (!stream.empty() && stream != kResourceFork)) return {.delivered = false};
  // A folder delivers its data stream as nothing written.
  if (r->catalog.isFolder()) return {.delivered = stream.empty()};
  std::uint64_t missing = 0;
  // The count is the reader's unreadable-byte total after the copy minus the total before it. It
  // adds the bytes writeFork filled with zeros because no extent held them.
  const std::uint64_t unreadableBefore = parser_.reader->unreadable().bytes;
  StreamRead result;
  result.delivered = parser_.writeFork(*r, !stream.empty(), out, missing);
  result.unreadableBytes = parser_.reader->unreadable().bytes - unreadableBefore + missing;
  return result;
}

}  // namespace talvix
