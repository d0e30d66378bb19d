/*
 * Builds one disk out of several VMDK extent files laid end to end. Each extent is opened by its
 * own FileReadSeekVmdk with parent following turned off and becomes a Piece whose firstByte is the
 * sum of the earlier pieces' lengths. openContainer clears earlier state, then either parses a
 * descriptor and opens each extent it lists, or finds the numbered split set beside the chosen
 * file. readDisk, isMapped and nextAllocatedOffset find the Piece that covers an offset and pass
 * the offset within it to that Piece's reader. Pieces without a reader read as zeros.
 */
#include "disk/VmdkSplitReader.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "util/Text.h"

namespace talvix {
// The prefix is the name up to and including its last dash. A file joins when its middle ends in
// one to nine digits: for disk-s002.vmdk the prefix is "disk-", and disk-s001.vmdk has middle
// "s001" and number 1.
std::vector<std::filesystem::path> findSplitExtents(const std::filesystem::path& oneExtent) {
  const std::string name = oneExtent.filename().string();
  const auto dash = name.rfind('-');
  if (dash == std::string::npos) return {};
  const std::string prefix = name.substr(0, dash + 1);

  // number -> the first name (in name order) of the form prefix + letters + digits + ".vmdk"
  std::map<unsigned long, std::string> byNumber;
  // A folder that cannot be listed sets ec and yields no entries, so the result is an empty set
  // rather than an exception.
  std::error_code ec;
  auto folder = oneExtent.parent_path();
  // parent_path of a bare file name is empty; "." searches the current folder, and the returned
  // paths then start with "./".
  if (folder.empty()) folder = ".";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string candidate = entry.path().filename().string();
    if (!candidate.starts_with(prefix) || !endsWithNoCase(candidate, ".vmdk")) continue;
    const std::string_view middle(candidate.data() + prefix.size(),
                                  candidate.size() - prefix.size() - 5);
    const auto digitsAt = middle.find_last_not_of("0123456789") + 1;  // npos + 1 == 0
    const auto digits = middle.substr(digitsAt);
    // At most nine digits keeps the number below 10^9, within a 32-bit unsigned long, so stoul
    // cannot overflow. Number 0 is stored but never used.
    if (digits.empty() || digits.size() > 9) continue;
    const unsigned long number = std::stoul(std::string(digits));
    auto [it, inserted] = byNumber.emplace(number, candidate);
    // For two files with the same number, such as disk-s001.vmdk and disk-f001.vmdk, the one that
    // sorts first by name is kept, whatever the folder's listing order.
    if (!inserted && candidate < it->second) it->second = candidate;
  }
  std::vector<std::filesystem::path> set;
  // Collects numbers 1, 2, ... and stops at the first gap, so every file after a missing number is
  // left out.
  for (unsigned long n = 1;; ++n) {
    const auto it = byNumber.find(n);
    if (it == byNumber.end()) break;
    set.push_back(folder / it->second);
  }
  return set;
}

namespace {

// An extent file of the disk; the disk's descriptor names the parent of a snapshot, if any.
std::unique_ptr<FileReadSeekVmdk> extentReader() {
  auto reader = std::make_unique<FileReadSeekVmdk>();
  // A parent disk reaches the extent readers only through useParent, together with each piece's
  // start, and not by an extent finding its own parent.
  reader->followParent = false;
  return reader;
}

}  // namespace

// Returns empty unless the name ends in .vmdk and the part after the last dash is "flat", or "s"
// or "f" followed by digits. For disk-s001.vmdk the suffix is "s001" and the descriptor named is
// disk.vmdk; whether that file exists picks the wording.
std::string bareExtentNote(const std::filesystem::path& extent, const std::string& howRead) {
  const std::string name = extent.filename().string();
  const auto dash = name.rfind('-');
  if (dash == std::string::npos || !endsWithNoCase(name, ".vmdk")) return {};
  const std::string_view suffix(name.data() + dash + 1, name.size() - dash - 6);
  const bool numbered = suffix.size() > 1 && (suffix[0] == 's' || suffix[0] == 'f') &&
                        suffix.find_first_not_of("0123456789", 1) == std::string_view::npos;
  if (suffix != "flat" && !numbered) return {};
  const std::string descriptor = name.substr(0, dash) + ".vmdk";
  // With an error code, exists does not throw; a failed check counts as missing.
  std::error_code ec;
  std::string note = "no descriptor: ";
  note += std::filesystem::exists(extent.parent_path() / descriptor, ec)
              ? descriptor + " beside it was not read"
              : descriptor + " is missing";
  note += "; read as ";
  note += howRead;
  return note;
}

// descriptorMode must be set before this call, because it chooses between the two ways of opening.
// The resets let the object be opened again.
bool FileReadSeekVmdkSplit::openContainer(const std::filesystem::path& path) {
  chosen_ = path;
  pieces_.clear();
  extents_.clear();
  diskSectors_ = 0;
  return descriptorMode ? openDescriptor(path) : openSplitSet(path);
}

// Each piece starts at diskSectors_ before the add, so the order of calls is the order on the
// disk. For example, extents of 100 and 50 sectors start at 0 and at 100 * kSectorBytes. The shown
// sector count is overwritten with the count actually used.
void FileReadSeekVmdkSplit::append(std::unique_ptr<FileReadSeekVmdk> reader, std::uint64_t sectors,
                                   DiskInfo::Extent shown, std::string unreadableReason) {
  Piece piece{std::move(reader), diskSectors_ * kSectorBytes, sectors * kSectorBytes,
              std::move(shown), std::move(unreadableReason)};
  piece.shown.sectors = sectors;
  if (piece.reader) piece.reader->reportUnreadableTo(this, piece.firstByte);
  pieces_.push_back(std::move(piece));
  diskSectors_ += sectors;
}

// The whole descriptor is read into memory, then each listed extent is opened relative to the
// descriptor's folder.
bool FileReadSeekVmdkSplit::openDescriptor(const std::filesystem::path& path) {
  if (!file_.open(path)) return fail(systemErrorText(file_.error()));
  fileLength_ = file_.length();
  if (fileLength_ >= kMaxDescriptorBytes)
    return fail("file size greater than 50 kb .possibly not a descriptor file", true);
  std::string text(static_cast<std::size_t>(fileLength_), '\0');
  if (file_.readAt(0, std::as_writable_bytes(std::span(text))).ioError())
    return failSystem("cannot read the descriptor", file_.error());

  if (text.find(" FLAT ", 1) != std::string::npos) extentType = "FLAT";
  if (text.find(" SPARCE ") != std::string::npos) extentType = "SPARCE";
  descriptor_ = parseDescriptorFile(descriptorText(text));
  extents_ = descriptor_.extents;
  // A descriptor without extent lines would give a disk of no sectors, so it is refused.
  if (extents_.empty()) return fail("the descriptor lists no extents");

  const auto folder = path.parent_path();
  for (const auto& extent : extents_) {
    DiskInfo::Extent shown{extent.fileName, extent.extentType, extent.sectorCount, {}};
    // A ZERO extent gets no unreadable reason, so its run reads as plain zeros and reports
    // nothing.
    if (extent.fileName.empty()) {  // ZERO extent
      append(nullptr, extent.sectorCount, std::move(shown));
      continue;
    }
    auto reader = extentReader();
    reader->setExtent(extent);
    if (!reader->open(folder / extent.fileName)) {
      // Keeping the listed length keeps every later extent at its place on the disk.
      shown.note = "cannot be read (" + reader->error().text + "): reads as zeros";
      append(nullptr, extent.sectorCount, std::move(shown),
             "the extent file " + extent.fileName + " cannot be read: " + reader->error().text);
      continue;
    }
    // An opened extent contributes the sectors its reader reports, which can differ from the
    // descriptor's count.
    const std::uint64_t sectors = reader->extentSectors();
    append(std::move(reader), sectors, std::move(shown));
  }
  return true;
}

// A dash is required because the set prefix ends at the last dash. Any extent that fails to open
// fails the whole open.
bool FileReadSeekVmdkSplit::openSplitSet(const std::filesystem::path& path) {
  fileLength_ = 0;
  if (path.filename().string().find('-') == std::string::npos)
    return fail("Possibly not a split file . Go back and try without checking the split check box",
                true);
  const auto set = findSplitExtents(path);
  if (set.empty()) return fail("no extent of the split set " + path.string() + " was found");
  for (const auto& extentPath : set) {
    auto reader = extentReader();
    reader->extentType = extentType;
    if (!reader->open(extentPath)) {
      // A gap would shift every later extent and corrupt what is read after it.
      return fail("cannot read the extent " + extentPath.string() + ": " + reader->error().text);
    }
    // fileLength_ stays 0 when the chosen file is not in the found set, for instance when its
    // number lies past a gap.
    if (extentPath == path) fileLength_ = reader->fileLength();
    const std::uint64_t sectors = reader->extentSectors();
    DiskInfo::Extent shown{
        extentPath.filename().string(), reader->isSparse() ? "SPARSE" : "FLAT", sectors, {}};
    // extents() in split mode mirrors the found files, typed by their content rather than by
    // extentType.
    extents_.push_back({sectors, shown.type, shown.fileName, 0});
    append(std::move(reader), sectors, std::move(shown));
  }
  return true;
}

// The binary search relies on pieces_ being sorted by firstByte, which append keeps. With pieces
// at 0 (1000 bytes) and 1000 (500 bytes), offset 1200 steps back to the second piece (200 < 500);
// 1600 gives null, and so does any offset inside a zero-length piece.
const FileReadSeekVmdkSplit::Piece* FileReadSeekVmdkSplit::pieceAt(std::uint64_t diskOffset) const {
  auto it =
      std::upper_bound(pieces_.begin(), pieces_.end(), diskOffset,
                       [](std::uint64_t offset, const Piece& p) { return offset < p.firstByte; });
  if (it == pieces_.begin()) return nullptr;
  --it;
  return diskOffset - it->firstByte < it->bytes ? &*it : nullptr;
}

// A read is split at piece boundaries, and each part goes to its piece's reader at the offset
// within that piece. A failing extent read ends the call with false, and the rest of `out` is not
// filled.
bool FileReadSeekVmdkSplit::readDisk(std::uint64_t diskOffset, std::span<std::byte> out) {
  while (!out.empty()) {
    const Piece* piece = pieceAt(diskOffset);
    if (!piece) {  // past the last extent
      std::fill(out.begin(), out.end(), std::byte{0});
      return true;
    }
    const std::uint64_t inPiece = diskOffset - piece->firstByte;
    // The min is bounded by out.size(), so the cast to size_t cannot truncate.
    const auto take =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece->bytes - inPiece, out.size()));
    if (piece->reader) {
      if (!piece->reader->readDisk(inPiece, out.first(take))) return false;
    } else {
      std::fill_n(out.begin(), take, std::byte{0});
      // Only the runs of extent files that could not be opened report their bytes as unreadable,
      // at their disk offset.
      if (!piece->unreadableReason.empty())
        noteUnreadable(diskOffset, take, piece->unreadableReason);
    }
    out = out.subspan(take);
    diskOffset += take;
  }
  return true;
}

// Zero runs and offsets past the end count as unmapped.
bool FileReadSeekVmdkSplit::isMapped(std::uint64_t diskOffset) {
  const Piece* piece = pieceAt(diskOffset);
  return piece && piece->reader && piece->reader->isMapped(diskOffset - piece->firstByte);
}

std::vector<FileIdentity> FileReadSeekVmdkSplit::containerFiles() const {
  // Adds the files of every opened extent reader, so the disk's file list includes each extent.
  std::vector<FileIdentity> files = readWriteInterface::containerFiles();
  for (const auto& piece : pieces_) {
    if (!piece.reader) continue;
    const auto more = piece.reader->openFiles();
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

// Pieces are walked in disk order, skipping zero runs and pieces wholly before the offset. A
// reader's answer at or past its piece's length means nothing is allocated there, so the search
// continues at offset 0 of the next piece. With nothing found, the result is the disk's end, or
// the offset itself when it is already past the end.
std::uint64_t FileReadSeekVmdkSplit::nextAllocatedOffset(std::uint64_t diskOffset) {
  for (const Piece& piece : pieces_) {
    if (!piece.reader || diskOffset >= piece.firstByte + piece.bytes) continue;
    const std::uint64_t inPiece = diskOffset > piece.firstByte ? diskOffset - piece.firstByte : 0;
    const std::uint64_t next = piece.reader->nextAllocatedOffset(inPiece);
    if (next < piece.bytes) return piece.firstByte + next;
  }
  return std::max(diskOffset, diskSectors_ * kSectorBytes);
}

readWriteInterface::Mapping FileReadSeekVmdkSplit::mapAt(std::uint64_t) {
  return {Mapping::Kind::zeros, 0, 1};  // unused: readDisk and isMapped delegate per extent
}

// Descriptor mode shows the descriptor's type and geometry. Split mode shows the bare-extent note
// naming the set's first and last files. Every piece, zero runs included, gives one extent line.
DiskInfo FileReadSeekVmdkSplit::info() const {
  DiskInfo info;
  info.sectors = diskSectors_;
  if (descriptorMode) {
    info.kind = "VMDK descriptor";
    if (!descriptor_.createType.empty()) info.kind += " (" + descriptor_.createType + ")";
    info.formatVersion = trimmed(descriptor_.version);
    info.cylinders = descriptor_.cylinders;
    info.heads = descriptor_.heads;
    info.sectorsPerTrack = descriptor_.sectorsPerTrack;
  } else {
    info.kind = "VMDK split set";
    std::string howRead =
        "the set of " + std::to_string(pieces_.size()) + " extent files found beside it";
    if (!pieces_.empty())
      howRead +=
          " (" + pieces_.front().shown.fileName + " to " + pieces_.back().shown.fileName + ")";
    // The note is empty when the chosen name is not in the dash-suffix form bareExtentNote
    // recognises.
    info.note = bareExtentNote(chosen_, howRead + ", one after another");
  }
  for (const auto& piece : pieces_) info.extents.push_back(piece.shown);
  return info;
}

// Each extent reader gets the parent together with its piece's start on the disk.
void FileReadSeekVmdkSplit::useParent(readWriteInterface& parent) {
  for (Piece& piece : pieces_) {
    if (piece.reader) piece.reader->setBacking(&parent, piece.firstByte);
  }
}

std::optional<ParentLink> FileReadSeekVmdkSplit::parentLink() const {
  // Only descriptor mode has a parent link; a split set has no descriptor to name one.
  if (!descriptorMode || !descriptor_.hasParent()) return std::nullopt;
  return ParentLink{descriptor_.parentFileNameHint, descriptor_.parentContentId};
}

std::string FileReadSeekVmdkSplit::contentId() const {
  return descriptorMode ? descriptor_.contentId : std::string();
}

}  // namespace talvix
