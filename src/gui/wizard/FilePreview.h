#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <optional>

#include "util/ByteSink.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace talvix::gui {

// One piece of a file for the preview: the `limit` bytes after the first `skip` of its content.
// It refuses more once it holds them, so that the read ends there, and at once when `cancel` is
// set.
class BoundedSink : public ByteSink {
 public:
  BoundedSink(std::uint64_t skip, std::uint64_t limit, const std::atomic<bool>* cancel = nullptr)
      : skip_(skip), limit_(limit), cancel_(cancel) {}
  bool write(std::span<const std::byte> bytes) override;
  bool zeros(std::uint64_t count) override;

  QByteArray& bytes() { return bytes_; }
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

 private:
  // `data` null: zeros.
  bool take(const std::byte* data, std::uint64_t count);

  std::uint64_t skip_;
  std::uint64_t limit_;
  const std::atomic<bool>* cancel_;
  QByteArray bytes_;
};

// The bytes as text, with the encoding they were read in; none when they look binary. A
// byte-order mark decides UTF-8 or UTF-16; otherwise valid UTF-8 is UTF-8 and mostly-ASCII
// bytes Latin-1. `cut`: the bytes end where the read stopped, so a character may be cut short there.
struct DecodedText {
  QString text;
  QString encoding;
};
std::optional<DecodedText> decodeText(const QByteArray& bytes, bool cut);

// Lines of 16 bytes: the offset of the first (`firstOffset` for bytes[0]), the bytes in hex,
// and the printable ones as ASCII ('.' for the others).
QString hexLines(const QByteArray& bytes, std::uint64_t firstOffset = 0);

// What the preview shows of a file: its first bytes, as read so far.
struct PreviewContent {
  QString name;
  std::uint64_t size = 0;  // the file's length
  QByteArray bytes;
  std::uint64_t unreadable = 0;  // of `bytes`, the ones the disk could not give (zeros)
  bool readFailed = false;       // the read ended before it brought what was asked for
  bool ended = false;            // the content ended before `size`
  bool more() const {
    return !readFailed && !ended && static_cast<std::uint64_t>(bytes.size()) < size;
  }
};

// The pane beside the file list: a file as an image, as text or in hex, or a short line.
class FilePreviewPane : public QWidget {
  Q_OBJECT
 public:
  explicit FilePreviewPane(QWidget* parent = nullptr);

  // A line in place of content: a folder, an empty file, the pane waiting for the disk.
  void showLine(const QString& text);
  void showContent(const PreviewContent& content);
  // The content stays; "More" waits while the next piece is read.
  void setReading(bool reading);

  // What is shown: "text", "hex", "image" or "line".
  QString mode() const;
  QLabel* title;  // name, size, and how the content is shown
  QLabel* note;   // what could not be read, or that more follows
  QPlainTextEdit* text;
  QLabel* image;
  QLabel* line;
  QPushButton* more;

 signals:
  void moreClicked();

 private:
  QStackedWidget* stack_;
  QScrollArea* imageArea_;
  QString lastName_;
  std::uint64_t lastSize_ = 0;
};

}  // namespace talvix::gui
