#include "carve/Carver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "carve/CarveSource.h"
#include "carve/FormatChecks.h"
#include "disk/DiskReader.h"
#include "util/Progress.h"
#include "util/WorkerControl.h"

namespace talvix {
namespace {

constexpr std::int64_t kWindowBytes = kSignatureWindowBytes;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::uint8_t kWildcard = 0x2A;  // '*' matches any byte
// How far a format check may read when the type gives no maximum size: enough for large
// videos and archives, and a bound on what a false start can cost.
constexpr std::int64_t kUnlimitedCheckBytes = std::int64_t{256} << 20;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One start or end signature as the window test sees it.
struct PatternEntry {
  std::uint8_t length = 0;
  int typeIndex = 0;
  std::int32_t offset = 0;  // of its first byte inside the 512-byte window
  std::array<std::uint8_t, kSignatureBytes> bytes{};

  bool matchesAt(const std::byte* at) const {
    for (std::size_t k = 0; k < length; ++k) {
      if (bytes[k] != kWildcard && std::byte{bytes[k]} != at[k]) return false;
    }
    return true;
  }
  // Entries shorter than two bytes never match; nor do those reaching past the window.
  bool usable() const {
    return length >= 2 && offset >= 0 && offset + std::int32_t{length} <= kWindowBytes;
  }
};

// The patterns indexed by the byte at each distinct offset, so that a window is tested
// against the few patterns its bytes allow instead of the whole table.
class PatternIndex {
 public:
  void add(std::size_t entry, const PatternEntry& p) {
    auto group = std::find_if(groups_.begin(), groups_.end(),
                              [&](const Group& g) { return g.offset == p.offset; });
    if (group == groups_.end()) {
      groups_.push_back(Group{p.offset, {}});
      group = groups_.end() - 1;
    }
    for (unsigned b = 0; b < 256; ++b) {
      if (p.bytes[0] == kWildcard || p.bytes[0] == b) group->lists[b].push_back(entry);
    }
  }
  // The first entry (in table order) that matches at `at` (the window or file start).
  std::optional<std::size_t> first(const std::vector<PatternEntry>& table,
                                   const std::byte* at) const {
    std::optional<std::size_t> best;
    for (const Group& g : groups_) {
      for (std::size_t entry : g.lists[std::to_integer<unsigned>(at[g.offset])]) {
        if (best && entry >= *best) break;
        if (table[entry].matchesAt(at + g.offset)) {
          best = entry;
          break;
        }
      }
    }
    return best;
  }
  bool empty() const { return groups_.empty(); }
  std::int32_t maxReach(const std::vector<PatternEntry>& table) const {
    std::int32_t reach = 0;
    for (const PatternEntry& p : table) reach = std::max(reach, p.offset + p.length);
    return reach;
  }

 private:
  struct Group {
    std::int32_t offset = 0;
    std::array<std::vector<std::size_t>, 256> lists;
  };
  std::vector<Group> groups_;
};

// The pattern table of a run: all start entries in signature order, then all end entries.
struct PatternTable {
  std::vector<PatternEntry> entries;
  std::size_t signatureCount = 0;
  PatternIndex index;

  PatternTable(const SignatureTables& tables, const std::vector<bool>& active) {
    signatureCount = tables.signatures.size();
    entries.resize(2 * signatureCount);
    for (std::size_t j = 0; j < signatureCount; ++j) {
      const SignatureEntry& s = tables.signatures[j];
      PatternEntry& start = entries[j];
      start.length = s.startLength;
      start.typeIndex = s.typeIndex;
      start.offset = s.startOffset;
      start.bytes = s.startSignature;
      PatternEntry& end = entries[signatureCount + j];
      end.length = s.endLength;
      end.typeIndex = s.typeIndex;
      end.offset = 0;
      end.bytes = s.endSignature;
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const auto type = static_cast<std::size_t>(entries[e].typeIndex);
      if (entries[e].usable() && type < active.size() && active[type]) index.add(e, entries[e]);
    }
  }

  myJpg::WindowMatch match(const std::byte* window) const {
    const auto entry = index.first(entries, window);
    if (!entry) return {};
    return {*entry < signatureCount ? 'S' : 'E', entries[*entry].typeIndex};
  }
};

std::vector<bool> activeTypes(const SignatureTables& tables, const CarveOptions& options) {
  std::vector<bool> active(std::min<std::size_t>(tables.fileTypes.size(), kMaxFileTypes));
  for (std::size_t t = 0; t < active.size(); ++t) {
    active[t] = options.extensions.empty() ||
                options.extensions.count(lowerCase(tables.fileTypes[t].extension)) != 0;
  }
  return active;
}

std::int64_t skipAdvance(const FileTypeEntry& type) {
  return type.skipSize > kWindowBytes ? type.skipSize / kWindowBytes * kWindowBytes : kWindowBytes;
}

}  // namespace

std::string CarveCategory::text() const {
  char counted[32];
  std::snprintf(counted, sizeof counted, " (%lld)", static_cast<long long>(count));
  std::string out = name;
  out += counted;
  return out;
}

myJpg::WindowMatch myJpg::matchWindow(std::span<const std::byte> window) const {
  std::array<std::byte, kWindowBytes> padded{};
  std::copy_n(window.begin(), std::min<std::size_t>(window.size(), padded.size()), padded.begin());
  const PatternTable table(tables_, activeTypes(tables_, {}));
  return table.match(padded.data());
}

// One carve over a range: the window test at every sector start with the start stacks, size
// fields and skips, the format checks, and the search for starts between sector starts.
class CarveRun {
 public:
  CarveRun(myJpg& engine, CarveSource& source, readWriteInterface* reader,
           const CarveFeedback& feedback, const CarveOptions& options)
      : engine_(engine),
        types_(engine.tables_.fileTypes),
        source_(source),
        reader_(reader),
        feedback_(feedback),
        active_(activeTypes(engine.tables_, options)),
        table_(engine.tables_, active_),
        pending_(active_.size()) {
    for (std::size_t t = 0; t < active_.size(); ++t) {
      checks_.push_back(options.validate ? formatCheckFor(types_[t].extension) : nullptr);
    }
    buildCategories();
    if (options.unaligned) buildUnalignedIndex();
  }

  CarveResult run() {
    CarveResult result;
    const std::int64_t total = source_.size();
    if (feedback_.progress != nullptr) {
      feedback_.progress->setProgressRange(0, 1000);
      feedback_.progress->setProgressRange(0, (total + kMiB - 1) / kMiB);
    }
    const bool skipZeros = reader_ != nullptr && !zerosMatch();
    std::int64_t nextWindow = 0;
    for (std::int64_t blockStart = 0; blockStart < total; blockStart += CarveSource::kBlockBytes) {
      const std::int64_t blockEnd = std::min(total, blockStart + CarveSource::kBlockBytes);
      if (feedback_.progress != nullptr) feedback_.progress->setProgressPosition(blockStart / kMiB);
      if (stop()) {
        result.stopped = true;
        break;
      }
      if (skipZeros && allZeros(blockStart, blockEnd)) {
        nextWindow = std::max(nextWindow, blockEnd);
        result.bytesScanned = blockEnd;
        continue;
      }
      while (nextWindow < blockEnd) {
        if (feedback_.control != nullptr && feedback_.control->stopRequested()) break;
        nextWindow += atWindow(nextWindow);
      }
      if (feedback_.control != nullptr && feedback_.control->stopRequested()) {
        result.stopped = true;
        break;
      }
      searchUnaligned(blockStart, blockEnd);
      result.bytesScanned = blockEnd;
    }
    if (feedback_.progress != nullptr) {
      feedback_.progress->setProgressPosition((total + kMiB - 1) / kMiB);
    }
    flushPending();
    result.ok = true;
    result.message = std::string(kCarveDone);
    return result;
  }

 private:
  bool stop() { return feedback_.control != nullptr && feedback_.control->checkpoint(); }

  void buildCategories() {
    engine_.categories_.clear();
    for (std::size_t t = 0; t < active_.size(); ++t) {
      const auto& name = types_[t].category;
      auto it = std::find_if(engine_.categories_.begin(), engine_.categories_.end(),
                             [&](const CarveCategory& c) { return c.name == name; });
      if (it == engine_.categories_.end()) {
        engine_.categories_.push_back(CarveCategory{name, 0});
        it = engine_.categories_.end() - 1;
      }
      categoryOf_.push_back(static_cast<int>(it - engine_.categories_.begin()));
    }
  }

  void buildUnalignedIndex() {
    for (std::size_t j = 0; j < table_.signatureCount; ++j) {
      const PatternEntry& p = table_.entries[j];
      const auto type = static_cast<std::size_t>(p.typeIndex);
      if (p.usable() && type < active_.size() && active_[type] && checks_[type] != nullptr) {
        unaligned_.add(j, p);
      }
    }
    unalignedReach_ = unaligned_.maxReach(table_.entries);
  }

  // Whether an all-zero window or file start would match anything; if not, unallocated
  // space can be passed over unread.
  bool zerosMatch() const {
    const std::array<std::byte, kWindowBytes> zeros{};
    return table_.match(zeros.data()).kind != 0 || unaligned_.first(table_.entries, zeros.data());
  }

  bool allZeros(std::int64_t from, std::int64_t to) {
    const auto base = static_cast<std::uint64_t>(engine_.runBase_);
    return reader_->nextAllocatedOffset(base + static_cast<std::uint64_t>(from)) >=
           base + static_cast<std::uint64_t>(to);
  }

  // The window at P; answers how far the next window is.
  std::int64_t atWindow(std::int64_t position) {
    std::array<std::byte, kWindowBytes> copy{};
    const std::byte* window = nullptr;
    const auto span = source_.at(position);
    if (span.size() >= copy.size()) {
      window = span.data();
    } else {  // the range's last, partial sector
      std::copy(span.begin(), span.end(), copy.begin());
      window = copy.data();
    }
    const myJpg::WindowMatch m = table_.match(window);
    if (m.kind == 'S') return atStart(position, m.typeIndex, window);
    if (m.kind == 'E') return atEnd(position, m.typeIndex);
    return kWindowBytes;
  }

  std::int64_t atStart(std::int64_t position, int typeIndex, const std::byte* window) {
    const auto t = static_cast<std::size_t>(typeIndex);
    const FileTypeEntry& type = types_[t];
    alignedStarts_.insert(position);
    if (checks_[t] != nullptr) {
      const Validation v = checks_[t]->check(source_, position, checkLimit(type));
      if (v.verdict == Verdict::whole) {
        record(position, v.length, typeIndex, true, position);
        // Files inside this one that start on a sector are found by the search between
        // sectors, which looks at every byte.
        const std::int64_t sectors = (v.length + kWindowBytes - 1) / kWindowBytes * kWindowBytes;
        return std::max(skipAdvance(type), sectors);
      }
    }
    if (type.endLength > 0) {
      pending_[t].push_back(position);
      return kWindowBytes;
    }
    if (type.sizeBytes <= 0 || type.sizeOffset < 0) {
      record(position, type.approxSize, typeIndex, false, position);
      return skipAdvance(type);
    }
    // A size field: read as a little-endian number of 1 to 8 bytes inside the window.
    if (type.sizeBytes > 8 || type.sizeOffset + type.sizeBytes > kWindowBytes) return kWindowBytes;
    std::uint64_t value = 0;
    for (int k = type.sizeBytes - 1; k >= 0; --k) {
      value = (value << 8) | std::to_integer<std::uint64_t>(window[type.sizeOffset + k]);
    }
    if (value > static_cast<std::uint64_t>(type.approxSize) || value > (std::uint64_t{1} << 62)) {
      return kWindowBytes;  // larger than the type allows (any size when no maximum is given)
    }
    const auto size = static_cast<std::int64_t>(value);
    if (size <= 0) return kWindowBytes;
    const std::int64_t header = type.sizeIncludesHeader ? 0 : std::max(type.headerSize, 0);
    record(position, size + header, typeIndex, false, position);
    return (size / kWindowBytes + 1) * kWindowBytes;
  }

  std::int64_t atEnd(std::int64_t position, int typeIndex) {
    const auto t = static_cast<std::size_t>(typeIndex);
    const FileTypeEntry& type = types_[t];
    if (pending_[t].empty()) return kWindowBytes;
    const std::int64_t start = pending_[t].back();
    pending_[t].pop_back();
    // The file ends with its end signature.
    std::int64_t length = position + type.endLength - start;
    if (type.approxSize > 0) length = std::min(length, type.approxSize);
    record(start, length, typeIndex, false, position);
    return skipAdvance(type) + kWindowBytes;
  }

  // Starts never closed by an end signature: each runs to the next start of its type (the
  // last one to the type's maximum size), most recent first.
  void flushPending() {
    for (std::size_t t = 0; t < pending_.size(); ++t) {
      auto& starts = pending_[t];
      const std::int64_t maximum = types_[t].approxSize;
      for (std::size_t i = starts.size(); i-- > 0;) {
        std::int64_t length = i + 1 < starts.size() ? starts[i + 1] - starts[i] : maximum;
        if (maximum > 0) length = std::min(length, maximum);
        record(starts[i], length, static_cast<int>(t), false, starts[i]);
      }
      starts.clear();
    }
  }

  // Files of checked types whose start lies between sector starts (or on one the window
  // test did not take): only whole ones are recorded.
  void searchUnaligned(std::int64_t blockStart, std::int64_t blockEnd) {
    if (unaligned_.empty()) return;
    std::array<std::byte, kWindowBytes> copy{};
    for (std::int64_t at = blockStart; at < blockEnd;) {
      const auto span = source_.at(at);
      const auto usable =
          std::min<std::int64_t>(static_cast<std::int64_t>(span.size()), blockEnd - at);
      for (std::int64_t i = 0; i < usable; ++i) {
        const std::int64_t position = at + i;
        const std::byte* start = span.data() + i;
        if (usable - i < unalignedReach_) {  // near the block's end: a padded copy
          copy.fill(std::byte{0});
          source_.copy(position,
                       std::span(copy).first(static_cast<std::size_t>(
                           std::min<std::int64_t>(kWindowBytes, source_.size() - position))));
          start = copy.data();
        }
        const auto entry = unaligned_.first(table_.entries, start);
        if (!entry) continue;
        if (position % kWindowBytes == 0 && alignedStarts_.count(position) != 0) continue;
        tryUnaligned(position, *entry);
      }
      at += usable;
    }
  }

  void tryUnaligned(std::int64_t position, std::size_t entry) {
    const int typeIndex = table_.entries[entry].typeIndex;
    const auto t = static_cast<std::size_t>(typeIndex);
    const Validation v = checks_[t]->check(source_, position, checkLimit(types_[t]));
    if (v.verdict == Verdict::whole) record(position, v.length, typeIndex, true, position);
  }

  static std::int64_t checkLimit(const FileTypeEntry& type) {
    return type.approxSize > 0 ? type.approxSize : kUnlimitedCheckBytes;
  }

  void record(std::int64_t start, std::int64_t length, int typeIndex, bool validated,
              std::int64_t namePosition) {
    const std::int64_t total = source_.size();
    if (start < 0 || start >= total || length <= 0) return;
    if (length > total - start) {  // cut by the end of the range
      length = total - start;
      validated = false;
    }
    const auto t = static_cast<std::size_t>(typeIndex);
    FoundFile file;
    file.start = start;
    file.length = length;
    file.typeIndex = typeIndex;
    file.category = categoryOf_[t];
    file.validated = validated;
    file.name = std::to_string(namePosition);
    file.name += " .";
    file.name += types_[t].extension;
    engine_.found_.push_back(file);
    ++engine_.categories_[static_cast<std::size_t>(file.category)].count;
    if (feedback_.found) feedback_.found(engine_.found_.back(), engine_.found_.size() - 1);
  }

  myJpg& engine_;
  const std::vector<FileTypeEntry>& types_;
  CarveSource& source_;
  readWriteInterface* reader_;
  const CarveFeedback& feedback_;
  std::vector<bool> active_;
  PatternTable table_;
  std::vector<std::vector<std::int64_t>> pending_;  // per type, earliest first
  std::vector<const FormatCheck*> checks_;
  std::vector<int> categoryOf_;
  PatternIndex unaligned_;
  std::int32_t unalignedReach_ = 0;
  std::unordered_set<std::int64_t> alignedStarts_;
};

CarveResult myJpg::carve(readWriteInterface& reader, std::int64_t volumeBytes,
                         const CarveFeedback& feedback, const CarveOptions& options) {
  found_.clear();
  runBase_ = reader.volumeBase;
  runBytes_ = std::max<std::int64_t>(volumeBytes, 0);
  CarveSource source(reader, runBase_, runBytes_);
  return CarveRun(*this, source, &reader, feedback, options).run();
}

CarveResult myJpg::carve(std::span<const std::byte> bytes, const CarveFeedback& feedback,
                         const CarveOptions& options) {
  found_.clear();
  runBase_ = 0;
  runBytes_ = static_cast<std::int64_t>(bytes.size());
  CarveSource source(bytes);
  return CarveRun(*this, source, nullptr, feedback, options).run();
}

}  // namespace talvix
