#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvix {

// What inflating one compressed grain or cluster gave.
struct InflateResult {
  std::size_t produced = 0;  // bytes written to the output
  bool ended = false;        // the stream ended properly (possibly before the output filled)
};

// Inflates `in` into `out`: a zlib stream (`zlibWrapped`, VMDK grains) or raw deflate data
// (qcow2 clusters). libdeflate, where the build has it, inflates an intact stream; damaged or
// cut data goes through zlib, which keeps what inflated before the damage. Thread-safe.
InflateResult inflateInto(std::span<const std::byte> in, std::span<std::byte> out,
                          bool zlibWrapped);

// Compressed units (grains, clusters) of one large read, fetched in order from the container
// and then inflated on all cores: units are independent, and inflating dominates the cost of
// reading a compressed export.
struct InflateBatch {
  struct Unit {
    std::uint64_t index = 0;        // the unit's number on the disk
    std::vector<std::byte> packed;  // its compressed bytes, as far as they could be read
    std::string fetchFailure;       // why they are cut short; empty when whole
    std::span<std::byte> target;    // where it inflates to: the reader's output buffer
    InflateResult result;
  };
  std::vector<Unit> units;  // ascending by index

  // Inflates every unit into its target; what a stream does not fill reads as zeros.
  void inflateAll(bool zlibWrapped);
  Unit* find(std::uint64_t index);
};

}  // namespace talvix
