/*
 * A modal editor that appends signature records to a file of the user's, one record per Save.
 * choosePathClicked picks the target file and creates it through writer_, refusing any file the
 * disk reader reads. saveClicked reads every field as text and hands them to writer_, then shows
 * the writer's message. A path must be chosen before Save; writer_ stays open between saves, so
 * records accumulate until another file is chosen.
 */
#include "RawSettingDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "CTalvixApp.h"
#include "carve/Signatures.h"
#include "disk/OutputGuard.h"

namespace talvix::gui {

namespace {

// This limit matches the count given in the message below.
constexpr std::uint64_t kMaxSignatureRecords = 256;
constexpr std::string_view kSignatureFileFull =
    "The file holds 256 signatures, as many as a signature file can hold: choose another file.";

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8(const QLineEdit* edit) {
  return edit->text().toStdString();
}

}  // namespace

RawSettingDlg::RawSettingDlg(CTalvixApp& app, QWidget* parent) : QDialog(parent), app_(app) {
  setObjectName(QStringLiteral("RawSettingDlg"));
  setWindowTitle(captionText(Caption::applicationTitle));
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  outer->addLayout(grid);

  // Each row: the caption, the field, and a "?" whose tool tip is the field's help.
  const auto row = [&](QWidget* field, const char* caption, const char* name,
                       std::string_view help) {
    const int at = grid->rowCount();
    if (caption) grid->addWidget(new QLabel(QString::fromUtf8(caption), this), at, 0);
    field->setObjectName(QString::fromLatin1(name));
    grid->addWidget(field, at, caption ? 1 : 0, 1, caption ? 1 : 2);
    auto* button = new QToolButton(this);
    button->setText(QStringLiteral("?"));
    button->setObjectName(QString::fromLatin1(name) + QStringLiteral("Help"));
    button->setToolTip(qText(help));
    grid->addWidget(button, at, 2);
    helpButtons << button;
  };
  // The numeric fields accept only ASCII digits. The empty text also passes, because the pattern
  // uses *.
  const auto edit = [this](bool digitsOnly) {
    auto* e = new QLineEdit(this);
    if (digitsOnly)
      e->setValidator(
          new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    return e;
  };

  namespace help = signature_help;
  extension = edit(false);
  row(extension, "File Extention :", "extension", help::kExtension);
  startSignature = edit(false);
  row(startSignature, "Starting Signature :", "startSignature", help::kStartSignature);
  startOffset = edit(true);
  row(startOffset, "Starting Signature Offset:", "startOffset", help::kStartOffset);
  endSignature = edit(false);
  row(endSignature, "Ending Signature :", "endSignature", help::kEndSignature);
  sizeOffset = edit(true);
  row(sizeOffset, "Offset to Size Byte :", "sizeOffset", help::kSizeOffset);
  sizeBytes = edit(true);
  row(sizeBytes, "Number Of Bytes In Size :", "sizeBytes", help::kSizeBytes);
  sizeIncludesHeader = new QCheckBox(QStringLiteral("Size includes header size"), this);
  row(sizeIncludesHeader, nullptr, "sizeIncludesHeader", help::kSizeIncludesHeader);
  headerSize = edit(true);
  row(headerSize, "Header size :", "headerSize", help::kHeaderSize);
  skipSize = edit(true);
  row(skipSize, "Size_to_skip_WhileParsing :", "skipSize", help::kSkipSize);
  approxSize = edit(true);
  row(approxSize, "Approx file size :", "approxSize", help::kApproxSize);
  category = edit(false);
  row(category, "Put Under Category :", "category", help::kCategory);

  auto* group = new QGroupBox(QStringLiteral("Select Path to Save Entries"), this);
  auto* pathRow = new QHBoxLayout(group);
  path = new QLineEdit(group);
  path->setObjectName(QStringLiteral("path"));
  // The field is read-only; it is filled only after a file has been created.
  path->setReadOnly(true);
  choosePath = new QPushButton(QStringLiteral("..."), group);
  choosePath->setObjectName(QStringLiteral("choosePath"));
  choosePath->setFixedWidth(32);
  save = new QPushButton(QStringLiteral("Save"), group);
  save->setObjectName(QStringLiteral("save"));
  save->setToolTip(QStringLiteral("Save"));
  pathRow->addWidget(path, 1);
  pathRow->addWidget(choosePath);
  pathRow->addWidget(save);
  outer->addWidget(group);

  auto* buttons = new QHBoxLayout;
  ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setToolTip(QStringLiteral("OK"));
  cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setToolTip(QStringLiteral("Cancel"));
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);
  for (QPushButton* b : {choosePath, save, ok, cancel}) b->setAutoDefault(false);

  connect(choosePath, &QPushButton::clicked, this, [this] { choosePathClicked(); });
  connect(save, &QPushButton::clicked, this, [this] { saveClicked(); });
  // OK and Cancel only close the dialog. Records are written only by Save.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void RawSettingDlg::inform(std::string_view text) {
  app_.prompter().inform(text, Caption::applicationTitle, MessageIcon::information);
}

void RawSettingDlg::choosePathClicked() {
  const auto chosen = app_.dialogs().saveSignatureFile(this);
  // Cancelling keeps the file that is already open.
  if (!chosen || chosen->isEmpty()) return;
  const std::filesystem::path file(chosen->toStdString());
  // The chosen file is emptied: never one that the disk reader reads.
  if (app_.state.diskReader) {
    if (const auto refusal = outputIsInput(*app_.state.diskReader, file)) {
      inform(*refusal);
      return;
    }
  }
  // The previous file is closed and the path is cleared before creating, so after a failed create
  // the field shows no file.
  writer_.close();
  path->clear();
  if (!writer_.create(file)) {
    inform(kFileCannotBeCreated);
    return;
  }
  path->setText(*chosen);
}

void RawSettingDlg::saveClicked() {
  // Save needs a file created through the path button first.
  if (!writer_.isOpen()) {
    inform(kSelectValidFileToSave);
    return;
  }
  // A record's index is one byte: a 257th record would make the file read as one record.
  if (writer_.recordCount() >= kMaxSignatureRecords) {
    inform(kSignatureFileFull);
    return;
  }
  SignatureFields fields;
  fields.extension = utf8(extension);
  fields.startSignature = utf8(startSignature);
  fields.startOffset = utf8(startOffset);
  fields.endSignature = utf8(endSignature);
  fields.sizeOffset = utf8(sizeOffset);
  fields.sizeBytes = utf8(sizeBytes);
  fields.sizeIncludesHeader = sizeIncludesHeader->isChecked();
  fields.headerSize = utf8(headerSize);
  fields.skipSize = utf8(skipSize);
  fields.approxSize = utf8(approxSize);
  fields.category = utf8(category);
  // The writer's message is shown whatever the outcome.
  inform(writer_.save(fields).message);
}

}  // namespace talvix::gui
