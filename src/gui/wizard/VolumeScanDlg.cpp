#include "VolumeScanDlg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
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

namespace talvix::gui {

namespace {

constexpr std::string_view kFolderPickerTitle = "Please choose a folder.";
constexpr std::string_view kQuickSaveFailed =
    "The file could not be written into the output folder.";

std::filesystem::path pathOf(const QString& text) {
  return std::filesystem::path(text.toStdString());
}

// The status text after a save, in place of the last "saving File ...".
std::string savedStatusLine(const SaveReport& report) {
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
  explicit FileSizeLine(QLabel* label) : label_(label) {}
  void setStatusText(std::string_view text) override {
    const std::string copy(text);
    onUiThread(label_, [&] { label_->setText(QString::fromStdString(copy)); });
  }

 private:
  QLabel* label_;
};

// The search's results and its hold on the page: the list holds results (whose boxes leave
// the tree alone), Search, Save and Back wait, and the tree takes no clicks while the worker
// reads the volume, so that nothing reads the disk beside it. Results, the status text and the
// progress reach the page in batches: one wait for the user-interface thread per batch, not
// per hit.
class VolumeScanDlg::SearchRows : public SearchView, public StatusLine, public ProgressTarget {
 public:
  explicit SearchRows(VolumeScanDlg& page) : page_(page) {}
  void searchStarted() override {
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
    rows_.push_back(CCheckListCtrl::NewRow{
        CCheckListCtrl::Texts{hit.path, hit.texts.creationTime, hit.texts.accessTime,
                              hit.texts.modificationTime, hit.texts.size, hit.texts.attribute},
        hit.id, hit.deleted});
    chosen_.push_back(ChosenEntry{hit.id, hit.folders});
    if (rows_.size() >= kBatchRows || clock_.elapsed() >= kBatchMilliseconds) flush();
  }
  void setStatusText(std::string_view text) override { status_ = text; }
  void setProgressRange(std::int64_t low, std::int64_t high) override {
    range_ = {low, high};
    position_.reset();
  }
  void setProgressPosition(std::int64_t position) override {
    position_ = position;
    if (clock_.elapsed() >= kBatchMilliseconds) flush();
  }
  void setTreeSearching(bool searching) override {
    flush();
    onUiThread(&page_, [&] { page_.treeView->setSearchLook(searching); });
  }
  void searchEnded() override {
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
    clock_.restart();
    if (rows_.empty() && status_.empty() && !range_ && !position_) return;
    onUiThread(&page_, [&] {
      if (range_) page_.setProgressRange(range_->first, range_->second);
      if (position_) page_.setProgressPosition(*position_);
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
      if (!page_.closing_) page_.app_.prompter().inform(copy, caption, icon);
    });
  }
  bool askYesNo(std::string_view text, Caption caption, MessageIcon icon) override {
    const std::string copy(text);
    return onUiThread(&page_, [&] {
      return !page_.closing_ && page_.app_.prompter().askYesNo(copy, caption, icon);
    });
  }

 private:
  VolumeScanDlg& page_;
};

VolumeScanDlg::VolumeScanDlg(CTalvixApp& app, ParceModeNtfsDlg& modePage)
    : Page(app, kPageId, true), modePage_(modePage) {
  setObjectName(QStringLiteral("VolumeScanDlg"));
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

  views = new QSplitter(Qt::Horizontal, this);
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
  views->restoreState(app_.settings()->value(QStringLiteral("browser/splitter")).toByteArray());
  content()->addWidget(views, 1);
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
  fileSizeTarget_ = std::make_unique<FileSizeLine>(fileSizeLine);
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
    if (expanded) itemExpanded(item);
  });
  connect(treeView, &CheckTreeView::itemDoubleClicked, this,
          [this](quint64 item) { itemDoubleClicked(item); });
  connect(save, &QPushButton::clicked, this, [this] { saveClicked(); });
  connect(chooseOutputFolder, &QPushButton::clicked, this, [this] { chooseFolderClicked(); });
  connect(search, &QPushButton::clicked, this, [this] { searchClicked(); });
}

VolumeScanDlg::~VolumeScanDlg() {
  finishWork();
  app_.settings()->setValue(QStringLiteral("browser/splitter"), views->saveState());
  // The views go before the models and the models before the tree and list they observe.
  delete treeView;
  delete listView;
}

void VolumeScanDlg::finishWork() {
  closing_ = true;
  if (!worker_.running()) return;
  control_.requestStop();
  // The worker's calls all come to this page; only they are served, since the window around
  // the page may already be coming apart.
  while (worker_.running()) {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    QThread::msleep(2);
  }
  worker_.join();
}

void VolumeScanDlg::pageStarted() {
  startScan();
}

void VolumeScanDlg::startScan() {
  pageBusy = true;
  tree_.InitCheckTree();
  tree_.SetSmartCheckBox(true);
  tree_.SetReadOnly(false);
  backButton()->setEnabled(false);

  volume_ = modePage_.volume;
  // The row's label, then what the volume is and where it lies.
  volumeData->setText(
      QStringLiteral("%1: %2, %3 MB, start sector %4")
          .arg(QString::fromStdString(volume_.spareText.empty() ? volume_.volumeName
                                                                : volume_.spareText),
               QString::fromStdString(volume_.fileSystem),
               QString::number(sizeTextMegabytes(volume_.sizeText)),
               QString::number(volume_.startSector)));
  recoveryMode = modePage_.recoveryMode;
  fileSystem_ = findFileSystem(volume_.fileSystem);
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

  scanStarted_ = true;
  control_.clearStop();
  setWorkControlsVisible(true);
  BrowserTree::insertTopItem(tree_, "ROOT");
  readWriteInterface& reader = *app_.state.diskReader;
  const Volume volume = volume_;
  const ScanMode mode = recoveryMode == 2   ? ScanMode::advanced
                        : recoveryMode == 3 ? ScanMode::deep
                                            : ScanMode::standard;
  work_ = Work::scan;
  worker_.start([this, &reader, volume, mode] {
    std::string error;
    std::unique_ptr<FileSystem> scanned =
        scanVolume(reader, volume, mode, ScanFeedback{this, this, &control_}, error);
    onUiThread(this, [&] { scanFinished(std::move(scanned), error); });
  });
}

void VolumeScanDlg::scanFinished(std::unique_ptr<FileSystem> scanned, const std::string& error) {
  work_ = Work::none;
  scanned_ = std::move(scanned);
  if (scanned_) {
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
}

void VolumeScanDlg::stopClicked() {
  if (!scanStarted_) return;
  stopPressed = true;
  // Stop during a search ends the folder being searched; otherwise it ends the work.
  if (work_ == Work::search) {
    skipFolder_ = true;
  } else {
    control_.requestStop();
  }
  setStatusText("stop button pressed.Please wait for the process to be stopped.");
}

void VolumeScanDlg::clearStops() {
  control_.clearStop();
  stopPressed = false;
}

void VolumeScanDlg::labelClicked(TreeItem item) {
  if (!browser_ || item == kNoItem) return;
  browser_->showItemInList(item, fileList_);
  showFolderCount(item);
  fitColumns();
}

void VolumeScanDlg::itemExpanded(TreeItem item) {
  if (!browser_) return;
  browser_->expandItemChildren(item, fileList_);
}

void VolumeScanDlg::itemDoubleClicked(TreeItem item) {
  if (!browser_) return;
  if (!browser_->doubleClickFolder(item, fileList_)) {
    quickSave(item);
    return;
  }
  showFolderCount(item);
  fitColumns();
}

void VolumeScanDlg::showFolderCount(TreeItem item) {
  const auto entry = browser_->entryOf(item);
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
    if (!fileList_.showsSearch()) {
      take(browser_->chosenEntry(fileList_.GetItemData(row)));
    } else if (static_cast<std::size_t>(row) < searchChosen_.size()) {
      take(searchChosen_[static_cast<std::size_t>(row)]);
    }
  }
  return chosen;
}

void VolumeScanDlg::updateSaveButton() {
  if (save == nullptr) return;
  const std::size_t chosen = chosenEntries().size();
  save->setText(chosen == 0 ? QStringLiteral("Save")
                            : QStringLiteral("Save %1 checked").arg(chosen));
}

void VolumeScanDlg::quickSave(TreeItem item) {
  const auto entry = browser_->entryOf(item);
  EntrySource& source = browser_->source();
  if (!entry || source.isFolder(*entry)) return;
  // Without an output folder the user is asked for one; nothing is written elsewhere.
  if (outputFolder->text().isEmpty()) chooseFolderClicked();
  if (outputFolder->text().isEmpty()) return;
  clearStops();
  const SaveReport report = saveOneFile(source, *entry, pathOf(outputFolder->text()));
  const std::string name = source.name(*entry);
  if (report.written + report.incomplete == 0) {
    setStatusText("File not saved: " + name);
    app_.prompter().inform(kQuickSaveFailed, Caption::applicationTitle, MessageIcon::information);
    return;
  }
  setStatusText((report.whole() ? "File saved: " : "File saved incomplete: ") + name);
  if (!report.whole()) tellSaveDone(report, app_.prompter());
}

void VolumeScanDlg::saveClicked() {
  if (pageBusy || worker_.running()) {
    app_.prompter().inform("Please wait for other process to complete", Caption::applicationTitle,
                           MessageIcon::information);
    return;
  }
  if (!browser_) return;
  const std::filesystem::path output = pathOf(outputFolder->text());
  EntrySource& source = browser_->source();
  // The ticked items when there are any; otherwise the selected folder.
  std::vector<ChosenEntry> chosen = chosenEntries();
  std::optional<EntryId> target;
  std::optional<std::uint64_t> files;
  if (!chosen.empty()) {
    files = askSaveChosen(source, chosen, output, app_.prompter(), this);
  } else {
    target = browser_->saveTarget(treeModel_->itemOf(treeView->currentIndex()));
    files = askSave(source, target, output, app_.prompter(), this);
  }
  if (!files) return;
  // A Stop pressed during the scan must not end this save before it starts.
  clearStops();
  // The save runs on the worker like the scan: Pause, Resume and Stop work, and nothing else
  // reads the disk beside it.
  for (QWidget* w : std::initializer_list<QWidget*>{search, save, backButton(), treeView})
    w->setEnabled(false);
  setWorkControlsVisible(true);
  work_ = Work::save;
  const EntryId folder = target.value_or(kNoEntry);
  const std::uint64_t total = *files;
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
  setProgressPosition(static_cast<std::int64_t>(files));
  control_.resume();
  setWorkControlsVisible(false);
  for (QWidget* w : std::initializer_list<QWidget*>{search, save, backButton(), treeView})
    w->setEnabled(true);
  // The last "saving File ..." would read as if the save still ran.
  setStatusText(savedStatusLine(report));
  if (!closing_) tellSaveDone(report, app_.prompter());
}

void VolumeScanDlg::chooseFolderClicked() {
  const auto folder = app_.dialogs().chooseFolder(
      this, QString::fromUtf8(kFolderPickerTitle.data(),
                              static_cast<qsizetype>(kFolderPickerTitle.size())));
  outputFolder->setText(folder ? *folder : QString());
}

void VolumeScanDlg::searchClicked() {
  if (pageBusy) {
    app_.prompter().inform("Please wait for other process to complete", Caption::applicationTitle,
                           MessageIcon::information);
    return;
  }
  if (!browser_ || worker_.running()) return;
  app_.state.searchText = searchText->text().toStdString();
  const std::string pattern = app_.state.searchText;
  const std::string top = tree_.GetItemText(tree_.GetRootItem());
  EntrySource& source = browser_->source();
  clearStops();
  skipFolder_ = false;
  work_ = Work::search;
  worker_.start([this, &source, pattern, top] {
    const SearchResult result =
        runSearch(source, kNoEntry, top, pattern,
                  SearchTargets{searchRows_.get(), searchRows_.get(), searchRows_.get(),
                                workerPrompter_.get(), &control_, &skipFolder_});
    onUiThread(this, [&] { searchFinished(result); });
  });
}

void VolumeScanDlg::searchFinished(const SearchResult& result) {
  work_ = Work::none;
  if (result.patternRefused) {
    setStatusText("");
    return;
  }
  const std::string_view outcome = result.stopped ? kSearchStopped : kSearchFinished;
  setStatusText(std::string(outcome) + ": " + std::to_string(result.found) + " files found");
  listCount->setText(QStringLiteral("%1 files found").arg(result.found));
  fitColumns();
}

}  // namespace talvix::gui
