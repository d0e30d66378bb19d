#pragma once

#include <QDialog>
#include <QString>
#include <string_view>

#include "carve/Signatures.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace talvix::gui {

class CTalvixApp;

// The signature editor: one signature typed into its fields, appended as a record to the
// signature file chosen with "..." by each "Save". The chosen file is created anew and stays
// open while the editor is open; a file the disk reader reads is refused.
class RawSettingDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 155;

  RawSettingDlg(CTalvixApp& app, QWidget* parent);

  QLineEdit* extension;
  QLineEdit* startSignature;
  QLineEdit* startOffset;
  QLineEdit* endSignature;
  QLineEdit* sizeOffset;
  QLineEdit* sizeBytes;
  QCheckBox* sizeIncludesHeader;
  QLineEdit* headerSize;
  QLineEdit* skipSize;
  QLineEdit* approxSize;
  QLineEdit* category;
  QLineEdit* path;
  QPushButton* choosePath;
  QPushButton* save;
  QPushButton* ok;
  QPushButton* cancel;
  // The "?" beside each field, in the order of the fields above (path excluded).
  QList<QToolButton*> helpButtons;

 private:
  void choosePathClicked();
  void saveClicked();
  void inform(std::string_view text);

  CTalvixApp& app_;
  SignatureFileWriter writer_;
};

}  // namespace talvix::gui
