/*
 * Turns a bounded slice of a file's bytes into something a person can look at. BoundedSink
 * collects the slice from a read, dropping a leading skip and refusing more once it is full or
 * cancelled. decodeText guesses whether the bytes are text and in which encoding, and hexLines
 * formats them as a dump. FilePreviewPane shows the result in one of three stacked views: an
 * image, text or hex in a shared plain-text editor, or a single line. It also shows a title, notes
 * on unread parts, and a More button when the file goes on.
 */
#include "FilePreview.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "browser/TextFormats.h"

namespace talvix::gui {

bool BoundedSink::write(std::span<const std::byte> bytes) {
  // Both write and zeros go through take, so the skip and the limit are counted the same way for
  // real and zero bytes.
  return take(bytes.data(), bytes.size());
}

bool BoundedSink::zeros(std::uint64_t count) {
  return take(nullptr, count);
}

bool BoundedSink::take(const std::byte* data, std::uint64_t count) {
  if (cancelled()) return false;
  // The skip is used up first. With skip_ 10, a 4-byte write only lowers skip_ to 6; a following
  // 100-byte write skips 6 more and keeps the other 94, up to the room left.
  const std::uint64_t skipped = std::min(skip_, count);
  skip_ -= skipped;
  count -= skipped;
  // bytes_ never grows past limit_, because n is at most room, so this subtraction cannot wrap.
  const auto room = limit_ - static_cast<std::uint64_t>(bytes_.size());
  const auto n = static_cast<qsizetype>(std::min(room, count));
  if (data == nullptr) {
    bytes_.append(n, '\0');
  } else {
    bytes_.append(reinterpret_cast<const char*>(data + skipped), n);
  }
  // False once full, which tells the reader to stop. With limit 64 and room 64, 94 offered bytes
  // append 64 and return false.
  return static_cast<std::uint64_t>(bytes_.size()) < limit_;
}

namespace {

// Drops a UTF-8 sequence that the end of the read cut short.
QByteArrayView withoutCutCharacter(QByteArrayView bytes) {
  // Looks at most four bytes back, the longest UTF-8 sequence. An empty view skips the loop and is
  // returned whole.
  for (qsizetype back = 1; back <= std::min<qsizetype>(4, bytes.size()); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A cut sequence is dropped. Bytes ending E2 82 find the 3-byte lead at back 2, so 2 bytes go;
    // a complete E2 82 AC has back 3 and length 3, so it stays.
    return back < length ? bytes.first(bytes.size() - back) : bytes;
  }
  return bytes;
}

QString decoded(QStringConverter::Encoding encoding, QByteArrayView bytes) {
  // Stateless: each call decodes on its own, with no partial character carried over from an
  // earlier call.
  QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
  return decoder.decode(bytes);
}

}  // namespace

std::optional<DecodedText> decodeText(const QByteArray& bytes, bool cut) {
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    // The three-byte mark is removed before decoding.
    return DecodedText{decoded(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3)),
                       QStringLiteral("UTF-8")};
  }
  const bool littleEndian = bytes.startsWith("\xFF\xFE");
  if (littleEndian || bytes.startsWith("\xFE\xFF")) {
    QByteArrayView units = QByteArrayView(bytes).sliced(2);
    // An odd last byte cannot form a UTF-16 unit, so it is dropped.
    if (units.size() % 2 != 0) units.chop(1);
    return DecodedText{
        decoded(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, units),
        littleEndian ? QStringLiteral("UTF-16 LE") : QStringLiteral("UTF-16 BE")};
  }
  // Text holds no NUL and few control characters besides the ones that lay out lines.
  qsizetype controls = 0;
  qsizetype high = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) return std::nullopt;
    // Tab, newline, carriage return, form feed, vertical tab, backspace and escape are not
    // counted.
    if (c < 0x20 && std::strchr("\t\n\r\f\v\b\x1b", c) == nullptr) ++controls;
    if (c >= 0x80) ++high;
  }
  // More than one stray control in 32 bytes means binary. Four in 100 bytes gives 128 > 100, so
  // binary; three gives 96, which passes.
  if (controls * 32 > bytes.size()) return std::nullopt;
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // When the read was cut, a partial last character is removed first, so it does not make
  // otherwise valid UTF-8 fail.
  const QString text = utf8.decode(cut ? withoutCutCharacter(bytes) : QByteArrayView(bytes));
  if (!utf8.hasError()) return DecodedText{text, QStringLiteral("UTF-8")};
  // Latin-1 text is mostly ASCII letters; bytes mostly above 0x7F are data.
  if (high * 2 > bytes.size()) return std::nullopt;
  return DecodedText{QString::fromLatin1(bytes), QStringLiteral("Latin-1")};
}

QString hexLines(const QByteArray& bytes, std::uint64_t firstOffset) {
  static constexpr char kDigits[] = "0123456789abcdef";
  QString out;
  out.reserve(bytes.size() / 16 * 79 + 79);
  for (qsizetype start = 0; start < bytes.size(); start += 16) {
    // The offset is zero-padded to 8 hex digits. With firstOffset 0x100, the second line starts
    // "00000110  ".
    out += QStringLiteral("%1  ").arg(firstOffset + static_cast<std::uint64_t>(start), 8, 16,
                                      QLatin1Char('0'));
    const qsizetype end = std::min(start + 16, bytes.size());
    // Runs to a full 16 even on a short last line, padding missing bytes with three spaces so the
    // ASCII column lines up.
    for (qsizetype i = start; i < start + 16; ++i) {
      if (i < end) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out += QLatin1Char(kDigits[c >> 4]);
        out += QLatin1Char(kDigits[c & 15]);
        out += QLatin1Char(' ');
      } else {
        out += QLatin1String("   ");
      }
      // An extra space after the eighth byte splits the line into two groups of eight.
      if (i == start + 7) out += QLatin1Char(' ');
    }
    out += QLatin1Char(' ');
    for (qsizetype i = start; i < end; ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      out += c >= 0x20 && c < 0x7F ? QLatin1Char(static_cast<char>(c)) : QLatin1Char('.');
    }
    out += QLatin1Char('\n');
  }
  return out;
}

FilePreviewPane::FilePreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("preview"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  title = new QLabel(this);
  title->setObjectName(QStringLiteral("previewTitle"));
  title->setWordWrap(true);
  note = new QLabel(this);
  note->setObjectName(QStringLiteral("previewNote"));
  note->setWordWrap(true);
  note->hide();

  stack_ = new QStackedWidget(this);
  text = new QPlainTextEdit(stack_);
  text->setObjectName(QStringLiteral("previewText"));
  text->setReadOnly(true);
  // Has no parent at first; the scroll area takes it over through setWidget.
  image = new QLabel;
  image->setObjectName(QStringLiteral("previewImage"));
  image->setAlignment(Qt::AlignCenter);
  imageArea_ = new QScrollArea(stack_);
  imageArea_->setWidget(image);
  imageArea_->setWidgetResizable(true);
  line = new QLabel(stack_);
  line->setObjectName(QStringLiteral("previewLine"));
  line->setWordWrap(true);
  line->setAlignment(Qt::AlignCenter);
  line->setFrameShape(QFrame::StyledPanel);
  for (QWidget* w : std::initializer_list<QWidget*>{text, imageArea_, line}) stack_->addWidget(w);
  // Starts on the line view, which is empty until something is shown.
  stack_->setCurrentWidget(line);

  more = new QPushButton(QStringLiteral("More"), this);
  more->setObjectName(QStringLiteral("previewMore"));
  // Not auto-default, so Enter in the pane does not press More.
  more->setAutoDefault(false);
  more->hide();
  auto* moreRow = new QHBoxLayout;
  moreRow->addStretch(1);
  moreRow->addWidget(more);

  layout->addWidget(title);
  layout->addWidget(stack_, 1);
  layout->addWidget(note);
  layout->addLayout(moreRow);
  connect(more, &QPushButton::clicked, this, &FilePreviewPane::moreClicked);
}

QString FilePreviewPane::mode() const {
  if (stack_->currentWidget() == imageArea_) return QStringLiteral("image");
  if (stack_->currentWidget() == line) return QStringLiteral("line");
  // Text and hex share one editor and only hex turns wrapping off, so the wrap mode tells them
  // apart.
  return text->lineWrapMode() == QPlainTextEdit::NoWrap ? QStringLiteral("hex")
                                                        : QStringLiteral("text");
}

void FilePreviewPane::showLine(const QString& message) {
  // Clearing the name means the next showContent starts at the top, even for the same file.
  lastName_.clear();
  title->clear();
  note->hide();
  more->hide();
  text->clear();
  image->clear();
  line->setText(message);
  stack_->setCurrentWidget(line);
}

void FilePreviewPane::setReading(bool reading) {
  // Only More is disabled, so the content stays readable while the next piece loads.
  more->setEnabled(!reading);
}

void FilePreviewPane::showContent(const PreviewContent& content) {
  const auto shown = static_cast<std::uint64_t>(content.bytes.size());
  // More of the same file keeps the place the user scrolled to.
  const bool continued = content.name == lastName_ && content.size == lastSize_;
  const int place = continued ? text->verticalScrollBar()->value() : 0;
  lastName_ = content.name;
  lastSize_ = content.size;
  // The line is shown only when nothing at all was read; partly read content is shown with a note.
  if (shown == 0 && content.readFailed) {
    showLine(QStringLiteral("The file's data could not be read from the disk."));
    return;
  }
  QString how;
  QBuffer buffer;
  buffer.setData(content.bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // TGA has no signature: any bytes might pass for one.
  const QByteArray format = reader.canRead() ? reader.format() : QByteArray();
  const QImage picture = !format.isEmpty() && format != "tga" ? reader.read() : QImage();
  if (!picture.isNull()) {
    QPixmap pixmap = QPixmap::fromImage(picture);
    const QSize room = imageArea_->viewport()->size();
    // Images larger than the viewport are scaled down to fit; smaller ones are never scaled up.
    if (pixmap.width() > room.width() || pixmap.height() > room.height())
      pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image->setPixmap(pixmap);
    stack_->setCurrentWidget(imageArea_);
    how = QStringLiteral("image, %1, %2 x %3")
              .arg(QString::fromLatin1(format.toUpper()))
              .arg(picture.width())
              .arg(picture.height());
  } else if (const auto decoded = decodeText(content.bytes, content.more())) {
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setFont(font());
    text->setPlainText(decoded->text);
    stack_->setCurrentWidget(text);
    how = QStringLiteral("text, ") + decoded->encoding;
  } else {
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Hex uses a fixed-pitch font so the columns line up.
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(hexLines(content.bytes));
    stack_->setCurrentWidget(text);
    how = QStringLiteral("hex");
  }
  // Restored after setPlainText, which puts the scroll bar back at the top.
  text->verticalScrollBar()->setValue(place);
  title->setText(QStringLiteral("%1 (%2): %3")
                     .arg(content.name, QString::fromStdString(sizeText(content.size)), how));

  QStringList notes;
  if (content.unreadable != 0) {
    notes << QStringLiteral("%1 bytes could not be read from the disk; they show as zeros.")
                 .arg(content.unreadable);
  }
  // readFailed and more() never both hold, because more() is false when the read failed.
  if (content.readFailed) {
    notes << QStringLiteral("The rest of the file could not be read from the disk.");
  } else if (content.more()) {
    notes << QStringLiteral("The first %1 of %2 are shown.")
                 .arg(QString::fromStdString(sizeText(shown)),
                      QString::fromStdString(sizeText(content.size)));
  }
  note->setText(notes.join(QLatin1Char(' ')));
  note->setVisible(!notes.isEmpty());
  more->setVisible(content.more());
  // Re-enables More after a setReading(true) made during the read.
  more->setEnabled(true);
}

}  // namespace talvix::gui
