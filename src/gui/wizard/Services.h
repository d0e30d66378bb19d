#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "app/Feedback.h"

class QWidget;

namespace talvix::gui {

// The system's file and folder choosers; tests put a scripted one in their place.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // A virtual disk file that exists; none when the user cancels.
  // Starts at `startAt` (a typed path: its folder, with the file chosen) when it names one.
  virtual std::optional<QString> openDiskFile(QWidget* parent, const QString& startAt) = 0;
  // A folder; none when the user cancels.
  virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& title) = 0;
  // A signature file to read, starting at `startAt`; none when the user cancels.
  virtual std::optional<QString> openSignatureFile(QWidget* parent, const QString& startAt) = 0;
  // A signature file to write (it may exist: the chooser asks before it is replaced).
  virtual std::optional<QString> saveSignatureFile(QWidget* parent) = 0;
};

class QtFileDialogs : public FileDialogs {
 public:
  std::optional<QString> openDiskFile(QWidget* parent, const QString& startAt) override;
  std::optional<QString> chooseFolder(QWidget* parent, const QString& title) override;
  std::optional<QString> openSignatureFile(QWidget* parent, const QString& startAt) override;
  std::optional<QString> saveSignatureFile(QWidget* parent) override;
};

// Message boxes: the application title or the program file's name as caption.
class QtPrompter : public Prompter {
 public:
  void inform(std::string_view text, Caption caption, MessageIcon icon) override;
  bool askYesNo(std::string_view text, Caption caption, MessageIcon icon) override;
  // The boxes open centred on this window (whether or not it is active at the time).
  QWidget* window = nullptr;
};

// Carries every prompt to the user-interface thread and waits for the answer, so workers
// can ask too.
class UiThreadPrompter : public Prompter {
 public:
  UiThreadPrompter(Prompter& inner, QObject* ui) : inner_(inner), ui_(ui) {}
  void inform(std::string_view text, Caption caption, MessageIcon icon) override;
  bool askYesNo(std::string_view text, Caption caption, MessageIcon icon) override;

 private:
  Prompter& inner_;
  QObject* ui_;
};

QString captionText(Caption caption);

}  // namespace talvix::gui
