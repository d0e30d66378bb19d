#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "BrowserDriver.h"
#include "CTalvixApp.h"
#include "CheckListView.h"
#include "CheckTreeModel.h"
#include "CheckTreeView.h"
#include "DriveParsingModes.h"
#include "ParceModeNtfsDlg.h"
#include "PopulateDriveDlg.h"
#include "ScriptedServices.h"
#include "VhdInputDialog.h"
#include "VolumeScanDlg.h"

using namespace talvix;
using namespace talvix::gui;
using namespace talvix::gui::test;

namespace {

QStringList row(VolumeScanDlg* page, int r) {
  QStringList texts;
  for (int c = 0; c < kFileListColumnCount; ++c)
    texts << QString::fromStdString(page->fileList().GetItemText(r, c));
  return texts;
}
QStringList column0(VolumeScanDlg* page) {
  QStringList names;
  for (int r = 0; r < page->fileList().GetItemCount(); ++r)
    names << QString::fromStdString(page->fileList().GetItemText(r, 0));
  return names;
}

bool red(VolumeScanDlg* page, TreeItem item) {
  return page->tree().record(item)->textColour == kDeletedColour;
}

// Every file of the sample's NTFS volume was written at 2026-12-11 00:13:29 UTC.
const qint64 kSampleTime =
    QDateTime(QDate(2026, 12, 11), QTime(0, 13, 29), Qt::UTC).toSecsSinceEpoch();
const QString kSampleTimeText = QStringLiteral("12/11/2026  12:13 AM");

}  // namespace

class VolumeScanDlgTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void standardScanBrowseAndSave();
  void search();
  void saveWritesTheTickedItems();
  void deletedEntriesAreRedInTheList();
  void theWindowGrowsAndKeepsItsSize();
  void deepScan();
  void stopDuringTheScanStillEndsIt();
  void leavingWhileTheScanRuns();
  void pagesThatStartNoScan();
};

void VolumeScanDlgTest::initTestCase() {
  // The list shows local times.
  qputenv("TZ", "UTC");
  tzset();
}

void VolumeScanDlgTest::standardScanBrowseAndSave() {
  Wizard w;
  auto* page = w.toBrowser();
  QVERIFY(page);
  QCOMPARE(page->recoveryMode, 1);
  QVERIFY(page->pageBusy);
  QVERIFY(!page->backButton()->isEnabled());
  QVERIFY(!page->stopButton()->isHidden() && !page->progressBar()->isHidden());
  QVERIFY(page->nextButton()->isHidden());
  QCOMPARE(page->statusText(), QStringLiteral("ntfs partition selected...."));
  QCOMPARE(page->volumeData->text(), QStringLiteral("0: NTFS, 28 MB, start sector 2048"));
  page->save->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("Please wait for other process to complete"));

  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  QCOMPARE(w.prompter.last(), QStringLiteral("Scanning process completed..."));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::applicationTitle);
  QCOMPARE(w.prompter.prompts.back().icon, MessageIcon::information);
  QCOMPARE(page->statusText(), QStringLiteral("Processing done..."));
  QVERIFY(page->backButton()->isEnabled());
  QVERIFY(page->stopButton()->isHidden() && page->progressBar()->isHidden() &&
          page->pauseButton()->isHidden());

  // The first level, with placeholders under the folders that have children.
  const CXHtmlTree& tree = page->tree();
  QCOMPARE(childTexts(tree, kTreeRoot), QStringList{"ROOT"});
  const QStringList firstLevel{
      "$MFT",       "$MFTMirr",         "$LogFile",     "$Volume",  "$AttrDef", "$Bitmap",
      "$Boot",      "$BadClus",         "$Secure",      "$UpCase",  "$Extend",  "Compressed",
      "Documents",  "Fragmented",       "Old Projects", "Pictures", "Sparse",   "Ünïcødé – 日本語",
      "README.txt", "deleted-note.txt", "ORPHAN_ENTRY"};
  QCOMPARE(childTexts(tree, itemAt(tree, "")), firstLevel);
  const TreeItem documents = itemAt(tree, "Documents");
  QCOMPARE(childTexts(tree, documents), QStringList{"..DUMY.."});
  QVERIFY(!tree.ItemHasChildren(itemAt(tree, "README.txt")));
  QVERIFY(red(page, itemAt(tree, "Old Projects")) && red(page, itemAt(tree, "deleted-note.txt")));
  QVERIFY(!red(page, documents));

  // The expand button fills a folder once.
  expand(page, documents);
  QCOMPARE(childTexts(tree, documents), (QStringList{"Reports", "letter.txt"}));
  QVERIFY(page->treeView->isExpanded(page->treeView->treeModel()->indexOf(documents)));
  QCOMPARE(childTexts(tree, itemAt(tree, "Documents/Reports")), QStringList{"..DUMY.."});
  const std::size_t items = tree.itemCount();
  page->treeView->collapse(page->treeView->treeModel()->indexOf(documents));
  expand(page, documents);
  QCOMPARE(tree.itemCount(), items);
  // ...and shows deleted entries in the normal colour.
  expand(page, itemAt(tree, "Old Projects"));
  QCOMPARE(childTexts(tree, itemAt(tree, "Old Projects")), (QStringList{"plan.txt", "data.bin"}));
  QVERIFY(!red(page, itemAt(tree, "Old Projects/plan.txt")));

  // A click on a folder's label fills it and lists its files.
  clickLabel(page, itemAt(tree, "Documents/Reports"));
  const TreeItem year = itemAt(tree, "Documents/Reports/2023");
  clickLabel(page, year);
  QCOMPARE(childTexts(tree, year), (QStringList{"summary.txt", "annual-report.bin"}));
  QCOMPARE(page->fileList().GetItemCount(), 2);
  QCOMPARE(row(page, 0), (QStringList{"summary.txt", kSampleTimeText, kSampleTimeText,
                                      kSampleTimeText, "84 Bytes", "-A"}));
  QCOMPARE(row(page, 1), (QStringList{"annual-report.bin", kSampleTimeText, kSampleTimeText,
                                      kSampleTimeText, "40.02 KB", "-A"}));
  QCOMPARE(page->fileList().GetItemData(1),
           itemAt(tree, "Documents/Reports/2023/annual-report.bin"));
  const TreeItem pictures = itemAt(tree, "Pictures");
  clickLabel(page, pictures);
  QCOMPARE(column0(page), (QStringList{"photo-0001.bin", "deleted-photo.bin"}));
  QVERIFY(red(page, itemAt(tree, "Pictures/deleted-photo.bin")));
  QVERIFY(!red(page, itemAt(tree, "Pictures/photo-0001.bin")));
  // A file alone.
  clickLabel(page, itemAt(tree, "README.txt"));
  QCOMPARE(row(page, 0), (QStringList{"README.txt", kSampleTimeText, kSampleTimeText,
                                      kSampleTimeText, "60 Bytes", "-A"}));
  QCOMPARE(page->fileList().GetItemCount(), 1);

  // A folder checked before it is filled gives its children its check.
  const TreeItem fragmented = itemAt(tree, "Fragmented");
  page->tree().SetCheck(fragmented, true);
  clickLabel(page, fragmented);
  QCOMPARE(childTexts(tree, fragmented), (QStringList{"interleaved-a.bin", "interleaved-b.bin"}));
  QVERIFY(tree.GetCheck(itemAt(tree, "Fragmented/interleaved-a.bin")));
  QVERIFY(tree.GetCheck(itemAt(tree, "Fragmented/interleaved-b.bin")));
  QVERIFY(tree.GetCheck(fragmented));
  // A row's box carries its new state to its tree item (rows start unchecked).
  page->fileList().clickRowCheck(0);
  QVERIFY(tree.GetCheck(itemAt(tree, "Fragmented/interleaved-a.bin")));
  page->fileList().clickRowCheck(0);
  QVERIFY(!tree.GetCheck(itemAt(tree, "Fragmented/interleaved-a.bin")));
  QCOMPARE(tree.GetStateImage(fragmented), int{kTriState});
  QCOMPARE(page->save->text(), QStringLiteral("Save 1 checked"));
  page->tree().SetCheck(fragmented, true);
  page->tree().SetCheck(fragmented, false);
  QCOMPARE(page->save->text(), QStringLiteral("Save"));

  // A double click on a folder lists its files by name only.
  doubleClick(page, year);
  QCOMPARE(column0(page), (QStringList{"summary.txt", "annual-report.bin"}));
  QCOMPARE(row(page, 0).mid(1), QStringList(5, QString()));
  clickLabel(page, year);
  select(page, year);
  screenshot(page, QStringLiteral("7-VolumeScanDlg.png"));

  // Save: an output folder first, then a folder to save.
  select(page, documents);
  page->save->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("select output folder"));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::programName);
  QTemporaryDir out;
  w.dialogs.folders << out.path();
  page->chooseOutputFolder->click();
  QCOMPARE(w.dialogs.folderTitles, QStringList{"Please choose a folder."});
  QCOMPARE(page->outputFolder->text(), out.path());
  const qsizetype asked = w.prompter.prompts.size();
  select(page, itemAt(tree, "README.txt"));
  page->save->click();
  QCOMPARE(w.prompter.prompts.size(), asked);  // a file is not saved by Save

  // A Stop that came as the scan ended must not keep Save from writing.
  page->stopButton()->click();
  QCOMPARE(page->statusText(),
           QStringLiteral("stop button pressed.Please wait for the process to be stopped."));
  select(page, documents);
  w.prompter.answers = {true};
  page->save->click();
  // The save runs on the worker, with the page's progress and Pause, Resume and Stop.
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QVERIFY(page->lastSave() && page->lastSave()->whole());
  QCOMPARE(w.prompter.texts().mid(asked),
           (QStringList{"number of files found inside this folder = 3 .do u want to continue "
                        "dumping these files..?",
                        "Saving process done"}));
  QVERIFY(!page->stopPressed);
  struct Saved {
    const char* path;
    const char* sha256;
  };
  for (const Saved& f :
       {Saved{"letter.txt", "31d7da2ff63d1202849f6874c6a7a55dd52ade8e81e2f6c0011fe80d8754e1e4"},
        Saved{"letter.txt:Zone.Identifier",
              "eacd09517ce90d34ba562171d15ac40d302f0e691b439f91be1b6406e25f5913"},
        Saved{"Reports/2023/summary.txt",
              "6398e49678215e5e9f95038e737ba648081a152ff3c7612fa2f023c85a514a04"},
        Saved{"Reports/2023/annual-report.bin",
              "f0affa1d0a2a9c8718a95b52d452b80d616134f38800baae94c8cb7d511ab7fc"}}) {
    const QString path = out.filePath(QString::fromUtf8(f.path));
    QCOMPARE(sha256(path), QString::fromLatin1(f.sha256));
    QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), kSampleTime);
  }
  QCOMPARE(QFileInfo(out.filePath("Reports/2023")).lastModified().toSecsSinceEpoch(), kSampleTime);

  // With the top item selected, Save writes the whole volume.
  QTemporaryDir whole;
  page->outputFolder->setText(whole.path());
  select(page, itemAt(tree, ""));
  w.prompter.answers = {true};
  page->save->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(w.prompter.last(), QStringLiteral("Saving process done"));
  // The last "saving File ..." gives way to what the save did.
  QCOMPARE(page->statusText(), QStringLiteral("Saving process done: 27 files written"));
  QVERIFY(page->fileSizeLine->text().isEmpty());
  QCOMPARE(sha256(whole.filePath("Old Projects/plan.txt")),
           QStringLiteral("b053d1dde288504ee6c10d1040e0ffaca9a39f2f9a1be17ab205fac57b2b967b"));
  QCOMPARE(sha256(whole.filePath("Ünïcødé – 日本語/Grüße.txt")),
           QStringLiteral("3cc6826a0bb24ba970e8cdfed6fa427a208d753da2c0e9b601d4a287075d7f95"));
  QVERIFY(QFileInfo(whole.filePath("ORPHAN_ENTRY")).isDir());

  // Quick save: a double click on a file; without an output folder the user is asked for one.
  QTemporaryDir quick;
  page->outputFolder->clear();
  w.dialogs.folders << QString() << quick.path();
  doubleClick(page, itemAt(tree, "deleted-note.txt"));
  QVERIFY(QDir(quick.path()).isEmpty());
  QVERIFY(page->outputFolder->text().isEmpty());
  doubleClick(page, itemAt(tree, "deleted-note.txt"));
  QCOMPARE(page->outputFolder->text(), quick.path());
  QCOMPARE(sha256(quick.filePath("deleted-note.txt")),
           QStringLiteral("3f6bfc44b178663f459de7c9a4e186eaf708c9e4b537ddf6f45353078f7a5c69"));
  QCOMPARE(w.dialogs.folderTitles.size(), 3);
  QCOMPARE(w.prompter.last(), QStringLiteral("Saving process done"));
  QCOMPARE(page->statusText(), QStringLiteral("File saved: deleted-note.txt"));
  // A file that cannot be written is not passed over in silence.
  page->outputFolder->setText(quick.filePath("no-such-folder"));
  doubleClick(page, itemAt(tree, "README.txt"));
  QCOMPARE(w.prompter.last(),
           QStringLiteral("The file could not be written into the output folder."));
  QCOMPARE(page->statusText(), QStringLiteral("File not saved: README.txt"));

  // Back leaves the browser for the recovery mode page.
  page->backButton()->click();
  QVERIFY(w.page<ParceModeNtfsDlg>());
}

void VolumeScanDlgTest::search() {
  Wizard w;
  auto* page = w.toBrowser();
  page->searchText->setText(QStringLiteral("txt"));
  page->search->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("Please wait for other process to complete"));
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  const CXHtmlTree& tree = page->tree();

  // Names matched anywhere, letter case ignored, in folders never opened in the tree.
  page->searchText->setText(QStringLiteral("^SUMMARY|grüße|note"));
  page->search->click();
  // Held in its first folder's walk: the tree is drawn in the search colours and nothing that
  // would read the volume beside the walk, or leave the page, can be used.
  page->pauseButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(page->treeView->searchLook(), kScanTimeout);
  QVERIFY(!page->treeView->isEnabled() && !page->save->isEnabled() && !page->search->isEnabled() &&
          !page->backButton()->isEnabled());
  QVERIFY(!page->resumeButton()->isHidden() && !page->progressBar()->isHidden());
  page->resumeButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(w.prompter.last(), QStringLiteral("Searching Finished"));
  QCOMPARE(w.app->state.searchText, std::string("^SUMMARY|grüße|note"));
  QCOMPARE(column0(page),
           (QStringList{"ROOT\\DOCUMENTS\\REPORTS\\2023\\summary.txt",
                        "ROOT\\ÜNïCøDé – 日本語\\Grüße.txt", "ROOT\\deleted-note.txt"}));
  QCOMPARE(row(page, 0).mid(1),
           (QStringList{kSampleTimeText, kSampleTimeText, kSampleTimeText, "84 Bytes", "-A"}));
  QVERIFY(page->fileList().showsSearch());
  QCOMPARE(page->statusText(), QStringLiteral("Searching Finished: 3 files found"));
  QCOMPARE(page->listCount->text(), QStringLiteral("3 files found"));
  QVERIFY(page->treeView->isEnabled() && !page->treeView->searchLook());
  QVERIFY(page->save->isEnabled() && page->search->isEnabled() && page->backButton()->isEnabled());
  QVERIFY(page->progressBar()->isHidden());
  QCOMPARE(childTexts(tree, itemAt(tree, "Documents")), QStringList{"..DUMY.."});
  // A result's box leaves the tree alone.
  page->fileList().clickRowCheck(2);
  QVERIFY(!tree.GetCheck(itemAt(tree, "deleted-note.txt")));
  screenshot(page, QStringLiteral("9-VolumeScanDlg-search.png"));

  // Stop skips the folder being searched: the search says it stopped.
  page->searchText->setText(QStringLiteral("."));
  page->search->click();
  page->pauseButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(page->treeView->searchLook(), kScanTimeout);
  page->stopButton()->click();
  page->resumeButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(w.prompter.last(), QStringLiteral("Searching Stopped"));
  QVERIFY2(page->statusText().startsWith(QStringLiteral("Searching Stopped: ")),
           qPrintable(page->statusText()));

  page->searchText->setText(QStringLiteral("*.txt"));
  page->search->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(w.prompter.last(),
           QStringLiteral(
               "such characters are not allowed for search.Try again with different pattern."));
  QCOMPARE(page->fileList().GetItemCount(), 0);
  QVERIFY(page->search->isEnabled() && page->treeView->isEnabled());

  // A click in the tree shows a folder again.
  clickLabel(page, itemAt(tree, "Pictures"));
  QVERIFY(!page->fileList().showsSearch());
  QCOMPARE(column0(page), (QStringList{"photo-0001.bin", "deleted-photo.bin"}));
}

void VolumeScanDlgTest::saveWritesTheTickedItems() {
  Wizard w;
  auto* page = w.toBrowser();
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  CXHtmlTree& tree = page->tree();
  QCOMPARE(page->save->text(), QStringLiteral("Save"));
  // Ticked in the tree: a folder never expanded (all of it) and a file; ticked in the list:
  // one file of a folder.
  tree.SetCheck(itemAt(tree, "Pictures"), true);
  tree.SetCheck(itemAt(tree, "README.txt"), true);
  clickLabel(page, itemAt(tree, "Documents"));
  QCOMPARE(column0(page), QStringList{"letter.txt"});
  page->fileList().clickRowCheck(0);
  QCOMPARE(page->save->text(), QStringLiteral("Save 3 checked"));
  screenshot(page, QStringLiteral("7-VolumeScanDlg-checked.png"));

  // The selection is not what Save writes while anything is ticked.
  select(page, itemAt(tree, "Compressed"));
  QTemporaryDir out;
  page->outputFolder->setText(out.path());
  w.prompter.answers = {true};
  page->save->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(w.prompter.texts().mid(w.prompter.texts().size() - 2),
           (QStringList{"number of files found inside this folder = 4 .do u want to continue "
                        "dumping these files..?",
                        "Saving process done"}));
  QCOMPARE(savedPaths(out.path()),
           (QStringList{"Documents", "Documents/letter.txt", "Documents/letter.txt:Zone.Identifier",
                        "Pictures", "Pictures/deleted-photo.bin", "Pictures/photo-0001.bin",
                        "README.txt"}));
  QCOMPARE(sha256(out.filePath("Pictures/deleted-photo.bin")),
           QStringLiteral("b142df72cf111c3f475b30e470e157468b5674f1df443d3b45f4a9fc656263a5"));
  QCOMPARE(page->statusText(), QStringLiteral("Saving process done: 4 files written"));

  // Ticked search results are saved in their folders.
  tree.SetCheck(itemAt(tree, "Pictures"), false);
  tree.SetCheck(itemAt(tree, "README.txt"), false);
  QCOMPARE(page->save->text(), QStringLiteral("Save 1 checked"));  // the list's row
  page->fileList().clickRowCheck(0);
  QVERIFY(!tree.GetCheck(itemAt(tree, "Documents/letter.txt")));
  QCOMPARE(page->save->text(), QStringLiteral("Save"));
  page->searchText->setText(QStringLiteral("summary|grüße"));
  page->search->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(page->fileList().GetItemCount(), 2);
  page->fileList().clickRowCheck(0);
  QCOMPARE(page->save->text(), QStringLiteral("Save 1 checked"));
  QTemporaryDir found;
  page->outputFolder->setText(found.path());
  w.prompter.answers = {true};
  page->save->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(savedPaths(found.path()),
           (QStringList{"Documents", "Documents/Reports", "Documents/Reports/2023",
                        "Documents/Reports/2023/summary.txt"}));

  // Nothing ticked: the selected folder, as before.
  page->fileList().clickRowCheck(0);
  QCOMPARE(page->save->text(), QStringLiteral("Save"));
  QTemporaryDir selected;
  page->outputFolder->setText(selected.path());
  select(page, itemAt(tree, "Fragmented"));
  w.prompter.answers = {true};
  page->save->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(savedPaths(selected.path()), (QStringList{"interleaved-a.bin", "interleaved-b.bin"}));
}

void VolumeScanDlgTest::deletedEntriesAreRedInTheList() {
  Wizard w;
  auto* page = w.toBrowser();
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  const CXHtmlTree& tree = page->tree();
  const auto redRows = [&] {
    QList<bool> rows;
    const QAbstractItemModel* model = page->listView->model();
    for (int r = 0; r < model->rowCount(); ++r)
      rows << (model->index(r, 0).data(Qt::ForegroundRole).value<QColor>() == QColor(Qt::red));
    return rows;
  };
  // A folder's list, as a label click and a double click show it, and search results.
  clickLabel(page, itemAt(tree, "Pictures"));
  QCOMPARE(column0(page), (QStringList{"photo-0001.bin", "deleted-photo.bin"}));
  QCOMPARE(redRows(), (QList<bool>{false, true}));
  QCOMPARE(page->listCount->text(), QStringLiteral("2 entries in Pictures (1 deleted)"));
  doubleClick(page, itemAt(tree, "Pictures"));
  QCOMPARE(redRows(), (QList<bool>{false, true}));
  clickLabel(page, itemAt(tree, "Documents"));
  QCOMPARE(page->listCount->text(), QStringLiteral("2 entries in Documents"));
  // A file alone has no folder count.
  clickLabel(page, itemAt(tree, "README.txt"));
  QVERIFY(page->listCount->text().isEmpty());
  page->searchText->setText(QStringLiteral("note|letter"));
  page->search->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(column0(page), (QStringList{"ROOT\\DOCUMENTS\\letter.txt", "ROOT\\deleted-note.txt"}));
  QCOMPARE(redRows(), (QList<bool>{false, true}));
  screenshot(page, QStringLiteral("9-VolumeScanDlg-search-deleted.png"));
  // The next search starts without the last one's texts.
  page->searchText->setText(QStringLiteral("no such name"));
  page->search->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(page->statusText(), QStringLiteral("Searching Finished: 0 files found"));
  QCOMPARE(page->fileList().GetItemCount(), 0);
}

void VolumeScanDlgTest::theWindowGrowsAndKeepsItsSize() {
  QTemporaryDir settings;
  const QString file = settings.filePath(QStringLiteral("settings.ini"));
  QList<int> splitter;
  {
    Wizard w(file);
    QWidget* window = w.app->window();
    QCOMPARE(window->minimumSize(), QSize(660, 600));
    QCOMPARE(window->size(), QSize(660, 600));
    auto* page = w.toBrowser();
    QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
    for (const char* folder : {"Documents", "Documents/Reports", "Documents/Reports/2023"})
      clickLabel(page, itemAt(page->tree(), folder));
    QCOMPARE(page->fileList().GetItemCount(), 2);
    screenshot(page, QStringLiteral("7-VolumeScanDlg-660x600.png"));
    const int listWidth = page->listView->width();
    window->resize(1100, 760);
    QTRY_COMPARE_WITH_TIMEOUT(page->size(), window->size(), kWaitLimit);
    // The tree and the list take the extra room; every column shows its whole text.
    QVERIFY(page->listView->width() > listWidth + 200);
    for (int c = 0; c < kFileListColumnCount; ++c) {
      const QString widest = QString::fromStdString(page->fileList().GetItemText(1, c));
      QVERIFY(!widest.isEmpty());
      QVERIFY2(
          page->listView->columnWidth(c) >= page->listView->fontMetrics().horizontalAdvance(widest),
          qPrintable(widest));
    }
    page->views->setSizes({300, 700});
    splitter = page->views->sizes();
    screenshot(page, QStringLiteral("7-VolumeScanDlg-resized.png"));
  }
  // The next run opens at the size the window had, the splitter where it was.
  Wizard w(file);
  QCOMPARE(w.app->window()->size(), QSize(1100, 760));
  auto* page = w.toBrowser();
  QTRY_COMPARE_WITH_TIMEOUT(page->views->sizes(), splitter, kWaitLimit);
}

void VolumeScanDlgTest::deepScan() {
  Wizard w;
  auto* page = w.toBrowser(true);
  QVERIFY(page);
  QCOMPARE(page->recoveryMode, 3);
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  QCOMPARE(w.prompter.last(), QStringLiteral("Scanning process completed..."));
  const CXHtmlTree& tree = page->tree();
  // Deep mode links the records it finds by the numbers they state: the folders are where the
  // $MFT has them, and the copies of the first records in $MFTMirr go under "ORPHAN_ENTRY".
  const QStringList firstLevel = childTexts(tree, itemAt(tree, ""));
  QVERIFY(firstLevel.contains("Documents") && firstLevel.contains("$UpCase"));
  QCOMPARE(firstLevel.last(), QStringLiteral("ORPHAN_ENTRY"));
  clickLabel(page, itemAt(tree, "Documents"));
  QVERIFY(column0(page).contains("letter.txt"));
  clickLabel(page, itemAt(tree, "ORPHAN_ENTRY"));
  QVERIFY(column0(page).contains("$MFTMirr"));
  screenshot(page, QStringLiteral("8-VolumeScanDlg-deep.png"));
}

void VolumeScanDlgTest::stopDuringTheScanStillEndsIt() {
  Wizard w;
  auto* page = w.toBrowser();
  // The worker waits at its first call into the page until this thread serves it, so the
  // stop is seen before the $MFT is read.
  page->stopButton()->click();
  QCOMPARE(page->statusText(),
           QStringLiteral("stop button pressed.Please wait for the process to be stopped."));
  QVERIFY(page->stopPressed);
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  QCOMPARE(w.prompter.last(), QStringLiteral("Scanning process completed..."));
  QCOMPARE(page->statusText(), QStringLiteral("Processing done..."));
  QVERIFY(page->backButton()->isEnabled() && page->stopButton()->isHidden());
  QCOMPARE(childTexts(page->tree(), itemAt(page->tree(), "")), QStringList{"ORPHAN_ENTRY"});
}

void VolumeScanDlgTest::leavingWhileTheScanRuns() {
  {
    // Closing the application ends the scan without its closing message.
    Wizard w;
    QVERIFY(w.toBrowser(true)->workRunning());
    w.prompter.answers = {true};
    w.app->window()->close();
    QCOMPARE(w.prompter.last(), QStringLiteral("Do you want to Close Application ?"));
    QVERIFY(!w.app->window()->isVisible());
  }
  {
    // ...and while a save runs, whose file size line the worker keeps setting.
    Wizard w;
    auto* page = w.toBrowser();
    QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
    QTemporaryDir out;
    page->outputFolder->setText(out.path());
    select(page, itemAt(page->tree(), ""));
    w.prompter.answers = {true};
    page->save->click();
    QVERIFY(page->workRunning());
  }
  // Taking the window down while the scan runs waits for the worker.
  Wizard w;
  QVERIFY(w.toBrowser(true)->workRunning());
}

void VolumeScanDlgTest::pagesThatStartNoScan() {
  Wizard w;
  auto* modes = w.toModes();
  // A file system the browser does not know.
  const Volume chosen = modes->volume;
  modes->volume.fileSystem = "Unknown";
  modes->nextButton()->click();
  auto* page = w.page<VolumeScanDlg>();
  QVERIFY(page);
  QVERIFY(!page->workRunning());
  QCOMPARE(w.prompter.last(), QStringLiteral("not a valid drive."));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::programName);
  QCOMPARE(page->statusText(), QStringLiteral("Not a valid Drive .Go back"));
  QVERIFY(page->backButton()->isEnabled());
  page->save->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("Please wait for other process to complete"));
  page->backButton()->click();

  // No disk reader to scan with.
  modes->volume = chosen;
  w.app->state.dropDiskReader();
  modes->nextButton()->click();
  page = w.page<VolumeScanDlg>();
  QVERIFY(page && !page->workRunning());
  QCOMPARE(w.prompter.last(),
           QStringLiteral("Please Restart the program to rebegin necessary initialisation..."));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::programName);
  QVERIFY(page->backButton()->isEnabled());
  QCOMPARE(page->tree().itemCount(), 0u);
}

QTEST_MAIN(VolumeScanDlgTest)
#include "VolumeScanDlgTest.moc"
