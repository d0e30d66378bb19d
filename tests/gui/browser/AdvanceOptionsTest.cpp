#include <QLabel>
#include <QProgressBar>

#include "BrowserDriver.h"

using namespace talvix;
using namespace talvix::gui;
using namespace talvix::gui::test;

// The advanced input page: the search on its worker and the ways off the page.
class AdvanceOptionsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void stopKeepsThePageUntilTheSearchEnds();
  void closingWhileTheSearchRuns();
  void withoutADiskReader();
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

QTEST_MAIN(AdvanceOptionsTest)
#include "AdvanceOptionsTest.moc"
