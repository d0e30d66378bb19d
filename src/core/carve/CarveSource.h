#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <vector>

namespace talvix {

class readWriteInterface;

// The carved range as bytes, read in large blocks and kept for a while, so that the scan and
// the format checks that look ahead of it read each block once.
class CarveSource {
 public:
  // Blocks of 4 MiB: large reads; 8 of them kept (32 MiB) cover a check that runs a few
  // blocks ahead of the scan.
  static constexpr std::int64_t kBlockBytes = std::int64_t{4} << 20;
  static constexpr std::size_t kBlocksKept = 8;

  // [base, base + size) of the reader's disk (base: the volume's disk offset).
  CarveSource(readWriteInterface& reader, std::int64_t base, std::int64_t size);
  // An in-memory range, for tests and the fuzzer.
  explicit CarveSource(std::span<const std::byte> bytes);

  std::int64_t size() const noexcept { return size_; }
  // The bytes from `position` to the end of its block (or of the range); empty outside it.
  std::span<const std::byte> at(std::int64_t position);
  // Copies `out.size()` bytes at `position`; false when they pass the end of the range.
  bool copy(std::int64_t position, std::span<std::byte> out);

 private:
  struct Block {
    std::int64_t index = 0;
    std::vector<std::byte> bytes;
  };
  const Block& block(std::int64_t index);

  readWriteInterface* reader_ = nullptr;
  std::span<const std::byte> memory_;
  std::int64_t base_ = 0;
  std::int64_t size_ = 0;
  std::list<Block> blocks_;  // most recently used first
};

}  // namespace talvix
