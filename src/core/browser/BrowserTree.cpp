/*
 * Maps the tree control's items to entries of an EntrySource. Each real item stores its EntryId as
 * item data. Folders are filled lazily: a folder that has children first gets one placeholder
 * child, and fillFolder swaps it for the real children when the folder is expanded, clicked or
 * double-clicked. The file list is then rebuilt from the items now in the tree. entryOf is the
 * gate that every lookup passes through, so the top item, placeholders and stale data never reach
 * the source.
 */
#include "browser/BrowserTree.h"

#include <algorithm>

#include "browser/TextFormats.h"

namespace talvix {

TreeItem BrowserTree::insertTopItem(TreeControl& tree, std::string_view rootName) {
  const int folder = FileIconIndex::kFolder;
  const TreeItem top = tree.InsertItem(kTreeRoot, rootName, folder, folder);
  tree.Expand(top, TreeExpand::expand);
  return top;
}

// Does nothing until insertTopItem has made a top item.
void BrowserTree::fillFirstLevel() {
  const TreeItem top = tree_.GetRootItem();
  if (top == kNoItem) return;
  ChainWalk walk;
  walk.children(source_, kNoEntry, [&](EntryId c) {
    const std::string name = source_.name(c);
    const int icon = source_.isFolder(c) ? icons_.folderIcon() : icons_.iconForName(name);
    // Each item's data is its entry id, which entryOf later reads back and checks.
    const TreeItem item = tree_.InsertItem(top, name, icon, icon);
    tree_.SetItemData(item, c);
    if (source_.deleted(c)) tree_.MarkDeleted(item);
    return true;
  });
  tree_.Expand(top, TreeExpand::expand);
}

bool BrowserTree::isTopItem(TreeItem item) const {
  // An item whose image reads -1 never counts as the top item.
  return item != kNoItem && item != kTreeRoot && tree_.GetItemImage(item) != -1 &&
         tree_.GetParentItem(item) == kNoItem;
}

bool BrowserTree::isPlaceholder(TreeItem item) const {
  // Both the icon and the text must match, so a real entry that happens to be named like the
  // placeholder is not taken for one.
  return tree_.GetItemImage(item) == FileIconIndex::kPlaceholder &&
         tree_.GetItemText(item) == kExpandPlaceholderText;
}

std::optional<EntryId> BrowserTree::entryOf(TreeItem item) const {
  // The data is checked with source_.valid last, so a number that no longer names an entry yields
  // none.
  if (item == kNoItem || item == kTreeRoot || tree_.GetItemImage(item) == -1) return std::nullopt;
  if (isTopItem(item) || isPlaceholder(item)) return std::nullopt;
  const EntryId id = tree_.GetItemData(item);
  if (!source_.valid(id)) return std::nullopt;
  return id;
}

void BrowserTree::addExpandPlaceholders() {
  const TreeItem top = tree_.GetRootItem();
  if (top == kNoItem) return;
  for (TreeItem c = tree_.GetChildItem(top); c != kNoItem; c = tree_.GetNextSiblingItem(c)) {
    // Items whose image is 0 are skipped.
    if (tree_.GetItemImage(c) == 0) continue;
    const auto entry = entryOf(c);
    if (!entry || !source_.hasChildren(*entry)) continue;
    const int icon = FileIconIndex::kPlaceholder;
    tree_.InsertItem(c, kExpandPlaceholderText, icon, icon);
  }
}

void BrowserTree::fillFolder(TreeItem item, EntryId folder, Reveal how) {
  // Read before any child is inserted, so that every new child copies the folder's own check
  // state.
  const bool folderChecked = rules_.childrenTakeCheck && tree_.GetCheck(item);
  // Only a placeholder in the first position is removed. If any child remains afterwards, the
  // folder counts as filled and nothing is added.
  if (const TreeItem first = tree_.GetChildItem(item); first != kNoItem && isPlaceholder(first)) {
    tree_.DeleteItem(first);
  }
  if (tree_.GetChildItem(item) != kNoItem) return;  // filled before
  for (const EntryId c : childrenOf(source_, folder)) {
    const std::string name = source_.name(c);
    // Stops at the first empty name. If any child was inserted before it, later reveals add
    // nothing more, because the folder then already has children.
    if (how == Reveal::expandButton && rules_.expandStopsAtEmptyName && name.empty()) break;
    const bool isFolder = source_.isFolder(c);
    const int icon = isFolder ? icons_.folderIcon() : icons_.iconForName(name);
    const TreeItem child = tree_.InsertItem(item, name, icon, icon);
    // A subfolder gets its own placeholder here, so it too is filled only when it is revealed.
    if (isFolder && source_.hasChildren(c)) {
      const int placeholder = FileIconIndex::kPlaceholder;
      tree_.InsertItem(child, kExpandPlaceholderText, placeholder, placeholder);
    }
    tree_.SetItemData(child, c);
    if (rules_.childrenTakeCheck) tree_.SetCheck(child, folderChecked);
    // Only a label click marks deleted children. The other two ways of revealing insert them
    // unmarked.
    if (how == Reveal::labelClick && source_.deleted(c)) tree_.MarkDeleted(child);
  }
}

void BrowserTree::expandItemChildren(TreeItem item, CCheckListCtrl& list) {
  const auto entry = entryOf(item);
  if (!entry || !source_.isFolder(*entry)) return;
  const TreeItem first = tree_.GetChildItem(item);
  // Computed before fillFolder, which removes the placeholder; afterwards every filled folder
  // would look filled before.
  const bool filledBefore = first != kNoItem && !isPlaceholder(first);
  fillFolder(item, *entry, Reveal::expandButton);
  if (!filledBefore && rules_.expandEmptiesList && tree_.ItemHasChildren(item)) {
    list.DeleteAllItems();
  }
}

CCheckListCtrl::NewRow BrowserTree::rowOf(TreeItem item, EntryId entry) const {
  // Every column comes from the entry's details. The row's data is the tree item, so a check click
  // on the row can reach that item.
  EntryTexts texts = columnTexts(source_.details(entry));
  return {CCheckListCtrl::Texts{source_.name(entry), std::move(texts.creationTime),
                                std::move(texts.accessTime), std::move(texts.modificationTime),
                                std::move(texts.size), std::move(texts.attribute)},
          item, source_.deleted(entry)};
}

void BrowserTree::showItemInList(TreeItem item, CCheckListCtrl& list) {
  const auto entry = entryOf(item);
  if (!entry) return;
  if (!source_.isFolder(*entry)) {
    list.DeleteAllItems();
    // Turning search mode off lets clickRowCheck pass row checks back to the tree.
    list.setShowsSearch(false);
    list.appendRows({rowOf(item, *entry)});
    return;
  }
  fillFolder(item, *entry, Reveal::labelClick);
  // A folder with no children leaves the list as it was.
  if (!tree_.ItemHasChildren(item)) return;
  list.DeleteAllItems();
  list.setShowsSearch(false);
  std::vector<CCheckListCtrl::NewRow> rows;
  for (TreeItem c = tree_.GetChildItem(item); c != kNoItem; c = tree_.GetNextSiblingItem(c)) {
    const auto child = entryOf(c);
    // Subfolders are left out, and placeholders are skipped because entryOf gives them no entry.
    if (child && !source_.isFolder(*child)) rows.push_back(rowOf(c, *child));
  }
  list.appendRows(std::move(rows));
}

bool BrowserTree::doubleClickFolder(TreeItem item, CCheckListCtrl& list) {
  const auto entry = entryOf(item);
  if (!entry || !source_.isFolder(*entry)) return false;
  fillFolder(item, *entry, Reveal::doubleClick);
  if (!tree_.ItemHasChildren(item)) return true;
  list.DeleteAllItems();
  std::vector<CCheckListCtrl::NewRow> rows;
  for (TreeItem c = tree_.GetChildItem(item); c != kNoItem; c = tree_.GetNextSiblingItem(c)) {
    // Folders are recognised here by their icon, not by the entry. The rows get the name column
    // only.
    if (tree_.GetItemImage(c) == icons_.folderIcon()) continue;
    const auto child = entryOf(c);
    CCheckListCtrl::NewRow row{{}, c, child && source_.deleted(*child)};
    row.texts[0] = tree_.GetItemText(c);
    rows.push_back(std::move(row));
  }
  list.appendRows(std::move(rows));
  return true;
}

BrowserTree::FolderCount BrowserTree::countEntries(TreeItem folder) const {
  FolderCount count;
  for (TreeItem c = tree_.GetChildItem(folder); c != kNoItem; c = tree_.GetNextSiblingItem(c)) {
    const auto entry = entryOf(c);
    // Placeholders and items without a valid entry are not counted.
    if (!entry) continue;
    ++count.entries;
    if (source_.deleted(*entry)) ++count.deleted;
  }
  return count;
}

std::optional<ChosenEntry> BrowserTree::chosenEntry(TreeItem item) const {
  const auto entry = entryOf(item);
  if (!entry) return std::nullopt;
  ChosenEntry chosen{*entry, {}};
  // Walks upward and stops below the top item. If any ancestor names no entry, the whole result is
  // none.
  for (TreeItem a = tree_.GetParentItem(item); a != kNoItem && !isTopItem(a);
       a = tree_.GetParentItem(a)) {
    const auto folder = entryOf(a);
    if (!folder) return std::nullopt;
    chosen.folders.push_back(*folder);
  }
  // Reversed so the outermost folder comes first: for ROOT > A > B > file, the walk collects B, A,
  // and the result is A, B.
  std::reverse(chosen.folders.begin(), chosen.folders.end());
  return chosen;
}

std::optional<EntryId> BrowserTree::saveTarget(TreeItem selected) const {
  if (isTopItem(selected)) return kNoEntry;
  const auto entry = entryOf(selected);
  // Anything savableFolder rejects, as well as an item without an entry, gives none.
  if (entry && source_.savableFolder(*entry)) return entry;
  return std::nullopt;
}

}  // namespace talvix
