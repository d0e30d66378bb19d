#pragma once

#include <vector>

#include "fs/EntrySource.h"

namespace talvix::ntfs {
class ntfs;
struct NtfsEntry;
struct DataStream;
}  // namespace talvix::ntfs

namespace talvix {

// The NTFS parser's entries as the rest of the program sees them; an entry's id is its index,
// which for a record slot read from the $MFT is its record number. The further names of a file
// (hard links) have ids past the record slots and read their record's content.
class NtfsEntries final : public EntrySource {
 public:
  explicit NtfsEntries(ntfs::ntfs& parser);
  ~NtfsEntries() override;

  EntryId firstTopLevel() const override;
  EntryId firstChild(EntryId id) const override;
  EntryId nextSibling(EntryId id) const override;
  bool valid(EntryId id) const override;
  std::string name(EntryId id) const override;
  bool isFolder(EntryId id) const override;
  bool deleted(EntryId id) const override;
  EntryDetails details(EntryId id) const override;
  bool savableFolder(EntryId id) const override;
  bool descendOnSave(EntryId id) const override;
  bool skipOnSave(EntryId id) const override;
  std::uint64_t statusSize(EntryId id) const override;
  std::vector<std::string> streamNames(EntryId id) const override;
  StreamRead readStream(EntryId id, std::string_view stream, ByteSink& out) override;
  bool rename(EntryId id, const std::string& newName) override;

 private:
  const ntfs::NtfsEntry* entry(EntryId id) const;
  EntryId chainLink(std::int64_t index) const;
  // The entry's data streams, parsed once for the several reads a save makes of one file.
  const std::vector<ntfs::DataStream>& streamsOf(EntryId id) const;

  ntfs::ntfs& parser_;
  mutable EntryId cachedId_ = kNoEntry;
  mutable std::vector<ntfs::DataStream> cachedStreams_;
};

}  // namespace talvix
