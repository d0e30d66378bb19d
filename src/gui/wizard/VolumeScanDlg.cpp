/*
 * Runs the wizard's last page. It scans the volume chosen on ParceModeNtfsDlg on a worker thread,
 * shows the result as a checkable tree and file list with a preview pane, and saves, searches and
 * quick-saves entries. The scan, save and search run on worker_ and do not overlap: Save and
 * Search refuse while it runs, and work_ names the current job. control_ carries Pause, Resume and
 * Stop to the worker. Each job ends with a call to the user-interface thread (scanFinished,
 * saveFinished, searchFinished), which unlocks the controls. Previews read on a second worker and
 * are held while a save or search runs. The nested classes are the worker's callbacks and bring
 * its status, results and prompts to the user-interface thread.
 */
#include "VolumeScanDlg.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QThread>
#include <QVBoxLayout>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include "CTalvixApp.h"
#include "CheckListView.h"
#include "CheckTreeModel.h"
#include "CheckTreeView.h"
#include "FileListModel.h"
#include "ItemIcons.h"
#include "ParceModeNtfsDlg.h"
#include "UiThread.h"
#include "browser/FileSearch.h"
#include "browser/SaveWalk.h"
#include "wizard/AdvancedInput.h"

namespace talvix::gui {

namespace {

constexpr std::string_view kFolderPickerTitle = "Please choose a folder.";
constexpr std::string_view kQuickSaveFailed =
    "The file could not be written into the output folder.";
const QString kPreviewBusy =
    QStringLiteral("Busy reading the disk: the preview follows when the work is done.");

// QString::toStdString gives UTF-8, which becomes the path's narrow string.
std::filesystem::path pathOf(const QString& text) {
  return std::filesystem::path(text.toStdString());
}

// The status text after a save, in place of the last "saving File ...".
std::string savedStatusLine(const SaveReport& report) {
  // Incomplete files count as written and are also listed apart; failed files only in the last
  // part. Example: written 10, incomplete 2, failed 1, not stopped gives "Saving process done: 12
  // files written, 2 incomplete, 1 not written".
  std::string text = (report.stopped ? "Saving stopped: " : "Saving process done: ") +
                     std::to_string(report.written + report.incomplete) + " files written";
  if (report.incomplete != 0) text += ", " + std::to_string(report.incomplete) + " incomplete";
  if (report.failed != 0) text += ", " + std::to_string(report.failed) + " not written";
  return text;
}

}  // namespace

// The second status text: the size of the file being saved.
class VolumeScanDlg::FileSizeLine : public StatusLine {
 public:
  FileSizeLine(VolumeScanDlg& page, QLabel* label) : page_(page), label_(label) {}
  void setStatusText(std::string_view text) override {
    // The text is copied because the lambda captures by reference and reads it on the
    // user-interface thread.
    const std::string copy(text);
    // Through the page, which serves its worker's calls while it waits for it to end.
    onUiThread(&page_, [&] { label_->setText(QString::fromStdString(copy)); });
  }

 private:
  VolumeScanDlg& page_;
  QLabel* label_;
};

// The search's results and its hold on the page: the list holds results (whose boxes leave
// the tree alone), Search, Save and Back wait, and the tree takes no clicks while the worker
// reads the volume, so that nothing reads the disk beside it. Results, the status text and the
// progress reach the page in batches: one wait for the user-interface thread per batch, not
// per hit.
class VolumeScanDlg::SearchRows : public SearchView, public StatusLine, public ProgressTarget {
 public:
  // One SearchRows serves as the search's view, status line and progress target, so all three
  // share one batch and one clock.
  explicit SearchRows(VolumeScanDlg& page) : page_(page) {}
  void searchStarted() override {
    // The clock measures the first batch's interval. The page is reset in a single trip to the
    // user-interface thread. searchChosen_ is cleared along with the list, so that list row n and
    // searchChosen_[n] name the same hit again.
    clock_.start();
    onUiThread(&page_, [&] {
      page_.fileList_.DeleteAllItems();
      page_.fileList_.setShowsSearch(true);
      page_.searchChosen_.clear();
      page_.setStatusText("");
      page_.listCount->clear();
      for (QWidget* w : std::initializer_list<QWidget*>{page_.search, page_.save,
                                                        page_.backButton(), page_.treeView})
        w->setEnabled(false);
      page_.setWorkControlsVisible(true);
    });
  }
  void addResult(const SearchHit& hit) override {
    // Every hit adds one row and one ChosenEntry at the same index, keeping the two parallel. A
    // batch goes out at 4096 held rows, or after 100 ms since the last flush, whichever comes
    // first.
    rows_.push_back(CCheckListCtrl::NewRow{
        CCheckListCtrl::Texts{hit.path, hit.texts.creationTime, hit.texts.accessTime,
                              hit.texts.modificationTime, hit.texts.size, hit.texts.attribute},
        hit.id, hit.deleted});
    chosen_.push_back(ChosenEntry{hit.id, hit.folders});
    if (rows_.size() >= kBatchRows || clock_.elapsed() >= kBatchMilliseconds) flush();
  }
  // The status is only stored, and shown at the next flush; a later text replaces an unsent one.
  void setStatusText(std::string_view text) override { status_ = text; }
  void setProgressRange(std::int64_t low, std::int64_t high) override {
    // A new range voids any held position, which belonged to the old range.
    range_ = {low, high};
    position_.reset();
  }
  void setProgressPosition(std::int64_t position) override {
    // Positions alone flush on time only, never on count.
    position_ = position;
    if (clock_.elapsed() >= kBatchMilliseconds) flush();
  }
  void setTreeSearching(bool searching) override {
    // The results found so far are shown before the tree's look changes.
    flush();
    onUiThread(&page_, [&] { page_.treeView->setSearchLook(searching); });
  }
  void searchEnded() override {
    // The last partial batch is delivered before the controls are unlocked. control_ is resumed
    // here as it is at the end of a scan or a save.
    flush();
    onUiThread(&page_, [&] {
      page_.treeView->setSearchLook(false);
      for (QWidget* w : std::initializer_list<QWidget*>{page_.search, page_.save,
                                                        page_.backButton(), page_.treeView})
        w->setEnabled(true);
      page_.control_.resume();
      page_.setWorkControlsVisible(false);
    });
  }

 private:
  static constexpr std::size_t kBatchRows = 4096;
  static constexpr qint64 kBatchMilliseconds = 100;

  void flush() {
    // The clock restarts even when nothing is held, so the next interval counts from this check.
    clock_.restart();
    if (rows_.empty() && status_.empty() && !range_ && !position_) return;
    onUiThread(&page_, [&] {
      // The range is applied before the position, so the position falls within the new range.
      if (range_) page_.setProgressRange(range_->first, range_->second);
      if (position_) page_.setProgressPosition(*position_);
      // Read before appending: the columns are fitted only when the list was empty before this
      // batch.
      const bool first = page_.fileList_.GetItemCount() == 0;
      page_.fileList_.appendRows(std::move(rows_));
      page_.searchChosen_.insert(page_.searchChosen_.end(),
                                 std::make_move_iterator(chosen_.begin()),
                                 std::make_move_iterator(chosen_.end()));
      if (!status_.empty()) page_.setStatusText(status_);
      page_.listCount->setText(
          QStringLiteral("%1 files found").arg(page_.fileList_.GetItemCount()));
      if (first) page_.fitColumns();
    });
    // The buffers are cleared after the call returns. rows_ was moved from inside the lambda, and
    // clear leaves it a valid, empty vector.
    rows_.clear();
    chosen_.clear();
    status_.clear();
    range_.reset();
    position_.reset();
  }

  VolumeScanDlg& page_;
  // Kept on the search's thread until the next batch.
  std::vector<CCheckListCtrl::NewRow> rows_;
  std::vector<ChosenEntry> chosen_;
  std::string status_;
  std::optional<std::pair<std::int64_t, std::int64_t>> range_;
  std::optional<std::int64_t> position_;
  QElapsedTimer clock_;
};

// Every change of a tick, in the tree or in the list, may change what Save writes; an emptied
// list no longer shows the count below it.
class VolumeScanDlg::CheckWatch : public TreeObserver, public ListObserver {
 public:
  // Registers with both the tree and the list. The destructor removes it from both, so neither
  // calls a destroyed watcher.
  explicit CheckWatch(VolumeScanDlg& page) : page_(page) {
    page_.tree_.addObserver(this);
    page_.fileList_.addObserver(this);
  }
  ~CheckWatch() override {
    page_.tree_.removeObserver(this);
    page_.fileList_.removeObserver(this);
  }
  void checkMarksChanged(TreeItem) override { page_.updateSaveButton(); }
  void reset() override {
    page_.listCount->clear();
    page_.updateSaveButton();
  }
  void rowChanged(int) override { page_.updateSaveButton(); }
  void allRowsChanged() override { page_.updateSaveButton(); }

 private:
  VolumeScanDlg& page_;
};

// Message boxes asked for by a worker; none once the page is going away.
class VolumeScanDlg::WorkerPrompter : public Prompter {
 public:
  explicit WorkerPrompter(VolumeScanDlg& page) : page_(page) {}
  void inform(std::string_view text, Caption caption, MessageIcon icon) override {
    const std::string copy(text);
    onUiThread(&page_, [&] {
      // closing_ is read on the user-interface thread when the box would open. finishWork sets it,
      // so boxes asked for while the page waits for its worker to stop are dropped.
      if (!page_.closing_) page_.app_.prompter().inform(copy, caption, icon);
    });
  }
  bool askYesNo(std::string_view text, Caption caption, MessageIcon icon) override {
    const std::string copy(text);
    return onUiThread(&page_, [&] {
      // While closing, a question answers no without showing anything.
      return !page_.closing_ && page_.app_.prompter().askYesNo(copy, caption, icon);
    });
  }

 private:
  VolumeScanDlg& page_;
};

VolumeScanDlg::VolumeScanDlg(CTalvixApp& app, ParceModeNtfsDlg& modePage,
                             std::optional<AdvancedStart> advanced)
    : Page(app, kPageId, true), modePage_(modePage), advanced_(std::move(advanced)) {
  setObjectName(QStringLiteral("VolumeScanDlg"));
  // The models are built before the views that show them, and are handed the tree and the list
  // they present.
  itemIcons_ = std::make_unique<ItemIcons>(icons_);
  treeModel_ = std::make_unique<CheckTreeModel>(tree_, itemIcons_.get());
  listModel_ = std::make_unique<FileListModel>(fileList_);
  fileList_.setTree(&tree_);

  auto* dataRow = new QHBoxLayout;
  dataRow->addWidget(new QLabel(QStringLiteral("Volume Data:"), this));
  volumeData = new QLineEdit(this);
  volumeData->setObjectName(QStringLiteral("volumeData"));
  volumeData->setReadOnly(true);
  dataRow->addWidget(volumeData, 1);
  content()->addLayout(dataRow);

  previewSplit = new QSplitter(Qt::Horizontal, this);
  previewSplit->setObjectName(QStringLiteral("previewSplit"));
  views = new QSplitter(Qt::Horizontal, previewSplit);
  views->setObjectName(QStringLiteral("views"));
  treeView = new CheckTreeView(views);
  treeView->setObjectName(QStringLiteral("tree"));
  treeView->setTreeModel(treeModel_.get());
  listView = new CheckListView(views);
  listView->setObjectName(QStringLiteral("fileList"));
  listView->setListModel(listModel_.get());
  views->addWidget(treeView);
  views->addWidget(listView);
  views->setStretchFactor(0, 2);
  views->setStretchFactor(1, 3);
  // The state is read from the same key the destructor writes.
  views->restoreState(app_.settings()->value(QStringLiteral("browser/splitter")).toByteArray());
  preview = new FilePreviewPane(previewSplit);
  previewSplit->addWidget(views);
  previewSplit->addWidget(preview);
  // The tree and the list take the room a larger window gives; the preview keeps its width.
  previewSplit->setStretchFactor(0, 1);
  previewSplit->setStretchFactor(1, 0);
  // restoreState fails when nothing was saved, or when the data is unusable; the preview pane then
  // gets default sizes.
  if (!previewSplit->restoreState(
          app_.settings()->value(QStringLiteral("browser/previewSplitter")).toByteArray()))
    previewSplit->setSizes({440, 190});
  content()->addWidget(previewSplit, 1);
  entryMenu = new QMenu(this);
  entryMenu->setObjectName(QStringLiteral("entryMenu"));
  listCount = new QLabel(this);
  listCount->setObjectName(QStringLiteral("listCount"));
  content()->addWidget(listCount);

  auto* searchRow = new QHBoxLayout;
  searchText = new QLineEdit(this);
  searchText->setObjectName(QStringLiteral("searchText"));
  search = new QPushButton(QStringLiteral("Search"), this);
  search->setObjectName(QStringLiteral("search"));
  search->setIcon(QIcon(QStringLiteral(":/wizard/next.png")));
  searchRow->addWidget(searchText, 1);
  searchRow->addWidget(search);
  searchRow->addWidget(new QLabel(QStringLiteral("* Use \"|\" to find multiple file type "), this));
  content()->addLayout(searchRow);

  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(new QLabel(QStringLiteral("Output Folder :"), this));
  outputFolder = new QLineEdit(this);
  outputFolder->setObjectName(QStringLiteral("outputFolder"));
  chooseOutputFolder = new QPushButton(QStringLiteral("..."), this);
  chooseOutputFolder->setObjectName(QStringLiteral("chooseOutputFolder"));
  chooseOutputFolder->setFixedWidth(32);
  save = new QPushButton(QStringLiteral("Save"), this);
  save->setObjectName(QStringLiteral("save"));
  save->setIcon(QIcon(QStringLiteral(":/wizard/next.png")));
  outputRow->addWidget(outputFolder, 1);
  outputRow->addWidget(chooseOutputFolder);
  outputRow->addWidget(save);
  content()->addLayout(outputRow);
  for (QPushButton* b : {search, chooseOutputFolder, save}) b->setAutoDefault(false);

  addStatusLine(QString(), true);
  fileSizeLine = new QLabel(this);
  fileSizeLine->setObjectName(QStringLiteral("fileSizeLine"));
  content()->addWidget(fileSizeLine);
  // The helpers are built after the labels and buttons they touch. CheckWatch comes last, because
  // its callbacks call updateSaveButton, which reads save and listCount.
  fileSizeTarget_ = std::make_unique<FileSizeLine>(*this, fileSizeLine);
  searchRows_ = std::make_unique<SearchRows>(*this);
  workerPrompter_ = std::make_unique<WorkerPrompter>(*this);
  checkWatch_ = std::make_unique<CheckWatch>(*this);
  setPausable(&control_);
  setWorkControlsVisible(false);
  // The last page: nothing comes after it.
  nextButton()->hide();

  connect(treeView, &CheckTreeView::labelClicked, this,
          [this](int, quint64 item) { labelClicked(item); });
  connect(treeView, &CheckTreeView::itemExpanded, this, [this](quint64 item, bool expanded) {
    // Only expanding fills children; collapsing is ignored.
    if (expanded) itemExpanded(item);
  });
  connect(treeView, &CheckTreeView::itemDoubleClicked, this,
          [this](quint64 item) { itemDoubleClicked(item); });
  connect(save, &QPushButton::clicked, this, [this] { saveClicked(); });
  connect(chooseOutputFolder, &QPushButton::clicked, this, [this] { chooseFolderClicked(); });
  connect(search, &QPushButton::clicked, this, [this] { searchClicked(); });

  // Selected by the keyboard or by a click, which reaches labelClicked() next.
  connect(treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // The tree item's entry is previewed when it maps to one; items without an entry leave
            // the preview unchanged.
            if (const auto entry = itemEntry(treeModel_->itemOf(current))) previewEntry(entry->id);
          });
  connect(listView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (const auto entry = rowEntry(current.row())) previewEntry(entry->id);
          });
  connect(preview, &FilePreviewPane::moreClicked, this, [this] {
    // "More" reads the next piece from the end of the bytes shown: with 4096 bytes shown, the next
    // read starts at offset 4096. It is ignored with nothing previewed, or while a read runs or
    // waits.
    if (previewId_ == kNoEntry || previewRunning_ || previewPending_) return;
    const PreviewRead next{previewId_, static_cast<std::uint64_t>(previewShown_.bytes.size())};
    preview->setReading(true);
    if (diskBusy()) {
      // While the disk is busy the read waits in previewPending_ until resumePreview starts it.
      previewPending_ = next;
    } else {
      startPreviewRead(next);
    }
  });
  treeView->setContextMenuPolicy(Qt::CustomContextMenu);
  listView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(treeView, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    const QModelIndex index = treeView->indexAt(at);
    // Menus open only over a valid row or item.
    if (index.isValid())
      showEntryMenu(itemEntry(treeModel_->itemOf(index)), treeView->viewport()->mapToGlobal(at));
  });
  connect(listView, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    const QModelIndex index = listView->indexAt(at);
    if (index.isValid())
      showEntryMenu(rowEntry(index.row()), listView->viewport()->mapToGlobal(at));
  });
}

VolumeScanDlg::~VolumeScanDlg() {
  // The workers are stopped before the splitter states are saved and the views are deleted.
  finishWork();
  app_.settings()->setValue(QStringLiteral("browser/splitter"), views->saveState());
  app_.settings()->setValue(QStringLiteral("browser/previewSplitter"), previewSplit->saveState());
  // The views go before the models and the models before the tree and list they observe.
  delete treeView;
  delete listView;
}

void VolumeScanDlg::finishWork() {
  // closing_ is set first, so the worker's prompts and the finishing callbacks show no boxes from
  // here on.
  closing_ = true;
  cancelPreviewRead();
  if (!worker_.running()) return;
  control_.requestStop();
  // The stop request comes before the wait, so the worker can end. The wait serves the worker's
  // calls to this page, which the final join could not.
  waitForWhileClosing(worker_);
  worker_.join();
}

void VolumeScanDlg::pageStarted() {
  startScan();
}

void VolumeScanDlg::startScan() {
  // pageBusy makes Save and Search refuse during the scan; scanFinished clears it.
  pageBusy = true;
  // A new scan numbers its entries anew.
  cancelPreviewRead();
  // A pending or shown preview names entries of the previous scan, so all preview state is
  // dropped.
  previewPending_.reset();
  previewId_ = kNoEntry;
  preview->showLine({});
  tree_.InitCheckTree();
  tree_.SetSmartCheckBox(true);
  tree_.SetReadOnly(false);
  backButton()->setEnabled(false);

  // volumeData reads, for example, "Data: NTFS, 512 MB, start sector 2048", using spareText as the
  // label when it is not empty and volumeName otherwise.
  volume_ = modePage_.volume;
  // The row's label, then what the volume is and where it lies.
  volumeData->setText(
      QStringLiteral("%1: %2, %3 MB, start sector %4")
          .arg(QString::fromStdString(volume_.spareText.empty() ? volume_.volumeName
                                                                : volume_.spareText),
               QString::fromStdString(volume_.fileSystem),
               QString::number(sizeTextMegabytes(volume_.sizeText)),
               QString::number(volume_.startSector)));
  if (advanced_) {
    // What the scan starts from, as the advanced input page listed it.
    const CandidateSearch& found = advanced_->found;
    const AdvancedChoice& choice = advanced_->choice;
    const auto items = candidateItems(found.itemPrefix, found.entries);
    // An entry index outside the listed candidates adds nothing to the text.
    if (choice.entry < items.size()) {
      volumeData->setText(volumeData->text() + QStringLiteral(", from ") +
                          QString::fromStdString(items[choice.entry]));
    }
  }
  recoveryMode = modePage_.recoveryMode;
  fileSystem_ = findFileSystem(volume_.fileSystem);
  // An unknown file system ends the page's start here, with only the Back button enabled.
  if (fileSystem_ == nullptr) {
    app_.prompter().inform("not a valid drive.", Caption::programName, MessageIcon::none);
    backButton()->setEnabled(true);
    setStatusText("Not a valid Drive .Go back");
    return;
  }
  if (!app_.state.diskReader) {
    app_.prompter().inform("Please Restart the program to rebegin necessary initialisation...",
                           Caption::programName, MessageIcon::none);
    // No scan will end this page's work: the way back stays open.
    backButton()->setEnabled(true);
    return;
  }
  if (fileSystem_->kind == FileSystemKind::ntfs) setStatusText("ntfs partition selected....");

  // scanStarted_ lets stopClicked act. clearStop removes a stop left over from an earlier job.
  scanStarted_ = true;
  control_.clearStop();
  setWorkControlsVisible(true);
  BrowserTree::insertTopItem(tree_, "ROOT");
  readWriteInterface& reader = *app_.state.diskReader;
  // The volume is copied into the worker's lambda. The reader is taken by reference.
  const Volume volume = volume_;
  // A recoveryMode of 2 gives advanced, 3 gives deep, and any other value gives standard.
  const ScanMode mode = recoveryMode == 2   ? ScanMode::advanced
                        : recoveryMode == 3 ? ScanMode::deep
                                            : ScanMode::standard;
  work_ = Work::scan;
  if (advanced_) {
    // The advanced input page's parser, read from the structure the user picked.
    worker_.start([this, &reader, volume, start = *advanced_] {
      const ScanFeedback feedback{this, this, &control_};
      // Sectors count as 512 bytes: start sector 2048 gives a volume base of 1048576.
      reader.volumeBase = volume.startSector * 512;
      start.parser->scanFrom(start.found, start.choice, feedback);
      std::string error;
      std::shared_ptr<FileSystem> scanned;
      // The parser becomes the scanned file system only when finishScan succeeds; otherwise
      // scanned stays null and error carries the reason.
      if (finishScan(*start.parser, volume, error)) scanned = start.parser;
      onUiThread(this, [&] { scanFinished(std::move(scanned), error); });
    });
    return;
  }
  worker_.start([this, &reader, volume, mode] {
    std::string error;
    std::shared_ptr<FileSystem> scanned =
        scanVolume(reader, volume, mode, ScanFeedback{this, this, &control_}, error);
    onUiThread(this, [&] { scanFinished(std::move(scanned), error); });
  });
}

void VolumeScanDlg::scanFinished(std::shared_ptr<FileSystem> scanned, const std::string& error) {
  work_ = Work::none;
  scanned_ = std::move(scanned);
  if (scanned_) {
    // The browser is built over the scanned entries. Only the first level is filled now;
    // itemExpanded fills deeper levels through expandItemChildren.
    browser_ =
        std::make_unique<BrowserTree>(tree_, scanned_->entries(), icons_, fileSystem_->rules);
    browser_->fillFirstLevel();
    browser_->addExpandPlaceholders();
  } else if (!error.empty() && !closing_) {
    app_.prompter().inform(error, Caption::applicationTitle, MessageIcon::information);
  }
  backButton()->setEnabled(true);
  if (!closing_) {
    app_.prompter().inform("Scanning process completed...", Caption::applicationTitle,
                           MessageIcon::information);
  }
  setStatusText("Processing done...");
  control_.resume();
  setWorkControlsVisible(false);
  pageBusy = false;
  // A preview asked for during the scan is not resumed.
  previewPending_.reset();
}

void VolumeScanDlg::stopClicked() {
  // Stop does nothing before a scan has started.
  if (!scanStarted_) return;
  stopPressed = true;
  // Stop during a search ends the folder being searched; otherwise it ends the work.
  if (work_ == Work::search) {
    // skipFolder_ is handed to runSearch by pointer, so the search skips the current folder and
    // carries on. requestStop ends the scan or the save instead.
    skipFolder_ = true;
  } else {
    control_.requestStop();
  }
  setStatusText("stop button pressed.Please wait for the process to be stopped.");
}

void VolumeScanDlg::backClicked() {
  // Any preview read is ended before leaving the page.
  cancelPreviewRead();
  previewPending_.reset();
  Page::backClicked();
}

void VolumeScanDlg::clearStops() {
  // Clears both the worker's stop and the page's stopPressed, so a Stop from the last job does not
  // end the next one.
  control_.clearStop();
  stopPressed = false;
}

void VolumeScanDlg::labelClicked(TreeItem item) {
  // Clicks do nothing before a scan has produced a browser, or on no item.
  if (!browser_ || item == kNoItem) return;
  const PreviewHold hold(*this);
  // The clicked folder's contents fill the file list; the count and the column widths follow.
  browser_->showItemInList(item, fileList_);
  showFolderCount(item);
  fitColumns();
  // The current item clicked again after a list row was previewed.
  if (const auto entry = itemEntry(item)) previewEntry(entry->id);
}

void VolumeScanDlg::itemExpanded(TreeItem item) {
  if (!browser_) return;
  const PreviewHold hold(*this);
  browser_->expandItemChildren(item, fileList_);
}

void VolumeScanDlg::itemDoubleClicked(TreeItem item) {
  if (!browser_) return;
  const PreviewHold hold(*this);
  // When the item is not a folder the browser opens, the double click saves it straight into the
  // output folder.
  if (!browser_->doubleClickFolder(item, fileList_)) {
    quickSave(item);
    return;
  }
  showFolderCount(item);
  fitColumns();
}

void VolumeScanDlg::showFolderCount(TreeItem item) {
  const auto entry = browser_->entryOf(item);
  // The count shows only for the top item or a folder; other items leave the previous text.
  // Example: "12 entries in ROOT (3 deleted)".
  if (!browser_->isTopItem(item) && !(entry && browser_->source().isFolder(*entry))) return;
  const BrowserTree::FolderCount count = browser_->countEntries(item);
  QString text = QStringLiteral("%1 entries in %2")
                     .arg(count.entries)
                     .arg(QString::fromStdString(tree_.GetItemText(item)));
  if (count.deleted != 0) text += QStringLiteral(" (%1 deleted)").arg(count.deleted);
  listCount->setText(text);
}

void VolumeScanDlg::fitColumns() {
  listView->resizeColumnsToContents();
}

std::vector<ChosenEntry> VolumeScanDlg::chosenEntries() const {
  // Takes the ticked top items of the tree first, then the ticked list rows. Each entry id is kept
  // once, in the order first met; the result is empty without a browser.
  std::vector<ChosenEntry> chosen;
  if (!browser_) return chosen;
  std::unordered_set<EntryId> taken;
  const auto take = [&](std::optional<ChosenEntry> entry) {
    if (entry && taken.insert(entry->id).second) chosen.push_back(std::move(*entry));
  };
  if (const TreeItem top = tree_.GetRootItem(); top != kNoItem) {
    for (const TreeItem item : tree_.checkedTops(top)) take(browser_->chosenEntry(item));
  }
  for (int row = 0; row < fileList_.GetItemCount(); ++row) {
    if (!fileList_.GetCheck(row)) continue;
    // In browse mode a row's item data leads through the browser. In search mode row n maps to
    // searchChosen_[n], and rows past its end are skipped.
    if (!fileList_.showsSearch()) {
      take(browser_->chosenEntry(fileList_.GetItemData(row)));
    } else if (static_cast<std::size_t>(row) < searchChosen_.size()) {
      take(searchChosen_[static_cast<std::size_t>(row)]);
    }
  }
  return chosen;
}

void VolumeScanDlg::updateSaveButton() {
  // Guards calls that come before the Save button exists.
  if (save == nullptr) return;
  const std::size_t chosen = chosenEntries().size();
  // Example: three distinct ticked entries give "Save 3 checked"; none gives "Save".
  save->setText(chosen == 0 ? QStringLiteral("Save")
                            : QStringLiteral("Save %1 checked").arg(chosen));
}

void VolumeScanDlg::quickSave(TreeItem item) {
  if (const auto entry = browser_->entryOf(item)) quickSaveEntry(*entry);
}

void VolumeScanDlg::quickSaveEntry(EntryId entry, const QString& folder) {
  EntrySource& source = browser_->source();
  // Folders are never quick-saved.
  if (source.isFolder(entry)) return;
  QString target = folder;
  if (target.isEmpty()) {
    // Without an output folder the user is asked for one; nothing is written elsewhere.
    if (outputFolder->text().isEmpty()) chooseFolderClicked();
    // An empty folder argument means the output folder box. If the box is empty the chooser is
    // shown once; a cancel leaves it empty and nothing is written.
    if (outputFolder->text().isEmpty()) return;
    target = outputFolder->text();
  }
  const PreviewHold hold(*this);
  clearStops();
  // The file is written on this thread, outside the worker, so Pause and Stop do not reach it.
  const SaveReport report = saveOneFile(source, entry, pathOf(target));
  const std::string name = source.name(entry);
  // Nothing written and nothing incomplete counts as a failure. An incomplete file counts as
  // saved, but its report follows.
  if (report.written + report.incomplete == 0) {
    setStatusText("File not saved: " + name);
    app_.prompter().inform(kQuickSaveFailed, Caption::applicationTitle, MessageIcon::information);
    return;
  }
  setStatusText((report.whole() ? "File saved: " : "File saved incomplete: ") + name);
  if (!report.whole()) tellSaveDone(report, app_.prompter());
}

void VolumeScanDlg::saveClicked() {
  // A running scan (pageBusy) or any running worker job refuses the save.
  if (pageBusy || worker_.running()) {
    app_.prompter().inform("Please wait for other process to complete", Caption::applicationTitle,
                           MessageIcon::information);
    return;
  }
  if (!browser_) return;
  const PreviewHold hold(*this);
  const std::filesystem::path output = pathOf(outputFolder->text());
  EntrySource& source = browser_->source();
  // The ticked items when there are any; otherwise the selected folder.
  std::vector<ChosenEntry> chosen = chosenEntries();
  // With no ticked entries, the save target comes from the tree's current item.
  std::optional<EntryId> target;
  std::optional<std::uint64_t> files;
  if (!chosen.empty()) {
    files = askSaveChosen(source, chosen, output, app_.prompter(), this);
  } else {
    target = browser_->saveTarget(treeModel_->itemOf(treeView->currentIndex()));
    files = askSave(source, target, output, app_.prompter(), this);
  }
  // No count from the question means nothing is saved.
  if (!files) return;
  // A Stop pressed during the scan must not end this save before it starts.
  clearStops();
  // The save runs on the worker like the scan: Pause, Resume and Stop work, and nothing else
  // reads the disk beside it.
  work_ = Work::save;
  // A preview that started while the user was asked (the list took the focus back) ends here.
  holdPreview();
  for (QWidget* w : std::initializer_list<QWidget*>{search, save, backButton(), treeView})
    w->setEnabled(false);
  setWorkControlsVisible(true);
  const EntryId folder = target.value_or(kNoEntry);
  const std::uint64_t total = *files;
  // The chosen entries move into the lambda. An empty chosen list selects saveFolder with the
  // target folder; otherwise saveChosen writes the ticked entries.
  worker_.start([this, &source, chosen = std::move(chosen), folder, output, total] {
    const SaveTargets targets{this, this, fileSizeTarget_.get(), &control_, {}};
    SaveReport report = chosen.empty() ? saveFolder(source, folder, output, targets)
                                       : saveChosen(source, chosen, output, targets);
    onUiThread(this, [&] { saveFinished(report, total); });
  });
}

void VolumeScanDlg::saveFinished(const SaveReport& report, std::uint64_t files) {
  work_ = Work::none;
  lastSave_ = report;
  // The progress bar is set to the counted total, so it ends full even when the save stopped
  // early.
  setProgressPosition(static_cast<std::int64_t>(files));
  control_.resume();
  setWorkControlsVisible(false);
  for (QWidget* w : std::initializer_list<QWidget*>{search, save, backButton(), treeView})
    w->setEnabled(true);
  // The last "saving File ..." would read as if the save still ran.
  setStatusText(savedStatusLine(report));
  // The save's report is kept in lastSave_; the report box is skipped while the page is closing.
  if (!closing_) tellSaveDone(report, app_.prompter());
  // A preview held for the save restarts now.
  resumePreview();
}

void VolumeScanDlg::chooseFolderClicked() {
  const auto folder = app_.dialogs().chooseFolder(
      this, QString::fromUtf8(kFolderPickerTitle.data(),
                              static_cast<qsizetype>(kFolderPickerTitle.size())));
  // A cancel clears the box, because nullopt becomes an empty string.
  outputFolder->setText(folder ? *folder : QString());
}

void VolumeScanDlg::searchClicked() {
  if (pageBusy) {
    app_.prompter().inform("Please wait for other process to complete", Caption::applicationTitle,
                           MessageIcon::information);
    return;
  }
  // Searching needs a browser; a running worker makes the click do nothing.
  if (!browser_ || worker_.running()) return;
  const PreviewHold hold(*this);
  // The text is kept in the application's state. The worker gets its own copy of the pattern and
  // the root item's text.
  app_.state.searchText = searchText->text().toStdString();
  const std::string pattern = app_.state.searchText;
  const std::string top = tree_.GetItemText(tree_.GetRootItem());
  EntrySource& source = browser_->source();
  clearStops();
  // A skip left over from the last Stop in an earlier search is cleared.
  skipFolder_ = false;
  work_ = Work::search;
  holdPreview();
  worker_.start([this, &source, pattern, top] {
    // searchRows_ takes results, status and progress; workerPrompter_ asks any questions on the
    // page's behalf.
    const SearchResult result =
        runSearch(source, kNoEntry, top, pattern,
                  SearchTargets{searchRows_.get(), searchRows_.get(), searchRows_.get(),
                                workerPrompter_.get(), &control_, &skipFolder_});
    onUiThread(this, [&] { searchFinished(result); });
  });
}

void VolumeScanDlg::searchFinished(const SearchResult& result) {
  work_ = Work::none;
  // A refused pattern only clears the status; the list keeps whatever searchStarted left in it.
  if (result.patternRefused) {
    setStatusText("");
    resumePreview();
    return;
  }
  const std::string_view outcome = result.stopped ? kSearchStopped : kSearchFinished;
  // Example: "<finished text>: 37 files found", with the stopped text when Stop ended the search.
  setStatusText(std::string(outcome) + ": " + std::to_string(result.found) + " files found");
  listCount->setText(QStringLiteral("%1 files found").arg(result.found));
  fitColumns();
  resumePreview();
}

std::optional<ChosenEntry> VolumeScanDlg::rowEntry(int row) const {
  // Out-of-range rows, or rows with no browser, give no entry.
  if (!browser_ || row < 0 || row >= fileList_.GetItemCount()) return std::nullopt;
  if (!fileList_.showsSearch()) return browser_->chosenEntry(fileList_.GetItemData(row));
  const auto index = static_cast<std::size_t>(row);
  if (index >= searchChosen_.size()) return std::nullopt;
  return searchChosen_[index];
}

std::optional<ChosenEntry> VolumeScanDlg::itemEntry(TreeItem item) const {
  if (!browser_) return std::nullopt;
  return browser_->chosenEntry(item);
}

QString VolumeScanDlg::volumePath(const ChosenEntry& entry) const {
  QString path;
  if (!browser_) return path;
  // Example: folders A then B and the name c.txt give "/A/B/c.txt"; an entry with no folders gives
  // "/c.txt".
  for (const EntryId folder : entry.folders)
    path += QLatin1Char('/') + QString::fromStdString(browser_->source().name(folder));
  return path + QLatin1Char('/') + QString::fromStdString(browser_->source().name(entry.id));
}

void VolumeScanDlg::showEntryMenu(const std::optional<ChosenEntry>& entry, QPoint globalPosition) {
  if (!entry) return;
  // One menu is reused; clearing it removes the previous entry's actions.
  entryMenu->clear();
  const EntryId id = entry->id;
  const auto add = [this](const QString& text, auto action) {
    QAction* item = entryMenu->addAction(text);
    connect(item, &QAction::triggered, this, action);
    return item;
  };
  add(QStringLiteral("Preview"), [this, id] { previewEntry(id); });
  QAction* saveHere = add(QStringLiteral("Save"), [this, id] { quickSaveEntry(id); });
  QAction* saveTo = add(QStringLiteral("Save to..."), [this, id] {
    const auto folder = app_.dialogs().chooseFolder(
        this, QString::fromUtf8(kFolderPickerTitle.data(),
                                static_cast<qsizetype>(kFolderPickerTitle.size())));
    if (folder && !folder->isEmpty()) quickSaveEntry(id, *folder);
  });
  // A save reads the disk here, on this thread: not while the worker reads it.
  const bool savable = !diskBusy() && !browser_->source().isFolder(id);
  // Preview and Copy path are always enabled; the two save actions only for files, and only while
  // the disk is free.
  saveHere->setEnabled(savable);
  saveTo->setEnabled(savable);
  // The path is worked out now, so Copy path copies it as it was when the menu opened.
  const QString path = volumePath(*entry);
  add(QStringLiteral("Copy path"), [path] { QGuiApplication::clipboard()->setText(path); });
  entryMenu->popup(globalPosition);
}

void VolumeScanDlg::previewEntry(EntryId id) {
  // Shown already, or being read.
  if (id == previewId_ && !previewPending_ && !diskBusy()) return;
  // An entry already shown, with nothing pending and the disk free, is not read again. Any other
  // call cancels the running read and forgets the pending one.
  cancelPreviewRead();
  previewPending_.reset();
  if (!browser_) return;
  if (diskBusy()) {
    // While the disk is busy, the entry is remembered from offset 0, and the pane says the preview
    // will follow.
    previewPending_ = PreviewRead{id, 0};
    preview->showLine(kPreviewBusy);
    return;
  }
  EntrySource& source = browser_->source();
  // Ids the source does not accept leave the pane as it was.
  if (!source.valid(id)) return;
  previewId_ = id;
  previewShown_ = PreviewContent{};
  previewShown_.name = QString::fromStdString(source.name(id));
  if (source.isFolder(id)) {
    preview->showLine(QStringLiteral("A folder: choose one of its files to see it here."));
    return;
  }
  previewShown_.size = source.details(id).size;
  // Empty and emptied files get a line instead of a read.
  if (previewShown_.size == 0) {
    preview->showLine(source.deleted(id) ? QStringLiteral("A deleted file with no data left.")
                                         : QStringLiteral("An empty file."));
    return;
  }
  preview->showLine(QStringLiteral("Reading %1...").arg(previewShown_.name));
  startPreviewRead(PreviewRead{id, 0});
}

void VolumeScanDlg::startPreviewRead(PreviewRead read) {
  EntrySource& source = browser_->source();
  previewCancel_ = false;
  // Each read gets a new generation; previewReadDone drops any result whose generation is no
  // longer current.
  const std::uint64_t generation = ++previewGeneration_;
  previewRunning_ = read;
  preview->setReading(true);
  previewWorker_.start([this, &source, read, generation] {
    BoundedSink sink(read.offset, kPreviewPiece, &previewCancel_);
    const StreamRead result = source.readContent(read.id, sink);
    // Queued, not waited for: the user-interface thread may be waiting for this worker.
    QMetaObject::invokeMethod(
        this,
        [this, generation, read, bytes = sink.bytes(), result] {
          // The result is queued rather than waited for. cancelPreviewRead joins this worker on
          // the user-interface thread, and a blocking call from here would never be served.
          previewReadDone(generation, read, bytes, result);
        },
        Qt::QueuedConnection);
  });
}

void VolumeScanDlg::previewReadDone(std::uint64_t generation, PreviewRead read,
                                    const QByteArray& bytes, StreamRead result) {
  // A read that was ended or replaced since.
  if (generation != previewGeneration_) return;
  // Join only after the generation check; a stale result's worker has already been joined by
  // cancelPreviewRead.
  previewWorker_.join();
  previewRunning_.reset();
  if (read.id != previewId_ || !browser_) return;
  previewShown_.bytes.append(bytes);
  previewShown_.unreadable += result.unreadableBytes;
  // asked is the smaller of kPreviewPiece and the bytes left past the offset. Example: a 100-byte
  // file read from 0 with a larger piece gives asked 100. 60 bytes delivered then marks the
  // content ended; 60 bytes with the read not delivered marks it failed.
  const std::uint64_t left =
      previewShown_.size > read.offset ? previewShown_.size - read.offset : 0;
  const std::uint64_t asked = std::min(kPreviewPiece, left);
  const auto got = static_cast<std::uint64_t>(bytes.size());
  // The sink ends a read that brought the whole piece; fewer bytes mean the content ended.
  previewShown_.readFailed = !result.delivered && got < asked;
  previewShown_.ended = result.delivered && got < asked;
  // A deleted file with nothing readable shows a line instead of empty content.
  if (previewShown_.bytes.isEmpty() && browser_->source().deleted(read.id)) {
    preview->showLine(QStringLiteral("A deleted file with no data left."));
  } else {
    preview->showContent(previewShown_);
  }
  // Picks up a read held while this one ran, if the disk is now free.
  resumePreview();
}

void VolumeScanDlg::cancelPreviewRead() {
  if (!previewRunning_) return;
  // The flag comes before the join, so the worker stops early. The generation bump voids a result
  // it may already have queued.
  previewCancel_ = true;
  previewWorker_.join();
  previewRunning_.reset();
  ++previewGeneration_;
}

void VolumeScanDlg::holdPreview() {
  if (!previewRunning_) return;
  // A running read becomes the pending one. Only a first piece replaces the pane with the busy
  // line; a "More" read keeps the content already shown.
  const PreviewRead held = *previewRunning_;
  cancelPreviewRead();
  previewPending_ = held;
  if (held.offset == 0) preview->showLine(kPreviewBusy);
}

void VolumeScanDlg::resumePreview() {
  // Nothing resumes while the disk is busy, or while a read already runs.
  if (!previewPending_ || diskBusy() || previewRunning_) return;
  const PreviewRead read = *previewPending_;
  previewPending_.reset();
  if (read.offset == 0) {
    // previewId_ is cleared, so previewEntry's same-entry check does not skip it.
    previewId_ = kNoEntry;  // read it anew
    previewEntry(read.id);
  } else {
    startPreviewRead(read);
  }
}

}  // namespace talvix::gui
