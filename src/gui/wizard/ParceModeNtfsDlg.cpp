/*
 * Lets the user choose Standard, Advanced or Deep recovery for the volume picked on the volume
 * page, and routes Next accordingly. The volume's file-system name decides, through
 * recoveryModesFor, which radios are visible and enabled and which one starts checked. The three
 * click handlers keep one radio checked, set recoveryMode to 1, 2 or 3 and clear the shared
 * driveFormatted flag. Advanced also shows the field for the maximum number of file systems and,
 * when the mode table asks for it, the formatted checkbox. nextClicked looks up the file-system
 * row and opens advanceOptions or VolumeScanDlg, or informs the user.
 */
#include "ParceModeNtfsDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "AdvanceOptions.h"
#include "CTalvixApp.h"
#include "PopulateDriveDlg.h"
#include "VolumeScanDlg.h"
#include "fs/FileSystems.h"
#include "wizard/RecoveryModes.h"

namespace talvix::gui {

ParceModeNtfsDlg::ParceModeNtfsDlg(CTalvixApp& app, PopulateDriveDlg& volumePage, int from)
    : Page(app, kPageId, true), openedFrom(from) {
  setObjectName(QStringLiteral("ParceModeNtfsDlg"));
  auto* group = new QGroupBox(QStringLiteral("Select Recovery Mode"), this);
  auto* layout = new QGridLayout(group);
  standard = new QRadioButton(QStringLiteral("Standard"), group);
  advanced = new QRadioButton(QStringLiteral("Advanced"), group);
  deep = new QRadioButton(QStringLiteral("Deep"), group);
  // Each click sets the radios itself.
  for (QRadioButton* r : {standard, advanced, deep}) r->setAutoExclusive(false);
  maxLabel = new QLabel(QStringLiteral("Please Enter Max File Systems to Find :"), group);
  maxFileSystems = new QLineEdit(group);
  maxFileSystems->setObjectName(QStringLiteral("maxFileSystems"));
  maxFileSystems->setFixedWidth(80);
  maxNote = new QLabel(QStringLiteral("( By  Default  it's  = 3 )"), group);
  driveFormated = new QCheckBox(QStringLiteral("Is Drive Formated..?"), group);
  layout->addWidget(standard, 0, 0, 1, 3);
  layout->addWidget(advanced, 1, 0, 1, 3);
  layout->addWidget(maxLabel, 2, 1);
  layout->addWidget(maxFileSystems, 2, 2);
  layout->addWidget(maxNote, 3, 2);
  layout->addWidget(driveFormated, 4, 1, 1, 2);
  layout->addWidget(deep, 5, 0, 1, 3);
  layout->setColumnMinimumWidth(0, 24);
  content()->addWidget(group);
  auto* hint = new QLabel(QStringLiteral("Chose Any Recovery Mode And Click Next....."), this);
  content()->addWidget(hint);
  content()->addStretch(1);

  // clicked fires only on user clicks and not on setChecked, so the handlers' own setChecked calls
  // do not start them again.
  connect(standard, &QRadioButton::clicked, this, [this] { standardClicked(); });
  connect(advanced, &QRadioButton::clicked, this, [this] { advancedClicked(); });
  connect(deep, &QRadioButton::clicked, this, [this] { deepClicked(); });
  connect(driveFormated, &QCheckBox::clicked, this,
          [this] { app_.state.driveFormatted = driveFormated->isChecked(); });

  maxFileSystems->setText(QStringLiteral("3"));
  setAdvancedControlsVisible(false);
  driveFormated->hide();
  // The volume is copied only when this page was opened from the volume page with a volume
  // selected; otherwise volume keeps its current value, and its fileSystem picks the modes.
  if (openedFrom == PopulateDriveDlg::kPageId && volumePage.selectedVolume)
    volume = *volumePage.selectedVolume;
  const RecoveryModes modes = recoveryModesFor(volume.fileSystem);
  fsPrefix = modes.fsPrefix;
  formattedHint_ = modes.formattedHint;
  standard->setVisible(modes.standard);
  advanced->setVisible(modes.advanced);
  deep->setVisible(modes.deep);
  // A mode whose page does not exist yet is shown, disabled, with the reason as its tool tip.
  for (const auto& [radio, missing] :
       {std::pair{standard, &modes.standardMissing}, std::pair{advanced, &modes.advancedMissing},
        std::pair{deep, &modes.deepMissing}}) {
    // A mode is enabled only when its missing reason is empty, and then its tool tip is empty too.
    radio->setEnabled(missing->empty());
    radio->setToolTip(QString::fromStdString(*missing));
  }
  const bool canStandard = modes.standard && modes.standardMissing.empty();
  const bool canDeep = modes.deep && modes.deepMissing.empty();
  // Example: when Standard cannot be chosen but Deep can, Deep starts checked. When Standard can
  // be chosen it wins, whatever Deep allows. When neither can be chosen, Standard is set first and
  // then undone below.
  if (canStandard || !canDeep) {
    standardClicked();
  } else {
    deepClicked();
  }
  // Nothing can be chosen: Next has nowhere to go.
  if (!canStandard && !canDeep) {
    standard->setChecked(false);
    // -1 matches no mode, and because Next is disabled, nextClicked is not reached through the
    // button.
    recoveryMode = -1;
    nextButton()->setEnabled(false);
  }
}

void ParceModeNtfsDlg::setAdvancedControlsVisible(bool visible) {
  maxLabel->setVisible(visible);
  maxFileSystems->setVisible(visible);
  maxNote->setVisible(visible);
}

void ParceModeNtfsDlg::standardClicked() {
  app_.state.driveFormatted = false;
  driveFormated->setChecked(false);
  setAdvancedControlsVisible(false);
  driveFormated->hide();
  standard->setChecked(true);
  advanced->setChecked(false);
  deep->setChecked(false);
  recoveryMode = 1;
}

void ParceModeNtfsDlg::advancedClicked() {
  app_.state.driveFormatted = false;
  driveFormated->setChecked(false);
  setAdvancedControlsVisible(true);
  advanced->setChecked(true);
  standard->setChecked(false);
  deep->setChecked(false);
  // The formatted checkbox appears only in Advanced mode, and only when the mode table sets
  // formattedHint.
  driveFormated->setVisible(formattedHint_);
  recoveryMode = 2;
}

void ParceModeNtfsDlg::deepClicked() {
  app_.state.driveFormatted = false;
  driveFormated->setChecked(false);
  setAdvancedControlsVisible(false);
  driveFormated->hide();
  deep->setChecked(true);
  standard->setChecked(false);
  advanced->setChecked(false);
  recoveryMode = 3;
}

void ParceModeNtfsDlg::nextClicked() {
  // fs is null for a file-system name that the table does not list.
  const FileSystemRow* fs = findFileSystem(volume.fileSystem);
  if (recoveryMode == 2) {
    // The damaged-volume search comes first; a mode that cannot be chosen is never reached.
    if (fs != nullptr && fs->advanced && fs->open != nullptr)
      showNext(new advanceOptions(app_, *this));
    return;
  }
  // The browser tells a volume it cannot read ("not a valid drive.") itself.
  if (fs == nullptr || fs->open != nullptr) {
    showNext(new VolumeScanDlg(app_, *this));
    return;
  }
  // This point is reached only for a listed file system that has no open function.
  app_.prompter().inform("The file browser for " + volume.fileSystem +
                             " volumes is not available yet in this version.",
                         Caption::applicationTitle, MessageIcon::information);
}

}  // namespace talvix::gui
