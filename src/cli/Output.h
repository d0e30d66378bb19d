#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Cli.h"
#include "fs/EntrySource.h"
#include "util/Progress.h"

namespace talvix::cli {

// Set by requestInterrupt(); each command clears it before the work that Ctrl-C may stop.
extern std::atomic<bool> interrupted;

// Progress bar and status on a terminal; also where an interrupt turns into a stop request.
class TerminalProgress : public ProgressTarget, public StatusLine {
 public:
  TerminalProgress(Io& io, std::function<void()> stop);
  ~TerminalProgress() override;
  void setProgressRange(std::int64_t low, std::int64_t high) override;
  void setProgressPosition(std::int64_t position) override;
  void setStatusText(std::string_view text) override;
  void finish() { draw(true); }

 private:
  void draw(bool force);

  Io& io_;
  std::function<void()> stop_;
  std::int64_t low_ = 0, high_ = 0, position_ = 0;
  std::string status_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);

// Control characters and backslashes escaped, so that one entry stays on one line.
std::string lineSafe(std::string_view text, bool escapeBackslashes = true);

// A time as a quoted JSON date and time ("Z" only when it is UTC), or null.
std::string isoTime(const std::optional<EntryTime>& time, bool localClock);
// Appends the same date and time unquoted; false (nothing appended) without a time.
bool appendIsoTime(std::string& out, const std::optional<EntryTime>& time, bool localClock);

// A sector count in whole MB, with its unit.
std::string megabytes(std::uint64_t sectors);

}  // namespace talvix::cli
