#pragma once

// What the browser shows of a scanned volume, as lines the parser tests compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/EntrySource.h"

namespace talvix::test {

// The entries below `folder`, depth first in chain order, one line per entry: its path, '/'
// after a folder's name, '~' before a deleted entry's name. A walk with no guard of its own
// but a depth and a count: entries that loop fail the test here instead of running away.
inline void listInto(const EntrySource& s, EntryId folder, const std::string& prefix, int depth,
                     std::vector<std::string>& out) {
  if (depth > 16) {
    ADD_FAILURE() << "folders nest without end below " << prefix;
    return;
  }
  for (EntryId c = folder == kNoEntry ? s.firstTopLevel() : s.firstChild(folder); c != kNoEntry;
       c = s.nextSibling(c)) {
    if (out.size() > 5000) {
      ADD_FAILURE() << "a chain of entries loops below " << prefix;
      return;
    }
    out.push_back(prefix + (s.deleted(c) ? "~" : "") + s.name(c) + (s.isFolder(c) ? "/" : ""));
    if (s.isFolder(c)) listInto(s, c, prefix + s.name(c) + "/", depth + 1, out);
  }
}

}  // namespace talvix::test
