#pragma once

// Running other tools from the tests: The Sleuth Kit, sha256sum.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace talvix::test {

// `text` as one word for the shell.
inline std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Standard output of a shell command; nullopt when it fails.
inline std::optional<std::string> capture(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// A file's SHA-256 in hex; empty when it cannot be read.
inline std::string sha256Of(const std::filesystem::path& path) {
  return capture("sha256sum " + shellQuote(path.string())).value_or("").substr(0, 64);
}

}  // namespace talvix::test
