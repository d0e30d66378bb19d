/*
 * Presents carved files to the shared save walk as an entry tree, then saves the chosen ones.
 * saveFoundFiles wraps the engine's found list in CarvedEntries. It turns each chosen index that
 * is in range into a ChosenEntry, whose folder path is the file's category id when byCategory is
 * set, and passes them to saveChosen. Reading a file copies its disk bytes into the sink in pieces
 * of 1 MiB and reports how many unreadable bytes the reader logged meanwhile.
 */
#include <algorithm>
#include <vector>

#include "carve/Carver.h"
#include "disk/DiskReader.h"

namespace talvix {
namespace {

// The found files as entries the save walk writes: each file alone, or inside a folder per
// category. Ids: a file's position in foundFiles(); categories after kCategoryIds.
class CarvedEntries final : public EntrySource {
 public:
  // Category ids start at 2^40, above the positions of the found files; category c has the id
  // kCategoryIds + c.
  static constexpr EntryId kCategoryIds = EntryId{1} << 40;

  CarvedEntries(readWriteInterface& reader, const myJpg& engine, bool byCategory)
      : reader_(reader), engine_(engine), byCategory_(byCategory) {
    const auto& files = engine.foundFiles();
    members_.resize(engine.categories().size());
    next_.assign(files.size(), kNoEntry);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto c = static_cast<std::size_t>(files[i].category);
      // A file whose category lies outside the engine's category list joins no folder.
      if (c < members_.size()) members_[c].push_back(i);
    }
    // Each file's next sibling is the following file of its category, in found order; for example,
    // a category holding files 2, 5 and 9 gives next_[2] = 5 and next_[5] = 9, and 9 keeps
    // kNoEntry.
    for (const auto& list : members_) {
      for (std::size_t k = 0; k + 1 < list.size(); ++k) next_[list[k]] = list[k + 1];
    }
  }

  EntryId firstTopLevel() const override {
    if (!byCategory_) return engine_.foundFiles().empty() ? kNoEntry : 0;
    return members_.empty() ? kNoEntry : kCategoryIds;
  }
  EntryId firstChild(EntryId id) const override {
    if (!isCategory(id)) return kNoEntry;
    const auto& list = members_[id - kCategoryIds];
    return list.empty() ? kNoEntry : list.front();
  }
  EntryId nextSibling(EntryId id) const override {
    // Categories are chained by consecutive ids, ending after the last category.
    if (isCategory(id)) return id + 1 - kCategoryIds < members_.size() ? id + 1 : kNoEntry;
    if (!valid(id)) return kNoEntry;
    if (!byCategory_) return id + 1 < engine_.foundFiles().size() ? id + 1 : kNoEntry;
    return next_[id];
  }
  bool valid(EntryId id) const override {
    return id < engine_.foundFiles().size() || isCategory(id);
  }
  std::string name(EntryId id) const override {
    if (isCategory(id)) return engine_.categories()[id - kCategoryIds].name;
    return valid(id) ? engine_.foundFiles()[id].name : std::string();
  }
  bool isFolder(EntryId id) const override { return isCategory(id); }
  bool deleted(EntryId) const override { return false; }
  EntryDetails details(EntryId id) const override {
    EntryDetails d;
    if (id < engine_.foundFiles().size()) {
      d.size = static_cast<std::uint64_t>(engine_.foundFiles()[id].length);
    }
    return d;
  }

  StreamRead readStream(EntryId id, std::string_view stream, ByteSink& out) override {
    StreamRead result;
    // Only the unnamed main stream is read; category folders and ids past the found list deliver
    // nothing.
    if (!stream.empty() || id >= engine_.foundFiles().size()) return {false, 0};
    const FoundFile& file = engine_.foundFiles()[id];
    const std::uint64_t unreadableBefore = reader_.unreadable().bytes;
    std::vector<std::byte> buffer(std::size_t{1} << 20);
    const auto base = static_cast<std::uint64_t>(engine_.runBase() + file.start);
    for (std::uint64_t done = 0; done < static_cast<std::uint64_t>(file.length);) {
      const std::uint64_t n =
          std::min<std::uint64_t>(buffer.size(), static_cast<std::uint64_t>(file.length) - done);
      const std::span<std::byte> piece(buffer.data(), n);
      // The piece is zeroed before the read, so bytes the read leaves unfilled are written as
      // zeros.
      std::fill(piece.begin(), piece.end(), std::byte{0});
      reader_.readDisk(base + done, piece);
      if (!out.write(piece)) {
        result.delivered = false;
        break;
      }
      done += n;
    }
    // The difference in the reader's unreadable total counts only what this file's reads added.
    result.unreadableBytes = reader_.unreadable().bytes - unreadableBefore;
    return result;
  }

 private:
  bool isCategory(EntryId id) const {
    return id >= kCategoryIds && id - kCategoryIds < members_.size();
  }

  readWriteInterface& reader_;
  const myJpg& engine_;
  bool byCategory_;
  std::vector<std::vector<std::size_t>> members_;  // file positions per category
  std::vector<EntryId> next_;                      // the next file of the same category
};

}  // namespace

SaveReport saveFoundFiles(readWriteInterface& reader, const myJpg& engine,
                          std::span<const std::size_t> chosen,
                          const std::filesystem::path& outputFolder, const SaveTargets& targets,
                          bool byCategory) {
  CarvedEntries entries(reader, engine, byCategory);
  std::vector<ChosenEntry> picks;
  for (std::size_t index : chosen) {
    // Indices past the found list are skipped without a report.
    if (index >= engine.foundFiles().size()) continue;
    ChosenEntry pick{index, {}};
    if (byCategory) {
      pick.folders.push_back(CarvedEntries::kCategoryIds +
                             static_cast<EntryId>(engine.foundFiles()[index].category));
    }
    picks.push_back(std::move(pick));
  }
  return saveChosen(entries, picks, outputFolder, targets);
}

}  // namespace talvix
