// qcow2 and VHDX disks made by qemu-img from the snapshot chain's disk (see
// tests/fixtures/make-qcow2-vhdx-fixtures.sh) read as qemu-img reads them: exported
// byte-identical, their NTFS volume listed and saved as the fixture script recorded it. And
// VMDK extent files whose descriptor is missing open with a note of what was assumed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "RunTalvix.h"
#include "Shell.h"
#include "TestFiles.h"

namespace talvix {
namespace {

using test::talvix;

// These disks lie in a vdisks folder beside the build's fixture directory.
const std::filesystem::path kDisks = test::fixtureDir().parent_path() / "vdisks";

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One row per disk. parent is null when info must print no Parent line. newestState false marks
// disks whose volume is not the one vdisks.files.tsv records, and the save test skips those.
struct Fixture {
  const char* name;
  const char* kind;    // as `talvix info` names the container
  const char* parent;  // the file it reads through, if any
  bool newestState;    // holds the volume of vdisks.files.tsv
};

// base.qcow2 and zeroed.qcow2 are the two rows without the manifest's volume, even though
// zeroed.qcow2 reads through base.qcow2.
const Fixture kFixtures[] = {
    {"v2.qcow2", "qcow2", nullptr, true},
    {"v3.qcow2", "qcow2", nullptr, true},
    {"compressed.qcow2", "qcow2", nullptr, true},
    {"base.qcow2", "qcow2", nullptr, false},
    {"overlay.qcow2", "qcow2", "base.qcow2", true},
    {"overlay-vmdk.qcow2", "qcow2", "base.vmdk", true},
    {"zeroed.qcow2", "qcow2", "base.qcow2", false},
    {"dynamic.vhdx", "VHDX dynamic", nullptr, true},
    {"fixed.vhdx", "VHDX fixed", nullptr, true},
};

// Every disk is exported plain and with --sparse, and both images must hash to the first 64
// characters of its .sha256 file.
TEST(VirtualDiskFixtures, EveryDiskExportsAsQemuReadsIt) {
  test::TempDir out;
  for (const Fixture& f : kFixtures) {
    const std::string digest = slurp(kDisks / (std::string(f.name) + ".sha256")).substr(0, 64);
    for (const bool sparse : {false, true}) {
      const auto image = out / (std::string(f.name) + (sparse ? "-sparse.img" : ".img"));
      std::vector<std::string> args{"export", (kDisks / f.name).string(), image.string()};
      if (sparse) args.insert(args.begin() + 1, "--sparse");
      const auto r = talvix(args);
      ASSERT_EQ(r.code, 0) << f.name << r.err;
      EXPECT_EQ(test::sha256Of(image), digest) << f.name << (sparse ? " sparse" : "");
    }
  }
}

// Every fixture must report 49152 sectors. The Parent check matches any path starting with "base."
// in the vdisks folder, covering base.qcow2 and base.vmdk. So namesParent is true exactly for rows
// with a parent, and the inner check pins which parent it is.
TEST(VirtualDiskFixtures, InfoNamesTheContainerAndItsBackingFile) {
  for (const Fixture& f : kFixtures) {
    const auto info = talvix({"info", (kDisks / f.name).string()});
    ASSERT_EQ(info.code, 0) << f.name << info.err;
    EXPECT_NE(info.out.find(std::string("Container:       ") + f.kind + "\n"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("Disk size:       49152 sectors"), std::string::npos) << info.out;
    const bool namesParent =
        info.out.find("Parent:          " + (kDisks / "base.").string()) != std::string::npos;
    EXPECT_EQ(namesParent, f.parent != nullptr) << info.out;
    if (f.parent) {
      EXPECT_NE(info.out.find((kDisks / f.parent).string()), std::string::npos) << info.out;
    }
  }
  // Read alone, an overlay holds only what was written into it.
  test::TempDir out;
  // Read without its backing file, overlay.qcow2 must not hash to its full digest, which shows
  // base.qcow2 supplied part of the image.
  const auto alone = out / "alone.img";
  ASSERT_EQ(
      talvix({"export", "--no-parent", (kDisks / "overlay.qcow2").string(), alone.string()}).code,
      0);
  EXPECT_NE(test::sha256Of(alone), slurp(kDisks / "overlay.qcow2.sha256").substr(0, 64));
}

// Only newest-state disks are listed and saved, each into a fresh folder. Each listing must
// mention report.bin, and each saved file must match the manifest.
TEST(VirtualDiskFixtures, TheVolumeIsListedAndSavedFromEveryDisk) {
  for (const Fixture& f : kFixtures) {
    if (!f.newestState) continue;
    const auto listing =
        talvix({"ls", (kDisks / f.name).string(), "--volume", "0", "-r", "--format", "tsv"});
    ASSERT_EQ(listing.code, 0) << f.name << listing.err;
    EXPECT_NE(listing.out.find("report.bin"), std::string::npos) << f.name << listing.out;

    test::TempDir out;
    const auto saved =
        talvix({"save", (kDisks / f.name).string(), "--volume", "0", "--out", out.path()});
    ASSERT_EQ(saved.code, 0) << f.name << saved.err;
    std::istringstream manifest(slurp(kDisks / "vdisks.files.tsv"));
    std::string line;
    int files = 0;
    while (std::getline(manifest, line)) {
      const std::string path = line.substr(0, line.find('\t'));
      // The digest is taken as the 64 characters ending just before the line's last tab. The
      // manifest therefore needs a field after the digest; with the digest last, this would take
      // the field before it instead.
      const std::string digest = line.substr(line.rfind('\t') - 64, 64);
      EXPECT_EQ(test::sha256Of(out / path), digest) << f.name << " " << path;
      ++files;
    }
    EXPECT_EQ(files, 4);
  }
}

// Each case links its extent files into the shared folder alone, without their descriptor; the
// file names differ, so the links never clash. info on the first file must print the case's Note
// line exactly. Cases marked whole are also exported and must hash like guest.raw, while the
// two-file split set is only inspected.
TEST(VirtualDiskFixtures, BareVmdkExtentsOpenWithANoteOfWhatWasAssumed) {
  const auto disks = test::fixtureDir();
  test::TempDir alone;
  struct Case {
    std::vector<const char*> files;  // linked into a folder without their descriptor
    const char* note;
    bool whole;  // reads as the whole guest disk
  };
  const Case cases[] = {
      {{"monolithicFlat-flat.vmdk"},
       "no descriptor: monolithicFlat.vmdk is missing; read as one flat extent: the whole file "
       "from its first byte, 98304 sectors",
       true},
      {{"twoGbMaxExtentSparse-s001.vmdk"},
       "no descriptor: twoGbMaxExtentSparse.vmdk is missing; read as one sparse extent of 98304 "
       "sectors, as its header gives them",
       true},
      {{"big-twoGbMaxExtentSparse-s001.vmdk", "big-twoGbMaxExtentSparse-s002.vmdk"},
       "no descriptor: big-twoGbMaxExtentSparse.vmdk is missing; read as the set of 2 extent "
       "files found beside it (big-twoGbMaxExtentSparse-s001.vmdk to "
       "big-twoGbMaxExtentSparse-s002.vmdk), one after another",
       false},
  };
  // The digest of the raw guest disk is computed once and shared by every whole case.
  const std::string guest = test::sha256Of(disks / "guest.raw");
  for (const Case& c : cases) {
    for (const char* file : c.files) std::filesystem::create_symlink(disks / file, alone / file);
    const auto chosen = (alone / c.files.front()).string();
    const auto info = talvix({"info", chosen});
    ASSERT_EQ(info.code, 0) << chosen << info.err;
    EXPECT_NE(info.out.find(std::string("\nNote:            ") + c.note + "\n"), std::string::npos)
        << info.out;
    if (!c.whole) continue;
    test::TempDir out;
    ASSERT_EQ(talvix({"export", chosen, (out / "d.img").string()}).code, 0);
    EXPECT_EQ(test::sha256Of(out / "d.img"), guest) << chosen;
  }
  // Beside its descriptor, an extent chosen by itself is still read alone, and said so.
  const auto beside = talvix({"info", (disks / "monolithicFlat-flat.vmdk").string()});
  // Chosen directly while its descriptor sits beside it, the flat extent is still read alone, and
  // the Note says the descriptor was not read.
  EXPECT_NE(beside.out.find("Note:            no descriptor: monolithicFlat.vmdk beside it was "
                            "not read; read as one flat extent"),
            std::string::npos)
      << beside.out;
  // Other names carry no note.
  EXPECT_EQ(talvix({"info", (disks / "guest.raw").string()}).out.find("Note:"), std::string::npos);
}

}  // namespace
}  // namespace talvix
