/*
 * A wizard page that searches a volume for structures a parser can start from and offers them for
 * the user to pick. pageStarted opens the volume and runs the search on a worker thread. The
 * worker hands its result to the UI thread, where searchFinished fills three combo boxes and
 * enables Next. Next passes the shared parser, the search result and the picks to the browser
 * page. The control object is shared by the worker, the Stop button and finishWork to stop or
 * pause the search.
 */
#include "AdvanceOptions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "CTalvixApp.h"
#include "ParceModeNtfsDlg.h"
#include "UiThread.h"
#include "VolumeScanDlg.h"
#include "wizard/AdvancedInput.h"

namespace talvix::gui {

namespace {

// `where` is optional and may be shorter than `items`; only items with a matching entry get a
// location tool tip.
void fill(QComboBox* list, const std::vector<std::string>& items,
          const std::vector<ScanCandidate>& where = {}) {
  list->clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    list->addItem(QString::fromStdString(items[i]));
    // Where each find lies, to tell apart finds that the numbers alone do not.
    if (i < where.size()) {
      // Offsets count 512-byte sectors, so an offset of 1048576 shows as sector 2048.
      list->setItemData(static_cast<int>(i),
                        QStringLiteral("sector %1 of the volume (byte %2)")
                            .arg(where[i].offset / 512)
                            .arg(where[i].offset),
                        Qt::ToolTipRole);
    }
  }
  // An empty list gets index -1, which nextClicked reads as nothing picked.
  list->setCurrentIndex(items.empty() ? -1 : 0);
}

}  // namespace

advanceOptions::advanceOptions(CTalvixApp& app, ParceModeNtfsDlg& modePage)
    : Page(app, kPageId, true), modePage_(modePage) {
  setObjectName(QStringLiteral("advanceOptions"));
  auto* group = new QGroupBox(QStringLiteral("Advanced Input:"), this);
  auto* layout = new QGridLayout(group);
  entriesLabel = new QLabel(QStringLiteral("TFS :"), group);
  entries = new QComboBox(group);
  entries->setObjectName(QStringLiteral("entries"));
  clusterLabel = new QLabel(QStringLiteral("Sector Per Cluster :"), group);
  clusterSizes = new QComboBox(group);
  clusterSizes->setObjectName(QStringLiteral("clusterSizes"));
  heapLabel = new QLabel(QStringLiteral("Heap Offset :"), group);
  heapOffsets = new QComboBox(group);
  heapOffsets->setObjectName(QStringLiteral("heapOffsets"));
  const std::pair<QLabel*, QComboBox*> rows[] = {
      {entriesLabel, entries}, {clusterLabel, clusterSizes}, {heapLabel, heapOffsets}};
  // Labels go in column 0 and boxes in column 1; only column 1 stretches.
  for (int row = 0; row < 3; ++row) {
    layout->addWidget(rows[row].first, row, 0);
    layout->addWidget(rows[row].second, row, 1);
  }
  layout->setColumnStretch(1, 1);
  content()->addWidget(group);
  content()->addStretch(1);
  addStatusLine(QString(), true);
  setPausable(&control_);

  // Both buttons stay off until pageStarted finds it cannot search or the search ends.
  nextButton()->setEnabled(false);
  backButton()->setEnabled(false);
  // Hidden until pageStarted knows which of these rows the file system uses.
  for (QWidget* w :
       std::initializer_list<QWidget*>{clusterLabel, clusterSizes, heapLabel, heapOffsets})
    w->hide();
}

advanceOptions::~advanceOptions() {
  finishWork();
}

void advanceOptions::finishWork() {
  // Set before stopping, so a searchFinished that still arrives fills the lists but shows no
  // prompt and touches no button.
  closing_ = true;
  if (!worker_.running()) return;
  // The worker is asked to stop before the page waits for it; a join without the request would
  // wait for the whole search.
  control_.requestStop();
  setStatusText("All thread Stopped");
  waitFor(worker_);
  worker_.join();
}

void advanceOptions::pageStarted() {
  const Volume& volume = modePage_.volume;
  fileSystem_ = findFileSystem(volume.fileSystem);
  // The mode page offers Advanced only for file systems with a search; any other is left be.
  if (fileSystem_ == nullptr || !fileSystem_->advanced) {
    // Each early return enables Back so the user is not stuck on a page with no work running.
    backButton()->setEnabled(true);
    return;
  }
  if (!app_.state.diskReader) {
    app_.prompter().inform("Please Restart the program to rebegin necessary initialisation...",
                           Caption::none, MessageIcon::none);
    backButton()->setEnabled(true);
    return;
  }
  const AdvancedLook look = advancedLook(fileSystem_->kind);
  entriesLabel->setText(QString::fromStdString(look.entriesLabel));
  clusterLabel->show();
  clusterSizes->show();
  heapLabel->setVisible(look.heapOffsets);
  heapOffsets->setVisible(look.heapOffsets);

  std::string error;
  std::unique_ptr<FileSystem> opened = openVolume(*app_.state.diskReader, volume, error);
  if (!opened) {
    app_.prompter().inform(error, Caption::applicationTitle, MessageIcon::information);
    backButton()->setEnabled(true);
    return;
  }
  parser_ = std::move(opened);
  if (!look.searchStatus.empty()) setStatusText(look.searchStatus);
  const std::size_t maxCount = maxCandidates(modePage_.maxFileSystems->text().toStdString());
  // Clears any stop left from an earlier search, so the new one is not ended at once.
  control_.clearStop();
  setWorkControlsVisible(true);
  // The lambda holds its own copy of the shared parser, so the parser outlives the search even if
  // the page replaces parser_.
  worker_.start([this, parser = parser_, maxCount] {
    CandidateSearch found = parser->findCandidates(maxCount, ScanFeedback{this, this, &control_});
    // The result goes back to the UI thread, because searchFinished touches widgets.
    onUiThread(this, [&] { searchFinished(std::move(found)); });
  });
}

void advanceOptions::searchFinished(CandidateSearch found) {
  // The lists are filled even while closing, so found_ and the lists agree.
  fill(entries, candidateItems(found.itemPrefix, found.entries), found.entries);
  std::vector<std::string> sizes;
  for (const ClusterChoice& size : found.clusterSizes) sizes.push_back(size.text);
  fill(clusterSizes, sizes);
  fill(heapOffsets, candidateItems("HEAP_OFFSET_ENTRY", found.heapOffsets), found.heapOffsets);
  found_ = std::move(found);
  if (closing_) return;
  if (!found_->summary.empty()) {
    app_.prompter().inform(found_->summary, Caption::applicationTitle, MessageIcon::information);
  }
  backButton()->setEnabled(true);
  // The browser needs a structure to start from and a cluster size.
  nextButton()->setEnabled(!found_->entries.empty() && !found_->clusterSizes.empty());
  // Undoes any pause left by the Stop/Pause controls before they are hidden.
  control_.resume();
  setWorkControlsVisible(false);
  setStatusText(advancedLook(fileSystem_->kind).doneStatus);
}

AdvancedChoice advanceOptions::choice() const {
  AdvancedChoice picked;
  // An empty list (index -1) is read as pick 0.
  picked.entry = static_cast<std::size_t>(std::max(entries->currentIndex(), 0));
  picked.heapOffset = static_cast<std::size_t>(std::max(heapOffsets->currentIndex(), 0));
  const int size = clusterSizes->currentIndex();
  // clusterBytes stays at its default unless the index lies within what the search found.
  if (found_ && size >= 0 && static_cast<std::size_t>(size) < found_->clusterSizes.size())
    picked.clusterBytes = found_->clusterSizes[static_cast<std::size_t>(size)].clusterBytes;
  return picked;
}

void advanceOptions::nextClicked() {
  // The lists are filled once the search has ended; the worker may still be on its way out.
  if (!found_ || !parser_) return;
  if (entries->currentIndex() < 0 || clusterSizes->currentIndex() < 0) return;
  // The browser page shares parser_ and gets a copy of found_, so Back from it finds the same
  // lists here.
  showNext(
      new VolumeScanDlg(app_, modePage_, VolumeScanDlg::AdvancedStart{parser_, *found_, choice()}));
}

void advanceOptions::stopClicked() {
  // Stop only matters while the search runs.
  if (!worker_.running()) return;
  // The search ends at its next chunk and the lists take what it found; Back and Next wait
  // for that, since the browser must not read with the parser while the search still does.
  control_.requestStop();
  setStatusText("stop button pressed");
}

}  // namespace talvix::gui
