#pragma once

#include "fs/EntrySource.h"

namespace talvix::hfsplus {
class HFSP;
struct HfsRecord;
}  // namespace talvix::hfsplus

namespace talvix {

// The HFS+ parser's records as the rest of the program sees them; an entry's id is the
// record's index in CNID order. A file's resource fork is its named stream "rsrc".
class HfsEntries final : public EntrySource {
 public:
  explicit HfsEntries(hfsplus::HFSP& parser) : parser_(parser) {}

  EntryId firstTopLevel() const override;
  EntryId firstChild(EntryId id) const override;
  EntryId nextSibling(EntryId id) const override;
  bool valid(EntryId id) const override { return record(id) != nullptr; }
  std::string name(EntryId id) const override;
  bool isFolder(EntryId id) const override;
  bool deleted(EntryId id) const override;
  EntryDetails details(EntryId id) const override;
  std::vector<std::string> streamNames(EntryId id) const override;
  StreamRead readStream(EntryId id, std::string_view stream, ByteSink& out) override;

 private:
  const hfsplus::HfsRecord* record(EntryId id) const;
  EntryId link(std::int64_t index) const;

  hfsplus::HFSP& parser_;
};

}  // namespace talvix
