/*
 * Implements the wizard's file choosers and message boxes on top of Qt, behind the FileDialogs and
 * Prompter interfaces. Each chooser turns Qt's empty-string cancel into an empty optional, so
 * callers only test has_value. QtPrompter's two calls share showBox, which builds a QMessageBox,
 * centres it over the parent window, keeps it on that window's screen and runs it modally.
 * UiThreadPrompter copies the text and hands each call to another Prompter through onUiThread.
 */
#include "Services.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>
#include <string>

#include "UiThread.h"

namespace talvix::gui {

// Uses a QFileDialog object rather than the static helper, so that it can set a starting folder
// and also preselect a file; ExistingFile allows one file only.
std::optional<QString> QtFileDialogs::openDiskFile(QWidget* parent, const QString& startAt) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // A typed path: open in its folder (or the folder it names) with its file chosen.
  if (!startAt.isEmpty()) {
    // A path that names a folder opens inside it. A path whose parent folder exists opens there
    // with the name preselected, even if that file does not exist. Any other text leaves Qt's
    // default folder. Example: "/data/disk.vmdk" with /data present opens /data with "disk.vmdk"
    // chosen.
    const QFileInfo typed(startAt);
    if (typed.isDir()) {
      dialog.setDirectory(typed.absoluteFilePath());
    } else if (typed.absoluteDir().exists()) {
      dialog.setDirectory(typed.absolutePath());
      dialog.selectFile(typed.fileName());
    }
  }
  dialog.setNameFilters({QStringLiteral("Virtual disks (*.vmdk *.vhd *.vhdx *.vdi *.qcow2 *.qcow)"),
                         QStringLiteral("VMDK files (*.vmdk)"), QStringLiteral("All files (*)")});
  dialog.setOption(QFileDialog::ReadOnly, true);
  // A cancel, or an accept with nothing selected, both give nullopt.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtFileDialogs::chooseFolder(QWidget* parent, const QString& title) {
  const QString folder =
      QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
  // Qt returns an empty string when the user cancels; that becomes nullopt.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> QtFileDialogs::openSignatureFile(QWidget* parent, const QString& startAt) {
  const QString file = QFileDialog::getOpenFileName(
      parent, QString(), startAt, QStringLiteral("Signature files (*.txt);;All files (*)"), nullptr,
      QFileDialog::ReadOnly);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

std::optional<QString> QtFileDialogs::saveSignatureFile(QWidget* parent) {
  const QString file = QFileDialog::getSaveFileName(
      parent, QString(), QString(), QStringLiteral("Signature files (*.txt);;All files (*)"));
  if (file.isEmpty()) return std::nullopt;
  return file;
}

QString captionText(Caption caption) {
  switch (caption) {
    case Caption::applicationTitle:
      // The length is passed explicitly because a string_view need not end in a null character.
      return QString::fromUtf8(kApplicationTitle.data(),
                               static_cast<qsizetype>(kApplicationTitle.size()));
    case Caption::programName:
      // Only the running executable's file name, without its folder.
      return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    case Caption::none:
      break;
  }
  // Caption::none, and any value outside the listed cases, give an empty caption.
  return {};
}

namespace {

QMessageBox::Icon boxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::information:
      return QMessageBox::Information;
    case MessageIcon::question:
      return QMessageBox::Question;
    case MessageIcon::none:
      break;
  }
  // MessageIcon::none and unlisted values show no icon.
  return QMessageBox::NoIcon;
}

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

namespace {

int showBox(QWidget* window, std::string_view text, Caption caption, MessageIcon icon,
            QMessageBox::StandardButtons buttons) {
  // A null window falls back to the active window. If there is none either, the box has no parent,
  // and the placement below is skipped so Qt positions it.
  QMessageBox box(boxIcon(icon), captionText(caption), qText(text), buttons,
                  window ? window : QApplication::activeWindow());
  // Centred on the window and kept on its screen, also when the window was not active.
  box.adjustSize();
  // The box is sized before its frame is read, so that the centring uses its real width and
  // height.
  if (QWidget* parent = box.parentWidget()) {
    QRect frame = box.frameGeometry();
    frame.moveCenter(parent->window()->frameGeometry().center());
    if (const QScreen* screen = parent->window()->screen()) {
      const QRect room = screen->availableGeometry();
      // The std::max keeps the clamp range valid for a box larger than the screen, which is then
      // pinned to the left or top edge. Example: a 1920-wide screen (right edge 1919) and a
      // 400-wide box centred at left 1700 moves to left 1519.
      frame.moveLeft(std::clamp(frame.left(), room.left(),
                                std::max(room.left(), room.right() - frame.width())));
      frame.moveTop(std::clamp(frame.top(), room.top(),
                               std::max(room.top(), room.bottom() - frame.height())));
    }
    box.move(frame.topLeft());
  }
  // Returns the QMessageBox::StandardButton that closed the box.
  return box.exec();
}

}  // namespace

void QtPrompter::inform(std::string_view text, Caption caption, MessageIcon icon) {
  showBox(window, text, caption, icon, QMessageBox::Ok);
}

bool QtPrompter::askYesNo(std::string_view text, Caption caption, MessageIcon icon) {
  // Any way of closing the box other than Yes, such as No or Escape, counts as no.
  return showBox(window, text, caption, icon, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void UiThreadPrompter::inform(std::string_view text, Caption caption, MessageIcon icon) {
  // The text is copied into a std::string that lives on this stack frame. The lambda captures it
  // by reference, which holds only because the call waits for the user-interface thread to finish.
  const std::string copy(text);
  onUiThread(ui_, [&] { inner_.inform(copy, caption, icon); });
}

bool UiThreadPrompter::askYesNo(std::string_view text, Caption caption, MessageIcon icon) {
  const std::string copy(text);
  return onUiThread(ui_, [&] { return inner_.askYesNo(copy, caption, icon); });
}

}  // namespace talvix::gui
