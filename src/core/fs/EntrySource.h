#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/ByteSink.h"

namespace talvix {

// An entry of a scanned volume, as the file system's adapter numbers it.
using EntryId = std::uint64_t;
inline constexpr EntryId kNoEntry = ~EntryId{0};

// A time kept by the file system: seconds and nanoseconds since 1970-01-01 00:00 on the clock
// the file system keeps (UTC, or the local wall clock for `EntryDetails::localClock`).
struct EntryTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const EntryTime&) const = default;
};

// What the file list shows of an entry, as values; the column texts, the command line's
// listings and the saved files' times are all made from these.
struct EntryDetails {
  std::uint64_t size = 0;  // the content's length; 0 for a folder
  std::optional<EntryTime> creationTime, accessTime, modificationTime;
  // The times are wall-clock times without a zone (FAT): shown as they are, saved as local.
  bool localClock = false;
  std::string attribute;  // the file system's attribute letters, e.g. "-R-H"
};

// How reading a stream went.
struct StreamRead {
  bool delivered = true;  // false: the sink refused (stop, write error) or no such stream
  std::uint64_t unreadableBytes = 0;  // bytes the disk could not give; they were sent as zeros
};

// What the browser, the save walk, the search and the command line need of a scanned volume,
// whatever its file system. Each file system has one adapter; nothing else looks at its
// entries. Ids are the adapter's own; a chain of first child / next sibling gives a folder's
// entries in the file system's order.
class EntrySource {
 public:
  virtual ~EntrySource() = default;

  // The first entry below the top item ("ROOT"); kNoEntry when the volume shows nothing.
  virtual EntryId firstTopLevel() const = 0;
  virtual EntryId firstChild(EntryId id) const = 0;
  virtual EntryId nextSibling(EntryId id) const = 0;
  virtual bool hasChildren(EntryId id) const { return firstChild(id) != kNoEntry; }
  // Whether `id` names an entry at all (a tree item's data may be stale or foreign).
  virtual bool valid(EntryId id) const = 0;

  virtual std::string name(EntryId id) const = 0;
  virtual bool isFolder(EntryId id) const = 0;
  // Shown in red: the entry (or, for some file systems, its folder) was deleted.
  virtual bool deleted(EntryId id) const = 0;
  virtual EntryDetails details(EntryId id) const = 0;

  // Saving. A folder the user selected can be saved (with everything below it).
  virtual bool savableFolder(EntryId id) const { return valid(id) && isFolder(id); }
  // A folder child that the save walk enters.
  virtual bool descendOnSave(EntryId id) const { return isFolder(id); }
  // A file child that the save walk counts but does not write.
  virtual bool skipOnSave(EntryId /*id*/) const { return false; }
  // The name a saved file or folder gets (before it is made safe for the output folder).
  virtual std::string saveName(EntryId id) const { return name(id); }
  // The size in the "File size: ... kb" line while saving.
  virtual std::uint64_t statusSize(EntryId id) const { return details(id).size; }

  // The names of the entry's named streams (kept beside its content), in the volume's order.
  virtual std::vector<std::string> streamNames(EntryId /*id*/) const { return {}; }
  // Sends the entry's content (`stream` empty) or one of its named streams to `out`.
  virtual StreamRead readStream(EntryId id, std::string_view stream, ByteSink& out) = 0;
  StreamRead readContent(EntryId id, ByteSink& out) { return readStream(id, {}, out); }

  // Gives the entry a new name (a recycled file gets back the one it had). False when the
  // file system's entries cannot be renamed.
  virtual bool rename(EntryId /*id*/, const std::string& /*newName*/) { return false; }
};

// The one way to follow child chains. Every entry is visited at most once per walk, so a chain
// that loops back and a folder that holds one of its own ancestors both end where they repeat.
class ChainWalk {
 public:
  // Calls `visit(child)` for the entries of `folder` (kNoEntry: the top level) in chain order;
  // the walk of this folder ends early when `visit` answers false.
  template <typename Visit>
  void children(const EntrySource& source, EntryId folder, Visit&& visit) {
    EntryId c = folder == kNoEntry ? source.firstTopLevel() : source.firstChild(folder);
    for (; c != kNoEntry && seen_.insert(c).second; c = source.nextSibling(c)) {
      if (!visit(c)) return;
    }
  }

 private:
  std::unordered_set<EntryId> seen_;
};

// The entries of one folder in chain order.
std::vector<EntryId> childrenOf(const EntrySource& source, EntryId folder);

}  // namespace talvix
