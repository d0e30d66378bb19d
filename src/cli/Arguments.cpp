/*
 * Turns a command's argument words into a Parsed record in one left-to-right pass. Disk options
 * fill a DiskChoice that starts as VMDK with name checking off, the command's own options go to
 * flags or values, and every other word becomes an operand. After the pass, the disk options are
 * checked against each other. choiceFor then uses that choice only when some kind option was
 * given. The number and sector helpers read values back out, and every helper reports bad input
 * with UsageError.
 */
#include "Arguments.h"

#include <cctype>
#include <charconv>
#include <string_view>
#include <system_error>

namespace talvix::cli {

Parsed parseArgs(const std::vector<std::string>& args, const OptionSet& own) {
  Parsed p;
  p.choice.diskKind = DiskKind::vmdk;
  p.choice.checkName = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next word as this option's value and advances i, so the loop skips that word. At
    // the end of the list, for example a trailing --extent-type, it throws instead.
    const auto value = [&](std::string_view what) -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs " + std::string(what));
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      p.help = true;
    } else if (a == "--split") {
      p.choice.vmdkSplit = true;
      p.kindGiven = true;
    } else if (a == "--descriptor") {
      p.choice.isDescripter = true;
      p.kindGiven = true;
    } else if (a == "--extent-type") {
      std::string type = value("SPARSE or FLAT");
      // Upper-cased so that 'flat' is accepted; the error still quotes the word as it was typed.
      for (auto& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (type != "SPARSE" && type != "FLAT")
        throw UsageError("--extent-type takes SPARSE or FLAT, not " + args[i]);
      p.choice.extentType = type;
      p.kindGiven = true;
    } else if (a == "--raw") {
      p.raw = true;
      p.kindGiven = true;
    } else if (a == "--no-parent") {
      p.choice.followParent = false;
    } else if (a == "--ignore-parent-cid") {
      p.choice.ignoreParentContentId = true;
    } else if (a == "--vhd" || a == "--vdi") {
      p.choice.diskKind = a == "--vhd" ? DiskKind::vhd : DiskKind::vdi;
      p.kindGiven = true;
    } else if (own.contains(a)) {
      p.flags.insert(a);
    } else if (own.contains(a + "=")) {
      p.values[a] = value("a value");
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else {
      p.operands.push_back(a);
    }
  }
  if (p.choice.vmdkSplit && p.choice.isDescripter)
    throw UsageError("--split and --descriptor exclude each other");
  if (p.raw) {
    if (p.choice.vmdkSplit || p.choice.isDescripter || p.choice.diskKind != DiskKind::vmdk)
      throw UsageError("--raw reads DISK as raw sectors and takes no other disk option");
    // A flat extent is the file's bytes as they stand: sector n at byte n x 512.
    p.choice.extentType = "FLAT";
  }
  return p;
}

DiskChoice choiceFor(const Parsed& p, const std::string& disk) {
  if (!p.kindGiven) {
    DiskChoice detected = detectDiskChoice(disk);
    // The parent options are not kind options, so they are carried into the detected choice as
    // well.
    detected.followParent = p.choice.followParent;
    detected.ignoreParentContentId = p.choice.ignoreParentContentId;
    return detected;
  }
  DiskChoice choice = p.choice;
  choice.path = disk;
  return choice;
}

std::string formatOption(const Parsed& p) {
  const std::string format = p.values.contains("--format") ? p.values.at("--format") : "table";
  if (format != "table" && format != "tsv" && format != "json")
    throw UsageError("--format takes table, tsv or json, not " + format);
  return format;
}

std::string pathOption(const Parsed& p) {
  return p.values.contains("--path") ? p.values.at("--path") : "";
}

std::uint64_t numberOption(const Parsed& p, const std::string& name) {
  const auto& text = p.values.at(name);
  std::uint64_t value = 0;
  // The whole text must be digits: '12MB', '-1' and values beyond 64 bits are all rejected. at()
  // throws if the option was never given.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size())
    throw UsageError(name + " takes a number, not " + text);
  return value;
}

std::int64_t sectorOption(const Parsed& p, const std::string& name) {
  const auto it = p.values.find(name);
  if (it == p.values.end()) return 0;
  std::int64_t value = 0;
  const auto& text = it->second;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The same parse into a signed value, with negative numbers also refused.
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0)
    throw UsageError(name + " takes a sector number, not " + text);
  return value;
}

}  // namespace talvix::cli
