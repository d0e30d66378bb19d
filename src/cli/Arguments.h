#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk/DiskChoice.h"

namespace talvix::cli {

// A command line that cannot run: exit status 2, the text, then the command's help.
class UsageError {
 public:
  explicit UsageError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct Parsed {
  DiskChoice choice;
  bool kindGiven = false;
  bool raw = false;  // --raw: the file's bytes are the disk, whatever its content
  bool help = false;
  std::set<std::string> flags;                // command options without a value
  std::map<std::string, std::string> values;  // command options with a value
  std::vector<std::string> operands;
};

// A command's own options: those that take a value end in '='.
using OptionSet = std::set<std::string, std::less<>>;

// The disk options, the command's own options and the operands of `args` (the words after the
// command); throws UsageError for an unknown option or a missing value.
Parsed parseArgs(const std::vector<std::string>& args, const OptionSet& own);

// The disk options given for `disk`, or what its content shows when none were given.
DiskChoice choiceFor(const Parsed& p, const std::string& disk);

// --format: table (the default), tsv or json.
std::string formatOption(const Parsed& p);

// --path: a folder of the volume; empty for the top level.
std::string pathOption(const Parsed& p);

// The value of option `name`, which was given, as a whole number.
std::uint64_t numberOption(const Parsed& p, const std::string& name);

// The value of option `name` as a sector number; 0 when it was not given.
std::int64_t sectorOption(const Parsed& p, const std::string& name);

}  // namespace talvix::cli
