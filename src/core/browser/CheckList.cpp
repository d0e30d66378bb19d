/*
 * Keeps the rows of the file list together with a count of unchecked rows. The header check box
 * follows that count: it is checked when the count is zero. Every change goes through setRowCheck
 * so the count stays exact. Observers are told before and after bulk changes, and followRows sends
 * headerChanged only when the header actually flips.
 */
#include "browser/CheckList.h"

#include <algorithm>

namespace talvix {

int CCheckListCtrl::appendRow(const Texts& texts, ItemData data, bool deleted) {
  // The new row's number is the row count before the append, since appendRows adds at the end.
  const int row = GetItemCount();
  appendRows({NewRow{texts, data, deleted}});
  return row;
}

void CCheckListCtrl::appendRows(std::vector<NewRow> rows) {
  if (rows.empty()) return;
  const int first = GetItemCount();
  // The range is inclusive: appending 3 rows to a list of 5 announces rows 5 to 7.
  const int last = first + static_cast<int>(rows.size()) - 1;
  notify([&](ListObserver& o) { o.rowsAboutToBeAppended(first, last); });
  rows_.reserve(rows_.size() + rows.size());
  for (NewRow& r : rows) rows_.push_back(Row{std::move(r.texts), r.data, false, r.deleted});
  // New rows arrive unchecked, so a list whose header was checked sees it cleared by followRows.
  uncheckedRows_ += rows.size();
  notify([](ListObserver& o) { o.rowsAppended(); });
  followRows();
}

int CCheckListCtrl::appendRow(std::string_view name, ItemData data) {
  Texts texts;
  texts[0] = std::string(name);
  return appendRow(texts, data);
}

void CCheckListCtrl::DeleteAllItems() {
  notify([](ListObserver& o) { o.aboutToReset(); });
  rows_.clear();
  uncheckedRows_ = 0;
  notify([](ListObserver& o) { o.reset(); });
  // With no rows, no row is unchecked, so followRows checks the header.
  followRows();
}

std::string CCheckListCtrl::GetItemText(int row, int column) const {
  if (!validRow(row) || column < 0 || column >= kFileListColumnCount) return {};
  return rows_[static_cast<std::size_t>(row)].texts[static_cast<std::size_t>(column)];
}

bool CCheckListCtrl::SetItemText(int row, int column, std::string_view text) {
  if (!validRow(row) || column < 0 || column >= kFileListColumnCount) return false;
  rows_[static_cast<std::size_t>(row)].texts[static_cast<std::size_t>(column)] = std::string(text);
  notify([&](ListObserver& o) { o.rowChanged(row); });
  return true;
}

ItemData CCheckListCtrl::GetItemData(int row) const {
  // Invalid rows give 0, which clickRowCheck treats as having no tree item.
  return validRow(row) ? rows_[static_cast<std::size_t>(row)].data : 0;
}

bool CCheckListCtrl::GetCheck(int row) const {
  return validRow(row) && rows_[static_cast<std::size_t>(row)].checked;
}

bool CCheckListCtrl::deleted(int row) const {
  return validRow(row) && rows_[static_cast<std::size_t>(row)].deleted;
}

void CCheckListCtrl::setRowCheck(Row& r, bool checked) {
  // The count changes only on a real flip, so it always equals the number of unchecked rows.
  if (r.checked == checked) return;
  r.checked = checked;
  if (checked) {
    --uncheckedRows_;
  } else {
    ++uncheckedRows_;
  }
}

bool CCheckListCtrl::SetCheck(int row, bool checked) {
  if (!validRow(row)) return false;
  setRowCheck(rows_[static_cast<std::size_t>(row)], checked);
  notify([&](ListObserver& o) { o.rowChanged(row); });
  followRows();
  return true;
}

void CCheckListCtrl::clickRowCheck(int row) {
  if (!validRow(row)) return;
  const Row& r = rows_[static_cast<std::size_t>(row)];
  // The state and data are copied before SetCheck flips the row, so the tree receives the same new
  // state as the row.
  const bool wasChecked = r.checked;
  const ItemData data = r.data;
  SetCheck(row, !wasChecked);
  if (!listShowsSearch_ && data != 0 && tree_) tree_->SetCheck(data, !wasChecked);
}

void CCheckListCtrl::clickHeader() {
  headerChecked_ = !headerChecked_;
  // The rows follow the toggled header. followRows is not called, so on an empty list the header
  // stays unchecked until the next row change or reset sets it back.
  for (Row& r : rows_) setRowCheck(r, headerChecked_);
  notify([](ListObserver& o) { o.allRowsChanged(); });
  notify([&](ListObserver& o) { o.headerChanged(headerChecked_); });
}

void CCheckListCtrl::followRows() {
  const bool checked = uncheckedRows_ == 0;
  // Observers hear about the header only when its state actually changes.
  if (checked == headerChecked_) return;
  headerChecked_ = checked;
  notify([&](ListObserver& o) { o.headerChanged(checked); });
}

void CCheckListCtrl::addObserver(ListObserver* observer) {
  // Duplicates are ignored, so each observer is notified once per change. Observers are not owned.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void CCheckListCtrl::removeObserver(ListObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace talvix
