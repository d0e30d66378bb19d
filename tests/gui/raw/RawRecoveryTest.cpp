#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "RawRecoveryDialog.h"
#include "RawSettingDlg.h"
#include "browser/BrowserDriver.h"
#include "carve/Signatures.h"

using namespace talvix;
using namespace talvix::gui;
using namespace talvix::gui::test;

namespace {

// The wizard on `w.disk` up to the raw recovery page: volume row `row` with "RAW" as its file
// system; with `addCustom`, a volume of the user's from sector `start` to `end` instead.
RawRecoveryDialog* toRaw(Wizard& w, int row, bool addCustom = false, qint64 start = 0,
                         qint64 end = 0) {
  w.dialogs.files.push_back(w.disk);
  auto* first = w.page<VhdInputDialog>();
  first->browse->click();
  first->nextButton()->click();
  auto* scanModes = w.page<DriveParsingModes>();
  if (w.advancedVolumes) scanModes->advanceScan->click();
  scanModes->nextButton()->click();
  auto* volumes = w.page<PopulateDriveDlg>();
  if (!QTest::qWaitFor([volumes] { return !volumes->workRunning(); }, kScanTimeout)) return nullptr;
  if (addCustom) {
    volumes->addCustomVolume->click();
    volumes->startEdit->setText(QString::number(start));
    volumes->endEdit->setText(QString::number(end));
  } else {
    volumes->list->selectRow(row);
    emit volumes->list->cellClicked(row, 0);
    volumes->customSettings->click();
  }
  volumes->fileSystemList->setCurrentText(QStringLiteral("RAW"));
  volumes->nextButton()->click();
  return w.page<RawRecoveryDialog>();
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kCarveDisk = QStringLiteral(TALVIX_FIXTURE_DIR "/carve/carve.vmdk");

// One file the fixture script placed on the carve disk.
struct Placed {
  QString name;
  qint64 offset = 0;  // on the disk
  qint64 length = 0;
  QString type;
  QString sha256;
  bool whole = true;
};

std::vector<Placed> placedFiles() {
  std::vector<Placed> files;
  QFile list(QStringLiteral(TALVIX_FIXTURE_DIR "/carve/carve.tsv"));
  if (!list.open(QIODevice::ReadOnly)) return files;
  QTextStream lines(&list);
  lines.readLine();  // the header
  while (!lines.atEnd()) {
    const QStringList f = lines.readLine().split(QLatin1Char('\t'));
    if (f.size() < 6) continue;
    files.push_back(
        {f[0], f[1].toLongLong(), f[2].toLongLong(), f[3], f[4], f[5] == QStringLiteral("yes")});
  }
  return files;
}

// The name a carved file is listed and saved under: its position in the carved range and
// its extension.
QString carvedName(qint64 position, const QString& type) {
  return QStringLiteral("%1 .%2").arg(position).arg(type);
}

void clickCheckBox(RawRecoveryDialog* page, TreeItem item) {
  const QModelIndex index = page->treeView->treeModel()->indexOf(item);
  page->treeView->scrollTo(index);
  QTest::mouseClick(page->treeView->viewport(), Qt::LeftButton, {},
                    page->treeView->checkBoxRect(index).center());
}

void clickLabel(RawRecoveryDialog* page, TreeItem item) {
  const QModelIndex index = page->treeView->treeModel()->indexOf(item);
  page->treeView->scrollTo(index);
  QTest::mouseClick(page->treeView->viewport(), Qt::LeftButton, {},
                    page->treeView->labelRect(index).center());
}

void parseAndWait(RawRecoveryDialog* page) {
  page->parse->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
}

}  // namespace

// The raw recovery page and the signature editor, driven through the wizard offscreen.
class RawRecoveryTest : public QObject {
  Q_OBJECT
 private slots:
  void editorAppendsRecordsThatLoadBack();
  void editorRefusesTheDiskBeingRead();
  void editorStopsAtAFullFile();
  void editorOpensFromThePage();
  void parseRefusals();
  void pauseResumeStop();
  void wholeDiskComesBackByteIdentical();
  void volumeIsCarvedFromItsStart();
};

void RawRecoveryTest::editorAppendsRecordsThatLoadBack() {
  Wizard w;
  auto* page = toRaw(w, 0);
  QVERIFY(page);
  RawSettingDlg editor(*w.app, page);
  QCOMPARE(editor.windowTitle(), QStringLiteral("Talvix VMDK Recovery"));
  QCOMPARE(editor.helpButtons.size(), 11);

  editor.save->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("Select valid file to save the entries."));

  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("mine.txt"));
  w.dialogs.signatureFiles << file;
  editor.choosePath->click();
  QCOMPARE(editor.path->text(), file);

  // A PNG with its end, then a type with a size field under a category of its own.
  editor.extension->setText(QStringLiteral("png"));
  editor.startSignature->setText(QStringLiteral("0x89,0x50,,0x4E, 0x47"));
  editor.endSignature->setText(QStringLiteral("0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82"));
  editor.approxSize->setText(QStringLiteral("4194304"));
  editor.category->setText(QStringLiteral("Pictures"));
  editor.save->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("everything initialized well....."));
  editor.extension->setText(QStringLiteral("mpeg4"));
  editor.startSignature->setText(QStringLiteral("0x00,0x00,0x00,0x18,0x66,0x74,0x79,0x70"));
  editor.startOffset->setText(QStringLiteral("4"));
  editor.endSignature->clear();
  editor.sizeOffset->setText(QStringLiteral("0"));
  editor.sizeBytes->setText(QStringLiteral("4"));
  editor.category->setText(QStringLiteral("Video"));
  editor.save->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("everything initialized well....."));

  // Refused, and nothing written: no extension, no signature, an offset of 512.
  struct Refusal {
    const char* extension;
    const char* signature;
    const char* offset;
    std::string_view message;
  };
  for (const Refusal& r : {Refusal{"", "0x89", "0", kExtensionLengthZero},
                           Refusal{"png", ",,", "0", kSignatureLengthZero},
                           Refusal{"png", "0x89,0x50", "512", kStartOffsetTooLarge}}) {
    editor.extension->setText(QString::fromLatin1(r.extension));
    editor.startSignature->setText(QString::fromLatin1(r.signature));
    editor.startOffset->setText(QString::fromLatin1(r.offset));
    editor.save->click();
    QCOMPARE(w.prompter.last().toStdString(), std::string(r.message));
  }
  QCOMPARE(QFileInfo(file).size(), qint64(2 * kSignatureRecordBytes));

  // The file loads back as the page loads a file of the user's.
  SignatureTables tables;
  QVERIFY(loadSignatureFile(file.toStdString(), tables).ok());
  QCOMPARE(tables.fileTypes.size(), std::size_t{2});
  const SignatureEntry& png = tables.signatures[0];
  QCOMPARE(png.extension, std::string("png"));
  QCOMPARE(png.startLength, 4);
  QCOMPARE(png.startSignature[3], 0x47);
  QCOMPARE(png.endLength, 8);
  QCOMPARE(tables.fileTypes[0].approxSize, std::int64_t{4194304});
  QCOMPARE(tables.fileTypes[0].category, std::string("Pictures"));
  const SignatureEntry& mp4 = tables.signatures[1];
  QCOMPARE(mp4.extension, std::string("mpeg"));
  QCOMPARE(mp4.extensionLength, 5);
  QCOMPARE(mp4.startOffset, 4);
  QCOMPARE(mp4.typeIndex, 1);
  QCOMPARE(tables.fileTypes[1].sizeOffset, -1);  // an offset of 0 is no size field
  QCOMPARE(tables.fileTypes[1].category, std::string("Video"));

  // The page then carves with these types after the default file's.
  page->signaturePath->setText(file);
  parseAndWait(page);
  QVERIFY(page->tables());
  const auto& types = page->tables()->fileTypes;
  QVERIFY(types.size() > 2);  // the default file's types first
  QCOMPARE(types[types.size() - 2].extension, std::string("png"));
  QCOMPARE(types.back().category, std::string("Video"));
}

void RawRecoveryTest::editorRefusesTheDiskBeingRead() {
  Wizard w;
  auto* page = toRaw(w, 0);
  QVERIFY(page);
  const QByteArray before = fileBytes(w.disk);
  QVERIFY(!before.isEmpty());
  RawSettingDlg editor(*w.app, page);
  w.dialogs.signatureFiles << w.disk;
  editor.choosePath->click();
  QVERIFY2(w.prompter.last().startsWith(QStringLiteral("the output is the disk being read")),
           qPrintable(w.prompter.last()));
  QVERIFY(editor.path->text().isEmpty());
  editor.save->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("Select valid file to save the entries."));
  QVERIFY(fileBytes(w.disk) == before);
}

// A record's index is one byte: a 257th record would make the file load as a single record.
void RawRecoveryTest::editorStopsAtAFullFile() {
  Wizard w;
  auto* page = toRaw(w, 0);
  QVERIFY(page);
  RawSettingDlg editor(*w.app, page);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("full.txt"));
  w.dialogs.signatureFiles << file;
  editor.choosePath->click();
  editor.extension->setText(QStringLiteral("bin"));
  editor.startSignature->setText(QStringLiteral("0x42,0x49"));
  for (int i = 0; i < 256; ++i) editor.save->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("everything initialized well....."));
  editor.save->click();
  QVERIFY2(w.prompter.last().startsWith(QStringLiteral("The file holds 256 signatures")),
           qPrintable(w.prompter.last()));
  QCOMPARE(QFileInfo(file).size(), qint64(256 * kSignatureRecordBytes));
  SignatureTables tables;
  QVERIFY(loadSignatureFile(file.toStdString(), tables).ok());
  QCOMPARE(tables.fileTypes.size(), std::size_t{256});
}

void RawRecoveryTest::editorOpensFromThePage() {
  Wizard w;
  auto* page = toRaw(w, 0);
  QVERIFY(page);
  bool shown = false;
  QTimer::singleShot(0, this, [&shown] {
    auto* editor = qobject_cast<RawSettingDlg*>(QApplication::activeModalWidget());
    shown = editor != nullptr;
    if (!editor) return;
    screenshot(editor, QStringLiteral("RawSettingDlg.png"));
    editor->cancel->click();
  });
  page->editSignatures->click();
  QVERIFY(shown);
}

void RawRecoveryTest::parseRefusals() {
  QTemporaryDir dir;
  const QString shortFile = dir.filePath(QStringLiteral("short.txt"));
  {
    QFile f(shortFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(kSignatureRecordBytes - 1, '\0'));
  }
  struct Case {
    const char* name;
    QString path;
    std::string_view message;
  };
  for (const Case& c :
       {Case{"too short", shortFile, kSelectValidFile},
        Case{"missing", dir.filePath(QStringLiteral("none.txt")), kCannotOpenSelectedFile}}) {
    Wizard w;
    auto* page = toRaw(w, 0);
    QVERIFY2(page, c.name);
    page->loadDefault->setChecked(false);
    page->signaturePath->setText(c.path);
    parseAndWait(page);
    QCOMPARE(w.prompter.last().toStdString(), std::string(c.message));
    QCOMPARE(page->statusText(), QStringLiteral("Processing done"));
    QVERIFY(page->backButton()->isEnabled());
    QVERIFY(!page->engine());
  }

  // Nothing ticked to save.
  Wizard w;
  auto* page = toRaw(w, 0);
  QVERIFY(page);
  QCOMPARE(page->statusText(),
           QStringLiteral("Please select parse button to scan the default file."));
  QVERIFY(page->loadDefault->isChecked());
  QCOMPARE(page->signaturePath->text(), page->defaultSignaturePath);
  page->save->click();
  QCOMPARE(w.prompter.last(), QStringLiteral("Please Select item from tree to save"));
  screenshot(page, QStringLiteral("RawRecoveryDialog-start.png"));

  // A volume of the user's with no size.
  Wizard custom;
  custom.advancedVolumes = true;
  auto* zero = toRaw(custom, 0, true, 0, 0);
  QVERIFY(zero);
  zero->loadDefault->setChecked(false);
  zero->signaturePath->clear();
  zero->parse->click();
  QCOMPARE(custom.prompter.last(), QStringLiteral("zero size volume.."));
  QVERIFY(!zero->workRunning());
  QVERIFY(zero->backButton()->isEnabled());
}

// A whole 4 TiB disk: the run waits while paused, goes on when resumed, and Stop ends it with
// the page usable again.
void RawRecoveryTest::pauseResumeStop() {
  QTemporaryDir dir;
  const QString signatures = dir.filePath(QStringLiteral("jpg.txt"));
  {
    SignatureFileWriter writer;
    QVERIFY(writer.create(signatures.toStdString()));
    SignatureFields jpg;
    jpg.extension = "jpg";
    jpg.startSignature = "0xFF,0xD8,0xFF";
    jpg.endSignature = "0xFF,0xD9";
    jpg.approxSize = "1048576";
    QVERIFY(writer.save(jpg).record);
  }
  Wizard w;
  w.disk = QStringLiteral(TALVIX_FIXTURE_DIR "/tables/sparse4t.vmdk");
  auto* page = toRaw(w, 0);
  QVERIFY(page);
  page->loadDefault->setChecked(false);
  page->signaturePath->setText(signatures);
  page->wholeDisk->setChecked(true);
  page->parse->click();
  // Paused before the worker reaches its first unit of work.
  page->pauseButton()->click();
  QVERIFY(page->workRunning());
  QCOMPARE(page->statusText(), QStringLiteral("Pause button pressed"));
  QVERIFY(!page->backButton()->isEnabled());
  QVERIFY(!page->save->isEnabled());
  QTest::qWait(100);
  QVERIFY(page->workRunning());
  QCOMPARE(page->lastRange().bytes, qint64{4} << 40);
  page->resumeButton()->click();
  QCOMPARE(page->statusText(), QStringLiteral("Resume button pressed"));
  page->stopButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(page->statusText(), QStringLiteral("Processing done"));
  QVERIFY(page->lastRun());
  QVERIFY(page->backButton()->isEnabled());
  QVERIFY(page->editSignatures->isEnabled());
  QVERIFY(!page->signaturePath->isEnabled());
  QVERIFY(!page->stopButton()->isVisible());
}

// The default signatures over the whole carve disk: every file the fixture placed (on sector
// starts, between them, back to back, inside a zip archive, cut by the disk's end) is listed
// under its category and comes back byte-identical through Save.
void RawRecoveryTest::wholeDiskComesBackByteIdentical() {
  const std::vector<Placed> placed = placedFiles();
  QVERIFY(!placed.empty());
  Wizard w;
  w.disk = kCarveDisk;
  auto* page = toRaw(w, 0);
  QVERIFY(page);
  page->signaturePath->clear();  // the default signatures alone
  page->wholeDisk->setChecked(true);
  parseAndWait(page);
  QCOMPARE(w.prompter.last().toStdString(), std::string(kCarveDone));
  QCOMPARE(page->lastRange().base, qint64{0});
  QVERIFY(page->lastRun() && page->lastRun()->ok);

  // Each placed file is listed under its category, named after its position.
  const CXHtmlTree& tree = page->tree();
  const TreeItem top = tree.GetRootItem();
  QCOMPARE(QString::fromStdString(tree.GetItemText(top)), QStringLiteral("RAW RECOVERY "));
  QStringList listed;
  for (TreeItem c = tree.GetChildItem(top); c != kNoItem; c = tree.GetNextSiblingItem(c))
    listed << childTexts(tree, c);
  for (const Placed& p : placed)
    QVERIFY2(listed.contains(carvedName(p.offset, p.type)), qPrintable(p.name));

  // A click on a category lists its files; one on the top lists nothing (its children are
  // categories).
  TreeItem pictures = kNoItem;
  for (TreeItem c = tree.GetChildItem(top); c != kNoItem; c = tree.GetNextSiblingItem(c))
    if (childTexts(tree, c).contains(carvedName(placed[0].offset, placed[0].type))) pictures = c;
  QVERIFY(pictures != kNoItem);
  QVERIFY(QString::fromStdString(tree.GetItemText(pictures))
              .endsWith(QStringLiteral(" (%1)").arg(childTexts(tree, pictures).size())));
  clickLabel(page, pictures);
  QCOMPARE(page->list->rowCount(), childTexts(tree, pictures).size());
  clickLabel(page, top);
  QCOMPARE(page->list->rowCount(), 0);
  clickLabel(page, pictures);

  // Tick everything and save into a chosen folder.
  clickCheckBox(page, top);
  QVERIFY(tree.GetCheck(top));
  QCOMPARE(page->checkedFiles().size(), page->engine()->foundFiles().size());
  screenshot(page, QStringLiteral("RawRecoveryDialog-carved.png"));
  QTemporaryDir out;
  w.dialogs.folders << out.path();
  page->save->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QVERIFY(w.prompter.texts().contains(QStringLiteral("Saving process done")));
  QCOMPARE(page->outputFolder->text(), out.path());
  QVERIFY(page->lastSave());
  QCOMPARE(page->lastSave()->failed, std::uint64_t{0});
  for (const Placed& p : placed) {
    const QString saved = out.filePath(carvedName(p.offset, p.type));
    QVERIFY2(QFileInfo(saved).size() == p.length, qPrintable(p.name));
    QVERIFY2(sha256(saved) == p.sha256, qPrintable(p.name));
  }
  screenshot(page, QStringLiteral("RawRecoveryDialog-saved.png"));
}

// A volume is carved from its own start: positions count from there, and nothing outside it
// is found. A second Save into the same folder replaces nothing.
void RawRecoveryTest::volumeIsCarvedFromItsStart() {
  Wizard w;
  w.disk = kCarveDisk;
  auto* page = toRaw(w, 0);
  QVERIFY(page);
  QCOMPARE(page->volume.startSector, std::int64_t{4096});
  // The path field names the default file too: it is loaded twice, and each find is still
  // listed once.
  QCOMPARE(page->signaturePath->text(), page->defaultSignaturePath);
  parseAndWait(page);
  SignatureTables once;
  QVERIFY(loadSignatureFile(page->defaultSignaturePath.toStdString(), once).ok());
  QCOMPARE(page->tables()->fileTypes.size(), 2 * once.fileTypes.size());
  QCOMPARE(page->lastRange().base, qint64{4096} * 512);
  QCOMPARE(page->lastRange().bytes, qint64{3} << 20);

  std::vector<Placed> inside;
  for (const Placed& p : placedFiles())
    if (p.offset >= page->lastRange().base &&
        p.offset + p.length <= page->lastRange().base + page->lastRange().bytes)
      inside.push_back(p);
  QCOMPARE(inside.size(), std::size_t{2});
  const CXHtmlTree& tree = page->tree();
  QStringList listed;
  const TreeItem top = tree.GetRootItem();
  for (TreeItem c = tree.GetChildItem(top); c != kNoItem; c = tree.GetNextSiblingItem(c))
    listed << childTexts(tree, c);
  QCOMPARE(listed.removeDuplicates(), 0);
  for (const Placed& p : placedFiles()) {
    const QString name = carvedName(p.offset - page->lastRange().base, p.type);
    const bool isInside = std::any_of(inside.begin(), inside.end(),
                                      [&](const Placed& i) { return i.name == p.name; });
    QVERIFY2(listed.contains(name) == isInside, qPrintable(p.name));
  }

  clickCheckBox(page, top);
  QTemporaryDir out;
  page->outputFolder->setText(out.path());
  for (int round = 0; round < 2; ++round) {
    page->save->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
    QCOMPARE(page->lastSave()->failed, std::uint64_t{0});
  }
  const qsizetype carved = static_cast<qsizetype>(page->engine()->foundFiles().size());
  QCOMPARE(savedPaths(out.path()).size(), 2 * carved);
  for (const Placed& p : inside) {
    const QString saved = out.filePath(carvedName(p.offset - page->lastRange().base, p.type));
    QVERIFY2(sha256(saved) == p.sha256, qPrintable(p.name));
  }
}

QTEST_MAIN(RawRecoveryTest)
#include "RawRecoveryTest.moc"
