#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "browser/CheckList.h"
#include "browser/FileIcons.h"
#include "browser/SaveWalk.h"
#include "browser/TreeControl.h"
#include "fs/FileSystems.h"

namespace talvix {

// The child a folder item carries until it is first expanded, so that the tree shows an
// expand button for it.
inline constexpr std::string_view kExpandPlaceholderText = "..DUMY..";

// The folder tree of the file browser over one scanned volume: the placeholders, the lazy
// filling of folders as they are expanded or clicked, the file list rows, and the names of
// recycled files. Items carry entry ids as their data; the top item ("ROOT") carries none.
// Runs on the thread that owns the tree.
class BrowserTree {
 public:
  BrowserTree(TreeControl& tree, EntrySource& source, FileIconIndex& icons, BrowseRules rules)
      : tree_(tree), source_(source), icons_(icons), rules_(rules) {}

  // The top item ("ROOT") of an empty tree, shown expanded.
  static TreeItem insertTopItem(TreeControl& tree, std::string_view rootName);
  // The top item's children: the volume's first level, deleted entries in red.
  void fillFirstLevel();

  EntrySource& source() const { return source_; }

  bool isTopItem(TreeItem item) const;
  bool isPlaceholder(TreeItem item) const;
  // The entry an item shows; none for the top item, a placeholder, a deleted item or data
  // that names no entry.
  std::optional<EntryId> entryOf(TreeItem item) const;

  // Gives every first-level folder that has children its placeholder.
  void addExpandPlaceholders();

  // The tree is about to expand `item`: the placeholder gives way to the real children.
  void expandItemChildren(TreeItem item, CCheckListCtrl& list);
  // A click on an item's label: a folder is filled (deleted children shown in red) and its
  // files listed; a file is listed alone.
  void showItemInList(TreeItem item, CCheckListCtrl& list);
  // A double click on a folder: filled as by the expand button, its non-folder children
  // listed by name only. False when `item` is not a folder (a file is saved instead).
  bool doubleClickFolder(TreeItem item, CCheckListCtrl& list);

  // The entries an item shows below it (placeholders not counted), and how many are deleted.
  struct FolderCount {
    int entries = 0;
    int deleted = 0;
  };
  FolderCount countEntries(TreeItem folder) const;

  // A ticked item as Save writes it: its entry and the folders above it; none for the top
  // item, a placeholder or an item that names no entry.
  std::optional<ChosenEntry> chosenEntry(TreeItem item) const;

  // What Save writes for the selected item: kNoEntry (the whole volume) for the top item, the
  // folder's entry for a folder the file system lets save; none otherwise.
  std::optional<EntryId> saveTarget(TreeItem selected) const;

 private:
  enum class Reveal { expandButton, labelClick, doubleClick };

  // Steps shared by every way of revealing a folder's children: none are inserted when the
  // folder already shows real children.
  void fillFolder(TreeItem item, EntryId folder, Reveal how);
  CCheckListCtrl::NewRow rowOf(TreeItem item, EntryId entry) const;

  TreeControl& tree_;
  EntrySource& source_;
  FileIconIndex& icons_;
  BrowseRules rules_;
};

}  // namespace talvix
