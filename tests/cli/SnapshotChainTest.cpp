// A snapshot chain made by qemu-img (base.vmdk <- snap1.vmdk <- snap2.vmdk, see
// tests/fixtures/make-chain-fixtures.sh) reads as qemu-img reads it: every level exported
// byte-identical, the newest level's files saved as the fixture script wrote them; chains
// that cannot be followed fail with one clear line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "RunTalvix.h"
#include "Shell.h"
#include "TestFiles.h"
#include "disk/DiskChoice.h"
#include "disk/DiskReader.h"
#include "disk/OutputGuard.h"

namespace talvix {
namespace {

using test::talvix;

// The chain fixtures sit in a folder named chain beside the build's fixture directory, so every
// path in these tests is built from it rather than from the working directory.
const std::filesystem::path kChain = test::fixtureDir().parent_path() / "chain";

// Reads the whole file in binary mode, so a descriptor's bytes after its text, including NULs,
// come back unchanged; a file that cannot be opened yields an empty string.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A .sha256 file starts with the 64 hex characters of the digest, so the first 64 characters are
// compared with test::sha256Of.
std::string expectedDigest(const std::string& level) {
  std::string text = slurp(kChain / (level + ".sha256"));
  return text.substr(0, 64);
}

// Each level is exported twice, once plain and once with --sparse. Both images must hash to that
// level's recorded digest, so a sparse export still reads back byte for byte.
TEST(SnapshotChain, EveryLevelExportsAsQemuReadsIt) {
  test::TempDir out;
  for (const std::string level : {"base", "snap1", "snap2"}) {
    for (const bool sparse : {false, true}) {
      const auto image = out / (level + (sparse ? "-sparse.img" : ".img"));
      std::vector<std::string> args{"export", (kChain / (level + ".vmdk")).string(),
                                    image.string()};
      // Inserting at position 1 puts the option right after "export" and before the two paths.
      if (sparse) args.insert(args.begin() + 1, "--sparse");
      const auto r = talvix(args);
      ASSERT_EQ(r.code, 0) << level << r.err;
      EXPECT_EQ(test::sha256Of(image), expectedDigest(level)) << level << (sparse ? " sparse" : "");
    }
  }
  // Read alone, the newest snapshot holds only what it rewrote.
  const auto alone = out / "alone.img";
  // With --no-parent only snap2's own grains are read, so its image must differ from the full
  // chain's digest. This shows the parents supplied the rest.
  ASSERT_EQ(
      talvix({"export", "--no-parent", (kChain / "snap2.vmdk").string(), alone.string()}).code, 0);
  EXPECT_NE(test::sha256Of(alone), expectedDigest("snap2"));
}

// The expected text needs both Parent lines adjacent, nearest parent first, each followed by its
// container type in parentheses.
TEST(SnapshotChain, InfoNamesTheChainAndSaveReadsThroughIt) {
  const auto info = talvix({"info", (kChain / "snap2.vmdk").string()});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_NE(
      info.out.find("Parent:          " + (kChain / "snap1.vmdk").string() +
                    " (VMDK sparse extent (monolithicSparse))\n"
                    "Parent:          " +
                    (kChain / "base.vmdk").string() + " (VMDK sparse extent (monolithicSparse))\n"),
      std::string::npos)
      << info.out;

  test::TempDir out;
  // Volume 0 is saved through the whole chain and then checked against snap2.files.tsv, whose
  // lines are path, size and digest split by tabs. Each saved file must hash to its digest, and
  // there must be exactly four lines. The size field is read but not compared.
  const auto saved =
      talvix({"save", (kChain / "snap2.vmdk").string(), "--volume", "0", "--out", out.path()});
  ASSERT_EQ(saved.code, 0) << saved.err;
  std::istringstream manifest(slurp(kChain / "snap2.files.tsv"));
  std::string line;
  int files = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string path, size, digest;
    std::getline(fields, path, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, digest, '\t');
    EXPECT_EQ(test::sha256Of(out / path), digest) << path;
    ++files;
  }
  EXPECT_EQ(files, 4);
  // The file the newest snapshot removed is deleted there; the letter is the first snapshot's.
  const auto listing =
      talvix({"ls", (kChain / "snap2.vmdk").string(), "--volume", "0", "-r", "--format", "tsv"});
  // The tsv listing must hold a row beginning with these fields for the 150000-byte file, the one
  // the comment above says is deleted in snap2.
  EXPECT_NE(listing.out.find("f\t1\t150000\t"), std::string::npos) << listing.out;
  EXPECT_EQ(slurp(out / "docs" / "letter.txt"), "the letter as the first snapshot left it\n");
}

// Opening snap2 through the disk layer holds four files, and outputIsInput counts base.vmdk among
// them. An export of snap1 onto base.vmdk then fails with code 1 even with --force. Afterwards
// base.vmdk must still match its line in the source tree's chain.sha256.
TEST(SnapshotChain, TheParentsAreEvidenceToo) {
  auto reader = makeDiskReader(detectDiskChoice(kChain / "snap2.vmdk"));
  ASSERT_TRUE(reader->open(kChain / "snap2.vmdk")) << reader->error().text;
  EXPECT_EQ(reader->openFiles().size(), 4u);  // descriptor, its extent, snap1, base
  EXPECT_TRUE(outputIsInput(*reader, kChain / "base.vmdk"));
  const auto r = talvix(
      {"export", "--force", (kChain / "snap1.vmdk").string(), (kChain / "base.vmdk").string()});
  EXPECT_EQ(r.code, 1);
  const std::string sums = slurp(test::sourceDir() / "tests/fixtures/chain.sha256");
  EXPECT_NE(sums.find(test::sha256Of(kChain / "base.vmdk") + "  base.vmdk"), std::string::npos);
}

// The newest snapshot's descriptor copied beside its extent with other parent lines.
struct Descriptor {
  // Each Descriptor gets its own temporary folder, so the cases below never share copies.
  test::TempDir dir;
  // The span from "parentCID=" up to the newline ending the parentFileNameHint line is replaced by
  // parentLines, keeping that newline. The real descriptor must therefore hold both keys,
  // parentCID first. The text is written only up to its first NUL; with none, the whole text is
  // written.
  explicit Descriptor(const std::string& parentLines, bool withParents = true) {
    std::filesystem::copy_file(kChain / "snap2-s001.vmdk", dir / "snap2-s001.vmdk");
    if (withParents) {
      std::filesystem::copy_file(kChain / "snap1.vmdk", dir / "snap1.vmdk");
      std::filesystem::copy_file(kChain / "base.vmdk", dir / "base.vmdk");
    }
    std::string text = slurp(kChain / "snap2.vmdk");
    const auto from = text.find("parentCID=");
    const auto to = text.find('\n', text.find("parentFileNameHint="));
    text.replace(from, to - from, parentLines);
    test::writeFile(dir / "snap2.vmdk", text.substr(0, text.find('\0')));
  }
  std::string path() const { return (dir / "snap2.vmdk").string(); }
};

// Takes the 8 characters after "parentCID=" (10 characters long) from the real descriptor, so
// cases can keep the genuine CID while changing other lines.
std::string parentCid() {
  const std::string text = slurp(kChain / "snap2.vmdk");
  const auto at = text.find("parentCID=") + 10;
  return text.substr(at, 8);
}

// In the descriptor the hint holds doubled backslashes from the C++ escapes. Only its last
// component, snap1.vmdk, decides the parent, so the export still equals snap2's digest.
TEST(SnapshotChain, ParentsFoundByTheirHintOrRefusedWithAReason) {
  const std::string cid = parentCid();
  // A Windows path from the host that made the disk counts by its file name.
  Descriptor windows("parentCID=" + cid + "\ncreateType=\"twoGbMaxExtentSparse\"\n" +
                     "parentFileNameHint=\"C:\\\\VMs\\\\Old Host\\\\snap1.vmdk\"");
  test::TempDir out;
  const auto image = out / "w.img";
  ASSERT_EQ(talvix({"export", windows.path(), image.string()}).code, 0);
  EXPECT_EQ(test::sha256Of(image), expectedDigest("snap2"));

  struct Case {
    std::string name, parentLines;
    bool withParents;
    std::string error;
  };
  // Each case must make info exit with 1 and an error containing its text: parents absent, a CID
  // other than snap1's, or a hint naming snap2 itself. Every case still opens with --no-parent,
  // since no parent is read then.
  const Case cases[] = {
      {"missing parent", "parentCID=" + cid + "\nparentFileNameHint=\"snap1.vmdk\"", false,
       "cannot open the parent disk snap1.vmdk of this snapshot: "},
      {"changed parent", "parentCID=0badc0de\nparentFileNameHint=\"snap1.vmdk\"", true,
       "the parent disk snap1.vmdk changed after this snapshot was taken (its CID is "},
      {"itself as parent", "parentCID=" + cid + "\nparentFileNameHint=\"snap2.vmdk\"", true,
       "the snapshot chain comes back to "},
  };
  for (const Case& c : cases) {
    Descriptor d(c.parentLines, c.withParents);
    const auto r = talvix({"info", d.path()});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
    // Read alone on request.
    EXPECT_EQ(talvix({"info", "--no-parent", d.path()}).code, 0) << c.name;
  }
  // With both parents present, --ignore-parent-cid lets info accept the mismatched CID.
  Descriptor changed("parentCID=0badc0de\nparentFileNameHint=\"snap1.vmdk\"");
  EXPECT_EQ(talvix({"info", "--ignore-parent-cid", changed.path()}).code, 0);
}

}  // namespace
}  // namespace talvix
