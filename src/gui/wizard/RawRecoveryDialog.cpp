/*
 * Loads signature tables, carves the chosen byte range on a worker with a fresh myJpg engine for
 * each Parse, shows the carved files by category in a check tree, and saves the ticked ones. Finds
 * carries files from the worker to the tree in batches, crossing to the user-interface thread
 * through onUiThread, and finish adds the remainder and the engine's final counts once the run
 * ends. Each file item's data encodes its run and its index; fileOf decodes it and checkedFiles
 * collects the ticked files. Save groups those files by run and writes each group on the worker,
 * summing the reports. finishWork stops and joins the worker before the page's parts are torn
 * down.
 */
#include "RawRecoveryDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <string>

#include "CTalvixApp.h"
#include "CheckTreeModel.h"
#include "CheckTreeView.h"
#include "ItemIcons.h"
#include "PopulateDriveDlg.h"
#include "RawSettingDlg.h"
#include "UiThread.h"
#include "VhdInputDialog.h"

namespace talvix::gui {

namespace {

constexpr std::string_view kFolderPickerTitle = "Please choose a folder.";
constexpr std::string_view kProcessingDone = "Processing done";
// The role under which each cell of the file list keeps the tree item it shows; labelClicked sets
// it.
constexpr int kTreeItemRole = Qt::UserRole + 1;

// A file item's data: its Parse in the high bits, its place in that run's files in the low
// ones. Category and "RAW RECOVERY " items carry kNotAFile.
constexpr ItemData kNotAFile = ~ItemData{0};
// The index takes the low 40 bits and the run the bits above. For example, run 2 and index 5 give
// (2 << 40) | 5, and fileOf gets 2 back by shifting right 40 and 5 back by masking.
constexpr int kIndexBits = 40;
constexpr ItemData kIndexMask = (ItemData{1} << kIndexBits) - 1;

// Only the low 40 bits of the index are kept, so an index of 2^40 or more loses its high bits.
ItemData fileData(std::size_t run, std::size_t index) {
  return (static_cast<ItemData>(run) << kIndexBits) | (static_cast<ItemData>(index) & kIndexMask);
}

// The explicit length lets a string_view that is not null-terminated convert correctly.
QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// For example, "Images" and 3 give "Images (3)".
std::string countedText(const std::string& name, std::int64_t count) {
  std::string text = name;
  text += " (";
  text += std::to_string(count);
  text += ')';
  return text;
}

}  // namespace

// The files a run finds, carried into the tree in batches: the worker collects them and waits
// for the user-interface thread once per batch, not once per file.
class RawRecoveryDialog::Finds {
 public:
  explicit Finds(RawRecoveryDialog& page) : page_(page) {}

  // On the user-interface thread, before the worker starts.
  void start(const myJpg& engine, std::size_t run, TreeItem top) {
    engine_ = &engine;
    run_ = run;
    top_ = top;
    // Clearing everything lets one Finds serve every Parse. With categoryItems_ empty, the next
    // insertPending adds the categories again under this run's top item.
    categoryNames_.clear();
    categoryItems_.clear();
    counts_.clear();
    pending_.clear();
    clock_.start();
  }

  // On the worker, for each file the engine records.
  void found(const FoundFile& file, std::size_t index) {
    // The engine's categories are settled once it records files; read here, on its thread.
    if (categoryNames_.empty())
      for (const CarveCategory& c : engine_->categories()) categoryNames_.push_back(c.name);
    // Each entry keeps the file's index in the engine's found files, which is the index fileData
    // encodes, plus its name and category.
    pending_.push_back({index, file.name, file.category});
    // A batch goes when 512 files are waiting or 100 ms have passed since the last flush. The
    // clock is only checked when a file arrives, so a quiet stretch sends nothing until the next
    // find or the final flush.
    if (pending_.size() >= kBatchFiles || clock_.elapsed() >= kBatchMilliseconds) flush();
  }

  // Sends what is collected; from the worker, or on the user-interface thread once it ended.
  void flush() {
    // The restart comes before the empty check, so the 100 ms is measured from the latest flush
    // attempt even when nothing was sent.
    clock_.restart();
    if (pending_.empty()) return;
    // insertPending reads categoryNames_ and pending_, which the worker fills, and then clears
    // pending_; the worker must not touch either of them until this returns.
    onUiThread(&page_, [this] { insertPending(); });
  }

  // On the user-interface thread after the worker ended: the rest of the files, every
  // category (also those without finds) and the engine's final counts.
  void finish() {
    // Re-reading picks up categories that had no finds, whose names never reached categoryNames_
    // because found was not called for them; insertPending then adds a folder for every category.
    categoryNames_.clear();
    for (const CarveCategory& c : engine_->categories()) categoryNames_.push_back(c.name);
    insertPending();
    const auto& categories = engine_->categories();
    // The engine's own count text replaces the running count only for categories with finds; the
    // others keep their plain name. Both sizes bound the loop.
    for (std::size_t i = 0; i < categories.size() && i < categoryItems_.size(); ++i)
      if (categories[i].count > 0) page_.tree_.SetItemText(categoryItems_[i], categories[i].text());
  }

 private:
  static constexpr std::size_t kBatchFiles = 512;
  static constexpr qint64 kBatchMilliseconds = 100;

  struct Pending {
    std::size_t index;
    std::string name;
    int category;
  };

  void insertPending() {
    CXHtmlTree& tree = page_.tree_;
    // The categories in the engine's order, each once, before their files.
    for (std::size_t i = categoryItems_.size(); i < categoryNames_.size(); ++i) {
      categoryItems_.push_back(
          tree.InsertItem(top_, categoryNames_[i], FileIconIndex::kFolder, FileIconIndex::kFolder));
      counts_.push_back(0);
    }
    // The run's branch is expanded as soon as it has a category under it.
    if (!categoryItems_.empty()) tree.Expand(top_, TreeExpand::expand);
    for (const Pending& file : pending_) {
      const auto category = static_cast<std::size_t>(file.category);
      // A category past the known folders is dropped. A negative int becomes a huge size_t when
      // cast and is dropped the same way.
      if (category >= categoryItems_.size()) continue;
      const int icon = page_.icons_.iconForName(file.name);
      const TreeItem item = tree.InsertItem(categoryItems_[category], file.name, icon, icon);
      // This ties the item to its run and its found file, which fileOf and Save depend on.
      tree.SetItemData(item, fileData(run_, file.index));
      // The folder's text is updated for each file, so the third image turns it into "Images (3)".
      tree.SetItemText(categoryItems_[category],
                       countedText(categoryNames_[category], ++counts_[category]));
    }
    pending_.clear();
  }

  RawRecoveryDialog& page_;
  const myJpg* engine_ = nullptr;
  std::size_t run_ = 0;
  TreeItem top_ = kNoItem;
  // Filled on the worker, read on the user-interface thread while the worker waits.
  std::vector<std::string> categoryNames_;
  std::vector<Pending> pending_;
  QElapsedTimer clock_;
  // The user-interface thread's.
  std::vector<TreeItem> categoryItems_;
  std::vector<std::int64_t> counts_;
};

// The icons, the model over tree_ and Finds are created before the widgets, because the tree view
// is given the model as it is built.
RawRecoveryDialog::RawRecoveryDialog(CTalvixApp& app, PopulateDriveDlg& volumePage, int from)
    : Page(app, kPageId, true), openedFrom(from), volumePage_(volumePage) {
  setObjectName(QStringLiteral("RawRecoveryDialog"));
  itemIcons_ = std::make_unique<ItemIcons>(icons_);
  treeModel_ = std::make_unique<CheckTreeModel>(tree_, itemIcons_.get());
  finds_ = std::make_unique<Finds>(*this);
  // The volume is copied once here, so a later change on the volume page does not reach this page.
  // With no selection the default Volume stays.
  if (volumePage.selectedVolume) volume = *volumePage.selectedVolume;

  group = new QGroupBox(QStringLiteral("Click Parse button to add default file settings or create "
                                       "your own file to process raw recovery."),
                        this);
  auto* grid = new QGridLayout(group);
  signaturePath = new QLineEdit(group);
  signaturePath->setObjectName(QStringLiteral("signaturePath"));
  chooseSignatures = new QPushButton(QStringLiteral("..."), group);
  chooseSignatures->setObjectName(QStringLiteral("chooseSignatures"));
  chooseSignatures->setFixedWidth(32);
  parse = new QPushButton(QStringLiteral("Parse"), group);
  parse->setObjectName(QStringLiteral("parse"));
  parse->setIcon(QIcon(QStringLiteral(":/wizard/next.png")));
  loadDefault = new QCheckBox(QStringLiteral("Load Default Items "), group);
  loadDefault->setObjectName(QStringLiteral("loadDefault"));
  editSignatures = new QPushButton(QStringLiteral("Signatures..."), group);
  editSignatures->setObjectName(QStringLiteral("editSignatures"));
  editorNote = new QLabel(QStringLiteral("[Add new signatures in \n new/existing file]"), group);
  wholeDisk = new QCheckBox(QStringLiteral("Carve the whole disk"), group);
  wholeDisk->setObjectName(QStringLiteral("wholeDisk"));
  wholeDisk->setToolTip(
      QStringLiteral("Carve every sector of the disk instead of the chosen volume."));
  grid->addWidget(signaturePath, 0, 0, 1, 3);
  grid->addWidget(chooseSignatures, 0, 3);
  grid->addWidget(parse, 0, 4);
  grid->addWidget(loadDefault, 1, 0);
  grid->addWidget(wholeDisk, 1, 1);
  grid->addWidget(editorNote, 1, 2, Qt::AlignRight);
  grid->addWidget(editSignatures, 1, 3, 1, 2);
  grid->setColumnStretch(2, 1);
  content()->addWidget(group);

  auto* views = new QSplitter(Qt::Horizontal, this);
  views->setObjectName(QStringLiteral("views"));
  treeView = new CheckTreeView(views);
  treeView->setObjectName(QStringLiteral("tree"));
  treeView->setTreeModel(treeModel_.get());
  list = new QTableWidget(0, 1, views);
  list->setObjectName(QStringLiteral("fileList"));
  list->setHorizontalHeaderLabels({QStringLiteral("File(s) List")});
  list->setColumnWidth(0, 300);
  list->horizontalHeader()->setStretchLastSection(true);
  list->verticalHeader()->hide();
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
  list->setShowGrid(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  views->addWidget(treeView);
  views->addWidget(list);
  content()->addWidget(views, 1);

  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(new QLabel(QStringLiteral("Output Folder :"), this));
  outputFolder = new QLineEdit(this);
  outputFolder->setObjectName(QStringLiteral("outputFolder"));
  chooseOutputFolder = new QPushButton(QStringLiteral("Browse"), this);
  chooseOutputFolder->setObjectName(QStringLiteral("chooseOutputFolder"));
  save = new QPushButton(QStringLiteral("Save"), this);
  save->setObjectName(QStringLiteral("save"));
  save->setIcon(QIcon(QStringLiteral(":/wizard/next.png")));
  outputRow->addWidget(outputFolder, 1);
  outputRow->addWidget(chooseOutputFolder);
  outputRow->addWidget(save);
  content()->addLayout(outputRow);
  for (QPushButton* b : {chooseSignatures, parse, editSignatures, chooseOutputFolder, save})
    b->setAutoDefault(false);

  addStatusLine(QStringLiteral("Please select parse button to scan the default file."), true);
  setPausable(&control_);
  setWorkControlsVisible(false);
  // The last page: nothing comes after it.
  nextButton()->hide();

  tree_.InitCheckTree();
  tree_.SetSmartCheckBox(true);
  tree_.SetReadOnly(false);

  defaultSignaturePath = QString::fromStdString(talvix::defaultSignaturePath().string());
  signaturePath->setText(defaultSignaturePath);
  loadDefault->setChecked(true);

  connect(parse, &QPushButton::clicked, this, [this] { parseClicked(); });
  connect(chooseSignatures, &QPushButton::clicked, this, [this] { chooseSignaturesClicked(); });
  connect(editSignatures, &QPushButton::clicked, this, [this] { editSignaturesClicked(); });
  // The view reports the item as a quint64, which labelClicked takes as a TreeItem.
  connect(treeView, &CheckTreeView::labelClicked, this,
          [this](int, quint64 item) { labelClicked(item); });
  connect(save, &QPushButton::clicked, this, [this] { saveClicked(); });
  connect(chooseOutputFolder, &QPushButton::clicked, this, [this] { chooseFolderClicked(); });
}

RawRecoveryDialog::~RawRecoveryDialog() {
  // The worker is stopped first, so it no longer calls into Finds or the tree while they are being
  // destroyed.
  finishWork();
  // The view goes before the model, and the model before the tree it observes.
  delete treeView;
  // The model is released here, before tree_ and the other members are destroyed in their own
  // order.
  treeModel_.reset();
}

void RawRecoveryDialog::finishWork() {
  // closing_ is set even when no worker runs, so any later parseFinished or saveFinished skips its
  // message box.
  closing_ = true;
  if (!worker_.running()) return;
  control_.requestStop();
  // The join only happens after the wait helper, and closing_ is already set, so the finish
  // callbacks stay silent.
  waitForWhileClosing(worker_);
  worker_.join();
}

void RawRecoveryDialog::setParseControlsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{backButton(), chooseSignatures, signaturePath,
                                                    editSignatures, parse, save, wholeDisk})
    w->setEnabled(enabled);
}

// endParse is used both after a run and on every early exit from parseClicked. It clears any
// pause, hides the work controls and shows the done status.
void RawRecoveryDialog::endParse() {
  control_.resume();
  setWorkControlsVisible(false);
  setStatusText(kProcessingDone);
}

// If a worker is already running the click is ignored. Otherwise the default file is loaded when
// its box is ticked, then the user's file is added, the disk reader is reopened, the range is
// worked out, and the worker starts on a new engine.
void RawRecoveryDialog::parseClicked() {
  if (worker_.running()) return;
  setWorkControlsVisible(true);
  if (loadDefault->isChecked()) {
    // The default file starts the tables anew.
    tables_.emplace();
    setStatusText(kProcessingStatus);
    const SignatureLoad load =
        loadDefaultSignatureFile(defaultSignaturePath.toStdString(), *tables_);
    // A message from the default load is only shown to the user; the Parse goes on.
    if (!load.message.empty()) app_.prompter().inform(load.message);
  }
  if (!signaturePath->text().isEmpty()) {
    if (!tables_) tables_.emplace();
    setStatusText(kProcessingStatus);
    const SignatureLoad load = loadSignatureFile(signaturePath->text().toStdString(), *tables_);
    // A failure in the user's file ends the Parse. The back button is enabled again even though
    // setParseControlsEnabled was never called.
    if (!load.ok()) {
      app_.prompter().inform(load.message);
      endParse();
      backButton()->setEnabled(true);
      return;
    }
  }
  // With no default and no path, the run goes ahead on empty tables.
  if (!tables_) tables_.emplace();

  // A fresh reader on the disk, positioned on the chosen volume or the whole disk.
  app_.state.rebuildDiskReader(volumePage_.diskPage().diskChoice());
  // The open is only tried when a reader was built.
  if (!app_.state.diskReader ||
      !app_.state.openDiskReader(volumePage_.diskPath.toStdString(), &app_.prompter())) {
    app_.prompter().inform("file not opened..", Caption::applicationTitle,
                           MessageIcon::information);
    endParse();
    return;
  }
  // lastRange_ is stored even when it turns out empty, so lastRange() also reflects a refused
  // attempt.
  lastRange_ = carveRange(volume, app_.state.diskSectors, wholeDisk->isChecked());
  if (lastRange_.bytes == 0) {
    app_.prompter().inform("zero size volume..");
    endParse();
    return;
  }
  readWriteInterface& reader = *app_.state.diskReader;
  // The engine reads from this base for the given number of bytes.
  reader.volumeBase = lastRange_.base;

  setParseControlsEnabled(false);
  control_.clearStop();
  // Each Parse keeps its own engine, so that the branches of earlier runs stay savable.
  runs_.push_back(std::make_unique<myJpg>(*tables_));
  myJpg& engine = *runs_.back();
  const std::size_t run = runs_.size() - 1;
  const TreeItem top =
      tree_.InsertItem(kTreeRoot, kRawRecoveryItem, FileIconIndex::kFolder, FileIconIndex::kFolder);
  // The top item is marked as not a file, so fileOf rejects it.
  tree_.SetItemData(top, kNotAFile);
  finds_->start(engine, run, top);
  // The byte count is copied into the lambda rather than read from lastRange_ on the worker.
  const std::int64_t bytes = lastRange_.bytes;
  worker_.start([this, &reader, &engine, bytes] {
    CarveFeedback feedback;
    feedback.progress = this;
    feedback.status = this;
    feedback.control = &control_;
    feedback.found = [this](const FoundFile& file, std::size_t index) {
      finds_->found(file, index);
    };
    // carve blocks the worker until the range is done or a stop is requested, and calls found for
    // each file it records.
    const CarveResult result = engine.carve(reader, bytes, feedback);
    // This sends the last partial batch; finish would insert anything still pending anyway.
    finds_->flush();
    // result is a local of the worker passed by reference, so this call must have run before the
    // worker's lambda returns.
    onUiThread(this, [this, &result] { parseFinished(result); });
  });
}

void RawRecoveryDialog::parseFinished(const CarveResult& result) {
  lastRun_ = result;
  finds_->finish();
  setParseControlsEnabled(true);
  // The signature file stays as it was for this page's runs.
  chooseSignatures->setEnabled(false);
  signaturePath->setEnabled(false);
  endParse();
  if (!closing_ && !result.message.empty()) app_.prompter().inform(result.message);
}

// A stop is only requested here; the worker sees it through control_, and parseFinished or
// saveFinished still runs when it ends.
void RawRecoveryDialog::stopClicked() {
  if (!worker_.running()) return;
  control_.requestStop();
  setStatusText("Stop button pressed.Please wait for the process to stop");
}

void RawRecoveryDialog::backClicked() {
  finishWork();
  goBack();
}

void RawRecoveryDialog::chooseSignaturesClicked() {
  // Cancelling leaves the field unchanged.
  const auto chosen = app_.dialogs().openSignatureFile(this, signaturePath->text());
  if (chosen) signaturePath->setText(*chosen);
}

void RawRecoveryDialog::editSignaturesClicked() {
  // The editor is modal. Records it writes take effect only when that file is parsed.
  RawSettingDlg editor(app_, this);
  editor.exec();
}

// The list shows the direct children of the clicked item whose icon is not the folder icon, so
// clicking a run lists nothing and clicking a category lists its files. Each cell keeps its tree
// item under kTreeItemRole.
void RawRecoveryDialog::labelClicked(TreeItem item) {
  if (item == kNoItem) return;
  list->setRowCount(0);
  for (TreeItem c = tree_.GetChildItem(item); c != kNoItem; c = tree_.GetNextSiblingItem(c)) {
    if (tree_.GetItemImage(c) == FileIconIndex::kFolder) continue;
    const int row = list->rowCount();
    list->insertRow(row);
    auto* cell = new QTableWidgetItem(QString::fromStdString(tree_.GetItemText(c)));
    cell->setToolTip(cell->text());
    cell->setData(kTreeItemRole, QVariant::fromValue<quint64>(c));
    list->setItem(row, 0, cell);
  }
}

// An item gives a file only if it is still in the tree, is not marked kNotAFile, and decodes to an
// existing run and to an index inside that run's found files; anything else gives nullopt.
std::optional<RawRecoveryDialog::FileRef> RawRecoveryDialog::fileOf(TreeItem item) const {
  if (!tree_.contains(item)) return std::nullopt;
  const ItemData value = tree_.GetItemData(item);
  if (value == kNotAFile) return std::nullopt;
  const FileRef ref{static_cast<std::size_t>(value >> kIndexBits),
                    static_cast<std::size_t>(value & kIndexMask)};
  if (ref.run >= runs_.size() || ref.index >= runs_[ref.run]->foundFiles().size())
    return std::nullopt;
  return ref;
}

// Only items at the third level, under a run and a category, are looked at. A tick on a run or a
// category counts only through its files' own checks.
std::vector<RawRecoveryDialog::FileRef> RawRecoveryDialog::checkedFiles() const {
  std::vector<FileRef> files;
  // Runs, then categories, then files.
  for (TreeItem top = tree_.GetRootItem(); top != kNoItem; top = tree_.GetNextSiblingItem(top))
    for (TreeItem c = tree_.GetChildItem(top); c != kNoItem; c = tree_.GetNextSiblingItem(c))
      for (TreeItem f = tree_.GetChildItem(c); f != kNoItem; f = tree_.GetNextSiblingItem(f))
        if (tree_.GetCheck(f))
          if (const auto ref = fileOf(f)) files.push_back(*ref);
  return files;
}

void RawRecoveryDialog::chooseFolderClicked() {
  const auto folder = app_.dialogs().chooseFolder(this, qText(kFolderPickerTitle));
  if (folder) outputFolder->setText(*folder);
}

// Nothing happens while a worker runs. An empty selection only produces a message.
void RawRecoveryDialog::saveClicked() {
  if (worker_.running()) return;
  const std::vector<FileRef> files = checkedFiles();
  if (files.empty()) {
    app_.prompter().inform("Please Select item from tree to save");
    return;
  }
  // Nothing is written to a place the user did not choose.
  if (outputFolder->text().isEmpty()) chooseFolderClicked();
  if (outputFolder->text().isEmpty() || !app_.state.diskReader) return;
  const std::filesystem::path output(outputFolder->text().toStdString());
  // The map visits runs in ascending order; within a run the indices stay in the tree's order.
  std::map<std::size_t, std::vector<std::size_t>> byRun;
  for (const FileRef& f : files) byRun[f.run].push_back(f.index);

  // The stop flag is cleared before the worker starts, so an earlier Stop does not cancel this
  // save.
  control_.clearStop();
  setParseControlsEnabled(false);
  setWorkControlsVisible(true);
  readWriteInterface& reader = *app_.state.diskReader;
  // byRun is moved into the worker and output is copied. runs_ is read on the worker, and it
  // cannot change meanwhile because Parse ignores clicks while a worker runs.
  worker_.start([this, &reader, byRun = std::move(byRun), output] {
    SaveReport total;
    const SaveTargets targets{this, this, nullptr, &control_, {}};
    for (const auto& [run, indices] : byRun) {
      // A stop is checked between runs; within a run saveFoundFiles sees control_ itself.
      if (control_.stopRequested()) break;
      const SaveReport report = saveFoundFiles(reader, *runs_[run], indices, output, targets);
      total.files += report.files;
      total.written += report.written;
      total.incomplete += report.incomplete;
      total.unreadableBytes += report.unreadableBytes;
      total.failed += report.failed;
      total.skipped += report.skipped;
      total.stopped = total.stopped || report.stopped;
      total.problems.insert(total.problems.end(), report.problems.begin(), report.problems.end());
    }
    // A stop requested after the last run has finished still marks the save as stopped.
    total.stopped = total.stopped || control_.stopRequested();
    onUiThread(this, [this, &total] { saveFinished(total); });
  });
}

void RawRecoveryDialog::saveFinished(const SaveReport& report) {
  lastSave_ = report;
  setParseControlsEnabled(true);
  // As after a Parse: the signature file stays as it was for this page's runs.
  chooseSignatures->setEnabled(runs_.empty());
  signaturePath->setEnabled(runs_.empty());
  control_.resume();
  setWorkControlsVisible(false);
  // For example, 3 written, 1 incomplete and 2 failed give "Saving process done: 4 files written,
  // 2 not written".
  std::string line = report.stopped ? "Saving stopped: " : "Saving process done: ";
  line += std::to_string(report.written + report.incomplete);
  line += " files written";
  if (report.failed != 0) {
    line += ", ";
    line += std::to_string(report.failed);
    line += " not written";
  }
  setStatusText(line);
  // No message box is shown while the page is closing.
  if (!closing_) tellSaveDone(report, app_.prompter());
}

}  // namespace talvix::gui
