#include <QLabel>
#include <QProgressBar>

#include "BrowserDriver.h"

using namespace talvix;
using namespace talvix::gui;
using namespace talvix::gui::test;

// The advanced input page: the search on its worker, the ways off the page, and the damaged
// fixture volumes read back whole through it and the browser.
class AdvanceOptionsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void stopKeepsThePageUntilTheSearchEnds();
  void closingWhileTheSearchRuns();
  void withoutADiskReader();
  void countBoxLimitsTheSearch();
  void damagedVolumeSavedWhole_data();
  void damagedVolumeSavedWhole();
};

void AdvanceOptionsTest::initTestCase() {
  // FAT keeps wall-clock times; the fixture scripts wrote them on a UTC clock.
  qputenv("TZ", "UTC");
  tzset();
}

void AdvanceOptionsTest::stopKeepsThePageUntilTheSearchEnds() {
  Wizard w;
  auto* page = w.toAdvanced();
  QVERIFY(page);
  // The worker waits at its first call into the page until the event loop runs.
  QVERIFY(page->workRunning());
  QVERIFY(!page->backButton()->isEnabled() && !page->nextButton()->isEnabled());
  QCOMPARE(page->entriesLabel->text(), QStringLiteral("TFS :"));
  QVERIFY(!page->clusterSizes->isHidden() && page->heapOffsets->isHidden());
  QCOMPARE(page->statusText(), QStringLiteral("ntfs partition selected...."));
  page->pauseButton()->click();
  QCOMPARE(page->statusText(), QStringLiteral("Pause button pressed"));
  page->stopButton()->click();
  QCOMPARE(page->statusText(), QStringLiteral("stop button pressed"));
  // Back and Next wait for the search to end: the browser must not read beside it.
  QVERIFY(!page->backButton()->isEnabled() && !page->nextButton()->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QVERIFY(page->found().has_value());
  QCOMPARE(page->entries->count(), static_cast<int>(page->found()->entries.size()));
  QVERIFY(page->backButton()->isEnabled());
  QCOMPARE(page->nextButton()->isEnabled(), page->entries->count() > 0);
  QCOMPARE(page->statusText(), QStringLiteral("Parsing done.Click next to continue."));
  QVERIFY(page->stopButton()->isHidden() && page->progressBar()->isHidden());
  page->backButton()->click();
  QVERIFY(w.page<ParceModeNtfsDlg>());
}

void AdvanceOptionsTest::closingWhileTheSearchRuns() {
  Wizard w;
  auto* page = w.toAdvanced();
  QVERIFY(page && page->workRunning());
  w.prompter.answers = {true};
  w.app->window()->close();
  // The worker ended with the window, and no message of the search came after the question.
  QVERIFY(!page->workRunning());
  QCOMPARE(w.prompter.last(), QStringLiteral("Do you want to Close Application ?"));
  QCOMPARE(page->statusText(), QStringLiteral("All thread Stopped"));
}

void AdvanceOptionsTest::withoutADiskReader() {
  Wizard w;
  auto* modes = w.toModes();
  QVERIFY(modes);
  w.app->state.dropDiskReader();
  modes->advanced->click();
  modes->nextButton()->click();
  auto* page = w.page<advanceOptions>();
  QVERIFY(page && !page->workRunning());
  QCOMPARE(w.prompter.last(),
           QStringLiteral("Please Restart the program to rebegin necessary initialisation..."));
  QCOMPARE(w.prompter.prompts.back().caption, Caption::none);
  QVERIFY(page->backButton()->isEnabled() && !page->nextButton()->isEnabled());
}

// The recovery mode page's count reaches the search: the two FATs of a FAT32 volume are found
// with room for 3 (also when the box says 0), one with room for 1.
void AdvanceOptionsTest::countBoxLimitsTheSearch() {
  for (const auto& [count, found] : {std::pair{"1", 1}, std::pair{"0", 2}, std::pair{"3", 2}}) {
    Wizard w;
    w.disk = QStringLiteral(TALVIX_FIXTURE_DIR "/damaged/fat32-damaged.vmdk");
    auto* page = w.toAdvanced(0, QString::fromLatin1(count));
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
    QCOMPARE(page->entries->count(), found);
  }
}

void AdvanceOptionsTest::damagedVolumeSavedWhole_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("fileSystem");
  QTest::addColumn<QString>("prefix");
  QTest::addColumn<bool>("backupFirst");
  struct Row {
    const char* name;
    const char* fileSystem;  // named by hand where the partition type says too little
    const char* prefix;
    bool backupFirst;  // an intact backup boot sector is candidate 0
  };
  for (const Row& r : {
           Row{"ntfs-damaged", "", "MFT_ENTRY", false},
           Row{"ntfs-mainboot", "", "MFT_ENTRY", true},
           Row{"fat16-damaged", "", "FAT_ENTRY", false},
           Row{"fat32-damaged", "", "FAT32_ENTRY", false},
           Row{"fat32-mainboot", "", "FAT32_ENTRY", true},
           Row{"exfat-damaged", "FAT64", "FAT64_ENTRY", false},
           Row{"exfat-mainboot", "FAT64", "FAT64_ENTRY", true},
       }) {
    QTest::newRow(r.name) << QString::fromUtf8(r.name) << QString::fromUtf8(r.fileSystem)
                          << QString::fromUtf8(r.prefix) << r.backupFirst;
  }
}

// Candidate 0 read by the browser and saved whole; where a backup boot sector is candidate 0,
// Back and the next candidate read the volume again with the same parser.
void AdvanceOptionsTest::damagedVolumeSavedWhole() {
  QFETCH(QString, name);
  QFETCH(QString, fileSystem);
  QFETCH(QString, prefix);
  QFETCH(bool, backupFirst);
  const QString base = QStringLiteral(TALVIX_FIXTURE_DIR "/damaged/") + name;
  Wizard w;
  w.disk = base + QStringLiteral(".vmdk");
  w.fileSystem = fileSystem;
  auto* page = w.toAdvanced();
  QVERIFY(page);
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QVERIFY(page->found().has_value());
  QVERIFY2(page->entries->count() > 0, qPrintable(page->statusText()));
  QCOMPARE(page->entries->itemText(0).section(QLatin1Char(' '), 0, 0),
           prefix + QStringLiteral(":0"));
  QCOMPARE(page->entries->itemText(0).contains(QStringLiteral("backup")), backupFirst);
  QVERIFY(page->entries->itemData(0, Qt::ToolTipRole).toString().startsWith("sector "));
  QCOMPARE(page->clusterSizes->currentIndex(), 0);
  QCOMPARE(w.prompter.last(), QString::fromStdString(page->found()->summary));
  QVERIFY(page->nextButton()->isEnabled());
  screenshot(page, QStringLiteral("advanced-%1.png").arg(name));

  // exFAT's one FAT is found where its backup boot region says: then there is no second pick.
  const int picks = backupFirst ? std::min(page->entries->count(), 2) : 1;
  for (int pick = 0; pick < picks; ++pick) {
    if (pick > 0) page->entries->setCurrentIndex(pick);
    page->nextButton()->click();
    auto* browser = w.page<VolumeScanDlg>();
    QVERIFY(browser);
    QTRY_VERIFY_WITH_TIMEOUT(!browser->pageBusy, kScanTimeout);
    QCOMPARE(w.prompter.last(), QStringLiteral("Scanning process completed..."));
    QVERIFY(browser->scannedVolume());
    QVERIFY(browser->volumeData->text().contains(page->entries->currentText()));
    if (pick == 0) screenshot(browser, QStringLiteral("browser-%1.png").arg(name));

    QTemporaryDir out;
    browser->outputFolder->setText(out.path());
    select(browser, itemAt(browser->tree(), QString()));
    w.prompter.answers = {true};
    browser->save->click();
    QTRY_VERIFY_WITH_TIMEOUT(!browser->workRunning(), kScanTimeout);
    QCOMPARE(w.prompter.last(), QStringLiteral("Saving process done"));
    compareWithManifest(out.path(), base + QStringLiteral(".files.tsv"));
    if (QTest::currentTestFailed()) return;
    // The lists are kept for another pick.
    browser->backButton()->click();
    QCOMPARE(w.page<advanceOptions>(), page);
    QVERIFY(page->nextButton()->isEnabled());
  }
}

QTEST_MAIN(AdvanceOptionsTest)
#include "AdvanceOptionsTest.moc"
