#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "Page.h"
#include "browser/CheckTree.h"
#include "browser/FileIcons.h"
#include "browser/SaveWalk.h"
#include "carve/CarveRange.h"
#include "carve/Carver.h"
#include "carve/Signatures.h"
#include "util/WorkerControl.h"
#include "volumes/Volume.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace talvix::gui {

class CheckTreeModel;
class CheckTreeView;
class ItemIcons;
class PopulateDriveDlg;

// The raw recovery page: loads signatures (the default file beside the program and/or a file
// of the user's), carves the chosen volume (or the whole disk) on a worker, lists the carved
// files by category in a tree with check boxes, and saves the ticked ones into an output
// folder, where nothing existing is replaced.
class RawRecoveryDialog : public Page {
  Q_OBJECT
 public:
  static constexpr int kPageId = 151;

  RawRecoveryDialog(CTalvixApp& app, PopulateDriveDlg& volumePage, int openedFrom);
  ~RawRecoveryDialog() override;

  bool workRunning() const override { return worker_.running(); }
  void finishWork() override;

  int openedFrom = -1;
  Volume volume;
  QString defaultSignaturePath;

  QGroupBox* group;
  QLineEdit* signaturePath;
  QPushButton* chooseSignatures;
  QPushButton* parse;
  QCheckBox* loadDefault;
  QPushButton* editSignatures;
  QLabel* editorNote;
  QCheckBox* wholeDisk;
  CheckTreeView* treeView;
  QTableWidget* list;
  QLineEdit* outputFolder;
  QPushButton* chooseOutputFolder;
  QPushButton* save;

  CXHtmlTree& tree() { return tree_; }
  // The loaded signature tables; none before the first load.
  const std::optional<SignatureTables>& tables() const { return tables_; }
  // The engine of the latest Parse; null before one ran.
  const myJpg* engine() const { return runs_.empty() ? nullptr : runs_.back().get(); }
  // How the latest Parse's run ended.
  const std::optional<CarveResult>& lastRun() const { return lastRun_; }
  // Where the latest Parse carved.
  const CarveRange& lastRange() const { return lastRange_; }
  // What the last Save did.
  const std::optional<SaveReport>& lastSave() const { return lastSave_; }
  // The found file a tree item shows: its Parse and its position in that run's files.
  struct FileRef {
    std::size_t run = 0;
    std::size_t index = 0;
  };
  std::optional<FileRef> fileOf(TreeItem item) const;
  // The ticked carved files, in the tree's order.
  std::vector<FileRef> checkedFiles() const;

 protected:
  void stopClicked() override;
  void backClicked() override;

 private:
  class Finds;

  void parseClicked();
  void parseFinished(const CarveResult& result);
  void chooseSignaturesClicked();
  void editSignaturesClicked();
  void labelClicked(TreeItem item);
  void saveClicked();
  void saveFinished(const SaveReport& report);
  void chooseFolderClicked();
  // The controls a run keeps from being used.
  void setParseControlsEnabled(bool enabled);
  void endParse();

  PopulateDriveDlg& volumePage_;
  std::optional<SignatureTables> tables_;
  // Each Parse's engine: its tree branch refers to its found files.
  std::vector<std::unique_ptr<myJpg>> runs_;
  CarveRange lastRange_;
  std::optional<CarveResult> lastRun_;
  std::optional<SaveReport> lastSave_;
  bool closing_ = false;

  CXHtmlTree tree_;
  FileIconIndex icons_;
  std::unique_ptr<ItemIcons> itemIcons_;
  std::unique_ptr<CheckTreeModel> treeModel_;
  std::unique_ptr<Finds> finds_;
  WorkerControl control_;
  Worker worker_;
};

}  // namespace talvix::gui
