#pragma once

#include <cstdint>

#include "volumes/Volume.h"

namespace talvix {

// The part of the disk a raw recovery run carves: `bytes` from the disk offset `base`.
struct CarveRange {
  std::int64_t base = 0;
  std::int64_t bytes = 0;
};

// The chosen volume (from its start sector, for the size in MiB its record gives), or the whole
// disk; cut at the disk's end, so a volume record that claims more than the disk holds carves
// what is there. bytes 0 when nothing lies there (a size of 0, a start past the disk's end).
CarveRange carveRange(const Volume& volume, std::uint64_t diskSectors, bool wholeDisk);

}  // namespace talvix
