#pragma once

#include <memory>
#include <optional>

#include "Page.h"
#include "fs/FileSystem.h"
#include "fs/FileSystems.h"
#include "util/WorkerControl.h"
#include "volumes/Volume.h"

class QComboBox;
class QLabel;

namespace talvix::gui {

class ParceModeNtfsDlg;

// The advanced input page: the chosen volume's boot sector is not trusted, so a worker searches
// the volume for structures a parser can start from ($MFT records, FAT copies, cluster-heap
// starts) and the page lists them with the cluster sizes to assume. Next hands the parser and
// the user's picks to the file browser, which reads the volume from them; Back from the
// browser returns here with the lists kept, so another pick can be tried.
class advanceOptions : public Page {
  Q_OBJECT
 public:
  static constexpr int kPageId = 153;

  advanceOptions(CTalvixApp& app, ParceModeNtfsDlg& modePage);
  ~advanceOptions() override;

  void pageStarted() override;
  bool workRunning() const override { return worker_.running(); }
  void finishWork() override;

  // What the search found; none before it ends (or when none could run).
  const std::optional<CandidateSearch>& found() const { return found_; }
  // The picks of the three lists.
  AdvancedChoice choice() const;

  QLabel* entriesLabel;
  QComboBox* entries;
  QLabel* clusterLabel;
  QComboBox* clusterSizes;
  QLabel* heapLabel;
  QComboBox* heapOffsets;

 protected:
  void nextClicked() override;
  void stopClicked() override;

 private:
  void searchFinished(CandidateSearch found);

  ParceModeNtfsDlg& modePage_;
  const FileSystemRow* fileSystem_ = nullptr;
  // Kept for the browser, which may read the volume from it again after Back.
  std::shared_ptr<FileSystem> parser_;
  std::optional<CandidateSearch> found_;
  bool closing_ = false;
  WorkerControl control_;
  Worker worker_;
};

}  // namespace talvix::gui
