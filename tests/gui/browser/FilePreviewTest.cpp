/*
 * Exercises the file preview at three levels. First it calls the free functions `decodeText` and
 * `hexLines` and the `BoundedSink` directly, then a `FilePreviewPane` on its own, and last the
 * pane inside the browser page that a `Wizard` on the sample disk reaches. In the page tests a
 * selection in the tree or list starts a preview read, and each check waits on `previewReading()`
 * or `pageBusy` before looking at the pane. The helpers in the anonymous namespace find list rows
 * by their first-column text and raise the context menu by emitting its request signal, so no real
 * mouse event or popup loop is needed.
 */
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <optional>
#include <string>
#include <vector>

#include "BrowserDriver.h"
#include "CheckListView.h"
#include "FilePreview.h"

using namespace talvix;
using namespace talvix::gui;
using namespace talvix::gui::test;

namespace {

// The pane's line text while the page's worker holds the disk; the tests compare against it
// exactly.
const QString kBusy =
    QStringLiteral("Busy reading the disk: the preview follows when the work is done.");

// Linear scan of the list's first column; -1 when no row has that name, which the callers turn
// into a failed check naming the row.
int rowNamed(VolumeScanDlg* page, const QString& name) {
  for (int r = 0; r < page->fileList().GetItemCount(); ++r)
    if (QString::fromStdString(page->fileList().GetItemText(r, 0)) == name) return r;
  return -1;
}
// As a click on the row does.
void selectRow(VolumeScanDlg* page, const QString& name) {
  const int r = rowNamed(page, name);
  QVERIFY2(r >= 0, qPrintable(name));
  page->listView->setCurrentIndex(page->listView->model()->index(r, 0));
}
QString previewText(VolumeScanDlg* page) {
  return page->preview->text->toPlainText();
}
// Blocks of the text view's document are its lines, so `line` counts from 0 at the first shown
// line.
QString previewLine(VolumeScanDlg* page, int line) {
  return page->preview->text->document()->findBlockByNumber(line).text();
}

// Emits the request at the centre of the row's first cell, so the page's own handler builds and
// shows `entryMenu` for that row.
void rightClickRow(VolumeScanDlg* page, const QString& name) {
  const int r = rowNamed(page, name);
  QVERIFY2(r >= 0, qPrintable(name));
  const QRect cell = page->listView->visualRect(page->listView->model()->index(r, 0));
  emit page->listView->customContextMenuRequested(cell.center());
}
// `labelPoint` scrolls the item into view first, so the point is inside the viewport even for
// items below the fold.
void rightClickItem(VolumeScanDlg* page, TreeItem item) {
  emit page->treeView->customContextMenuRequested(labelPoint(page, item));
}
QAction* menuAction(VolumeScanDlg* page, const QString& text) {
  for (QAction* action : page->entryMenu->actions())
    if (action->text() == text) return action;
  return nullptr;
}
// One flag per action in menu order, which `menuOfRowsAndItems` shows to be Preview, Save, Save
// to..., Copy path.
QList<bool> menuEnabled(VolumeScanDlg* page) {
  QList<bool> enabled;
  for (QAction* action : page->entryMenu->actions()) enabled << action->isEnabled();
  return enabled;
}
// The action is triggered directly, and the menu the request opened is then hidden so the next
// right click starts from a closed menu.
void choose(VolumeScanDlg* page, const QString& text) {
  QAction* action = menuAction(page, text);
  QVERIFY2(action, qPrintable(text));
  action->trigger();
  page->entryMenu->hide();
}

// A solid-colour picture encoded in memory, so the pane's image path can be checked against known
// dimensions without a fixture file.
QByteArray pngBytes(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes;
}

}  // namespace

class FilePreviewTest : public QObject {
  Q_OBJECT
 private slots:
  void decodeText_data();
  void decodeText();
  void hexLines();
  void boundedSinkKeepsOnePiece();
  void paneShowsEachKind();
  void previewOfTheSampleFiles();
  void moreReadsTheNextPiece();
  void previewWaitsForTheWorker();
  void menuOfRowsAndItems();
  void theSplitterKeepsThePreviewWidth();
};

// Each row gives the bytes, whether they were cut short of the file's end, and the encoding and
// text expected back.
void FilePreviewTest::decodeText_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("cut");
  QTest::addColumn<QString>("encoding");  // empty: binary
  QTest::addColumn<QString>("text");
  struct Case {
    const char* name;
    QByteArray bytes;
    bool cut;
    const char* encoding;
    QString text;
  };
  // The cut cases drop an incomplete trailing character: "ab\xC3" with cut set decodes as UTF-8 to
  // "ab", while the same bytes at the end of the file fall back to Latin-1 and keep the last byte.
  for (const Case& c : std::initializer_list<Case>{
           {"ASCII lines", "one\r\ntwo\tthree\n", false, "UTF-8", "one\r\ntwo\tthree\n"},
           {"UTF-8",
            "Gr\xC3\xBC\xC3\x9F"
            "e",
            false, "UTF-8", QStringLiteral("Grüße")},
           {"UTF-8 with its mark", "\xEF\xBB\xBFhi", false, "UTF-8", "hi"},
           {"UTF-16 LE with its mark", QByteArray("\xFF\xFEh\0i\0", 6), false, "UTF-16 LE", "hi"},
           {"UTF-16 BE cut after a half unit", QByteArray("\xFE\xFF\0h\0i\0", 7), true, "UTF-16 BE",
            "hi"},
           {"Latin-1",
            "Gr\xFC\xDF"
            "e",
            false, "Latin-1", QStringLiteral("Grüße")},
           {"UTF-8 cut inside a character", "ab\xC3", true, "UTF-8", "ab"},
           {"UTF-8 cut inside an emoji", "ab\xF0\x9F\x98", true, "UTF-8", "ab"},
           {"the same bytes at the end of the file", "ab\xC3", false, "Latin-1",
            QStringLiteral("abÃ")},
           {"a NUL", QByteArray("text\0more", 9), false, "", ""},
           {"control characters",
            "ab\x01\x02"
            "cdefghijklmnopqrstuvwxyz0123456789",
            false, "", ""},
           {"bytes above 0x7F", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "", ""},
       }) {
    QTest::newRow(c.name) << c.bytes << c.cut << QString::fromLatin1(c.encoding) << c.text;
  }
}

void FilePreviewTest::decodeText() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, cut);
  QFETCH(QString, encoding);
  QFETCH(QString, text);
  // An absent result means the bytes were judged binary, so only the rows with an encoding are
  // compared field by field.
  const auto decoded = talvix::gui::decodeText(bytes, cut);
  QCOMPARE(decoded.has_value(), !encoding.isEmpty());
  if (!decoded) return;
  QCOMPARE(decoded->encoding, encoding);
  QCOMPARE(decoded->text, text);
}

void FilePreviewTest::hexLines() {
  QByteArray bytes("0123456789abcdef\x00\xFF\x7F", 19);
  // Sixteen bytes per line after an 8-digit hex offset that starts at the given base; the 19 bytes
  // give a full line at 0x100000 and a 3-byte line at 0x100010, padded so its character column
  // lines up, with non-printing bytes shown as dots.
  QCOMPARE(talvix::gui::hexLines(bytes, 0x100000),
           QStringLiteral("00100000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  "
                          "0123456789abcdef\n"
                          "00100010  00 ff 7f                                          ...\n"));
  // Empty input yields an empty string, with no offset line.
  QCOMPARE(talvix::gui::hexLines({}), QString());
}

void FilePreviewTest::boundedSinkKeepsOnePiece() {
  // A piece: an absent `data` stands for `zeros` zero bytes.
  struct Piece {
    const char* data;
    std::uint64_t zeros = 0;
  };
  // Each case reads the pieces as one stream, skips `skip` bytes and keeps at most `limit` after
  // them.
  struct Case {
    const char* name;
    std::uint64_t skip, limit;
    std::vector<Piece> pieces;
    QByteArray kept;
    int accepted;  // pieces after which the sink asked for more
  };
  // Worked cases: skip 3, limit 4 over "ab","cdef","gh" keeps bytes 3..6 "defg" and accepts two
  // writes before the third fills it; skip 8 over 3 text and 3 zero bytes never reaches the
  // window, so it keeps nothing yet accepts both.
  for (const Case& c : std::initializer_list<Case>{
           {"the first piece", 0, 4, {{"ab"}, {"cdef"}, {"gh"}}, "abcd", 1},
           {"a piece across writes", 3, 4, {{"ab"}, {"cdef"}, {"gh"}}, "defg", 2},
           {"holes", 2, 5, {{nullptr, 4}, {"xyz"}}, QByteArray("\0\0xyz", 5), 1},
           {"a file shorter than the piece", 0, 10, {{"abc"}}, "abc", 1},
           {"a file that ends before the piece", 8, 4, {{"abc"}, {nullptr, 3}}, "", 2},
       }) {
    BoundedSink sink(c.skip, c.limit);
    int accepted = 0;
    // A write or a run of zeros returns false once the sink wants no more, which ends the loop
    // before the count.
    for (const Piece& p : c.pieces) {
      const bool more = p.data ? sink.write(std::as_bytes(std::span(p.data, std::strlen(p.data))))
                               : sink.zeros(p.zeros);
      if (!more) break;
      ++accepted;
    }
    QVERIFY2(sink.bytes() == c.kept, c.name);
    QVERIFY2(accepted == c.accepted, c.name);
  }
  // Once the flag it points to is set, both writes and zero runs are refused and the bytes already
  // kept stay as they were.
  std::atomic<bool> cancel{false};
  BoundedSink sink(0, 100, &cancel);
  QVERIFY(sink.write(std::as_bytes(std::span("ab", 2))));
  cancel = true;
  QVERIFY(!sink.write(std::as_bytes(std::span("cd", 2))));
  QVERIFY(!sink.zeros(5));
  QCOMPARE(sink.bytes(), QByteArray("ab"));
}

void FilePreviewTest::paneShowsEachKind() {
  FilePreviewPane pane;
  pane.resize(300, 300);
  const QByteArray png = pngBytes(8, 4);
  const auto size = static_cast<std::uint64_t>(png.size());
  // Name, declared size and content; the 8 x 4 PNG decodes, so the pane shows it as an image with
  // no note and no More button.
  pane.showContent({QStringLiteral("pic.png"), size, png});
  QCOMPARE(pane.mode(), QStringLiteral("image"));
  QVERIFY2(pane.title->text().endsWith(QStringLiteral(": image, PNG, 8 x 4")),
           qPrintable(pane.title->text()));
  QCOMPARE(pane.image->pixmap().size(), QSize(8, 4));
  QVERIFY(pane.more->isHidden() && pane.note->isHidden());

  // A picture Qt cannot decode (its first bytes only) is shown in hex, with the rest to come.
  pane.showContent({QStringLiteral("pic.png"), size, png.first(24)});
  QCOMPARE(pane.mode(), QStringLiteral("hex"));
  QVERIFY(pane.text->toPlainText().startsWith(QStringLiteral("00000000  89 50 4e 47")));
  QVERIFY(!pane.more->isHidden());
  QCOMPARE(pane.note->text(),
           QStringLiteral("The first 24 Bytes of %1 Bytes are shown.").arg(size));

  // What the disk could not give.
  pane.showContent({QStringLiteral("a.txt"), 4096, QByteArray(4096, 'a'), 512});
  // A fourth value of 512 is reported as bytes the disk could not give, shown as zeros in the 4096
  // read; the title's size reads 4096 bytes as 4.00 KB.
  QCOMPARE(pane.mode(), QStringLiteral("text"));
  QCOMPARE(pane.title->text(), QStringLiteral("a.txt (4.00 KB): text, UTF-8"));
  QCOMPARE(pane.note->text(),
           QStringLiteral("512 bytes could not be read from the disk; they show as zeros."));
  // The fifth value set marks a read that failed partway: the note says so and More stays hidden,
  // since there is nothing further to read.
  pane.showContent({QStringLiteral("a.txt"), 8192, QByteArray(10, 'a'), 0, true});
  QCOMPARE(pane.note->text(),
           QStringLiteral("The rest of the file could not be read from the disk."));
  QVERIFY(pane.more->isHidden());
  // With no bytes at all and the failure set, the pane falls back to a single line instead of text
  // or hex.
  pane.showContent({QStringLiteral("a.txt"), 8192, {}, 0, true});
  QCOMPARE(pane.mode(), QStringLiteral("line"));
  QCOMPARE(pane.line->text(), QStringLiteral("The file's data could not be read from the disk."));
  // A file shorter than its size said has nothing more to read.
  pane.showContent({QStringLiteral("a.txt"), 8192, QByteArray(10, 'a'), 0, false, true});
  // The sixth value set means the file ended early, so More is hidden even though 10 bytes are
  // fewer than the 8192 declared.
  QVERIFY(pane.more->isHidden());
}

void FilePreviewTest::previewOfTheSampleFiles() {
  Wizard w;
  auto* page = w.toBrowser();
  // The scan runs on the page's worker; the tree is only read once the page is no longer busy.
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  const CXHtmlTree& tree = page->tree();
  FilePreviewPane* pane = page->preview;

  // A file selected in the tree.
  clickLabel(page, itemAt(tree, "README.txt"));
  // Clicking the label starts a read; the pane's fields are only final once `previewReading()` is
  // false.
  QTRY_VERIFY_WITH_TIMEOUT(!page->previewReading(), kWaitLimit);
  QCOMPARE(pane->mode(), QStringLiteral("text"));
  QCOMPARE(pane->title->text(), QStringLiteral("README.txt (60 Bytes): text, UTF-8"));
  QCOMPARE(previewText(page),
           QStringLiteral("This file is /README.txt on the NTFS volume of sample.vmdk.\n"));
  QVERIFY(pane->more->isHidden() && pane->note->isHidden());

  // List rows: text in UTF-8 beyond ASCII, binary content, a folder, an empty file.
  clickLabel(page, itemAt(tree, "Ünïcødé – 日本語"));
  selectRow(page, QStringLiteral("Grüße.txt"));
  QTRY_VERIFY_WITH_TIMEOUT(!page->previewReading(), kWaitLimit);
  QCOMPARE(previewText(page),
           QStringLiteral("This file is /Ünïcødé – 日本語/Grüße.txt on the NTFS volume of "
                          "sample.vmdk.\n"));
  for (const char* folder : {"Documents", "Documents/Reports", "Documents/Reports/2023"})
    clickLabel(page, itemAt(tree, folder));
  selectRow(page, QStringLiteral("annual-report.bin"));
  QTRY_VERIFY_WITH_TIMEOUT(!page->previewReading(), kWaitLimit);
  QCOMPARE(pane->mode(), QStringLiteral("hex"));
  QCOMPARE(pane->title->text(), QStringLiteral("annual-report.bin (40.02 KB): hex"));
  QCOMPARE(previewLine(page, 0),
           QStringLiteral("00000000  80 56 e2 1d 0a 99 b2 50  9d d9 3d c2 e3 5d 74 48  "
                          ".V.....P..=..]tH"));
  // 40977 bytes are 2561 full lines of 16 plus one line holding the last byte, and the trailing
  // newline adds an empty block: 2561 + 2 = 2563.
  QCOMPARE(pane->text->document()->blockCount(), 40977 / 16 + 2);  // the last line ends too
  QVERIFY(pane->more->isHidden());
  // The current tree item clicked again shows it in place of the row; the keyboard's
  // selection shows its item too.
  clickLabel(page, itemAt(tree, "Documents/Reports/2023"));
  // Re-clicking the selected tree item replaces the row's preview with the folder's own line,
  // without a disk read.
  QCOMPARE(pane->line->text(), QStringLiteral("A folder: choose one of its files to see it here."));
  select(page, itemAt(tree, "README.txt"));
  QTRY_COMPARE_WITH_TIMEOUT(pane->title->text(),
                            QStringLiteral("README.txt (60 Bytes): text, UTF-8"), kWaitLimit);
  clickLabel(page, itemAt(tree, "Documents"));
  QCOMPARE(pane->mode(), QStringLiteral("line"));
  QCOMPARE(pane->line->text(), QStringLiteral("A folder: choose one of its files to see it here."));
  clickLabel(page, itemAt(tree, "$Volume"));
  // $Volume's data is empty here, which the pane shows as a line rather than an empty text view.
  QCOMPARE(pane->line->text(), QStringLiteral("An empty file."));

  clickLabel(page, itemAt(tree, "Documents/Reports/2023"));
  selectRow(page, QStringLiteral("summary.txt"));
  QTRY_VERIFY_WITH_TIMEOUT(!page->previewReading(), kWaitLimit);
  QCOMPARE(pane->mode(), QStringLiteral("text"));
  screenshot(page, QStringLiteral("7-VolumeScanDlg-preview.png"));
}

void FilePreviewTest::moreReadsTheNextPiece() {
  Wizard w;
  auto* page = w.toBrowser();
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  FilePreviewPane* pane = page->preview;
  // 2 MiB of 0xFF bytes: shown in hex, a mebibyte at a time.
  clickLabel(page, itemAt(page->tree(), "$LogFile"));
  QTRY_VERIFY_WITH_TIMEOUT(!page->previewReading(), kWaitLimit);
  QCOMPARE(pane->mode(), QStringLiteral("hex"));
  QCOMPARE(pane->note->text(), QStringLiteral("The first 1.00 MB of 2.00 MB are shown."));
  // One mebibyte is 65536 hex lines of 16 bytes, plus the empty block after the final newline.
  QCOMPARE(pane->text->document()->blockCount(), 65536 + 1);
  QVERIFY(!pane->more->isHidden());
  // The next piece keeps the place the user scrolled to.
  pane->text->verticalScrollBar()->setValue(1000);
  // The scroll position is set before More so the check below can show it survives the appended
  // piece.
  pane->more->click();
  // Disabled at once so a second click cannot start another read while this one runs.
  QVERIFY(!pane->more->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(!page->previewReading(), kWaitLimit);
  QCOMPARE(pane->text->document()->blockCount(), 2 * 65536 + 1);
  QVERIFY(previewLine(page, 65536).startsWith(QStringLiteral("00100000  ff ff")));
  QVERIFY(previewLine(page, 2 * 65536 - 1).startsWith(QStringLiteral("001ffff0  ff ff")));
  QVERIFY(pane->more->isHidden() && pane->note->isHidden());
  QCOMPARE(pane->text->verticalScrollBar()->value(), 1000);
}

void FilePreviewTest::previewWaitsForTheWorker() {
  Wizard w;
  auto* page = w.toBrowser();
  // While the scan runs there is nothing to show yet; the tree takes no part in it.
  QVERIFY(page->pageBusy);
  // Tree items exist only after the scan ends, so the folder clicks below wait for it.
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  const CXHtmlTree& tree = page->tree();
  for (const char* folder : {"Documents", "Documents/Reports", "Documents/Reports/2023"})
    clickLabel(page, itemAt(tree, folder));

  // A preview asked for while a save reads the disk waits for the save to end.
  QTemporaryDir out;
  page->outputFolder->setText(out.path());
  select(page, itemAt(tree, "Compressed"));
  // Answers the save's confirmation prompt so the save goes ahead on the worker.
  w.prompter.answers = {true};
  page->save->click();
  QVERIFY(page->workRunning());
  selectRow(page, QStringLiteral("annual-report.bin"));
  // The row's preview is not read while the save uses the disk; the busy line is shown and the
  // read follows once the worker is done.
  QCOMPARE(page->preview->line->text(), kBusy);
  QVERIFY(!page->previewReading());
  // Nor does the menu save beside it.
  rightClickRow(page, QStringLiteral("summary.txt"));
  // Preview and Copy path stay enabled while Save and Save to... are disabled, since they would
  // read the disk beside the running save.
  QCOMPARE(menuEnabled(page), (QList<bool>{true, false, false, true}));
  page->entryMenu->hide();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QTRY_COMPARE_WITH_TIMEOUT(page->preview->title->text(),
                            QStringLiteral("annual-report.bin (40.02 KB): hex"), kWaitLimit);

  // A preview read under way when a save starts gives way, and comes back after it.
  clickLabel(page, itemAt(tree, "$LogFile"));
  // $LogFile's read is still running when Save is clicked below.
  QVERIFY(page->previewReading());
  QTemporaryDir again;
  page->outputFolder->setText(again.path());
  page->tree().SetCheck(itemAt(tree, "Compressed"), true);
  w.prompter.answers = {true};
  page->save->click();
  // Starting the save ends the running preview read; the title check after the save shows the
  // preview being read again.
  QVERIFY(page->workRunning() && !page->previewReading());
  QCOMPARE(page->preview->line->text(), kBusy);
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QTRY_COMPARE_WITH_TIMEOUT(page->preview->title->text(), QStringLiteral("$LogFile (2.00 MB): hex"),
                            kWaitLimit);
  // Only the ticked folder was written, even though the preview read was under way when the save
  // began.
  QCOMPARE(savedPaths(again.path()), (QStringList{"Compressed", "Compressed/compressible.txt"}));

  // Back ends a preview read before the page before takes over.
  clickLabel(page, itemAt(tree, "$UpCase"));
  QVERIFY(page->previewReading());
  // Back is clicked while the read runs; the read is ended before the recovery mode page is
  // current.
  page->backButton()->click();
  QVERIFY(!page->previewReading());
  QVERIFY(w.page<ParceModeNtfsDlg>());
}

void FilePreviewTest::menuOfRowsAndItems() {
  Wizard w;
  auto* page = w.toBrowser();
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  const CXHtmlTree& tree = page->tree();
  for (const char* folder : {"Documents", "Documents/Reports", "Documents/Reports/2023"})
    clickLabel(page, itemAt(tree, folder));

  rightClickRow(page, QStringLiteral("summary.txt"));
  QVERIFY(page->entryMenu->isVisible());
  QStringList texts;
  for (QAction* action : page->entryMenu->actions()) texts << action->text();
  // The menu's actions and their order, which `menuEnabled` flags follow.
  QCOMPARE(texts, (QStringList{"Preview", "Save", "Save to...", "Copy path"}));
  QCOMPARE(menuEnabled(page), (QList<bool>{true, true, true, true}));
  choose(page, QStringLiteral("Copy path"));
  QCOMPARE(QGuiApplication::clipboard()->text(),
           QStringLiteral("/Documents/Reports/2023/summary.txt"));

  rightClickRow(page, QStringLiteral("annual-report.bin"));
  choose(page, QStringLiteral("Preview"));
  QTRY_COMPARE_WITH_TIMEOUT(page->preview->title->text(),
                            QStringLiteral("annual-report.bin (40.02 KB): hex"), kWaitLimit);

  // Save: the quick save, into the output folder (asked for when there is none).
  QTemporaryDir out;
  // Queued answer for the folder dialog that Save opens when the output folder field is empty.
  w.dialogs.folders << out.path();
  rightClickRow(page, QStringLiteral("summary.txt"));
  choose(page, QStringLiteral("Save"));
  QCOMPARE(page->outputFolder->text(), out.path());
  QCOMPARE(savedPaths(out.path()), QStringList{"summary.txt"});
  QCOMPARE(page->statusText(), QStringLiteral("File saved: summary.txt"));
  QCOMPARE(sha256(out.filePath("summary.txt")),
           QStringLiteral("6398e49678215e5e9f95038e737ba648081a152ff3c7612fa2f023c85a514a04"));

  // Save to...: a folder of its own; the output folder stays; a cancel writes nothing.
  QTemporaryDir elsewhere;
  // The first dialog answer is empty, standing for a cancel, so the first Save to... writes
  // nothing; the second gives the folder.
  w.dialogs.folders << QString() << elsewhere.path();
  rightClickRow(page, QStringLiteral("annual-report.bin"));
  choose(page, QStringLiteral("Save to..."));
  QVERIFY(QDir(elsewhere.path()).isEmpty());
  rightClickRow(page, QStringLiteral("annual-report.bin"));
  choose(page, QStringLiteral("Save to..."));
  QCOMPARE(savedPaths(elsewhere.path()), QStringList{"annual-report.bin"});
  QCOMPARE(sha256(elsewhere.filePath("annual-report.bin")),
           QStringLiteral("f0affa1d0a2a9c8718a95b52d452b80d616134f38800baae94c8cb7d511ab7fc"));
  // Save to... writes to its own folder without changing the output folder or adding to it.
  QCOMPARE(page->outputFolder->text(), out.path());
  QCOMPARE(savedPaths(out.path()), QStringList{"summary.txt"});

  // Tree items: a folder is not saved from the menu, and its path is its own.
  rightClickItem(page, itemAt(tree, "Ünïcødé – 日本語"));
  // On a folder item Save and Save to... are disabled, while Preview and Copy path stay enabled.
  QCOMPARE(menuEnabled(page), (QList<bool>{true, false, false, true}));
  choose(page, QStringLiteral("Copy path"));
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/Ünïcødé – 日本語"));
  rightClickItem(page, itemAt(tree, "deleted-note.txt"));
  choose(page, QStringLiteral("Preview"));
  QTRY_COMPARE_WITH_TIMEOUT(page->preview->title->text(),
                            QStringLiteral("deleted-note.txt (66 Bytes): text, UTF-8"), kWaitLimit);

  // Search results carry their folders.
  page->searchText->setText(QStringLiteral("grüße"));
  // The search runs on the worker; its single result's first-column text is the name used to find
  // the row.
  page->search->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(page->fileList().GetItemCount(), 1);
  // The path copied is the result's own folder path, not the folder last shown in the list.
  rightClickRow(page, QString::fromStdString(page->fileList().GetItemText(0, 0)));
  choose(page, QStringLiteral("Copy path"));
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/Ünïcødé – 日本語/Grüße.txt"));
  rightClickRow(page, QString::fromStdString(page->fileList().GetItemText(0, 0)));
  choose(page, QStringLiteral("Preview"));
  QTRY_COMPARE_WITH_TIMEOUT(page->preview->title->text(),
                            QStringLiteral("Grüße.txt (87 Bytes): text, UTF-8"), kWaitLimit);
}

void FilePreviewTest::theSplitterKeepsThePreviewWidth() {
  QTemporaryDir settings;
  const QString file = settings.filePath(QStringLiteral("settings.ini"));
  QList<int> sizes;
  {
    // The settings file is named so that the second wizard below reads what this one left when it
    // went out of scope.
    Wizard w(file);
    auto* page = w.toBrowser();
    QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
    // The preview starts with room to show something.
    QVERIFY(page->previewSplit->sizes().at(1) >= 150);
    page->previewSplit->setSizes({300, 330});
    // Read back after setting, since the splitter may adjust the requested sizes; the comparison
    // uses what it actually applied.
    sizes = page->previewSplit->sizes();
  }
  Wizard w(file);
  auto* page = w.toBrowser();
  // The restored sizes can arrive after the page is shown, so the check waits for them.
  QTRY_COMPARE_WITH_TIMEOUT(page->previewSplit->sizes(), sizes, kWaitLimit);
}

QTEST_MAIN(FilePreviewTest)
#include "FilePreviewTest.moc"
