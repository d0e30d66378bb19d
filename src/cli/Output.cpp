/*
 * Terminal output helpers for the commands. The first is a progress bar on standard error, redrawn
 * at most every 100 ms, that also turns the interrupted flag into a call to its stop function.
 * Alongside it are escaping for JSON strings and one-line listings, ISO date and time text, and a
 * sector count in whole MB.
 */
#include "Output.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

#include "browser/TextFormats.h"

namespace talvix::cli {

std::atomic<bool> interrupted{false};

TerminalProgress::TerminalProgress(Io& io, std::function<void()> stop)
    : io_(io), stop_(std::move(stop)) {}

// Ends the bar's line only when a bar was drawn, so the next output starts on a fresh line.
TerminalProgress::~TerminalProgress() {
  if (drawn_) io_.err << "\n";
}

void TerminalProgress::setProgressRange(std::int64_t low, std::int64_t high) {
  low_ = low;
  high_ = high;
}

void TerminalProgress::setProgressPosition(std::int64_t position) {
  // Each update checks the flag first, so stop_ is called again on every update while the flag
  // stays set.
  if (interrupted.load()) stop_();
  position_ = position;
  draw(false);
}

void TerminalProgress::setStatusText(std::string_view text) {
  if (interrupted.load()) stop_();
  status_ = text;
  draw(false);
}

void TerminalProgress::draw(bool force) {
  if (!io_.progressOnTerminal) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraws are skipped within 100 ms of the last one, unless forced by finish or it is the first
  // draw.
  if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  drawn_ = true;
  const double span = static_cast<double>(high_ - low_);
  // An empty range (high not above low) draws as full, 100%. With low 0, high 200 and position 50,
  // the fraction is 0.25: 7 of 30 marks and " 25%".
  const double fraction = span > 0 ? static_cast<double>(position_ - low_) / span : 1.0;
  constexpr int kWidth = 30;
  const int filled = std::clamp(static_cast<int>(fraction * kWidth), 0, kWidth);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%",
                std::clamp(static_cast<int>(fraction * 100), 0, 100));
  // The carriage return redraws over the same line, and ESC[K clears whatever a longer earlier
  // status left.
  io_.err << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
          << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << percent << "  "
          << status_ << "\x1b[K" << std::flush;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string lineSafe(std::string_view text, bool escapeBackslashes) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Backslashes are doubled so that an escaped \x sequence cannot be confused with one in the
    // name itself.
    if (c == '\\' && escapeBackslashes) {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

bool appendIsoTime(std::string& out, const std::optional<EntryTime>& time, bool localClock) {
  if (!time) return false;
  const auto t = utcCalendar(time->seconds);
  // Only years 0 to 9999 are accepted, so the year always fits the four digits written by two()
  // twice.
  if (!t || t->year < 0 || t->year > 9999) return false;
  // Digits by hand: listings print three times a line for every entry of large volumes.
  const auto two = [&out](int value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
  };
  two(t->year / 100);
  two(t->year % 100);
  out += '-';
  two(t->month);
  out += '-';
  two(t->day);
  out += 'T';
  two(t->hour);
  out += ':';
  two(t->minute);
  out += ':';
  two(t->second);
  // A wall-clock time has no zone: no "Z".
  if (!localClock) out += 'Z';
  return true;
}

std::string isoTime(const std::optional<EntryTime>& time, bool localClock) {
  std::string text = "\"";
  if (!appendIsoTime(text, time, localClock)) return "null";
  text += '"';
  return text;
}

std::string megabytes(std::uint64_t sectors) {
  // Integer division rounds down: 2048 sectors give "1 MB", and 2047 give "0 MB".
  return std::to_string(sectors * 512 / (1024 * 1024)) + " MB";
}

}  // namespace talvix::cli
