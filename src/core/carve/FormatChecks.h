#pragma once

#include <cstdint>
#include <string_view>

namespace talvix {

class CarveSource;

// What a format check says of the bytes at a candidate start.
enum class Verdict {
  whole,      // the file ends at `length` and its structure holds together up to there
  truncated,  // the structure runs past the end of the carved range: the file was cut
  invalid,    // not this format, damaged, or longer than the size limit
};

struct Validation {
  Verdict verdict = Verdict::invalid;
  std::int64_t length = 0;  // whole: the file's length
};

// One file format's check: where a file that starts at `start` really ends. `limit` is the
// longest the file may be (the type's maximum size). Hostile bytes give an answer, never a
// crash or an endless walk: every walk moves forward and stops at `limit`.
class FormatCheck {
 public:
  virtual ~FormatCheck() = default;
  virtual Validation check(CarveSource& source, std::int64_t start, std::int64_t limit) const = 0;
};

// The check for files with this extension (lower case, no dot); null for formats without one.
const FormatCheck* formatCheckFor(std::string_view extension);

}  // namespace talvix
