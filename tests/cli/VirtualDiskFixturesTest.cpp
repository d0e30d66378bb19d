// qcow2 and VHDX disks made by qemu-img from the snapshot chain's disk (see
// tests/fixtures/make-qcow2-vhdx-fixtures.sh) read as qemu-img reads them: exported
// byte-identical, their NTFS volume listed and saved as the fixture script recorded it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "RunTalvix.h"
#include "Shell.h"
#include "TestFiles.h"

namespace talvix {
namespace {

using test::talvix;

const std::filesystem::path kDisks = test::fixtureDir().parent_path() / "vdisks";

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Fixture {
  const char* name;
  const char* kind;    // as `talvix info` names the container
  const char* parent;  // the file it reads through, if any
  bool newestState;    // holds the volume of vdisks.files.tsv
};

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
  const auto alone = out / "alone.img";
  ASSERT_EQ(
      talvix({"export", "--no-parent", (kDisks / "overlay.qcow2").string(), alone.string()}).code,
      0);
  EXPECT_NE(test::sha256Of(alone), slurp(kDisks / "overlay.qcow2.sha256").substr(0, 64));
}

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
      const std::string digest = line.substr(line.rfind('\t') - 64, 64);
      EXPECT_EQ(test::sha256Of(out / path), digest) << f.name << " " << path;
      ++files;
    }
    EXPECT_EQ(files, 4);
  }
}

}  // namespace
}  // namespace talvix
