/*
 * Drives BrowserTree, the save walk and the recycle-bin name recovery against an in-memory
 * FakeEntries volume instead of a disk. Each test builds a Browser, which wires the tree, check
 * list and icon index together. fill() inserts the top item and the first-level items, and
 * addExpandPlaceholders runs before any expand, label click or double click, since those calls
 * swap placeholders for real children. Assertions read back through the tree's text, data, image,
 * colour and check accessors and through the list's rows. The recycle-bin tests build raw
 * information-file bytes with utf16 and le and check which former names are recovered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeEntries.h"
#include "TestFiles.h"
#include "browser/BrowserTree.h"
#include "browser/CheckTree.h"
#include "browser/SaveWalk.h"
#include "browser/TextFormats.h"
#include "fs/RecycleBin.h"

namespace talvix {
namespace {

using test::FakeEntries;

// A scanned volume as the browser page holds it after a parser's fill step: the top item and
// one item per first-level entry, deleted ones in red.
struct Browser {
  // Every BrowserTree made by browser() reads from this source, so tests add entries here before
  // calling fill().
  FakeEntries source;
  CXHtmlTree tree;
  CCheckListCtrl list;
  FileIconIndex icons;
  // Set by fill(); the helpers take it as the parent for first-level lookups.
  TreeItem top = kNoItem;

  // The list is tied to the tree so a row's check box reaches its tree item. Smart checking turns
  // on the count-based propagation that CheckTreeTest covers.
  Browser() {
    tree.InitCheckTree();
    tree.SetSmartCheckBox(true);
    list.setTree(&tree);
  }
  // Must run after all source entries exist: only first-level entries are inserted here, and
  // deeper ones appear only when a folder is expanded or shown.
  void fill() {
    top = BrowserTree::insertTopItem(tree, "ROOT");
    browser().fillFirstLevel();
  }
  // Builds a fresh BrowserTree on each call over the same tree, source and icons, so whatever was
  // put into the tree survives between calls. fs picks the file-system row whose rules decide, for
  // example, whether children take their folder's check.
  BrowserTree browser(FileSystemKind fs = FileSystemKind::ntfs) {
    return BrowserTree(tree, source, icons, fileSystemRow(fs).rules);
  }
  // Linear scan of the direct children that returns the first item with a matching text, or
  // kNoItem; a duplicate name finds only its first occurrence.
  TreeItem child(TreeItem parent, const std::string& text) const {
    for (TreeItem c = tree.GetChildItem(parent); c != kNoItem; c = tree.GetNextSiblingItem(c)) {
      if (tree.GetItemText(c) == text) return c;
    }
    return kNoItem;
  }
  std::vector<std::string> texts(TreeItem parent) const {
    std::vector<std::string> out;
    for (TreeItem c = tree.GetChildItem(parent); c != kNoItem; c = tree.GetNextSiblingItem(c)) {
      out.push_back(tree.GetItemText(c));
    }
    return out;
  }
  // Column 0 holds the names; DoubleClickListsNamesOnly reads column 1 to see that it stays empty.
  std::vector<std::string> rows(int column = 0) const {
    std::vector<std::string> out;
    for (int r = 0; r < list.GetItemCount(); ++r) out.push_back(list.GetItemText(r, column));
    return out;
  }
};

// ROOT: Docs (letter.txt, Sub (inner.txt), Blank, gone.txt deleted), Empty, readme.md.
struct Volume : Browser {
  // Entry ids returned by the fake source, compared later against item data and chosen entries.
  EntryId docs, letter, sub, inner, blank, gone, empty, readme;
  Volume() {
    docs = source.folder(kNoEntry, "Docs");
    letter = source.file(docs, "letter.txt");
    sub = source.folder(docs, "Sub");
    inner = source.file(sub, "inner.txt");
    blank = source.folder(docs, "Blank");
    // Deleted, with the 3-byte content "bye", which is why its list row shows 3 Bytes.
    gone = source.file(docs, "gone.txt", "bye", true);
    // Only this entry gets a modified time; the row test expects it in the fourth column while the
    // unset times stay empty.
    source.entries[gone].modified = EntryTime{1'600'000'000, 0};
    empty = source.folder(kNoEntry, "Empty");
    readme = source.file(kNoEntry, "readme.md");
    fill();
  }
  TreeItem docsItem() const { return child(top, "Docs"); }
};

// Expected order of Docs's children: the order in which they were added to the source.
const std::vector<std::string> kDocsChildren{"letter.txt", "Sub", "Blank", "gone.txt"};

TEST(BrowserTree, PlaceholdersGoToFirstLevelFoldersWithChildren) {
  Volume v;
  v.browser().addExpandPlaceholders();
  // Docs has children in the source, so its only child is the placeholder; Empty and readme.md get
  // none.
  const TreeItem placeholder = v.tree.GetChildItem(v.docsItem());
  EXPECT_EQ(v.texts(v.docsItem()), std::vector<std::string>{"..DUMY.."});
  EXPECT_EQ(v.tree.GetItemImage(placeholder), FileIconIndex::kPlaceholder);
  EXPECT_EQ(v.tree.GetItemData(placeholder), 0u);
  EXPECT_FALSE(v.tree.ItemHasChildren(v.child(v.top, "Empty")));
  EXPECT_FALSE(v.tree.ItemHasChildren(v.child(v.top, "readme.md")));
  // Neither the top item nor a placeholder stands for an entry (entry 0 is a real one).
  EXPECT_FALSE(v.browser().entryOf(v.top));
  EXPECT_FALSE(v.browser().entryOf(placeholder));
  EXPECT_EQ(v.browser().entryOf(v.docsItem()), v.docs);
}

TEST(BrowserTree, ExpandReplacesThePlaceholderOnce) {
  Volume v;
  BrowserTree b = v.browser();
  b.addExpandPlaceholders();
  b.expandItemChildren(v.docsItem(), v.list);
  EXPECT_EQ(v.texts(v.docsItem()), kDocsChildren);
  const TreeItem sub = v.child(v.docsItem(), "Sub");
  const TreeItem letter = v.child(v.docsItem(), "letter.txt");
  EXPECT_EQ(v.tree.GetItemData(sub), v.sub);
  EXPECT_EQ(v.tree.GetItemData(letter), v.letter);
  EXPECT_EQ(v.tree.GetItemImage(sub), v.icons.folderIcon());
  EXPECT_EQ(v.tree.GetItemImage(letter), v.icons.iconForName("x.txt"));
  // Deeper folders get their own placeholder; a folder without children none.
  EXPECT_EQ(v.texts(sub), std::vector<std::string>{"..DUMY.."});
  EXPECT_FALSE(v.tree.ItemHasChildren(v.child(v.docsItem(), "Blank")));
  // The expand button never shows deleted entries in red.
  EXPECT_EQ(v.tree.record(v.child(v.docsItem(), "gone.txt"))->textColour, kDefaultColour);

  // Snapshot of the item count: a second expand, a label click and a double click on an already
  // filled folder must add no items.
  const std::size_t items = v.tree.itemCount();
  b.expandItemChildren(v.docsItem(), v.list);
  b.showItemInList(v.docsItem(), v.list);
  b.doubleClickFolder(v.docsItem(), v.list);
  EXPECT_EQ(v.tree.itemCount(), items);
  // Expanding Sub swaps its placeholder for its one real child, inner.txt.
  b.expandItemChildren(sub, v.list);
  EXPECT_EQ(v.texts(sub), std::vector<std::string>{"inner.txt"});
}

TEST(BrowserTree, ChildrenTakeTheFolderCheckOnNtfsOnly) {
  for (const auto fs : {FileSystemKind::ntfs, FileSystemKind::fat32}) {
    SCOPED_TRACE(static_cast<int>(fs));
    Volume v;
    BrowserTree b = v.browser(fs);
    b.addExpandPlaceholders();
    v.tree.SetCheck(v.top, true);  // every item, Docs's placeholder too
    b.expandItemChildren(v.docsItem(), v.list);
    // On fat32 the new children arrive unchecked, so Docs is no longer all checked and the top
    // turns tri-state while its other items stay checked.
    const bool ntfs = fs == FileSystemKind::ntfs;
    for (TreeItem c = v.tree.GetChildItem(v.docsItem()); c != kNoItem;
         c = v.tree.GetNextSiblingItem(c)) {
      EXPECT_EQ(v.tree.GetCheck(c), ntfs) << v.tree.GetItemText(c);
    }
    // The new folder's placeholder follows its folder.
    EXPECT_EQ(v.tree.GetCheck(v.tree.GetChildItem(v.child(v.docsItem(), "Sub"))), ntfs);
    EXPECT_EQ(v.tree.GetCheck(v.docsItem()), ntfs);
    EXPECT_EQ(v.tree.GetStateImage(v.top), ntfs ? kChecked : kTriState);
  }
}

// Folder F holds a.txt, an entry with an empty name, then b.txt. The expand button stops at the
// empty name and shows only a.txt, while a label click or a double click lists all three.
TEST(BrowserTree, OnlyTheExpandButtonStopsAtAnEmptyNtfsName) {
  struct Case {
    const char* how;
    std::vector<std::string> children;
  };
  const std::vector<std::string> all{"a.txt", "", "b.txt"};
  for (const Case& c : {Case{"expand", {"a.txt"}}, Case{"label", all}, Case{"double", all}}) {
    SCOPED_TRACE(c.how);
    Browser v;
    const EntryId folder = v.source.folder(kNoEntry, "F");
    for (const std::string& name : all) v.source.file(folder, name);
    v.fill();
    BrowserTree b = v.browser();
    b.addExpandPlaceholders();
    const TreeItem item = v.child(v.top, "F");
    if (std::string(c.how) == "expand") b.expandItemChildren(item, v.list);
    if (std::string(c.how) == "label") b.showItemInList(item, v.list);
    if (std::string(c.how) == "double") b.doubleClickFolder(item, v.list);
    EXPECT_EQ(v.texts(item), c.children);
  }
}

TEST(BrowserTree, LabelClickListsTheFilesOfAFolderOrOneFile) {
  Volume v;
  BrowserTree b = v.browser();
  b.addExpandPlaceholders();
  // Set beforehand so the test sees a label click turn search mode off; a double click leaves it
  // on.
  v.list.setShowsSearch(true);
  b.showItemInList(v.docsItem(), v.list);
  EXPECT_EQ(v.texts(v.docsItem()), kDocsChildren);
  EXPECT_FALSE(v.list.showsSearch());
  // Only files become rows: Sub and Blank are folders and are left out.
  EXPECT_EQ(v.rows(), (std::vector<std::string>{"letter.txt", "gone.txt"}));
  // The columns come from the entry's values: a time that is not kept shows nothing.
  const std::vector<std::string> row{
      "gone.txt", "", "", dateTimeText(localCalendar(1'600'000'000)), "3 Bytes", "-A"};
  // Columns 1 and 2 are empty because only the modified time was set; the size column reads 3
  // Bytes for the content "bye".
  for (int c = 0; c < kFileListColumnCount; ++c) {
    EXPECT_EQ(v.list.GetItemText(1, c), row[static_cast<std::size_t>(c)]);
  }
  const TreeItem gone = v.child(v.docsItem(), "gone.txt");
  // Row data is the tree item handle, not the entry id, so a row leads back to its item.
  EXPECT_EQ(v.list.GetItemData(1), gone);
  // A label click shows what it reveals of deleted entries in red.
  EXPECT_EQ(v.tree.record(gone)->textColour, kDeletedColour);
  EXPECT_EQ(v.tree.record(v.child(v.docsItem(), "letter.txt"))->textColour, kDefaultColour);
  // A row's box reaches its tree item.
  v.list.clickRowCheck(0);
  EXPECT_TRUE(v.tree.GetCheck(v.child(v.docsItem(), "letter.txt")));

  b.showItemInList(v.child(v.top, "readme.md"), v.list);
  EXPECT_EQ(v.rows(), std::vector<std::string>{"readme.md"});
  EXPECT_EQ(v.list.GetItemData(0), v.child(v.top, "readme.md"));

  // Nothing to show: the list stays as it was.
  for (const TreeItem item :
       {v.child(v.top, "Empty"), v.top, v.child(v.child(v.docsItem(), "Sub"), "..DUMY..")}) {
    // Empty has no children, the top item stands for no entry and a placeholder stands for
    // nothing, so each call leaves readme.md as the only row.
    b.showItemInList(item, v.list);
    EXPECT_EQ(v.rows(), std::vector<std::string>{"readme.md"});
  }
}

TEST(BrowserTree, ExpandEmptiesTheListWhereTheFileSystemDoes) {
  for (const auto fs :
       {FileSystemKind::ntfs, FileSystemKind::fat32, FileSystemKind::exfat, FileSystemKind::ext}) {
    SCOPED_TRACE(static_cast<int>(fs));
    Volume v;
    BrowserTree b = v.browser(fs);
    b.addExpandPlaceholders();
    b.showItemInList(v.child(v.top, "readme.md"), v.list);
    b.expandItemChildren(v.docsItem(), v.list);
    // Only fat32 and exFAT clear the list when a folder is expanded for the first time; ntfs and
    // ext keep the readme.md row.
    const bool empties = fs == FileSystemKind::fat32 || fs == FileSystemKind::exfat;
    EXPECT_EQ(v.list.GetItemCount(), empties ? 0 : 1);
    // Expanding a filled folder again leaves the list alone.
    b.showItemInList(v.child(v.top, "readme.md"), v.list);
    b.expandItemChildren(v.docsItem(), v.list);
    EXPECT_EQ(v.list.GetItemCount(), 1);
  }
}

TEST(BrowserTree, DoubleClickListsNamesOnly) {
  Volume v;
  BrowserTree b = v.browser();
  b.addExpandPlaceholders();
  v.list.setShowsSearch(true);
  // Returns true for a folder. The rows carry names only, column 1 stays empty, search mode stays
  // on and deleted entries are not coloured.
  EXPECT_TRUE(b.doubleClickFolder(v.docsItem(), v.list));
  EXPECT_EQ(v.rows(), (std::vector<std::string>{"letter.txt", "gone.txt"}));
  EXPECT_EQ(v.rows(1), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(v.list.GetItemData(0), v.child(v.docsItem(), "letter.txt"));
  EXPECT_TRUE(v.list.showsSearch());
  EXPECT_EQ(v.tree.record(v.child(v.docsItem(), "gone.txt"))->textColour, kDefaultColour);
  // A file is not a folder: the page saves it instead.
  EXPECT_FALSE(b.doubleClickFolder(v.child(v.top, "readme.md"), v.list));
  EXPECT_FALSE(b.doubleClickFolder(v.top, v.list));
}

TEST(BrowserTree, SaveTargets) {
  Volume v;
  BrowserTree b = v.browser();
  b.addExpandPlaceholders();
  // The top item maps to kNoEntry, which stands for the whole volume, and a folder maps to its own
  // entry. A file, a placeholder, a null handle and a deleted item give no target.
  EXPECT_EQ(b.saveTarget(v.top), kNoEntry);
  EXPECT_EQ(b.saveTarget(v.docsItem()), v.docs);
  EXPECT_FALSE(b.saveTarget(v.child(v.top, "readme.md")));
  EXPECT_FALSE(b.saveTarget(v.tree.GetChildItem(v.docsItem())));  // the placeholder
  EXPECT_FALSE(b.saveTarget(kNoItem));
  // The handle is kept after DeleteItem to show that a dead handle is refused.
  const TreeItem stale = v.docsItem();
  v.tree.DeleteItem(stale);
  EXPECT_FALSE(b.saveTarget(stale));
}

// Ticked items as Save takes them: the topmost ticked ones, each in its folders; a ticked
// folder that was never expanded stands for everything below it.
TEST(BrowserTree, SaveWritesExactlyTheTickedItems) {
  Volume v;
  BrowserTree b = v.browser();
  b.addExpandPlaceholders();
  b.expandItemChildren(v.docsItem(), v.list);
  const TreeItem letter = v.child(v.docsItem(), "letter.txt");
  const TreeItem sub = v.child(v.docsItem(), "Sub");
  v.tree.SetCheck(letter, true);
  v.tree.SetCheck(sub, true);
  v.tree.SetCheck(v.child(v.top, "readme.md"), true);
  // Maps the topmost ticked items, in tree order, to their chosen entries.
  const auto chosenOf = [&] {
    std::vector<ChosenEntry> chosen;
    for (const TreeItem item : v.tree.checkedTops(v.top)) chosen.push_back(*b.chosenEntry(item));
    return chosen;
  };
  std::vector<ChosenEntry> chosen = chosenOf();
  // letter.txt and Sub are separate tops because Docs itself is only partly ticked; readme.md has
  // no folders above it.
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(chosen[0].id, v.letter);
  EXPECT_EQ(chosen[0].folders, std::vector<EntryId>{v.docs});
  EXPECT_EQ(chosen[1].id, v.sub);
  EXPECT_EQ(chosen[2].id, v.readme);
  EXPECT_TRUE(chosen[2].folders.empty());
  EXPECT_FALSE(b.chosenEntry(v.top));
  EXPECT_FALSE(b.chosenEntry(v.tree.GetChildItem(sub)));  // the placeholder
  // Three files: letter.txt, inner.txt inside the ticked Sub, and readme.md.
  EXPECT_EQ(countChosenFiles(v.source, chosen), 3u);

  test::TempDir out;
  // Sub's item was never expanded, yet inner.txt is saved because a ticked folder stands for
  // everything below it; each entry is recreated under its folders.
  const SaveReport report = saveChosen(v.source, chosen, out.path(), SaveTargets{});
  EXPECT_TRUE(report.whole());
  EXPECT_EQ(report.files, 3u);
  std::vector<std::string> saved;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
    saved.push_back(std::filesystem::relative(e.path(), out.path()).string());
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"Docs", "Docs/Sub", "Docs/Sub/inner.txt",
                                             "Docs/letter.txt", "readme.md"}));

  // The whole folder ticked: one entry; a tick taken off again leaves the rest of it.
  v.tree.SetCheck(v.docsItem(), true);
  chosen = chosenOf();
  // With Docs ticked whole, the tops are Docs and readme.md. That counts 4 files: letter.txt,
  // inner.txt, the deleted gone.txt and readme.md, while the empty Blank adds none.
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].id, v.docs);
  EXPECT_EQ(countChosenFiles(v.source, chosen), 4u);
  v.tree.SetCheck(letter, false);
  chosen = chosenOf();
  // Unticking letter.txt splits Docs into its still-ticked children Sub, Blank and gone.txt, plus
  // readme.md. That gives four tops holding 1+0+1+1 = 3 files.
  ASSERT_EQ(chosen.size(), 4u);
  EXPECT_EQ(chosen[0].id, v.sub);
  EXPECT_EQ(countChosenFiles(v.source, chosen), 3u);
  // Nothing ticked: nothing chosen.
  v.tree.SetCheck(v.docsItem(), true);
  v.tree.SetCheck(v.docsItem(), false);
  v.tree.SetCheck(v.child(v.top, "readme.md"), false);
  EXPECT_TRUE(v.tree.checkedTops(v.top).empty());
}

// Pointing c's next link back at a turns the sibling chain into a cycle; listing must stop after
// one pass.
TEST(BrowserTree, AChildChainThatLoopsIsInsertedOnce) {
  Browser v;
  const EntryId folder = v.source.folder(kNoEntry, "Loop");
  const EntryId a = v.source.file(folder, "a");
  const EntryId c = v.source.file(folder, "c");
  v.source.entries[c].next = a;
  v.fill();
  v.browser().showItemInList(v.child(v.top, "Loop"), v.list);
  EXPECT_EQ(v.texts(v.child(v.top, "Loop")), (std::vector<std::string>{"a", "c"}));
}

// Recycle-bin information files, as Windows writes them.
std::string utf16(const std::u16string& text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}
// Writes the low `bytes` bytes of value, least significant first; for example, le(1234, 8) gives
// D2 04 followed by six zero bytes.
std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i, value >>= 8) out += static_cast<char>(value & 0xff);
  return out;
}
// Version 1: the path in a 520-byte field at byte 24; `length` pads (or cuts) the file.
std::string infoV1(const std::u16string& path, std::size_t length = 544) {
  // The version and then two further 8-byte fields fill bytes 0 to 23, and the path starts at byte
  // 24. resize pads with NULs up to length, or cuts the path short.
  std::string bytes = le(1, 8) + le(1234, 8) + le(0, 8) + utf16(path);
  bytes.resize(length, '\0');
  return bytes;
}
// Version 2: the path's length in UTF-16 units (its NUL included) at byte 24, the path at 28.
std::string infoV2(const std::u16string& path) {
  // The length field counts the path plus one; for u"C:\\x.txt" that is 9, covering the two-byte
  // NUL appended after the path.
  return le(2, 8) + le(1234, 8) + le(0, 8) + le(path.size() + 1, 4) + utf16(path) + le(0, 2);
}

std::optional<std::string> formerName(const std::string& bytes) {
  // Views the string's bytes as std::byte without copying them.
  return recycleInfoFormerName(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

TEST(RecycleInfo, FormerNameByLayoutVersion) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> name;
  };
  // A non-ASCII name checks that the UTF-16 path comes back as the same text in a narrow string.
  const std::string v2 = infoV2(u"C:\\Users\\me\\Grüße.txt");
  // The expected name is the part after the last backslash. A version-2 length running past the
  // end still yields the name present, while a length of 0 yields none. A path ending in a
  // backslash has no name, fewer than 24 bytes is too short, and one byte after the header cannot
  // hold the 4-byte length.
  const Case cases[] = {
      {"version 1", infoV1(u"D:\\old\\plan.doc"), "plan.doc"},
      {"version 2", v2, "Grüße.txt"},
      {"no folder", infoV1(u"plain.txt"), "plain.txt"},
      {"version 2 length past the end", le(2, 8) + le(0, 16) + le(500, 4) + utf16(u"C:\\x.txt"),
       "x.txt"},
      {"version 2 without a name", le(2, 8) + le(0, 16) + le(0, 4) + utf16(u"C:\\x.txt"), {}},
      {"path ends in a folder", infoV1(u"C:\\dir\\"), {}},
      {"too short", std::string(23, '\0'), {}},
      {"version 2 without its length", le(2, 8) + le(0, 16) + "\x01", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(formerName(c.bytes), c.name) << c.what;
}

TEST(RecycleBin, DataFilesGetTheirFormerNames) {
  Browser v;
  const EntryId bin = v.source.folder(kNoEntry, "$RECYCLE.BIN");
  const EntryId user = v.source.folder(bin, "S-1-5-21-1000");
  v.source.file(user, "$IAB12CD.txt", infoV2(u"C:\\Users\\me\\Desktop\\Grüße.txt"));
  const EntryId r1 = v.source.file(user, "$RAB12CD.txt", "data");
  // A 2047-byte version-1 file still gives its data entry a name, while the 2048-byte $IBIG.bin
  // below leaves $RBIG.bin unnamed.
  v.source.file(user, "$I0001.doc", infoV1(u"D:\\old\\plan.doc", 2047));
  const EntryId r2 = v.source.folder(user, "$R0001.doc");  // a recycled folder
  v.source.file(user, "$IBIG.bin", infoV1(u"C:\\big.bin", 2048));
  const EntryId r3 = v.source.file(user, "$RBIG.bin");
  v.source.file(user, "$IGONE.txt", infoV1(u"C:\\gone.txt"));  // its data file is missing
  // Only the exact folder names count.
  const EntryId other = v.source.folder(kNoEntry, "$Recycle.Bin");
  const EntryId otherUser = v.source.folder(other, "S-1-5-21-1001");
  v.source.file(otherUser, "$IZZ.txt", infoV1(u"C:\\zz.txt"));
  const EntryId r4 = v.source.file(otherUser, "$RZZ.txt");
  v.fill();
  BrowserTree b = v.browser();
  b.addExpandPlaceholders();
  // Items shown before the renaming keep their texts.
  const TreeItem binItem = v.child(v.top, "$RECYCLE.BIN");
  b.expandItemChildren(binItem, v.list);
  const TreeItem userItem = v.child(binItem, "S-1-5-21-1000");
  b.expandItemChildren(userItem, v.list);

  // Two renames: $RAB12CD.txt and the recycled folder $R0001.doc. $RBIG.bin keeps its name because
  // of its 2048-byte info file, $IGONE.txt has no data file, and $RZZ.txt sits under a folder
  // whose case differs from $RECYCLE.BIN.
  EXPECT_EQ(restoreRecycleBinNames(v.source), 2u);
  EXPECT_EQ(v.source.name(r1), "Grüße.txt");
  EXPECT_EQ(v.source.name(r2), "plan.doc");
  EXPECT_EQ(v.source.name(r3), "$RBIG.bin");
  EXPECT_EQ(v.source.name(r4), "$RZZ.txt");

  // The item inserted before the rename still carries the old text; only the source entry changed.
  EXPECT_NE(v.child(userItem, "$RAB12CD.txt"), kNoItem);
  b.showItemInList(userItem, v.list);
  // The list is rebuilt from the source, so the renamed data file shows its former name. The
  // recycled folder is not a row because folders are left out.
  EXPECT_EQ(v.rows(), (std::vector<std::string>{"$IAB12CD.txt", "Grüße.txt", "$I0001.doc",
                                                "$IBIG.bin", "$RBIG.bin", "$IGONE.txt"}));
}

TEST(RecycleBin, OnlyNtfsKeepsPerUserFolders) {
  for (const FileSystemKind kind : {FileSystemKind::fat16, FileSystemKind::exfat,
                                    FileSystemKind::ext, FileSystemKind::hfsPlus}) {
    EXPECT_NE(fileSystemRow(kind).recycleBin, RecycleBin::perUserInfoFiles);
  }
  EXPECT_EQ(fileSystemRow(FileSystemKind::ntfs).recycleBin, RecycleBin::perUserInfoFiles);
}

}  // namespace
}  // namespace talvix
