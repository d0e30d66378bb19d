#pragma once

// The wizard driven up to the file browser page, and what the browser tests look at.
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <memory>

#include "AdvanceOptions.h"
#include "CTalvixApp.h"
#include "CheckTreeModel.h"
#include "CheckTreeView.h"
#include "DriveParsingModes.h"
#include "ParceModeNtfsDlg.h"
#include "PopulateDriveDlg.h"
#include "ScriptedServices.h"
#include "VhdInputDialog.h"
#include "VolumeScanDlg.h"

namespace talvix::gui::test {

inline const QString kSample = QStringLiteral(TALVIX_SOURCE_ROOT "/examples/sample.vmdk");
inline constexpr int kScanTimeout = 120000;
// How long a check waits for the window's work to show: generous, since sanitizer builds on a
// loaded machine are slow; a passing check waits only as long as the work takes.
inline constexpr int kWaitLimit = 60000;

// The wizard on a disk (the sample disk unless told), driven up to the recovery mode page.
struct Wizard {
  QString disk = kSample;
  bool advancedVolumes = false;  // the volumes are found by the sector search
  QString fileSystem;            // named in the custom settings, for a volume the list misnames
  QTemporaryDir lockDir;
  ScriptedPrompter prompter;
  ScriptedDialogs dialogs;
  std::unique_ptr<CTalvixApp> app;

  explicit Wizard(const QString& settings = {}) {
    app = std::make_unique<CTalvixApp>(CTalvixApp::Options{
        &prompter, &dialogs, [] {},
        (lockDir.path() + QStringLiteral("/instance.lock")).toStdString(),
        settings.isEmpty() ? lockDir.path() + QStringLiteral("/settings.ini") : settings});
    app->start();
  }
  template <typename P>
  P* page() const {
    return qobject_cast<P*>(app->window()->currentPage());
  }
  // The volume page's row `row` chosen, the recovery mode page shown.
  ParceModeNtfsDlg* toModes(int row = 0) {
    dialogs.files.push_back(disk);
    auto* first = page<VhdInputDialog>();
    first->browse->click();
    first->nextButton()->click();
    auto* scanModes = page<DriveParsingModes>();
    if (advancedVolumes) scanModes->advanceScan->click();
    scanModes->nextButton()->click();
    auto* volumes = page<PopulateDriveDlg>();
    // A sector search runs on the page's worker; a page without one is done already.
    if (!QTest::qWaitFor([volumes] { return !volumes->workRunning(); }, kScanTimeout))
      return nullptr;
    volumes->list->selectRow(row);
    emit volumes->list->cellClicked(row, 0);
    if (!fileSystem.isEmpty()) {
      volumes->customSettings->click();
      volumes->fileSystemList->setCurrentText(fileSystem);
    }
    volumes->nextButton()->click();
    return page<ParceModeNtfsDlg>();
  }
  // Advanced mode chosen with `count` in the count box; the advanced input page shown.
  advanceOptions* toAdvanced(int row = 0, const QString& count = QStringLiteral("3")) {
    auto* modes = toModes(row);
    if (!modes) return nullptr;
    modes->advanced->click();
    modes->maxFileSystems->setText(count);
    modes->nextButton()->click();
    return page<advanceOptions>();
  }
  VolumeScanDlg* toBrowser(bool deep = false, int row = 0) {
    auto* modes = toModes(row);
    if (deep) modes->deep->click();
    modes->nextButton()->click();
    return page<VolumeScanDlg>();
  }
};

inline void screenshot(QWidget* page, const QString& name) {
  QDir().mkpath(QStringLiteral(TALVIX_SCREENSHOT_DIR));
  // Layouts that a changed text asked for, as the event loop would carry them out first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QVERIFY(page->window()->grab().save(QStringLiteral(TALVIX_SCREENSHOT_DIR "/") + name));
}

inline QStringList childTexts(const CXHtmlTree& tree, TreeItem parent) {
  QStringList out;
  for (TreeItem c = tree.GetChildItem(parent); c != kNoItem; c = tree.GetNextSiblingItem(c))
    out << QString::fromStdString(tree.GetItemText(c));
  return out;
}

// The item at a '/'-separated path of texts below the top item ("" is the top item).
inline TreeItem itemAt(const CXHtmlTree& tree, const QString& path) {
  TreeItem item = tree.GetRootItem();
  for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    TreeItem c = tree.GetChildItem(item);
    while (c != kNoItem && QString::fromStdString(tree.GetItemText(c)) != name)
      c = tree.GetNextSiblingItem(c);
    if (c == kNoItem) return kNoItem;
    item = c;
  }
  return item;
}

inline QPoint labelPoint(VolumeScanDlg* page, TreeItem item) {
  const QModelIndex index = page->treeView->treeModel()->indexOf(item);
  page->treeView->scrollTo(index);
  return page->treeView->labelRect(index).center();
}
inline void clickLabel(VolumeScanDlg* page, TreeItem item) {
  QTest::mouseClick(page->treeView->viewport(), Qt::LeftButton, {}, labelPoint(page, item));
}
inline void doubleClick(VolumeScanDlg* page, TreeItem item) {
  QTest::mouseDClick(page->treeView->viewport(), Qt::LeftButton, {}, labelPoint(page, item));
}
// As the expand button does.
inline void expand(VolumeScanDlg* page, TreeItem item) {
  page->treeView->expand(page->treeView->treeModel()->indexOf(item));
}
inline void select(VolumeScanDlg* page, TreeItem item) {
  page->treeView->setCurrentIndex(page->treeView->treeModel()->indexOf(item));
}

// Every file and folder below `folder`, relative to it, sorted.
inline QStringList savedPaths(const QString& folder) {
  QStringList paths;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << QDir(folder).relativeFilePath(it.next());
  paths.sort();
  return paths;
}

inline QString sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("(missing)");
  return QString::fromLatin1(
      QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// Checks `folder` against a fixture's manifest (path, size, SHA-256, modification time in
// seconds, tab-separated): every file it names was saved whole with its time.
inline void compareWithManifest(const QString& folder, const QString& manifest) {
  QFile list(manifest);
  QVERIFY2(list.open(QIODevice::ReadOnly), qPrintable(manifest));
  QTextStream lines(&list);
  lines.setEncoding(QStringConverter::Utf8);
  int checked = 0;
  const QDir out(folder);
  while (!lines.atEnd()) {
    const QStringList fields = lines.readLine().split(QLatin1Char('\t'));
    if (fields.size() < 4) continue;
    const QString path = out.filePath(fields[0]);
    const QFileInfo saved(path);
    QVERIFY2(saved.isFile(), qPrintable(fields[0]));
    QCOMPARE(saved.size(), fields[1].toLongLong());
    QCOMPARE(sha256(path), fields[2]);
    QCOMPARE(saved.lastModified().toSecsSinceEpoch(), fields[3].toLongLong());
    ++checked;
  }
  QVERIFY(checked > 0);
}

}  // namespace talvix::gui::test
