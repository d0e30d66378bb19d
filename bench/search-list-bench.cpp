// How fast the browser page lists search results: the wizard, on the offscreen platform, scans
// a volume (Standard mode), then searches every file name (".") and is timed from the Search
// click until the last result is in the list and the page is free again.
//
//   search_list_bench DISK [ROW] [PATTERN]
//
// DISK is a disk file the wizard opens (bench/search-list-bench.sh passes the 100,000-file
// NTFS disk that bench/ntfs-bench.sh builds), ROW the volume's row on the volume page (0).
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "CTalvixApp.h"
#include "DriveParsingModes.h"
#include "ParceModeNtfsDlg.h"
#include "PopulateDriveDlg.h"
#include "ScriptedServices.h"
#include "VhdInputDialog.h"
#include "VolumeScanDlg.h"

using namespace talvix;
using namespace talvix::gui;

namespace {

template <typename P>
P* page(CTalvixApp& app) {
  return qobject_cast<P*>(app.window()->currentPage());
}

// Serves the page's worker until `done` holds, waking for each of its calls as the
// application's own event loop does (a timer wakes it to look at `done`).
template <typename F>
void waitUntil(F&& done) {
  QTimer wake;
  wake.start(10);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_list_bench DISK [ROW] [PATTERN]\n");
    return 2;
  }
  const int row = argc > 2 ? std::atoi(argv[2]) : 0;
  const QString pattern = QString::fromLocal8Bit(argc > 3 ? argv[3] : ".");
  QTemporaryDir lockDir;
  test::ScriptedPrompter prompter;
  test::ScriptedDialogs dialogs;
  CTalvixApp app(CTalvixApp::Options{
      &prompter, &dialogs, [] {}, (lockDir.path() + QStringLiteral("/instance.lock")).toStdString(),
      lockDir.path() + QStringLiteral("/settings.ini")});
  app.start();
  dialogs.files.push_back(QString::fromLocal8Bit(argv[1]));
  page<VhdInputDialog>(app)->browse->click();
  page<VhdInputDialog>(app)->nextButton()->click();
  page<DriveParsingModes>(app)->nextButton()->click();
  auto* volumes = page<PopulateDriveDlg>(app);
  volumes->list->selectRow(row);
  emit volumes->list->cellClicked(row, 0);
  volumes->nextButton()->click();
  page<ParceModeNtfsDlg>(app)->nextButton()->click();
  auto* browser = page<VolumeScanDlg>(app);
  if (browser == nullptr) {
    std::fprintf(stderr, "search_list_bench: the volume could not be browsed\n");
    return 1;
  }
  QElapsedTimer clock;
  clock.start();
  waitUntil([&] { return !browser->pageBusy && !browser->workRunning(); });
  const double scan = static_cast<double>(clock.elapsed()) / 1000;

  browser->searchText->setText(pattern);
  clock.restart();
  browser->search->click();
  waitUntil([&] { return !browser->workRunning(); });
  const double search = static_cast<double>(clock.elapsed()) / 1000;
  const int hits = browser->fileList().GetItemCount();
  std::printf("scan %.2f s; search \"%s\": %d hits listed in %.2f s (%.0f hits/s)\n", scan,
              qPrintable(pattern), hits, search, search > 0 ? hits / search : 0.0);
  return hits > 0 ? 0 : 1;
}
