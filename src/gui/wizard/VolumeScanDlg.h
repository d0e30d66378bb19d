#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FilePreview.h"
#include "Page.h"
#include "browser/BrowserTree.h"
#include "browser/CheckList.h"
#include "browser/CheckTree.h"
#include "browser/FileIcons.h"
#include "browser/FileSearch.h"
#include "browser/SaveWalk.h"
#include "fs/FileSystems.h"
#include "util/WorkerControl.h"
#include "volumes/Volume.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;

namespace talvix::gui {

class CheckListView;
class CheckTreeModel;
class CheckTreeView;
class FileListModel;
class ItemIcons;
class ParceModeNtfsDlg;

// The file browser: scans the chosen volume on a worker, shows its folders as a tree with
// check boxes and the files of the clicked folder as a list, saves the ticked files and
// folders (or, with nothing ticked, the selected folder; by a double click, one file) into an
// output folder, and searches the volume's file names on a worker. Beside the list, a preview
// pane shows the selected file, read piece by piece on a worker of its own. Every call a worker
// makes into the page comes to the page object itself.
class VolumeScanDlg : public Page {
  Q_OBJECT
 public:
  static constexpr int kPageId = 139;

  // What the advanced input page hands on: its parser, what its search found and the user's
  // picks, from which the scan reads the volume.
  struct AdvancedStart {
    std::shared_ptr<FileSystem> parser;
    CandidateSearch found;
    AdvancedChoice choice;
  };

  VolumeScanDlg(CTalvixApp& app, ParceModeNtfsDlg& modePage,
                std::optional<AdvancedStart> advanced = std::nullopt);
  ~VolumeScanDlg() override;

  void pageStarted() override;
  bool workRunning() const override { return worker_.running(); }
  void finishWork() override;

  int recoveryMode = -1;
  // From the start of the scan until its closing steps: Save refuses to run.
  bool pageBusy = false;
  // Stop was pressed; a Save or a search clears it before it starts.
  std::atomic<bool> stopPressed{false};
  const int folderIcon = FileIconIndex::kFolder;

  QLineEdit* volumeData;
  CheckTreeView* treeView;
  CheckListView* listView;
  QLineEdit* outputFolder;
  QPushButton* chooseOutputFolder;
  QPushButton* save;
  QLineEdit* searchText;
  QPushButton* search;
  QLabel* fileSizeLine;
  QLabel* listCount;  // how many entries the open folder holds, or how many files were found
  QSplitter* views;
  // The tree and list on one side, the preview on the other.
  QSplitter* previewSplit;
  FilePreviewPane* preview;
  // The right-click menu of a list row or a tree item, rebuilt for each.
  QMenu* entryMenu;
  // How much of a file one preview read brings.
  static constexpr std::uint64_t kPreviewPiece = std::uint64_t{1} << 20;

  CXHtmlTree& tree() { return tree_; }
  CCheckListCtrl& fileList() { return fileList_; }
  // The volume after its scan; null before the scan ends (or when it could not run).
  FileSystem* scannedVolume() const { return scanned_.get(); }
  // What the last Save on the worker did.
  const std::optional<SaveReport>& lastSave() const { return lastSave_; }
  // What Save writes now: the ticked items of the tree and the ticked rows of the list.
  std::vector<ChosenEntry> chosenEntries() const;
  // Whether a preview read runs, or its bytes wait to be shown.
  bool previewReading() const { return previewRunning_.has_value(); }
  // The entry a list row or a tree item shows, with its folders; none for anything else.
  std::optional<ChosenEntry> rowEntry(int row) const;
  std::optional<ChosenEntry> itemEntry(TreeItem item) const;
  // Shows an entry in the preview pane: at once, or once the work that reads the disk ends.
  void previewEntry(EntryId id);
  // The entry's path in the volume: "/" and its folders' names and its own, '/'-separated.
  QString volumePath(const ChosenEntry& entry) const;

 protected:
  void stopClicked() override;
  // The page before may read the disk at once: no preview read goes on beside it.
  void backClicked() override;

 private:
  class FileSizeLine;
  class SearchRows;
  class WorkerPrompter;
  class CheckWatch;

  void startScan();
  void scanFinished(std::shared_ptr<FileSystem> scanned, const std::string& error);
  void saveFinished(const SaveReport& report, std::uint64_t files);
  void labelClicked(TreeItem item);
  void itemExpanded(TreeItem item);
  void itemDoubleClicked(TreeItem item);
  void quickSave(TreeItem item);
  // `folder` empty: the output folder (asked for when there is none).
  void quickSaveEntry(EntryId entry, const QString& folder = {});
  void showEntryMenu(const std::optional<ChosenEntry>& entry, QPoint globalPosition);

  // A preview read: the piece of `id`'s content that starts at `offset`.
  struct PreviewRead {
    EntryId id = kNoEntry;
    std::uint64_t offset = 0;
  };
  bool diskBusy() const { return pageBusy || work_ != Work::none; }
  void startPreviewRead(PreviewRead read);
  void previewReadDone(std::uint64_t generation, PreviewRead read, const QByteArray& bytes,
                       StreamRead result);
  void cancelPreviewRead();
  // Ends a running preview read before other work reads the disk; resumePreview() starts it
  // again once none does.
  void holdPreview();
  void resumePreview();
  struct PreviewHold {
    explicit PreviewHold(VolumeScanDlg& held) : page(held) { page.holdPreview(); }
    ~PreviewHold() { page.resumePreview(); }
    PreviewHold(const PreviewHold&) = delete;
    PreviewHold& operator=(const PreviewHold&) = delete;
    VolumeScanDlg& page;
  };
  void saveClicked();
  void chooseFolderClicked();
  void searchClicked();
  void searchFinished(const SearchResult& result);
  // "Save" or "Save N checked".
  void updateSaveButton();
  void showFolderCount(TreeItem item);
  void fitColumns();
  // A Stop pressed during the scan must not keep later saves from writing.
  void clearStops();

  ParceModeNtfsDlg& modePage_;
  Volume volume_;
  const FileSystemRow* fileSystem_ = nullptr;
  // The work on the worker, which Stop ends (a search: only the folder being searched).
  enum class Work { none, scan, search, save };
  Work work_ = Work::none;
  std::atomic<bool> skipFolder_{false};
  std::optional<SaveReport> lastSave_;
  bool scanStarted_ = false;
  bool closing_ = false;

  CXHtmlTree tree_;
  CCheckListCtrl fileList_;
  FileIconIndex icons_;
  std::unique_ptr<ItemIcons> itemIcons_;
  std::unique_ptr<CheckTreeModel> treeModel_;
  std::unique_ptr<FileListModel> listModel_;
  std::unique_ptr<FileSizeLine> fileSizeTarget_;
  std::unique_ptr<SearchRows> searchRows_;
  std::unique_ptr<WorkerPrompter> workerPrompter_;
  std::unique_ptr<CheckWatch> checkWatch_;
  // While the list holds search results: each row's entry with its folders.
  std::vector<ChosenEntry> searchChosen_;
  std::optional<AdvancedStart> advanced_;
  // Shared with the advanced input page, which keeps its parser for another pick.
  std::shared_ptr<FileSystem> scanned_;
  std::unique_ptr<BrowserTree> browser_;
  WorkerControl control_;
  Worker worker_;

  // The preview's own worker. It never reads beside the page's worker or the user-interface
  // thread: other disk work holds it first, and it waits while they run.
  Worker previewWorker_;
  std::atomic<bool> previewCancel_{false};
  std::uint64_t previewGeneration_ = 0;
  std::optional<PreviewRead> previewRunning_;
  std::optional<PreviewRead> previewPending_;
  PreviewContent previewShown_;
  EntryId previewId_ = kNoEntry;
};

}  // namespace talvix::gui
