/*
 * Adapts a check-box list to Qt's table model so that views can show and edit it without owning
 * the rows. The model registers itself with the list as an observer for its whole life. The list
 * then calls it back around appends, resets and check changes, and each callback becomes the
 * matching Qt begin/end or change signal. Reads go straight to the list on every call, and clicks
 * on a box are passed back to it.
 */
#include "FileListModel.h"

#include <QColor>

#include "browser/CheckTree.h"

namespace talvix::gui {

FileListModel::FileListModel(CCheckListCtrl& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {
  // Registered here and removed in the destructor, so the list never calls back a model that is
  // gone.
  list_.addObserver(this);
}

FileListModel::~FileListModel() {
  list_.removeObserver(this);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has children.
  return parent.isValid() ? 0 : list_.GetItemCount();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kFileListColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  switch (role) {
    case Qt::DisplayRole:
    // Tool tips repeat the cell text, so a cut-off cell can still be read in full.
    case Qt::ToolTipRole:  // info tips: the whole text of a narrow cell
      return QString::fromStdString(list_.GetItemText(index.row(), index.column()));
    case Qt::CheckStateRole:
      if (index.column() != 0) return {};
      return list_.GetCheck(index.row()) ? Qt::Checked : Qt::Unchecked;
    case Qt::ForegroundRole:
      // Deleted entries in red, as in the tree.
      if (!list_.deleted(index.row())) return {};
      // The deleted colour is split into its red, green and blue parts.
      return QColor(redOf(kDeletedColour), greenOf(kDeletedColour), blueOf(kDeletedColour));
    default:
      return {};
  }
}

// The new value is ignored: any check edit in column 0 becomes one click on the row's box, and the
// list decides the new state.
bool FileListModel::setData(const QModelIndex& index, const QVariant&, int role) {
  if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
  list_.clickRowCheck(index.row());
  return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kFileListColumnCount) return {};
  switch (role) {
    case Qt::DisplayRole: {
      const std::string_view header = kFileListColumns[static_cast<std::size_t>(section)].header;
      return QString::fromUtf8(header.data(), static_cast<qsizetype>(header.size()));
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::CheckStateRole:
      if (section != 0) return {};
      // The header box mirrors the list's own header state.
      return list_.headerChecked() ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

// Must be paired with rowsAppended, since Qt needs each beginInsertRows closed before the next
// change.
void FileListModel::rowsAboutToBeAppended(int first, int last) {
  beginInsertRows({}, first, last);
}

void FileListModel::rowsAppended() {
  endInsertRows();
}

void FileListModel::aboutToReset() {
  beginResetModel();
}

void FileListModel::reset() {
  endResetModel();
}

void FileListModel::rowChanged(int row) {
  emit dataChanged(index(row, 0), index(row, kFileListColumnCount - 1));
}

void FileListModel::allRowsChanged() {
  // With no rows, index(-1, 0) would be invalid, so nothing is signalled.
  if (list_.GetItemCount() == 0) return;
  // Only the check column and its check role are marked changed, which is all a bulk check change
  // touches.
  emit dataChanged(index(0, 0), index(list_.GetItemCount() - 1, 0), {Qt::CheckStateRole});
}

void FileListModel::headerChanged(bool checked) {
  // Repaints the header section, then tells listeners the new state.
  emit headerDataChanged(Qt::Horizontal, 0, 0);
  emit headerCheckChanged(checked);
}

}  // namespace talvix::gui
