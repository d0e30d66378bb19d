/*
 * Serves the carved range either from caller memory or from the disk, through a small cache of
 * fixed-size blocks kept in most-recently-used order. at() maps a position to its block and
 * returns the rest of that block, and copy() joins successive at() spans to cross block
 * boundaries.
 */
#include "carve/CarveSource.h"

#include <algorithm>
#include <cstring>

#include "disk/DiskReader.h"

namespace talvix {

CarveSource::CarveSource(readWriteInterface& reader, std::int64_t base, std::int64_t size)
    : reader_(&reader), base_(base), size_(std::max<std::int64_t>(size, 0)) {}

CarveSource::CarveSource(std::span<const std::byte> bytes)
    : memory_(bytes), size_(static_cast<std::int64_t>(bytes.size())) {}

const CarveSource::Block& CarveSource::block(std::int64_t index) {
  // A hit moves the block to the front, so the least recently used block stays at the back for
  // eviction.
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (it->index == index) {
      blocks_.splice(blocks_.begin(), blocks_, it);
      return blocks_.front();
    }
  }
  Block fresh;
  if (blocks_.size() >= kBlocksKept) {
    fresh = std::move(blocks_.back());
    blocks_.pop_back();
  }
  fresh.index = index;
  const std::int64_t start = index * kBlockBytes;
  // The last block may be shorter; for example, a 10 MiB range has a third block of 2 MiB.
  fresh.bytes.resize(static_cast<std::size_t>(std::min(kBlockBytes, size_ - start)));
  std::fill(fresh.bytes.begin(), fresh.bytes.end(), std::byte{0});
  // Unreadable ranges come back as zeros; the reader's log keeps them for the save.
  reader_->readDisk(static_cast<std::uint64_t>(base_ + start), fresh.bytes);
  blocks_.push_front(std::move(fresh));
  return blocks_.front();
}

std::span<const std::byte> CarveSource::at(std::int64_t position) {
  if (position < 0 || position >= size_) return {};
  if (!memory_.empty()) return memory_.subspan(static_cast<std::size_t>(position));
  const Block& b = block(position / kBlockBytes);
  return std::span<const std::byte>(b.bytes).subspan(
      static_cast<std::size_t>(position % kBlockBytes));
}

bool CarveSource::copy(std::int64_t position, std::span<std::byte> out) {
  if (position < 0 || static_cast<std::int64_t>(out.size()) > size_ - position) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const auto piece = at(position + static_cast<std::int64_t>(done));
    const std::size_t n = std::min(piece.size(), out.size() - done);
    std::memcpy(out.data() + done, piece.data(), n);
    done += n;
  }
  return true;
}

}  // namespace talvix
