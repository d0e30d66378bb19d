#pragma once

#include "fs/EntrySource.h"

namespace talvix::fat {
class FatCore;
struct FatEntry;
}  // namespace talvix::fat

namespace talvix {

// A FAT volume's entries as the rest of the program sees them; an entry's id is its index.
class FatEntries final : public EntrySource {
 public:
  explicit FatEntries(fat::FatCore& parser) : parser_(parser) {}

  EntryId firstTopLevel() const override;
  EntryId firstChild(EntryId id) const override;
  EntryId nextSibling(EntryId id) const override;
  bool valid(EntryId id) const override;
  std::string name(EntryId id) const override;
  bool isFolder(EntryId id) const override;
  bool deleted(EntryId id) const override;
  EntryDetails details(EntryId id) const override;
  StreamRead readStream(EntryId id, std::string_view stream, ByteSink& out) override;
  bool rename(EntryId id, const std::string& newName) override;

 private:
  const fat::FatEntry* entry(EntryId id) const;

  fat::FatCore& parser_;
};

}  // namespace talvix
