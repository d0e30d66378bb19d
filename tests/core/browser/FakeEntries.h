/*
 * Serves the EntrySource interface from a vector of Entry records built in memory for the browser
 * tests. add appends a record, takes its index as its id, and links it at the end of its parent's
 * child chain, or of the top-level chain when the parent is kNoEntry, so chains keep the order of
 * adding. Queries check valid first and answer an empty value for an id past the end. readStream
 * counts every call in saves and hands either the main content or a named stream to the sink.
 * Tests set the public fields directly to add streams or to mark entries unwritable or unreadable.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fs/EntrySource.h"

namespace talvix::test {

// A volume made in memory: entries with names, folders, deleted marks and contents, linked
// into child chains in the order they are added. An entry's id is its position; id 0 is an
// entry like any other.
class FakeEntries : public EntrySource {
 public:
  struct Entry {
    std::string name;
    bool folder = false;
    bool deleted = false;
    std::string content;
    bool unwritable = false;                     // its content cannot be delivered
    std::uint64_t unreadable = 0;                // bytes of its content the disk could not give
    std::map<std::string, std::string> streams;  // named streams
    std::optional<EntryTime> modified;
    // first and last are the two ends of this entry's own child chain and next links it to its
    // following sibling; keeping last lets add append without walking the chain.
    EntryId first = kNoEntry, last = kNoEntry, next = kNoEntry;
  };

  EntryId add(EntryId parent, std::string name, bool folder, std::string content = {},
              bool deleted = false) {
    // The id is the size before the append, so ids run 0, 1, 2 and always equal the entry's
    // position in entries.
    const EntryId id = entries.size();
    Entry& e = entries.emplace_back();
    e.name = std::move(name);
    e.folder = folder;
    e.deleted = deleted;
    e.content = std::move(content);
    // Both references are taken after emplace_back, so a reallocation during the append cannot
    // leave them pointing into the old storage; parent must be kNoEntry or an existing id.
    EntryId& first = parent == kNoEntry ? top : entries[parent].first;
    EntryId& last = parent == kNoEntry ? topLast : entries[parent].last;
    // First child under folder 5: its first and last both become the new id; a second child y is
    // then linked from the old last through next, and last moves to y.
    if (first == kNoEntry) {
      first = id;
    } else {
      entries[last].next = id;
    }
    last = id;
    return id;
  }
  EntryId folder(EntryId parent, std::string name, bool deleted = false) {
    return add(parent, std::move(name), true, {}, deleted);
  }
  // Content defaults to one byte, so a file made without content still reports size 1 rather than
  // 0.
  EntryId file(EntryId parent, std::string name, std::string content = "x", bool deleted = false) {
    return add(parent, std::move(name), false, std::move(content), deleted);
  }

  EntryId firstTopLevel() const override { return top; }
  EntryId firstChild(EntryId id) const override { return valid(id) ? entries[id].first : kNoEntry; }
  EntryId nextSibling(EntryId id) const override { return valid(id) ? entries[id].next : kNoEntry; }
  // Derived from the chain alone, so an empty folder answers false, and a file that had entries
  // added under it would answer true.
  bool hasChildren(EntryId id) const override { return firstChild(id) != kNoEntry; }
  bool valid(EntryId id) const override { return id < entries.size(); }
  std::string name(EntryId id) const override { return valid(id) ? entries[id].name : ""; }
  bool isFolder(EntryId id) const override { return valid(id) && entries[id].folder; }
  bool deleted(EntryId id) const override { return valid(id) && entries[id].deleted; }
  // Size is the main content's length only; named streams add nothing, and the attribute text is
  // the same for every entry.
  EntryDetails details(EntryId id) const override {
    EntryDetails d;
    if (!valid(id)) return d;
    d.size = entries[id].content.size();
    d.modificationTime = entries[id].modified;
    d.attribute = "-A";
    return d;
  }
  std::vector<std::string> streamNames(EntryId id) const override {
    std::vector<std::string> names;
    if (valid(id))
      for (const auto& [name, content] : entries[id].streams) names.push_back(name);
    return names;
  }
  // saves goes up before any check, so refused reads are counted too; an empty stream name means
  // the main content.
  StreamRead readStream(EntryId id, std::string_view stream, ByteSink& out) override {
    ++saves;
    if (!valid(id) || entries[id].unwritable) return {.delivered = false};
    const auto it = entries[id].streams.find(std::string(stream));
    // A named stream the entry lacks is refused, while the main content always exists.
    if (!stream.empty() && it == entries[id].streams.end()) return {.delivered = false};
    const std::string& c = stream.empty() ? entries[id].content : it->second;
    // unreadable is reported only for the main content, never for a named stream.
    return {out.write(std::as_bytes(std::span(c.data(), c.size()))),
            stream.empty() ? entries[id].unreadable : 0};
  }
  bool rename(EntryId id, const std::string& newName) override {
    if (!valid(id)) return false;
    entries[id].name = newName;
    return true;
  }

  std::vector<Entry> entries;
  // The two ends of the top-level chain, playing the role that first and last play inside an
  // Entry.
  EntryId top = kNoEntry, topLast = kNoEntry;
  int saves = 0;
};

}  // namespace talvix::test
