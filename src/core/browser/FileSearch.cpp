// GCC 12 reports a false "may be used uninitialized" inside <regex> when it optimizes with
// the sanitizers on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <vector>

#include "app/Feedback.h"
#include "browser/FileSearch.h"
#include "browser/SaveWalk.h"
#include "browser/TextFormats.h"
#include "util/WorkerControl.h"

namespace talvix {
namespace {

// The progress position moves every hundredth of a folder's files, and at least every this
// many, so that a page that carries each call over to its own thread is not asked once per file.
constexpr std::uint64_t kProgressStep = 256;

void appendUpper(std::string& out, std::string_view text) {
  for (const char c : text) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::optional<std::regex> searchPattern(std::string_view pattern) {
  try {
    return std::regex(pattern.begin(), pattern.end(), std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

// The folder part of a display path: upper-cased, without leading white space.
std::string folderPart(std::string_view path) {
  const auto start = path.find_first_not_of(" \t\n\v\f\r");
  std::string out;
  if (start != std::string_view::npos) appendUpper(out, path.substr(start));
  return out;
}

class Search {
 public:
  Search(EntrySource& source, const std::regex& pattern, const SearchTargets& targets)
      : source_(source), pattern_(pattern), targets_(targets) {}

  // Matches a file's name; `folder` is the display path of the folder that holds it.
  void matchFile(EntryId id, const std::string& folder, const std::vector<EntryId>& folders) {
    const std::string name = source_.name(id);
    bool matches = false;
    try {
      matches = std::regex_search(name, pattern_);
    } catch (const std::regex_error&) {
      // An expression too complex for this name: no match.
    }
    if (!matches) return;
    ++found_;
    if (targets_.view != nullptr) {
      targets_.view->addResult({id, folder + "\\" + name, columnTexts(source_.details(id)),
                                source_.deleted(id), folders});
    }
    if (targets_.status != nullptr) {
      char text[48];
      std::snprintf(text, sizeof text, "searched file %lld", static_cast<long long>(found_));
      targets_.status->setStatusText(text);
    }
  }

  // One first-level folder, depth first in chain order, without recursion (a hostile volume
  // may nest folders deeply). One path string serves every level, so deep nesting costs
  // memory in proportion to its depth only.
  void walkFolder(EntryId top, std::string path, std::vector<EntryId> folders) {
    if (targets_.view != nullptr) targets_.view->setTreeSearching(true);
    const std::uint64_t total = countFilesBelow(source_, top);
    const std::uint64_t step = std::clamp<std::uint64_t>(total / 100, 1, kProgressStep);
    if (targets_.progress != nullptr)
      targets_.progress->setProgressRange(0, static_cast<std::int64_t>(total));
    setPosition(0);
    struct Level {
      std::vector<EntryId> children;
      std::size_t next;
      std::size_t pathLength;
    };
    // The folders that hold the entries being walked, `top` last before the stack's levels.
    folders.push_back(top);
    const std::size_t above = folders.size() - 1;
    const auto levelOf = [&](EntryId folder, std::size_t pathLength) {
      Level level{{}, 0, pathLength};
      walk_.children(source_, folder, [&](EntryId c) {
        level.children.push_back(c);
        return true;
      });
      return level;
    };
    std::vector<Level> stack;
    stack.push_back(levelOf(top, path.size()));
    std::uint64_t files = 0;
    while (!stack.empty()) {
      if (cancelled() || (targets_.skipFolder != nullptr && targets_.skipFolder->exchange(false))) {
        stopped_ = true;
        break;
      }
      Level& level = stack.back();
      if (level.next == level.children.size()) {
        stack.pop_back();
        folders.resize(above + stack.size());
        continue;
      }
      const EntryId id = level.children[level.next++];
      path.resize(level.pathLength);
      folders.resize(above + stack.size());
      if (!source_.isFolder(id)) {
        if (++files % step == 0) setPosition(static_cast<std::int64_t>(files));
        matchFile(id, path, folders);
      } else if (source_.descendOnSave(id)) {
        const std::string name = source_.name(id);
        if (!name.empty()) {
          path += '\\';
          appendUpper(path, name);
        }
        stack.push_back(levelOf(id, path.size()));
        folders.push_back(id);
      }
    }
    setPosition(static_cast<std::int64_t>(total));
    // A skip asked for as the walk ended is for this folder too.
    if (targets_.skipFolder != nullptr) targets_.skipFolder->store(false);
    if (targets_.view != nullptr) targets_.view->setTreeSearching(false);
  }

  // The top chain, or the children of the folder searched.
  void run(EntryId folder, std::string_view folderPath) {
    const std::string base = folder == kNoEntry ? std::string(folderPath) : folderPart(folderPath);
    const std::vector<EntryId> topFolders =
        folder == kNoEntry ? std::vector<EntryId>{} : std::vector<EntryId>{folder};
    walk_.children(source_, folder, [&](EntryId x) {
      if (stopRequested()) return false;
      if (source_.hasChildren(x)) {
        if (source_.savableFolder(x) && source_.descendOnSave(x))
          walkFolder(x, folderPart(base + "\\" + source_.name(x)), topFolders);
      } else if (!source_.isFolder(x)) {
        matchFile(x, base, topFolders);
      }
      return true;
    });
    if (stopRequested()) stopped_ = true;
  }

  std::uint64_t found() const { return found_; }
  bool stopped() const { return stopped_; }

 private:
  // Between entries: waits while paused, answers whether the search is cancelled.
  bool cancelled() { return targets_.control != nullptr && targets_.control->checkpoint(); }
  bool stopRequested() const {
    return targets_.control != nullptr && targets_.control->stopRequested();
  }

  void setPosition(std::int64_t position) {
    if (targets_.progress != nullptr) targets_.progress->setProgressPosition(position);
  }

  EntrySource& source_;
  const std::regex& pattern_;
  const SearchTargets& targets_;
  ChainWalk walk_;
  std::uint64_t found_ = 0;
  bool stopped_ = false;
};

}  // namespace

bool validSearchPattern(std::string_view pattern) {
  return searchPattern(pattern).has_value();
}

SearchResult runSearch(EntrySource& source, EntryId folder, std::string_view folderPath,
                       std::string_view pattern, const SearchTargets& targets) {
  SearchResult result;
  if (targets.view != nullptr) targets.view->searchStarted();
  const auto expression = pattern.empty() ? std::nullopt : searchPattern(pattern);
  if (!pattern.empty() && !expression) {
    result.patternRefused = true;
    if (targets.prompter != nullptr) {
      targets.prompter->inform(kSearchPatternRefused, Caption::programName, MessageIcon::none);
    }
  } else {
    if (expression) {
      // A Stop left over from the scan must not end the first folder's walk.
      if (targets.skipFolder != nullptr) targets.skipFolder->store(false);
      Search search(source, *expression, targets);
      search.run(folder, folderPath);
      result.found = search.found();
      result.stopped = search.stopped();
    }
    if (targets.prompter != nullptr) {
      targets.prompter->inform(result.stopped ? kSearchStopped : kSearchFinished,
                               Caption::programName, MessageIcon::none);
    }
  }
  if (targets.view != nullptr) targets.view->searchEnded();
  return result;
}

}  // namespace talvix
