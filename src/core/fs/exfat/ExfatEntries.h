#pragma once

#include "fs/EntrySource.h"

namespace talvix::exfat {
class Fat64Class;
struct ExfatEntry;
}  // namespace talvix::exfat

namespace talvix {

// The exFAT parser's entries as the rest of the program sees them; an entry's id is its index.
// A deleted entry, an entry of a deleted folder and an entry whose set is torn are shown as
// deleted.
class ExfatEntries final : public EntrySource {
 public:
  explicit ExfatEntries(exfat::Fat64Class& parser) : parser_(parser) {}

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
  const exfat::ExfatEntry* entry(EntryId id) const;

  exfat::Fat64Class& parser_;
};

}  // namespace talvix
