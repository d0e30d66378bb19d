/*
 * Runs the wizard's first page, where the user names a virtual disk file and says whether it is
 * read as a fixed or a dynamic disk, with VMDK options. Every change to the path box runs
 * pathChanged. That examines the file into examined_, drops the application's disk reader, presets
 * the VMDK boxes from the file's content, and fills the information labels and the note.
 * diskChoice turns the page's state into the DiskChoice that later pages read. nextClicked moves
 * on to DriveParsingModes only once the path names an existing file whose content was not refused.
 */
#include "VhdInputDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "CTalvixApp.h"
#include "DriveParsingModes.h"
#include "wizard/DiskFileInfo.h"

namespace talvix::gui {

VhdInputDialog::VhdInputDialog(CTalvixApp& app) : Page(app, kPageId, false) {
  setObjectName(QStringLiteral("VhdInputDialog"));

  auto* options = new QGroupBox(QStringLiteral("Select Option:"), this);
  auto* optionsLayout = new QGridLayout(options);
  fixedDisk = new QRadioButton(QStringLiteral("Fixed Disk"), options);
  dynamicDisk = new QRadioButton(QStringLiteral("Dynamic Disk"), options);
  vmdkSplit = new QCheckBox(QStringLiteral("VmdkSplit"), options);
  extentType = new QComboBox(options);
  isDescripter = new QCheckBox(QStringLiteral("isDescripter"), options);
  optionsLayout->addWidget(fixedDisk, 0, 0);
  optionsLayout->addWidget(dynamicDisk, 0, 1);
  optionsLayout->addWidget(vmdkSplit, 1, 0);
  optionsLayout->addWidget(extentType, 1, 1);
  optionsLayout->addWidget(isDescripter, 1, 2);
  content()->addWidget(options);

  auto* file = new QGroupBox(QStringLiteral("File Path:"), this);
  auto* fileLayout = new QHBoxLayout(file);
  path = new QLineEdit(file);
  path->setObjectName(QStringLiteral("path"));
  browse = new QPushButton(QStringLiteral("..."), file);
  browse->setObjectName(QStringLiteral("browse"));
  browse->setAutoDefault(false);
  fileLayout->addWidget(path, 1);
  fileLayout->addWidget(browse);
  content()->addWidget(file);

  auto* info = new QGroupBox(QStringLiteral("File Information"), this);
  auto* infoLayout = new QGridLayout(info);
  const char* captions[] = {
      "File Format Version:", "Size of HDD:", "Sector Per Track:", "Head:", "Cylindar:"};
  // infoCaptions and infoValues are parallel arrays, indexed 0 to 4 in this caption order.
  // pathChanged fills infoValues in the same order from DiskFileInfo.
  for (int i = 0; i < 5; ++i) {
    infoCaptions[i] = new QLabel(QString::fromLatin1(captions[i]), info);
    infoValues[i] = new QLabel(info);
    infoValues[i]->setObjectName(QStringLiteral("info%1").arg(i));
    infoLayout->addWidget(infoCaptions[i], i, 0);
    infoLayout->addWidget(infoValues[i], i, 1);
  }
  containerValue = new QLabel(info);
  containerValue->setObjectName(QStringLiteral("container"));
  // The container row is shown only when the examination names a container; it starts hidden.
  containerCaption_ = new QLabel(QStringLiteral("Container:"), info);
  infoLayout->addWidget(containerCaption_, 5, 0);
  infoLayout->addWidget(containerValue, 5, 1);
  infoLayout->setColumnStretch(1, 1);
  info->setMinimumHeight(170);
  content()->addWidget(info);
  // Hidden until showContentNote has text for it.
  contentNote = new QLabel(this);
  contentNote->setObjectName(QStringLiteral("contentNote"));
  contentNote->setWordWrap(true);
  contentNote->hide();
  content()->addWidget(contentNote);
  content()->addStretch(1);

  // These use clicked, which fires only for the user. pathChanged sets the boxes itself and then
  // calls descriptorClicked directly.
  connect(dynamicDisk, &QRadioButton::clicked, this, [this] { dynamicClicked(); });
  connect(fixedDisk, &QRadioButton::clicked, this, [this] { fixedClicked(); });
  connect(isDescripter, &QCheckBox::clicked, this, [this] { descriptorClicked(); });
  connect(browse, &QPushButton::clicked, this, [this] { browseClicked(); });
  connect(path, &QLineEdit::textChanged, this, [this] { pathChanged(); });
  // toggled and currentIndexChanged also fire when the code changes a box, so the note is
  // re-evaluated after every preset or reset as well as after user changes.
  for (QCheckBox* box : {vmdkSplit, isDescripter})
    connect(box, &QCheckBox::toggled, this, [this] { showContentNote(); });
  connect(extentType, &QComboBox::currentIndexChanged, this, [this] { showContentNote(); });

  // Start state: no information rows, no container row, and Next off until a path is typed. The
  // combo items are added before index 0 is chosen, so SPARSE is selected. dynamicClicked then
  // checks Dynamic Disk and enables every VMDK control.
  setInfoVisible(false);
  containerCaption_->hide();
  containerValue->hide();
  nextButton()->setEnabled(false);
  extentType->addItems({QStringLiteral("SPARSE"), QStringLiteral("FLAT")});
  extentType->setCurrentIndex(0);
  dynamicClicked();
}

DiskChoice VhdInputDialog::diskChoice() const {
  // With the VMDK boxes disabled there is nothing to override: the content says how to read.
  if (fixedDisk->isChecked() && examined_.exists) {
    // All fields except the path and checkName come from the detected choice, including its disk
    // kind.
    DiskChoice choice = examined_.detected;
    choice.path = pathText().toStdString();
    choice.checkName = false;
    return choice;
  }
  // Reached for dynamic mode, or when no existing file was found. The kind is diskKind, which
  // pathChanged sets to none for a missing file. The VMDK fields are read from the boxes as they
  // stand.
  DiskChoice choice;
  choice.diskKind = diskKind;
  choice.path = pathText().toStdString();
  choice.vmdkSplit = vmdkSplit->isChecked();
  choice.isDescripter = isDescripter->isChecked();
  choice.extentType = extentType->currentText().toStdString();
  // Files are taken by their content, whatever their name.
  choice.checkName = false;
  return choice;
}

QString VhdInputDialog::pathText() const {
  return path->text();
}

void VhdInputDialog::setInfoVisible(bool visible) {
  for (int i = 0; i < 5; ++i) {
    infoCaptions[i]->setVisible(visible);
    infoValues[i]->setVisible(visible);
  }
}

void VhdInputDialog::dynamicClicked() {
  // Clearing a non-empty path fires textChanged, so pathChanged resets examined_, the information
  // rows and the note. An already-empty path fires nothing.
  dynamicDisk->setChecked(true);
  fixedDisk->setChecked(false);
  path->clear();
  for (QWidget* w :
       std::initializer_list<QWidget*>{vmdkSplit, isDescripter, extentType, browse, path})
    w->setEnabled(true);
}

void VhdInputDialog::fixedClicked() {
  // The VMDK boxes are unticked and locked, and extentType keeps its item but is disabled.
  // setInfoVisible is called here because clearing an empty path does not reach pathChanged.
  fixedDisk->setChecked(true);
  dynamicDisk->setChecked(false);
  path->clear();
  vmdkSplit->setChecked(false);
  isDescripter->setChecked(false);
  for (QWidget* w : std::initializer_list<QWidget*>{vmdkSplit, isDescripter, extentType})
    w->setEnabled(false);
  browse->setEnabled(true);
  path->setEnabled(true);
  setInfoVisible(false);
}

void VhdInputDialog::descriptorClicked() {
  // A descriptor ticked unticks and locks the split box and the extent type. Unticked, the extent
  // type goes back to SPARSE and both are unlocked again.
  if (isDescripter->isChecked()) {
    vmdkSplit->setChecked(false);
    vmdkSplit->setEnabled(false);
    extentType->setEnabled(false);
  } else {
    extentType->setCurrentIndex(0);
    vmdkSplit->setEnabled(true);
    extentType->setEnabled(true);
  }
}

void VhdInputDialog::browseClicked() {
  // The chooser starts at the typed path.
  const auto picked = app_.dialogs().openDiskFile(this, path->text());
  // A cancel, or an empty pick, leaves the page as it is.
  if (!picked || picked->isEmpty()) return;
  // Choosing the same path again leaves the text unchanged and fires no textChanged. pathChanged
  // is called directly, so the file is still examined anew.
  if (*picked == path->text())
    pathChanged();
  else
    path->setText(*picked);
}

// The page follows the path box: what the file is, how to read it, and whether Next may go on.
void VhdInputDialog::pathChanged() {
  // Next is turned on here but never turned off again. nextClicked reports an empty or unusable
  // path instead.
  const QString text = path->text();
  // Once a path was given, Next stays on and says what is missing.
  if (!text.isEmpty()) nextButton()->setEnabled(true);
  // An empty path gives a default ChosenDiskFile, whose exists is false.
  examined_ = text.isEmpty() ? ChosenDiskFile{} : examineDiskFile(text.toStdString());
  // chosenPath and diskKind keep only paths that exist; nextClicked refuses to go on when
  // chosenPath is empty.
  chosenPath = examined_.exists ? text : QString();
  diskKind = examined_.exists ? examined_.kind : DiskKind::none;
  // Any reader already built belongs to the previous path, so it is dropped on every change. This
  // page becomes the disk source page only for a file that exists.
  app_.state.dropDiskReader();
  if (examined_.exists) app_.state.diskSourcePage = kPageId;
  // The boxes start as the content says; the user may still override them.
  if (examined_.exists && examined_.notADisk.empty() && dynamicDisk->isChecked()) {
    // Presets apply only in dynamic mode and for content accepted as a disk; fixed mode keeps its
    // boxes unticked. descriptorClicked runs between the ticks: a detected descriptor locks the
    // split and extent controls first. For other content it resets the extent to SPARSE, which
    // setCurrentText then replaces.
    const DiskChoice& detected = examined_.detected;
    isDescripter->setChecked(detected.isDescripter);
    descriptorClicked();
    vmdkSplit->setChecked(detected.vmdkSplit);
    // On a non-editable combo this selects the item with matching text; text that matches neither
    // item leaves the current selection.
    extentType->setCurrentText(QString::fromStdString(detected.extentType));
  }
  // The information of an earlier file must not stay beside this one.
  setInfoVisible(examined_.info.has_value());
  // The container label is always rewritten, so an earlier file's container does not remain, even
  // while the label is hidden.
  containerValue->setText(QString::fromStdString(examined_.container));
  containerCaption_->setVisible(!examined_.container.empty());
  containerValue->setVisible(!examined_.container.empty());
  // Values are written only when there is information; otherwise the old texts stay in the labels,
  // which are hidden.
  if (examined_.info) {
    const DiskFileInfo& info = *examined_.info;
    const std::string* texts[] = {&info.formatVersion, &info.sizeText, &info.sectorsPerTrack,
                                  &info.heads, &info.cylinders};
    for (int i = 0; i < 5; ++i) infoValues[i]->setText(QString::fromStdString(*texts[i]));
  }
  showContentNote();
}

void VhdInputDialog::showContentNote() {
  // Only one note is shown, in this order: the not-a-disk message, then the open error, then the
  // override line for a dynamic VMDK. The examination's own note appears only when none of these
  // gave text.
  QString note;
  if (!examined_.notADisk.empty()) {
    note = QString::fromStdString(notADiskMessage(path->text().toStdString(), examined_.notADisk));
  } else if (!examined_.openError.empty()) {
    note = QString::fromStdString(examined_.openError);
  } else if (examined_.exists && dynamicDisk->isChecked() && examined_.kind == DiskKind::vmdk) {
    const DiskChoice& detected = examined_.detected;
    // Example: content detected as a non-descriptor FLAT extent, with the user choosing SPARSE,
    // counts as overridden. For detected descriptor content the extent type is not compared.
    const bool overridden =
        isDescripter->isChecked() != detected.isDescripter ||
        vmdkSplit->isChecked() != detected.vmdkSplit ||
        (!detected.isDescripter && extentType->currentText().toStdString() != detected.extentType);
    if (overridden)
      note = QStringLiteral("The file's content says %1; the boxes above read it otherwise.")
                 .arg(QString::fromStdString(examined_.container));
  }
  if (note.isEmpty() && !examined_.note.empty()) note = QString::fromStdString(examined_.note);
  contentNote->setText(note);
  contentNote->setVisible(!note.isEmpty());
}

void VhdInputDialog::nextClicked() {
  // The checks run in order: an empty box, then no existing file, then content refused as a disk.
  // Each check shows its own message and stays on the page.
  if (path->text().isEmpty()) {
    app_.prompter().inform("Please browse vmdk File ", Caption::applicationTitle,
                           MessageIcon::information);
    return;
  }
  if (chosenPath.isEmpty()) {
    app_.prompter().inform("nothing selected...", Caption::programName, MessageIcon::none);
    return;
  }
  if (!examined_.notADisk.empty()) {
    app_.prompter().inform(notADiskMessage(path->text().toStdString(), examined_.notADisk),
                           Caption::applicationTitle, MessageIcon::information);
    return;
  }
  // DriveParsingModes is given this page, so that it can read diskChoice and pathText later.
  showNext(new DriveParsingModes(app_, *this));
}

}  // namespace talvix::gui
