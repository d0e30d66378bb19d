#pragma once

#include <string_view>

#include "fs/EntrySource.h"

namespace talvix::ext {
class ext2Class;
struct ExtEntry;
struct Inode;
}  // namespace talvix::ext

namespace talvix {

// The attribute text of a deleted file whose blocks the file system no longer maps: only the
// raw recovery's signature search can still find its content.
inline constexpr std::string_view kNoDataNote = "deleted, no data left: use raw recovery";

// The ext parser's entries as the rest of the program sees them: an entry's id is its index
// among the names found; id 0 is the root folder itself, the top item.
class ExtEntries final : public EntrySource {
 public:
  explicit ExtEntries(ext::ext2Class& parser) : parser_(parser) {}

  EntryId firstTopLevel() const override;
  EntryId firstChild(EntryId id) const override;
  EntryId nextSibling(EntryId id) const override;
  bool valid(EntryId id) const override;
  std::string name(EntryId id) const override;
  bool isFolder(EntryId id) const override;
  bool deleted(EntryId id) const override;
  EntryDetails details(EntryId id) const override;
  bool skipOnSave(EntryId id) const override;
  StreamRead readStream(EntryId id, std::string_view stream, ByteSink& out) override;

 private:
  const ext::ExtEntry* entry(EntryId id) const;
  const ext::Inode* inodeOf(EntryId id) const;

  ext::ext2Class& parser_;
};

}  // namespace talvix
