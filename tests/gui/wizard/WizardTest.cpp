/*
 * Drives the recovery wizard through its pages as a Qt Test suite. Disk fixtures are fed in
 * through scripted prompt and chooser objects, which record each message and hand back queued
 * answers, files and folders. Each test builds a Wizard, which starts a CTalvixApp with its own
 * temporary lock and settings files. The test then clicks widgets on the current page and finds
 * the next page by its type through page<P>(). The helpers choose, toScanModes and toVolumes walk
 * the first pages in order, so later tests start from the scan-mode or volume page. Volume lists
 * are checked against tab-separated listings under tests/fixtures, exported images against
 * guest.raw, and screenshots of some pages are saved to the screenshot directory.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AboutBox.h"
#include "CTalvixApp.h"
#include "DriveParsingModes.h"
#include "ParceModeNtfsDlg.h"
#include "PopulateDriveDlg.h"
#include "RawRecoveryDialog.h"
#include "ScriptedServices.h"
#include "VhdInputDialog.h"
#include "VolumeScanDlg.h"

using namespace talvix;
using namespace talvix::gui;
using namespace talvix::gui::test;

namespace {

// How long a check waits for the window's work to show (sanitizer builds on a loaded machine).
constexpr int kWaitLimit = 60000;

// Fixture root fixed at build time; the three helpers below only join a subfolder and a file name
// to it and never check that the file exists.
const QString kFixtures = QStringLiteral(TALVIX_FIXTURE_DIR);
QString disk(const char* name) {
  return kFixtures + QStringLiteral("/disks/") + name;
}
QString partitioned(const char* name) {
  return kFixtures + QStringLiteral("/partitioned/") + name;
}
QString tables(const char* name) {
  return kFixtures + QStringLiteral("/tables/") + name;
}

// One running wizard with its scripted prompts, choosers and help opener.
struct Wizard {
  // Member order matters. lockDir, prompter and dialogs are declared before app, so they are built
  // before it and destroyed after it. The app is handed their addresses and the lock and settings
  // paths inside lockDir, so it never outlives them.
  QTemporaryDir lockDir;
  ScriptedPrompter prompter;
  ScriptedDialogs dialogs;
  // Counts calls to the help opener through the lambda that captures this, so tests can compare it
  // before and after a menu action or a close.
  int helpOpened = 0;
  std::unique_ptr<CTalvixApp> app;

  // Every Wizard gets its own temporary lock file, so two Wizards alive at once in one test do not
  // refuse each other; only a shared lock path does, as secondInstanceIsRefused shows.
  Wizard() {
    app = std::make_unique<CTalvixApp>(
        CTalvixApp::Options{&prompter, &dialogs, [this] { ++helpOpened; },
                            (lockDir.path() + QStringLiteral("/instance.lock")).toStdString(),
                            lockDir.path() + QStringLiteral("/settings.ini")});
    app->start();
  }
  // Returns null when the current page is of another type, so tests use it both to reach a page
  // and to assert which page the window is showing.
  template <typename P>
  P* page() const {
    return qobject_cast<P*>(app->window()->currentPage());
  }
  // The path is queued before the browse click so the scripted chooser hands it back. This must be
  // called while the first page is current, because it fetches that page through page<>().
  VhdInputDialog* choose(const QString& path) {
    auto* first = page<VhdInputDialog>();
    dialogs.files.push_back(path);
    first->browse->click();
    return first;
  }
  DriveParsingModes* toScanModes(const QString& path) {
    choose(path)->nextButton()->click();
    return page<DriveParsingModes>();
  }
  // doNotSkip is only clicked when advanced is set; a standard scan ignores it.
  PopulateDriveDlg* toVolumes(const QString& path, bool advanced, bool doNotSkip = false) {
    auto* modes = toScanModes(path);
    if (advanced) {
      modes->advanceScan->click();
      if (doNotSkip) modes->doNotSkipVolumeSize->click();
    }
    modes->nextButton()->click();
    return page<PopulateDriveDlg>();
  }
};

// Grabs the whole top-level window, not just the page. mkpath runs first so the save does not fail
// on a missing directory.
void screenshot(QWidget* page, const QString& name) {
  QDir().mkpath(QStringLiteral(TALVIX_SCREENSHOT_DIR));
  QVERIFY(page->window()->grab().save(QStringLiteral(TALVIX_SCREENSHOT_DIR "/") + name));
}

// Reads columns firstColumn through 3. The fixed bound of four matches the four fields kept by
// expectedRows; with firstColumn 1 it yields three texts.
QStringList rowTexts(QTableWidget* list, int row, int firstColumn = 0) {
  QStringList texts;
  for (int c = firstColumn; c < 4; ++c) texts << list->item(row, c)->text();
  return texts;
}

// A listing of tests/fixtures (volumes/ unless named), one row per line: the four columns
// that the volume list shows.
std::vector<QStringList> expectedRows(const std::string& name) {
  // A name with a slash is taken relative to tests/fixtures; a bare name is looked up under
  // volumes/. For example, "mbr.standard.tsv" becomes "volumes/mbr.standard.tsv".
  const std::string path = name.find('/') == std::string::npos ? "volumes/" + name : name;
  std::ifstream in(std::string(TALVIX_SOURCE_ROOT "/tests/fixtures/") + path);
  std::vector<QStringList> rows;
  // Blank lines are skipped, and fields past the fourth are dropped by mid(0, 4). If the file
  // cannot be opened, getline fails at once and the result is empty.
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      rows.push_back(QString::fromStdString(line).split(QLatin1Char('\t')).mid(0, 4));
  return rows;
}

// Reads the file whole in binary mode. A limit keeps only the leading bytes, so a partial image
// can be compared with the start of a full one.
std::string fileBytes(const QString& path, std::size_t limit = std::string::npos) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return limit == std::string::npos ? bytes : bytes.substr(0, limit);
}

// QTableWidget::selectRow changes the selection but emits no click signal, so cellClicked is
// emitted by hand to run the page's click handling as a user click would.
void selectRow(QTableWidget* list, int row) {
  list->selectRow(row);
  emit list->cellClicked(row, 0);
}

}  // namespace

// Each private slot is one Qt Test function, run in declaration order. A slot ending in _data
// supplies the rows its namesake fetches with QFETCH.
class WizardTest : public QObject {
  Q_OBJECT
 private slots:
  void firstPageShowsTheFileInformation_data();
  void firstPageShowsTheFileInformation();
  void firstPageRulesAndNextMessages();
  void firstPageReadsTheFileByItsContent();
  void pageFrameConventions();
  void secondInstanceIsRefused();
  void exportWritesTheGuestDisk();
  void exportStopKeepsTheFirstChunk();
  void exportReportsWhatCouldNotBeRead();
  void standardScanListsTheTableAndCustomSettings();
  void nextMessagesOfTheVolumePage();
  void advancedScanFilterAndCustomVolume();
  void advancedScanStops();
  void recoveryModesPerFileSystem_data();
  void recoveryModesPerFileSystem();
};

void WizardTest::firstPageShowsTheFileInformation_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QStringList>("info");
  // Columns: the fixture file, the disk kind the first page should record, and the five
  // information values expected beside it. An empty list means every information label must be
  // hidden.
  QTest::newRow("sparse vmdk") << disk("monolithicSparse.vmdk") << 3
                               << QStringList{"1", "48 MB", "63", "16", "97"};
  QTest::newRow("vhd") << disk("dynamic.vhd") << 1 << QStringList{"1.0", "48 MB", "17", "6", "964"};
  QTest::newRow("vdi") << disk("disk.vdi") << 2 << QStringList{"1.1", "48 MB", "0", "0", "0"};
  QTest::newRow("flat extent") << disk("monolithicFlat-flat.vmdk") << 3 << QStringList{};
}

void WizardTest::firstPageShowsTheFileInformation() {
  QFETCH(QString, file);
  QFETCH(int, kind);
  QFETCH(QStringList, info);
  Wizard w;
  auto* page = w.page<VhdInputDialog>();
  // An earlier file's information must not stay beside a file without any.
  w.choose(disk("monolithicSparse.vmdk"));
  // The sparse file chosen first fills the labels, so the flat-extent row proves that choosing a
  // file with no information hides them again.
  w.choose(file);
  QCOMPARE(page->path->text(), file);
  QCOMPARE(static_cast<int>(page->diskKind), kind);
  QVERIFY(page->nextButton()->isEnabled());
  // Choosing a file must not open a reader yet, and it must set the source page value to the 142
  // checked here.
  QVERIFY(!w.app->state.diskReader);
  QCOMPARE(w.app->state.diskSourcePage, 142);
  for (int i = 0; i < 5; ++i) {
    QCOMPARE(page->infoValues[i]->isVisible(), !info.isEmpty());
    QCOMPARE(page->infoCaptions[i]->isVisible(), !info.isEmpty());
    if (!info.isEmpty()) QCOMPARE(page->infoValues[i]->text(), info[i]);
  }
  // Only the sparse row saves a screenshot, so the data rows do not overwrite one image.
  if (QByteArray(QTest::currentDataTag()) == "sparse vmdk")
    screenshot(page, QStringLiteral("1-VhdInputDialog.png"));
  // Every kind goes on to a volume list read through its own reader.
  page->nextButton()->click();
  w.page<DriveParsingModes>()->nextButton()->click();
  QVERIFY(w.page<PopulateDriveDlg>());
  QVERIFY(w.prompter.prompts.empty());
}

void WizardTest::firstPageRulesAndNextMessages() {
  Wizard w;
  auto* page = w.page<VhdInputDialog>();
  // Starting state: dynamic disk checked, Next disabled until a path exists, SPARSE shown, and no
  // Back on the first page.
  QVERIFY(page->dynamicDisk->isChecked());
  QVERIFY(!page->nextButton()->isEnabled());
  QCOMPARE(page->extentType->currentText(), QStringLiteral("SPARSE"));
  QVERIFY(page->backButton()->isHidden());

  // Extent type and split are changed before the descriptor box is checked. Unchecking it then
  // shows that the extent type is put back to SPARSE, not left at index 1.
  page->extentType->setCurrentIndex(1);
  page->vmdkSplit->click();
  page->isDescripter->click();
  QVERIFY(!page->vmdkSplit->isChecked());
  QVERIFY(!page->vmdkSplit->isEnabled());
  QVERIFY(!page->extentType->isEnabled());
  page->isDescripter->click();
  QCOMPARE(page->extentType->currentText(), QStringLiteral("SPARSE"));
  QVERIFY(page->vmdkSplit->isEnabled());
  QVERIFY(page->extentType->isEnabled());

  // A fixed disk disables every VMDK-specific control but keeps the path box and browse button
  // usable.
  page->fixedDisk->click();
  QVERIFY(!page->vmdkSplit->isEnabled() && !page->isDescripter->isEnabled() &&
          !page->extentType->isEnabled());
  QVERIFY(page->browse->isEnabled() && page->path->isEnabled());

  // Cancelling the chooser changes nothing.
  page->browse->click();
  QVERIFY(!page->nextButton()->isEnabled());

  // A typed path enables Next; one that names no file is not a choice.
  page->path->setText(disk("no-such.vmdk"));
  QVERIFY(page->nextButton()->isEnabled());
  // A path to a missing file enables Next but is refused by a program-name prompt with no icon;
  // the page does not change.
  page->nextButton()->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("nothing selected..."));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::programName);
  QCOMPARE(w.prompter.prompts.back().icon, MessageIcon::none);

  // "..." opens at the typed path.
  page->browse->click();
  QCOMPARE(w.dialogs.startPaths.last(), disk("no-such.vmdk"));

  // A fixed-disk choice is read by its content too.
  w.choose(disk("monolithicSparse.vmdk"));
  QCOMPARE(static_cast<int>(page->diskKind), 3);
  QCOMPARE(w.app->state.diskSourcePage, 142);
  QCOMPARE(page->containerValue->text(), QStringLiteral("VMDK sparse extent (monolithicSparse)"));

  // Switching back to dynamic disk clears the path, so the following Next asks the user to browse
  // instead of opening anything.
  page->dynamicDisk->click();
  QVERIFY(page->path->text().isEmpty());
  page->nextButton()->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("Please browse vmdk File "));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::applicationTitle);
  QCOMPARE(w.prompter.prompts.back().icon, MessageIcon::information);
  QVERIFY(w.page<VhdInputDialog>());

  // The path box's text is what later pages open.
  w.choose(disk("monolithicSparse.vmdk"));
  // The chosen sparse path is overwritten by typing; the six rows listed for mbr.vmdk show that
  // the typed path, not the chosen one, was opened.
  page->path->setText(partitioned("mbr.vmdk"));
  page->nextButton()->click();
  auto* modes = w.page<DriveParsingModes>();
  QCOMPARE(modes->selectedDrive->text(), partitioned("mbr.vmdk"));
  modes->nextButton()->click();
  QCOMPARE(w.page<PopulateDriveDlg>()->list->rowCount(), 6);
}

void WizardTest::firstPageReadsTheFileByItsContent() {
  // A descriptor chosen with the boxes as they start: the content sets them.
  Wizard w;
  // The descriptor is chosen without touching any box first; the page checks isDescripter itself
  // from the file's content.
  auto* page = w.choose(disk("twoGbMaxExtentSparse.vmdk"));
  QVERIFY(page->isDescripter->isChecked());
  QCOMPARE(page->containerValue->text(), QStringLiteral("VMDK descriptor (twoGbMaxExtentSparse)"));
  QVERIFY(page->contentNote->isHidden());
  // Boxes that read it otherwise are the user's to set, and the page says so.
  page->isDescripter->click();
  QVERIFY(!page->contentNote->isHidden());
  QCOMPARE(page->contentNote->text(),
           QStringLiteral("The file's content says VMDK descriptor (twoGbMaxExtentSparse); the "
                          "boxes above read it otherwise."));
  page->isDescripter->click();
  QVERIFY(page->contentNote->isHidden());
  screenshot(page, QStringLiteral("1-VhdInputDialog-descriptor.png"));
  page->nextButton()->click();
  w.page<DriveParsingModes>()->nextButton()->click();
  // The descriptor's disk lists a single volume, and no prompt is raised anywhere on the way.
  QCOMPARE(w.page<PopulateDriveDlg>()->list->rowCount(), 1);
  QVERIFY(w.prompter.prompts.empty());

  // A file that is no disk is refused by name, and no volumes are invented for it.
  QTemporaryDir dir;
  const QString text = dir.filePath(QStringLiteral("notes.vmdk"));
  QFile file(text);
  QVERIFY(file.open(QIODevice::WriteOnly));
  // 16 bytes repeated 100 times gives a 1600-byte text file named like a VMDK.
  file.write(QByteArray("just some notes\n").repeated(100));
  file.close();
  // A second Wizard runs alongside the first one; its separate lock directory lets it start.
  Wizard other;
  auto* first = other.page<VhdInputDialog>();
  first->path->setText(text);  // typed, not chosen
  // The note is set from a typed path alone; no chooser is involved.
  QCOMPARE(first->contentNote->text(),
           QStringLiteral("not a VMDK, VHD, VHDX, VDI or qcow2 file: notes.vmdk is a text file"));
  first->nextButton()->click();
  QCOMPARE(other.prompter.last(),
           QStringLiteral("not a VMDK, VHD, VHDX, VDI or qcow2 file: notes.vmdk is a text file"));
  QCOMPARE(other.page<VhdInputDialog>(), first);
  // A folder path is refused too, with a message ending in " is a folder", and the first page
  // stays current.
  first->path->setText(dir.path());
  first->nextButton()->click();
  QVERIFY(other.prompter.last().endsWith(QStringLiteral(" is a folder")));
  QCOMPARE(other.page<VhdInputDialog>(), first);
}

void WizardTest::pageFrameConventions() {
  Wizard w;
  auto* first = w.page<VhdInputDialog>();
  QCOMPARE(w.app->window()->windowTitle(), QStringLiteral("Talvix VMDK Recovery"));

  // The Help menu.
  QStringList items;
  // The menu must hold exactly these three actions in this order; the triggers below use the
  // indices 0, 1 and 2.
  for (QAction* a : first->helpButton()->menu()->actions()) items << a->text();
  QCOMPARE(items, (QStringList{"Help", "Software Homepage", "About"}));
  first->helpButton()->menu()->actions()[0]->trigger();
  first->helpButton()->menu()->actions()[1]->trigger();
  QCOMPARE(w.helpOpened, 2);
  bool aboutShown = false;
  // The About box runs modally, so the trigger below does not return until it closes. The
  // zero-delay timer runs inside that modal loop, checks and drags the box, and then accepts it to
  // end the loop.
  QTimer::singleShot(0, [&] {
    auto* about = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
    aboutShown = about != nullptr;
    if (!about) return;
    // Dragged by its body.
    const QPoint before = about->pos();
    QTest::mousePress(about, Qt::LeftButton, {}, QPoint(20, 20));
    // The move event carries the held left button in its buttons argument, so the box treats it as
    // a drag. It moves from (20, 20) to (60, 50), a shift of (40, 30).
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 50), about->mapToGlobal(QPointF(60, 50)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(about, &move);
    QTest::mouseRelease(about, Qt::LeftButton, {}, QPoint(60, 50));
    // aboutShown is set again here, so it stays true only if the box moved by exactly that offset.
    aboutShown = about->pos() == before + QPoint(40, 30);
    screenshot(about, QStringLiteral("0-AboutBox.png"));
    about->accept();
  });
  first->helpButton()->menu()->actions()[2]->trigger();
  QVERIFY(aboutShown);

  // Next creates a fresh page, Back destroys it and shows the first page as it was left.
  w.choose(disk("monolithicSparse.vmdk"));
  first->vmdkSplit->setChecked(false);
  first->nextButton()->click();
  auto* modes = w.page<DriveParsingModes>();
  QVERIFY(modes && modes->isVisible() && !first->isVisible());
  modes->advanceScan->click();
  // QPointer becomes null when the page object is deleted, so the wait below proves that Back
  // destroyed the page and did not just hide it.
  QPointer<DriveParsingModes> gone = modes;
  modes->backButton()->click();
  QCOMPARE(w.page<VhdInputDialog>(), first);
  QCOMPARE(first->path->text(), disk("monolithicSparse.vmdk"));
  QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), kWaitLimit);
  first->nextButton()->click();
  // The advanceScan choice made on the destroyed page is not carried over; the new page starts in
  // standard scan.
  QVERIFY(w.page<DriveParsingModes>()->standardScan->isChecked());

  // Enter and Esc do nothing.
  auto* again = w.page<DriveParsingModes>();
  again->backButton()->setFocus();
  // Each key is sent both to the focused Back button and to the page itself, and the same page
  // must still be current afterwards.
  for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(again->backButton(), static_cast<Qt::Key>(key));
    QTest::keyClick(again, static_cast<Qt::Key>(key));
  }
  QCOMPARE(w.page<DriveParsingModes>(), again);
  QVERIFY(w.app->window()->isVisible());

  // Closing asks; No leaves everything as it was, Yes opens the help page and ends.
  w.prompter.answers = {false};
  w.app->window()->close();
  QCOMPARE(w.prompter.last(), QStringLiteral("Do you want to Close Application ?"));
  QCOMPARE(w.prompter.prompts.back().icon, MessageIcon::question);
  QVERIFY(w.app->window()->isVisible());
  QCOMPARE(w.page<DriveParsingModes>(), again);
  QCOMPARE(w.helpOpened, 2);
  // Yes hides the window and opens the help page once more, bringing the count from 2 to 3.
  w.prompter.answers = {true};
  w.app->window()->close();
  QVERIFY(!w.app->window()->isVisible());
  QCOMPARE(w.helpOpened, 3);
}

void WizardTest::secondInstanceIsRefused() {
  Wizard first;
  ScriptedPrompter prompter;
  ScriptedDialogs dialogs;
  // Uses the first Wizard's lock path, so start must fail without creating a window and must tell
  // the user through its own prompter.
  CTalvixApp second(
      CTalvixApp::Options{&prompter, &dialogs, [] {},
                          (first.lockDir.path() + QStringLiteral("/instance.lock")).toStdString(),
                          first.lockDir.path() + QStringLiteral("/settings.ini")});
  QVERIFY(!second.start());
  QVERIFY(!second.window());
  QCOMPARE(prompter.last(), QStringLiteral("Another instance of application is already running"));
  QCOMPARE(prompter.prompts.back().caption, Caption::applicationTitle);
  QCOMPARE(prompter.prompts.back().icon, MessageIcon::information);
  QVERIFY(first.app->window()->isVisible());
}

void WizardTest::exportWritesTheGuestDisk() {
  Wizard w;
  QTemporaryDir target;
  auto* page = w.toScanModes(disk("monolithicSparse.vmdk"));
  // Before any export, progress and stop are hidden and the image folder button is disabled until
  // the save box is checked.
  QVERIFY(page->progressBar()->isHidden() && page->stopButton()->isHidden());
  QVERIFY(!page->saveImage->isEnabled());
  QCOMPARE(page->statusText(), QStringLiteral("Choose any one of the mode and click next...."));
  // The box is checked, unchecked and checked again. The first two toggles produce the two prompts
  // counted here, and the third leaves it checked for the export.
  page->saveDiskImage->click();
  QVERIFY(page->saveImage->isEnabled());
  page->saveDiskImage->click();
  QVERIFY(!page->saveImage->isEnabled());
  QCOMPARE(w.prompter.prompts.size(), 2u);
  QCOMPARE(w.prompter.last(),
           QStringLiteral("Make sure you have sufficient disk space at saving location of Image "
                          "File"));
  page->saveDiskImage->click();

  // The name is taken, so the image gets a number in front.
  std::ofstream(target.filePath("monolithicSparse.vmdk.img").toStdString()) << "taken";
  w.dialogs.folders.push_back(target.path());
  page->saveImage->click();
  QCOMPARE(w.dialogs.folderTitles, QStringList{"Please select the folder."});
  const QString image = target.filePath("1monolithicSparse.vmdk.img");
  QCOMPARE(page->imagePathEdit->text(), image);
  // Back and Next stay disabled while the export runs.
  QVERIFY(!page->backButton()->isEnabled() && !page->nextButton()->isEnabled());

  // A paused export waits, however long; Resume lets it finish.
  page->pauseButton()->click();
  QCOMPARE(page->statusText(), QStringLiteral("Pause button pressed"));
  // The 200 ms wait shows that a paused export does not finish or change status by itself.
  QTest::qWait(200);
  QVERIFY(page->workRunning());
  QVERIFY(!page->pauseButton()->isHidden() && !page->pauseButton()->isEnabled());
  QVERIFY(page->resumeButton()->isEnabled());
  QCOMPARE(page->statusText(), QStringLiteral("Pause button pressed"));
  page->resumeButton()->click();
  QCOMPARE(page->statusText(), QStringLiteral("Resume button pressed"));
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), 120000);
  QCOMPARE(page->lastExport().outcome, ExportResult::Outcome::completed);
  // The exported image must equal guest.raw byte for byte.
  QVERIFY(fileBytes(image) == fileBytes(disk("guest.raw")));
  QCOMPARE(page->statusText(),
           QStringLiteral("Image Saved,Choose any one of the mode and click next."));
  for (QWidget* b : std::initializer_list<QWidget*>{page->nextButton(), page->backButton(),
                                                    page->saveImage, page->saveDiskImage})
    QVERIFY(b->isEnabled());
  QVERIFY(page->progressBar()->isHidden() && page->stopButton()->isHidden());
  // After the export both the shared reader and the running flag are cleared in the app state.
  QVERIFY(!w.app->state.diskReader);
  QVERIFY(!w.app->state.imageExportRunning);
  screenshot(page, QStringLiteral("2-DriveParsingModes.png"));

  // The volume page rebuilds the reader that the export dropped.
  page->nextButton()->click();
  QVERIFY(w.page<PopulateDriveDlg>());
}

void WizardTest::exportStopKeepsTheFirstChunk() {
  Wizard w;
  QTemporaryDir target;
  auto* page = w.toScanModes(disk("monolithicSparse.vmdk"));
  page->saveDiskImage->click();
  w.dialogs.folders.push_back(target.path());
  // The worker waits at its first call into the page until this thread serves it, so the
  // stop lands within the first chunk.
  page->saveImage->click();
  // The first stop is answered No, which leaves the export running; the second is answered Yes.
  w.prompter.answers = {false, true};
  page->stopButton()->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("Are you sure to stop the running process?"));
  QCOMPARE(w.prompter.prompts.back().icon, MessageIcon::question);
  page->stopButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), 120000);
  QCOMPARE(page->lastExport().outcome, ExportResult::Outcome::stopped);
  // The target folder is empty here, so the image keeps the default name without a number.
  const QString image = target.filePath("monolithicSparse.vmdk.img");
  // 5 × 1024 × 1024 = 5242880 bytes. A stop inside the first chunk leaves exactly that many bytes,
  // equal to the start of guest.raw.
  constexpr std::size_t kChunk = 5 * 1024 * 1024;
  QCOMPARE(QFileInfo(image).size(), qint64{kChunk});
  QVERIFY(fileBytes(image) == fileBytes(disk("guest.raw"), kChunk));
  QCOMPARE(page->statusText(),
           QStringLiteral("Image Saved,Choose any one of the mode and click next."));
  QVERIFY(page->backButton()->isEnabled() && page->nextButton()->isEnabled());
}

void WizardTest::exportReportsWhatCouldNotBeRead() {
  Wizard w;
  QTemporaryDir source, target;
  const QString cut = source.filePath(QStringLiteral("cut.vmdk"));
  QVERIFY(QFile::copy(disk("monolithicSparse.vmdk"), cut));
  // 1024 × 1024 + 1000 = 1049576 bytes: the copy is cut short, so part of the guest disk cannot be
  // read.
  QVERIFY(QFile::resize(cut, 1024 * 1024 + 1000));
  auto* page = w.toScanModes(cut);
  page->saveDiskImage->click();
  w.dialogs.folders.push_back(target.path());
  page->saveImage->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), 120000);
  const ExportResult result = page->lastExport();
  // A short source still counts as a completed export; what was missing is reported in
  // result.unreadable.
  QCOMPARE(result.outcome, ExportResult::Outcome::completed);
  QVERIFY(result.unreadable.bytes > 0);
  // The end says what could not be read instead of "Image Saved".
  const QString summary = QString::fromStdString(unreadableSummary(result.unreadable));
  // The summary must give a byte count, the ranges in singular or plural form, and the first
  // unreadable offset. The same text appears both as the last prompt and as the status.
  QVERIFY(QRegularExpression(
              QStringLiteral("^\\d+ bytes \\(\\d+ ranges?\\) could not be read; the first at "
                             "offset \\d+$"))
              .match(summary)
              .hasMatch());
  QCOMPARE(w.prompter.last(), summary);
  QCOMPARE(page->statusText(), summary);
  // The image still has the full guest size even though the source was cut.
  QCOMPARE(QFileInfo(target.filePath(QStringLiteral("cut.vmdk.img"))).size(),
           QFileInfo(disk("guest.raw")).size());
}

void WizardTest::standardScanListsTheTableAndCustomSettings() {
  Wizard w;
  auto* page = w.toVolumes(partitioned("mbr.vmdk"), false);
  QVERIFY(w.prompter.prompts.empty());
  const auto expected = expectedRows("mbr.standard.tsv");
  QCOMPARE(page->list->rowCount(), static_cast<int>(expected.size()));
  for (int r = 0; r < page->list->rowCount(); ++r)
    QCOMPARE(rowTexts(page->list, r), expected[static_cast<std::size_t>(r)]);
  QCOMPARE(page->statusText(), QStringLiteral("Select volume and click next button..."));
  // A standard scan hides the custom-volume button. The start, end and file-system controls stay
  // disabled until customSettings is checked.
  QVERIFY(page->addCustomVolume->isHidden());
  QVERIFY(page->filterEntries->isEnabled());
  QVERIFY(page->customSettings->isEnabled());
  QVERIFY(!page->startEdit->isEnabled() && !page->fileSystemList->isEnabled());
  QVERIFY(page->progressBar()->isHidden() && page->stopButton()->isHidden());

  // Selecting a row fills the edits; clicking it picks its file system in the list.
  selectRow(page->list, 3);
  QCOMPARE(page->selectedVolumeValue->text(), QStringLiteral("3"));
  // Row 3 starts at sector 135168 and spans 8 × 2048 = 16384 sectors, so its end is 135168 + 16384
  // − 1 = 151551.
  QCOMPARE(page->startEdit->text(), QStringLiteral("135168"));
  QCOMPARE(page->endEdit->text(), QString::number(135168 + 8 * 2048 - 1));
  QCOMPARE(page->fileSystemList->currentText(), QStringLiteral("EXTX"));
  selectRow(page->list, 0);
  // Row 0 starts at 2048 and spans 16 × 2048 = 32768 sectors, giving an end of 34815.
  QCOMPARE(page->endEdit->text(), QString::number(2048 + 16 * 2048 - 1));
  QCOMPARE(page->fileSystemList->currentText(), QStringLiteral("NTFS"));

  page->customSettings->click();
  QVERIFY(page->startEdit->isEnabled() && page->fileSystemList->isEnabled() &&
          page->endUp->isEnabled());
  // The up arrow takes start from 2047 to 2048. The down arrow takes end from 206848 to 206847,
  // while at 0 it leaves the end at 0.
  page->startEdit->setText(QStringLiteral("2047"));
  page->startUp->click();
  page->endEdit->setText(QStringLiteral("206848"));
  page->endDown->click();
  page->endEdit->setText(QStringLiteral("0"));
  page->endDown->click();
  QCOMPARE(page->endEdit->text(), QStringLiteral("0"));
  page->endEdit->setText(QStringLiteral("206847"));
  QCOMPARE(page->startEdit->text(), QStringLiteral("2048"));
  page->fileSystemList->setCurrentText(QStringLiteral("FAT32"));
  screenshot(page, QStringLiteral("3-PopulateDriveDlg-standard.png"));
  page->nextButton()->click();
  auto* modes = w.page<ParceModeNtfsDlg>();
  QVERIFY(modes);
  QCOMPARE(modes->openedFrom, 134);
  // Custom values are used: start 2048 to end 206847 is 204800 sectors. The "100" matches that at
  // 512 bytes per sector, 104857600 bytes or 100 MiB. The "0" matches the number of the selected
  // row.
  QCOMPARE(modes->volume, (Volume{"fat32", "", "0", "100", 2048}));
  QVERIFY(page->customApplied);

  // Back, then a plain Next restores the listed values.
  modes->backButton()->click();
  // Clicking customSettings again unchecks it, so Next sends the listed row 0 (NTFS, 16) instead
  // of the custom edits.
  page->customSettings->click();
  page->nextButton()->click();
  QCOMPARE(w.page<ParceModeNtfsDlg>()->volume, (Volume{"NTFS", "", "0", "16", 2048}));
}

void WizardTest::nextMessagesOfTheVolumePage() {
  Wizard w;
  // A GPT disk is listed from its GPT without "GPT format"; its swap partition is Unknown.
  auto* page = w.toVolumes(tables("gpt.vmdk"), false);
  const auto expected = expectedRows("tables/gpt.standard.tsv");
  QCOMPARE(page->list->rowCount(), static_cast<int>(expected.size()));
  // Row 6 is the swap partition that the fixture lists as Unknown.
  const int unknown = 6;
  QCOMPARE(rowTexts(page->list, unknown), expected[unknown]);
  // Next with no row selected is refused with a prompt under the application title.
  page->nextButton()->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("please select a valid volume."));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::applicationTitle);

  selectRow(page->list, unknown);
  page->nextButton()->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("can not parse unknown volume"));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::programName);
  QCOMPARE(w.page<PopulateDriveDlg>(), page);

  // RAW leads to the raw recovery page, which knows where it was opened from.
  page->customSettings->click();
  page->fileSystemList->setCurrentText(QStringLiteral("RAW"));
  page->nextButton()->click();
  auto* raw = w.page<RawRecoveryDialog>();
  QVERIFY(raw);
  QCOMPARE(raw->openedFrom, PopulateDriveDlg::kPageId);
  QCOMPARE(raw->volume.fileSystem, std::string("RAW"));
  // Choosing RAW is also written into the page's own volume entry for that row.
  QCOMPARE(page->volumes[unknown].fileSystem, std::string("RAW"));
  raw->backButton()->click();
  QCOMPARE(w.page<PopulateDriveDlg>(), page);

  // Naming a file system lets the unknown volume go on.
  page->fileSystemList->setCurrentText(QStringLiteral("NTFS"));
  page->nextButton()->click();
  QCOMPARE(w.page<ParceModeNtfsDlg>()->volume.fileSystem, std::string("ntfs"));

  // The close question of the volume page carries the information icon.
  w.page<ParceModeNtfsDlg>()->backButton()->click();
  // The close question's answer is not queued here; only its icon is checked.
  w.app->window()->close();
  QCOMPARE(w.prompter.prompts.back().icon, MessageIcon::information);

  // The file went away after it was chosen.
  QTemporaryDir gone;
  const QString copy = gone.filePath(QStringLiteral("mbr.vmdk"));
  QVERIFY(QFile::copy(partitioned("mbr.vmdk"), copy));
  Wizard lost;
  lost.choose(copy)->nextButton()->click();
  // The file is removed after the first page has accepted it, so opening fails only when the
  // volume page scans.
  QVERIFY(QFile::remove(copy));
  lost.page<DriveParsingModes>()->nextButton()->click();
  QCOMPARE(lost.prompter.last(), QStringLiteral("file not opened.."));
  QVERIFY(lost.page<PopulateDriveDlg>()->statusText().startsWith(
      QStringLiteral("No volumes: the disk file could not be opened")));
  QCOMPARE(lost.page<PopulateDriveDlg>()->list->rowCount(), 0);
  // With no volumes listed, customSettings is disabled.
  QVERIFY(!lost.page<PopulateDriveDlg>()->customSettings->isEnabled());

  // A fixed-disk choice reads the disk its content names.
  Wizard fixed;
  auto* fixedPage = fixed.page<VhdInputDialog>();
  // Even with fixed disk chosen, the chosen file is read by its content and lists the same six
  // volumes as with dynamic disk.
  fixedPage->fixedDisk->click();
  fixed.choose(partitioned("mbr.vmdk"))->nextButton()->click();
  fixed.page<DriveParsingModes>()->nextButton()->click();
  QCOMPARE(fixed.page<PopulateDriveDlg>()->list->rowCount(), 6);
}

void WizardTest::advancedScanFilterAndCustomVolume() {
  Wizard w;
  auto* page = w.toVolumes(partitioned("mbr.vmdk"), true, true);
  // The advanced scan runs in a worker; the checks below wait for it to end and for the populated
  // prompt.
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), 120000);
  QCOMPARE(w.prompter.last(), QStringLiteral("populated partitions...."));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::programName);
  const auto all = expectedRows("mbr.advanced-no-skip.tsv");
  QCOMPARE(page->list->rowCount(), static_cast<int>(all.size()));
  for (int r = 0; r < page->list->rowCount(); ++r)
    QCOMPARE(rowTexts(page->list, r), all[static_cast<std::size_t>(r)]);
  QCOMPARE(page->statusText(), QStringLiteral("Select volume and click next button..."));
  QVERIFY(page->backButton()->isEnabled() && page->nextButton()->isEnabled());
  QVERIFY(page->addCustomVolume->isEnabled() && !page->addCustomVolume->isHidden());
  QVERIFY(page->customSettings->isEnabled());
  screenshot(page, QStringLiteral("4-PopulateDriveDlg-advanced.png"));

  // The filter leaves one row per volume: what the scan lists when it skips over volumes.
  page->filterEntries->click();
  const auto distinct = expectedRows("mbr.advanced.tsv");
  QCOMPARE(page->list->rowCount(), static_cast<int>(distinct.size()));
  for (int r = 0; r < page->list->rowCount(); ++r)
    QCOMPARE(rowTexts(page->list, r, 1), distinct[static_cast<std::size_t>(r)].mid(1));
  screenshot(page, QStringLiteral("5-PopulateDriveDlg-filtered.png"));

  page->addCustomVolume->click();
  const int last = page->list->rowCount() - 1;
  // The custom row is numbered with the unfiltered row count, not the filtered one, and is named
  // "CUSTOM " with a trailing space.
  QCOMPARE(rowTexts(page->list, last),
           (QStringList{QString::number(all.size()), "CUSTOM ", "0", "0"}));
  QVERIFY(page->list->item(last, 0)->isSelected());
  QVERIFY(page->customSettings->isChecked() && page->startEdit->isEnabled());
  QCOMPARE(page->startEdit->text(), QStringLiteral("0"));
  QCOMPARE(page->endEdit->text(), QStringLiteral("0"));
  page->startEdit->setText(QStringLiteral("4096"));
  page->endEdit->setText(QStringLiteral("8191"));
  page->fileSystemList->setCurrentText(QStringLiteral("HFS+"));
  page->nextButton()->click();
  // 4096 to 8191 is 4096 sectors, which matches the "2" at 512 bytes per sector (2 MiB). The third
  // field is the custom row's number.
  QCOMPARE(w.page<ParceModeNtfsDlg>()->volume,
           (Volume{"HFS+", "", std::to_string(all.size()), "2", 4096}));
}

void WizardTest::advancedScanStops() {
  Wizard w;
  auto* modes = w.toScanModes(partitioned("mbr.vmdk"));
  modes->advanceScan->click();
  // The scan-mode page's custom setting is used with an end sector of "-1" before the advanced
  // scan starts.
  modes->customSetting->click();
  modes->endSector->setText(QStringLiteral("-1"));
  modes->nextButton()->click();
  auto* page = w.page<PopulateDriveDlg>();
  QVERIFY(page->workRunning());
  QVERIFY(!page->backButton()->isEnabled() && !page->nextButton()->isEnabled());
  // The worker waits at its first call into the page; the stop is seen after the first
  // 1 MiB, before the first volume (sector 2048).
  page->stopButton()->click();
  // Back becomes usable as soon as stop is clicked, before the worker has ended.
  QVERIFY(page->backButton()->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), 120000);
  QCOMPARE(page->list->rowCount(), 0);
  QCOMPARE(w.prompter.last(), QStringLiteral("populated partitions...."));
  // A stopped scan with no rows still enables Next and the custom-volume button, but not
  // customSettings.
  QVERIFY(page->nextButton()->isEnabled() && page->addCustomVolume->isEnabled());
  QVERIFY(!page->customSettings->isEnabled());
  page->backButton()->click();
  QVERIFY(w.page<DriveParsingModes>());
}

void WizardTest::recoveryModesPerFileSystem_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<QString>("custom");
  // The letters S, A and D stand for the standard, advanced and deep radio buttons, matched in the
  // test by the table of pairs.
  QTest::addColumn<QString>("offered");
  // The offered modes that can be chosen: the others are disabled and say why.
  QTest::addColumn<QString>("open");
  // The row indexes refer to the standard listing of mbr.vmdk. An empty custom value keeps the
  // listed file system; a non-empty one overrides it through customSettings.
  QTest::newRow("NTFS") << 0 << QString() << "SAD"
                        << "SAD";
  QTest::newRow("FAT32") << 1 << QString() << "SA"
                         << "SA";
  QTest::newRow("FAT16") << 2 << QString() << "SA"
                         << "SA";
  QTest::newRow("extX") << 3 << QString() << "S"
                        << "S";
  QTest::newRow("FAT64") << 4 << QString() << "SA"
                         << "SA";
  QTest::newRow("HFS+") << 0 << "HFS+"
                        << "SD"
                        << "SD";
  QTest::newRow("custom ntfs") << 3 << "NTFS"
                               << "SAD"
                               << "SAD";
}

void WizardTest::recoveryModesPerFileSystem() {
  QFETCH(int, row);
  QFETCH(QString, custom);
  QFETCH(QString, offered);
  QFETCH(QString, open);
  Wizard w;
  auto* volumes = w.toVolumes(partitioned("mbr.vmdk"), false);
  selectRow(volumes->list, row);
  if (!custom.isEmpty()) {
    volumes->customSettings->click();
    volumes->fileSystemList->setCurrentText(custom);
  }
  volumes->nextButton()->click();
  auto* page = w.page<ParceModeNtfsDlg>();
  QVERIFY(page);
  // Pairs each radio button with its letter, so the offered and open strings can be checked one
  // mode at a time.
  const struct {
    QRadioButton* radio;
    QChar letter;
  } modes[] = {{page->standard, 'S'}, {page->advanced, 'A'}, {page->deep, 'D'}};
  for (const auto& m : modes) {
    QCOMPARE(!m.radio->isHidden(), offered.contains(m.letter));
    if (!offered.contains(m.letter)) continue;  // hidden: never chosen
    QCOMPARE(m.radio->isEnabled(), open.contains(m.letter));
    // One way for every mode: a disabled choice tells why in its tool tip.
    QCOMPARE(m.radio->toolTip().contains(QStringLiteral("not available yet in this version")),
             !open.contains(m.letter));
  }
  // Both controls start hidden, yet maxFileSystems already holds "3".
  QVERIFY(page->maxFileSystems->isHidden() && page->driveFormated->isHidden());
  QCOMPARE(page->maxFileSystems->text(), QStringLiteral("3"));
  if (open.isEmpty()) {
    // Nothing to choose: no mode is selected and Next stays disabled.
    QVERIFY(!page->standard->isChecked() && !page->deep->isChecked());
    QCOMPARE(page->recoveryMode, -1);
    QVERIFY(!page->nextButton()->isEnabled());
    return;
  }
  // Standard is checked by default and gives recoveryMode 1. Advanced gives 2 and deep gives 3, as
  // the checks below show.
  QVERIFY(page->standard->isChecked());
  QCOMPARE(page->recoveryMode, 1);
  page->advanced->click();  // when disabled, nothing changes
  QCOMPARE(page->recoveryMode, open.contains('A') ? 2 : 1);
  // maxFileSystems is shown only after the advanced mode could actually be chosen.
  QCOMPARE(!page->maxFileSystems->isHidden(), open.contains('A'));
  if (QByteArray(QTest::currentDataTag()) == "FAT32") {
    QVERIFY(!page->driveFormated->isHidden());
    screenshot(page, QStringLiteral("6-ParceModeNtfsDlg-advanced.png"));
  }
  if (offered.contains('D')) {
    // Choosing deep unchecks both other radio buttons.
    page->deep->click();
    QCOMPARE(page->recoveryMode, 3);
    QVERIFY(!page->standard->isChecked() && !page->advanced->isChecked());
  }
  if (QByteArray(QTest::currentDataTag()) == "NTFS")
    screenshot(page, QStringLiteral("6-ParceModeNtfsDlg.png"));
  // Standard is chosen again before Next, so every data row goes on to the file browser through
  // the same mode.
  page->standard->click();
  page->nextButton()->click();
  // A volume that can be browsed goes on to the file browser.
  QVERIFY(w.page<VolumeScanDlg>());
  // The file browser starts its own worker, and the wait lets it finish before the Wizard is
  // destroyed.
  QTRY_VERIFY_WITH_TIMEOUT(!w.page<VolumeScanDlg>()->workRunning(), 120000);
}

// QTEST_MAIN creates the application object and runs every slot of WizardTest. The moc include is
// needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(WizardTest)
#include "WizardTest.moc"
