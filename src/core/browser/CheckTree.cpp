/*
 * Keeps a tree of items keyed by integer handle in a hash map, with a root node held outside the
 * map, and stores per-item counts of descendants, separators and checked descendants. These counts
 * let check marks and tri-state images be read without walking subtrees. Inserts and deletions go
 * through append and deleteLeaf, which fix the parent's children vector and rows, then push count
 * deltas upward through updateAncestors. SetCheck does the same after spreading the new state down
 * the subtree when smart check is on. Each structural change is bracketed by observer
 * notifications, so views get before and after pairs.
 */
#include "browser/CheckTree.h"

#include <algorithm>

namespace talvix {

CXHtmlTree::CXHtmlTree() = default;

// kTreeRoot maps to root_, which is not in nodes_; an unknown handle gives null.
CXHtmlTree::Node* CXHtmlTree::node(TreeItem item) {
  if (item == kTreeRoot) return &root_;
  auto it = nodes_.find(item);
  return it == nodes_.end() ? nullptr : &it->second;
}

const CXHtmlTree::Node* CXHtmlTree::node(TreeItem item) const {
  if (item == kTreeRoot) return &root_;
  auto it = nodes_.find(item);
  return it == nodes_.end() ? nullptr : &it->second;
}

// The root has no record, so GetCheck, GetStateImage, isEnabled and isSeparator all treat
// kTreeRoot as no item.
const XHTMLTREEDATA* CXHtmlTree::record(TreeItem item) const {
  if (item == kTreeRoot) return nullptr;
  const Node* n = node(item);
  return n ? &n->rec : nullptr;
}

// Leaves readOnly_ as it was.
void CXHtmlTree::InitCheckTree() {
  DeleteAllItems();
  checkBoxes_ = true;
  smartCheck_ = false;
}

TreeItem CXHtmlTree::InsertItem(TreeItem parent, std::string_view text, int image,
                                int selectedImage) {
  return append(parent, text, image, selectedImage, false);
}

TreeItem CXHtmlTree::InsertSeparator(TreeItem parent) {
  return append(parent, {}, 0, 0, true);
}

TreeItem CXHtmlTree::append(TreeItem parent, std::string_view text, int image, int selectedImage,
                            bool separator) {
  Node* p = node(parent);
  if (!p) return kNoItem;
  // The new item is always appended, so its row is the current child count; observers get this row
  // before the item exists.
  const int row = static_cast<int>(p->children.size());
  notify([&](TreeObserver& o) { o.itemAboutToBeInserted(parent, row); });
  // Handles only grow, even across DeleteAllItems, so a deleted item's handle is never handed out
  // again.
  const TreeItem item = nextHandle_++;
  Node n;
  // Top-level items store kNoItem, so ancestor walks stop below the root and GetParentItem returns
  // kNoItem for them.
  n.parent = parent == kTreeRoot ? kNoItem : parent;
  n.row = row;
  n.text = std::string(text);
  n.image = image;
  n.selectedImage = selectedImage;
  n.rec.separator = separator;
  nodes_.emplace(item, std::move(n));
  node(parent)->children.push_back(item);  // p may have moved with the rehash
  notify([&](TreeObserver& o) { o.itemInserted(item); });
  // New items start unchecked. Example: a separator under folder F adds 1 to the descendant and
  // separator counts of F and every ancestor. In smart mode, a plain item added under a fully
  // checked F raises F's checkable count but not its checkedCount, so F turns unchecked and its
  // parent's checked count drops by one.
  if (parent != kTreeRoot) {
    updateAncestors(parent, 1, separator ? 1 : 0, 0);
    notify([&](TreeObserver& o) { o.ancestorMarksChanged(parent); });
  }
  return item;
}

// contains rejects kTreeRoot, so the whole tree is only cleared through DeleteAllItems.
bool CXHtmlTree::DeleteItem(TreeItem item) {
  if (!contains(item)) return false;
  // Deepest first, and each folder's children from the last, so that every removal is a leaf
  // at the end of its parent's children.
  std::vector<TreeItem> pending{item};
  while (!pending.empty()) {
    // Follows the last child down until it reaches a leaf.
    const Node* n = node(pending.back());
    if (!n->children.empty()) {
      pending.push_back(n->children.back());
      continue;
    }
    deleteLeaf(pending.back());
    pending.pop_back();
  }
  return true;
}

void CXHtmlTree::deleteLeaf(TreeItem item) {
  auto it = nodes_.find(item);
  const TreeItem parent = it->second.parent == kNoItem ? kTreeRoot : it->second.parent;
  const int row = it->second.row;
  // Copied because the node is erased before the counts are adjusted.
  const XHTMLTREEDATA rec = it->second.rec;
  notify([&](TreeObserver& o) { o.itemAboutToBeRemoved(parent, row); });
  Node* p = node(parent);
  p->children.erase(p->children.begin() + row);
  // Only the first item removed can sit mid-list; its later siblings shift down one row. Every
  // other removal is a last child, so the loop does nothing.
  for (std::size_t i = static_cast<std::size_t>(row); i < p->children.size(); ++i) {
    node(p->children[i])->row = static_cast<int>(i);
  }
  nodes_.erase(it);
  notify([&](TreeObserver& o) { o.itemRemoved(); });
  if (parent != kTreeRoot) {
    // Separators never enter checkedCount, even when their flag is set.
    const bool counted = rec.checked && !rec.separator;
    updateAncestors(parent, -1, rec.separator ? -1 : 0, counted ? -1 : 0);
    notify([&](TreeObserver& o) { o.ancestorMarksChanged(parent); });
  }
}

// While clearing_ is set, SetCheck calls made by observers reacting to the reset are ignored. No
// counts need adjusting, since every record goes.
void CXHtmlTree::DeleteAllItems() {
  clearing_ = true;
  notify([](TreeObserver& o) { o.aboutToReset(); });
  nodes_.clear();
  root_.children.clear();
  notify([](TreeObserver& o) { o.reset(); });
  clearing_ = false;
}

// Example: 3 descendants, 1 separator and 2 checked gives checkable 2, so the item is fully
// checked.
bool CXHtmlTree::fullyChecked(const XHTMLTREEDATA& r) const {
  const std::int32_t checkable = r.descendantCount - r.separatorCount;
  // An item with nothing checkable below it (none, or separators only) keeps its own state.
  if (checkable <= 0) return r.checked;
  return r.checkedCount == checkable;
}

void CXHtmlTree::updateAncestors(TreeItem first, int descendantDelta, int separatorDelta,
                                 int checkedDelta) {
  // The delta grows as ancestors flip. Example: F has two checkable children, one checked.
  // Checking the other gives F a checkedCount of 2 of 2, so F turns checked and F's parent
  // receives a delta of 2.
  int delta = checkedDelta;
  for (TreeItem a = first; a != kNoItem;) {
    Node* n = node(a);
    XHTMLTREEDATA& r = n->rec;
    // The clamps keep the counts from going negative.
    r.descendantCount = std::max(0, r.descendantCount + descendantDelta);
    r.separatorCount = std::max(0, r.separatorCount + separatorDelta);
    r.checkedCount = std::max(0, r.checkedCount + delta);
    // Outside smart mode only the counts change; each checked flag stays as set.
    if (smartCheck_ && !r.separator) {
      const bool before = r.checked;
      r.checked = fullyChecked(r);
      if (r.checked != before) delta += r.checked ? 1 : -1;
    }
    a = n->parent;
  }
}

bool CXHtmlTree::GetCheck(TreeItem item) const {
  const XHTMLTREEDATA* r = record(item);
  if (!checkBoxes_ || !r) return false;
  // In smart mode a folder's answer comes from its counts, not its own flag.
  if (smartCheck_ && r->descendantCount > 0) return fullyChecked(*r);
  return r->checked;
}

int CXHtmlTree::GetStateImage(TreeItem item) const {
  const XHTMLTREEDATA* r = record(item);
  if (!r || r->separator) return kNoCheckBox;
  int image = r->checked ? kChecked : kUnchecked;
  const std::int32_t checkable = r->descendantCount - r->separatorCount;
  // Example: checkable 4 and checkedCount 2 give kTriState; a disabled item then shows 3 + 4 = 7.
  if (smartCheck_ && checkable > 0) {
    if (r->checkedCount == 0) {
      image = kUnchecked;
    } else if (r->checkedCount == checkable) {
      image = kChecked;
    } else {
      image = kTriState;
    }
  }
  return r->enabled ? image : image + kDisabledOffset;
}

void CXHtmlTree::SetCheck(TreeItem item, bool checked) {
  // None of these cases sends any notification; disabled items and separators below are treated
  // the same way.
  if (!checkBoxes_ || clearing_ || item == kTreeRoot) return;
  Node* n = node(item);
  if (!n || !n->rec.enabled || n->rec.separator) return;
  const bool old = n->rec.checked;
  n->rec.checked = checked;
  if (checked != old) {
    int delta = checked ? 1 : -1;  // the item itself
    if (smartCheck_) {
      // Every item below takes the new state; the item's own count follows.
      const std::int32_t before = n->rec.checkedCount;
      // Example: 5 descendants, 1 separator and 1 already checked; checking gives after 4, so the
      // delta is 1 + 3 = 4.
      const std::int32_t after =
          checked ? std::max(0, n->rec.descendantCount - n->rec.separatorCount) : 0;
      n->rec.checkedCount = after;
      delta += after - before;
      // Visit order does not matter, since each descendant is set from its own counts.
      std::vector<TreeItem> pending(n->children.begin(), n->children.end());
      while (!pending.empty()) {
        Node* d = node(pending.back());
        pending.pop_back();
        XHTMLTREEDATA& r = d->rec;
        // A separator keeps its flag, but its counts are still set.
        if (!r.separator) r.checked = checked;
        r.checkedCount = checked ? std::max(0, r.descendantCount - r.separatorCount) : 0;
        pending.insert(pending.end(), d->children.begin(), d->children.end());
      }
    }
    // A top-level item has no ancestors to adjust.
    if (n->parent != kNoItem) updateAncestors(n->parent, 0, 0, delta);
    notify([&](TreeObserver& o) { o.checkMarksChanged(item); });
  }
  // Sent even when the state did not change.
  notify([&](TreeObserver& o) { o.checkChanged(item, checked); });
}

void CXHtmlTree::EnableItem(TreeItem item, bool enabled) {
  Node* n = item == kTreeRoot ? nullptr : node(item);
  if (!n || n->rec.enabled == enabled) return;
  n->rec.enabled = enabled;
  notify([&](TreeObserver& o) { o.itemChanged(item); });
}

void CXHtmlTree::MarkDeleted(TreeItem item) {
  Node* n = item == kTreeRoot ? nullptr : node(item);
  if (!n) return;
  // Only the colour changes; the item stays in the tree and in every count.
  n->rec.textColour = kDeletedColour;
  notify([&](TreeObserver& o) { o.itemChanged(item); });
}

bool CXHtmlTree::isEnabled(TreeItem item) const {
  const XHTMLTREEDATA* r = record(item);
  return r && r->enabled;
}

bool CXHtmlTree::isSeparator(TreeItem item) const {
  const XHTMLTREEDATA* r = record(item);
  return r && r->separator;
}

std::string CXHtmlTree::GetItemText(TreeItem item) const {
  const Node* n = item == kTreeRoot ? nullptr : node(item);
  return n ? n->text : std::string();
}

bool CXHtmlTree::SetItemText(TreeItem item, std::string_view text) {
  Node* n = item == kTreeRoot ? nullptr : node(item);
  if (!n) return false;
  n->text = std::string(text);
  notify([&](TreeObserver& o) { o.itemChanged(item); });
  return true;
}

ItemData CXHtmlTree::GetItemData(TreeItem item) const {
  const Node* n = item == kTreeRoot ? nullptr : node(item);
  return n ? n->data : 0;
}

bool CXHtmlTree::SetItemData(TreeItem item, ItemData data) {
  Node* n = item == kTreeRoot ? nullptr : node(item);
  if (!n) return false;
  n->data = data;
  return true;
}

int CXHtmlTree::GetItemImage(TreeItem item) const {
  const Node* n = item == kTreeRoot ? nullptr : node(item);
  return n ? n->image : -1;
}

int CXHtmlTree::GetSelectedImage(TreeItem item) const {
  const Node* n = item == kTreeRoot ? nullptr : node(item);
  return n ? n->selectedImage : -1;
}

// Also accepts kTreeRoot, which gives the first top-level item; GetRootItem relies on this.
TreeItem CXHtmlTree::GetChildItem(TreeItem item) const {
  const Node* n = node(item);
  return n && !n->children.empty() ? n->children.front() : kNoItem;
}

TreeItem CXHtmlTree::GetNextSiblingItem(TreeItem item) const {
  const Node* n = item == kTreeRoot ? nullptr : node(item);
  if (!n) return kNoItem;
  // A kNoItem parent means the item is listed in root_'s children.
  const Node* p = node(n->parent == kNoItem ? kTreeRoot : n->parent);
  const auto next = static_cast<std::size_t>(n->row) + 1;
  return next < p->children.size() ? p->children[next] : kNoItem;
}

TreeItem CXHtmlTree::GetParentItem(TreeItem item) const {
  const Node* n = item == kTreeRoot ? nullptr : node(item);
  return n ? n->parent : kNoItem;
}

bool CXHtmlTree::ItemHasChildren(TreeItem item) const {
  const Node* n = node(item);
  return n && !n->children.empty();
}

bool CXHtmlTree::Expand(TreeItem item, TreeExpand code) {
  Node* n = item == kTreeRoot ? nullptr : node(item);
  if (!n) return false;
  const bool expanded = code == TreeExpand::toggle ? !n->rec.expanded : code == TreeExpand::expand;
  if (expanded != n->rec.expanded) {
    n->rec.expanded = expanded;
    // hasBeenExpanded stays true after a later collapse.
    if (expanded) n->rec.hasBeenExpanded = true;
    notify([&](TreeObserver& o) { o.expandChanged(item, expanded); });
  }
  return true;
}

std::vector<TreeItem> CXHtmlTree::checkedTops(TreeItem parent) const {
  std::vector<TreeItem> tops;
  const Node* p = node(parent);
  if (!p || !checkBoxes_) return tops;
  // Children pushed in reverse, so that the items come out in tree order.
  std::vector<TreeItem> pending(p->children.rbegin(), p->children.rend());
  while (!pending.empty()) {
    const TreeItem item = pending.back();
    pending.pop_back();
    const Node* n = node(item);
    if (n->rec.separator) continue;
    // A checked item is taken whole, and nothing below it is visited.
    if (GetCheck(item)) {
      tops.push_back(item);
    } else if (n->rec.checkedCount > 0) {
      pending.insert(pending.end(), n->children.rbegin(), n->children.rend());
    }
  }
  return tops;
}

// Unlike Expand, this sends no notification.
void CXHtmlTree::recordExpanded(TreeItem item, bool expanded) {
  Node* n = item == kTreeRoot ? nullptr : node(item);
  if (!n) return;
  n->rec.expanded = expanded;
  if (expanded) n->rec.hasBeenExpanded = true;
}

int CXHtmlTree::childCount(TreeItem parent) const {
  const Node* n = node(parent);
  return n ? static_cast<int>(n->children.size()) : 0;
}

TreeItem CXHtmlTree::childAt(TreeItem parent, int row) const {
  const Node* n = node(parent);
  if (!n || row < 0 || static_cast<std::size_t>(row) >= n->children.size()) return kNoItem;
  return n->children[static_cast<std::size_t>(row)];
}

int CXHtmlTree::rowOf(TreeItem item) const {
  const Node* n = item == kTreeRoot ? nullptr : node(item);
  return n ? n->row : -1;
}

void CXHtmlTree::addObserver(TreeObserver* observer) {
  // A duplicate is ignored, so each observer gets each notice once.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void CXHtmlTree::removeObserver(TreeObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace talvix
