/*
 * Runs one data row per fixture volume through the same path: the `Wizard` opens the row's disk,
 * optionally finds the volume by sector search, picks its row, and reaches the browser with or
 * without deep mode. After the scan ends it selects the top tree item, confirms Save into a
 * temporary folder and waits for the worker, then checks the folder against the row's manifest. TZ
 * is set before any row so time comparisons do not depend on the machine's zone.
 */
#include <QFileInfo>

#include "BrowserDriver.h"

using namespace talvix;
using namespace talvix::gui;
using namespace talvix::gui::test;

// Every file system's fixture volume, browsed and saved whole through the browser page: each
// file the fixture script wrote comes back byte-identical with its modification time.
class FileSystemSaveTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void savesWhatTheScriptWrote_data();
  void savesWhatTheScriptWrote();
};

void FileSystemSaveTest::initTestCase() {
  // FAT keeps wall-clock times; the fixture scripts wrote them on a UTC clock.
  qputenv("TZ", "UTC");
  // Makes the C library reread TZ now, since setting the variable alone does not change the zone
  // already loaded.
  tzset();
}

void FileSystemSaveTest::savesWhatTheScriptWrote_data() {
  QTest::addColumn<QString>("disk");
  QTest::addColumn<bool>("advanced");
  QTest::addColumn<int>("row");
  QTest::addColumn<bool>("deep");
  QTest::addColumn<QString>("manifest");
  const QString fixtures = QStringLiteral(TALVIX_FIXTURE_DIR "/");
  struct Row {
    const char* name;
    const char* disk;
    // True for HFS+ rows, whose volumes the ordinary volume list does not give.
    bool advanced;  // the volume is found by the sector search
    int row;
    bool deep;
    const char* manifest;
  };
  for (const Row& r : {
           Row{"NTFS", "ntfs/ntfs512.vmdk", false, 0, false, "ntfs/ntfs512.files.tsv"},
           Row{"NTFS through a snapshot chain", "chain/snap2.vmdk", false, 0, false,
               "chain/snap2.files.tsv"},
           Row{"NTFS in a compressed qcow2", "vdisks/compressed.qcow2", false, 0, false,
               "vdisks/vdisks.files.tsv"},
           Row{"NTFS in a qcow2 overlay over a VMDK", "vdisks/overlay-vmdk.qcow2", false, 0, false,
               "vdisks/vdisks.files.tsv"},
           Row{"NTFS in a dynamic VHDX", "vdisks/dynamic.vhdx", false, 0, false,
               "vdisks/vdisks.files.tsv"},
           Row{"FAT12", "fat/fat12.vmdk", false, 0, false, "fat/fat12.files.tsv"},
           Row{"FAT16", "fat/fat16.vmdk", false, 0, false, "fat/fat16.files.tsv"},
           Row{"FAT32", "fat/fat32.vmdk", false, 0, false, "fat/fat32.files.tsv"},
           Row{"exFAT, 4 KiB clusters", "exfat/exfat4k.vmdk", false, 0, false,
               "exfat/exfat4k.files.tsv"},
           Row{"exFAT, 512-byte clusters", "exfat/exfat512.vmdk", false, 0, false,
               "exfat/exfat512.files.tsv"},
           Row{"ext2", "ext/ext2.vmdk", false, 0, false, "ext/ext2.files.tsv"},
           Row{"ext3", "ext/ext3.vmdk", false, 0, false, "ext/ext3.files.tsv"},
           Row{"ext4 on GPT", "ext/ext4.vmdk", false, 0, false, "ext/ext4.files.tsv"},
           Row{"HFS+ behind an Apple partition map", "hfsplus/hfsplus-apm.vmdk", true, 0, false,
               "hfsplus/hfsplus-apm.files.tsv"},
           Row{"HFS+ in an MBR partition", "hfsplus/hfsplus-mbr.vmdk", true, 0, false,
               "hfsplus/hfsplus-mbr.files.tsv"},
           Row{"HFS+ without its catalog header, deep", "hfsplus/hfsplus-nocatalog.vmdk", true, 0,
               true, "hfsplus/hfsplus-nocatalog.deep.tsv"},
       }) {
    // Disk and manifest paths are relative to the fixture folder, which is prefixed here.
    QTest::newRow(r.name) << fixtures + QString::fromUtf8(r.disk) << r.advanced << r.row << r.deep
                          << fixtures + QString::fromUtf8(r.manifest);
  }
}

void FileSystemSaveTest::savesWhatTheScriptWrote() {
  QFETCH(QString, disk);
  QFETCH(bool, advanced);
  QFETCH(int, row);
  QFETCH(bool, deep);
  QFETCH(QString, manifest);
  Wizard w;
  w.disk = disk;
  w.advancedVolumes = advanced;
  // A null page means the sector search did not finish within the scan timeout.
  auto* page = w.toBrowser(deep, row);
  QVERIFY(page);
  QTRY_VERIFY_WITH_TIMEOUT(!page->pageBusy, kScanTimeout);
  // The prompt that ends a scan, checked so a failed or stopped scan does not pass on to the save.
  QCOMPARE(w.prompter.last(), QStringLiteral("Scanning process completed..."));
  // Named after the disk's base name, so "fat/fat12.vmdk" gives "browse-fat12.png".
  screenshot(page, QStringLiteral("browse-%1.png").arg(QFileInfo(disk).baseName()));

  QTemporaryDir out;
  page->outputFolder->setText(out.path());
  // An empty path is the top item, so the save covers the whole volume.
  select(page, itemAt(page->tree(), QString()));
  // Confirms the prompt that reports the file count before the save starts.
  w.prompter.answers = {true};
  page->save->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->workRunning(), kScanTimeout);
  QCOMPARE(w.prompter.last(), QStringLiteral("Saving process done"));

  // Each manifest line is checked for presence, size, SHA-256 and modification time.
  compareWithManifest(out.path(), manifest);
}

QTEST_MAIN(FileSystemSaveTest)
#include "FileSystemSaveTest.moc"
