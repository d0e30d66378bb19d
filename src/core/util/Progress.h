#pragma once

#include <cstdint>
#include <string_view>

namespace talvix {

// Where long work reports how far it got. 64-bit, so a disk of any size maps onto it; a
// progress bar scales the range to what it can show.
class ProgressTarget {
 public:
  virtual ~ProgressTarget() = default;
  virtual void setProgressRange(std::int64_t low, std::int64_t high) = 0;
  virtual void setProgressPosition(std::int64_t position) = 0;
};

// A page's status line.
class StatusLine {
 public:
  virtual ~StatusLine() = default;
  virtual void setStatusText(std::string_view text) = 0;
};

}  // namespace talvix
