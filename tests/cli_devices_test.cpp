// Devices, imaging and scan-session files through the command line, on loop devices backed by
// real images where the machine allows them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/io/sink.h"
#include "engine/results/file_reader.h"
#include "engine/results/snapshot.h"
#include "test_util.h"

using kvtest::runCLI;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// A loop device over an image file, detached again at the end.
struct Loop {
  // Empty when no free loop device could be attached; the tests skip on that, and the destructor
  // then detaches nothing.
  std::string dev;
  // losetup -f --show attaches the image to the first free loop device and prints that device's
  // path; only the text before the first newline is kept.
  explicit Loop(const std::string& img) {
    std::string out;
    if (kvtest::sh("losetup -f --show '" + img + "' 2>/dev/null", &out) == 0) dev = out.substr(0, out.find('\n'));
  }
  ~Loop() {
    if (!dev.empty()) kvtest::sh("losetup -d " + dev);
  }
};

}  // namespace

// Attaches the GPT fixture, finds it in the devices JSON by device path, checks the reported
// layout, then images the device and requires a byte-for-byte copy of the source image.
TEST(CLIDevices, LoopDeviceIsListedAndImagedExactly) {
  std::string dir = kvtest::buildFixture("make_disks.sh");
  ASSERT_FALSE(dir.empty());
  Loop loop(dir + "/gpt.img");
  if (loop.dev.empty()) GTEST_SKIP() << "no loop device can be attached on this machine";

  auto r = runCLI("devices --json --lang en");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  const nlohmann::json* disk = nullptr;
  for (auto& d : j["disks"])
    if (d["dev"] == loop.dev) disk = &d;
  ASSERT_NE(disk, nullptr) << r.out;
  // Compared with the canonical image path, so symlinks or relative parts in the fixture folder do
  // not affect the match.
  EXPECT_EQ((*disk)["backing"], fs::canonical(dir + "/gpt.img").string());
  EXPECT_EQ((*disk)["style"], "GPT");
  // 128 << 20 is 134217728 bytes, the 128 MiB fixture.
  EXPECT_EQ((*disk)["size"], 128 << 20);
  ASSERT_EQ((*disk)["parts"].size(), 4u);
  EXPECT_EQ((*disk)["parts"][1]["label"], "a:b");
  EXPECT_EQ((*disk)["parts"][1]["fs"], "FAT32");
  EXPECT_EQ((*disk)["parts"][1]["type"], "Basic data");
  // 2048 sectors of 512 bytes: the first partition starts at 1048576.
  EXPECT_EQ((*disk)["parts"][0]["off"], 2048 * 512);
  for (auto& v : j["vols"]) EXPECT_TRUE(v.contains("letter") && v.contains("free") && v.contains("disk"));

  std::string out = kvtest::scratchDir("cli-image") + "/copy.img";
  auto im = runCLI("image " + loop.dev + " " + out + " --quiet");
  ASSERT_EQ(im.status, 0) << im.err;
  EXPECT_EQ(kvtest::sh("cmp -s " + dir + "/gpt.img " + out), 0);
  // A read with no failed sectors leaves no bad-sector list beside the copy.
  EXPECT_FALSE(fs::exists(out + ".badsectors.txt"));
  fs::remove(out);
}

// Mounts a fresh NTFS volume from a loop device, then asks to image that device into its own mount
// point; the command must refuse with status 1 and create nothing there.
TEST(CLIDevices, ImageAndSaveRefusedOnTheSourceVolume) {
  if (!kvtest::have("mkntfs") || !kvtest::have("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  std::string dir = kvtest::scratchDir("cli-vol");
  ASSERT_EQ(kvtest::sh("truncate -s 16M " + dir + "/v.img && mkntfs -F -Q -q " + dir + "/v.img >/dev/null 2>&1"), 0);
  Loop loop(dir + "/v.img");
  if (loop.dev.empty()) GTEST_SKIP() << "no loop device can be attached on this machine";
  std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  if (kvtest::sh("ntfs-3g " + loop.dev + " " + mnt + " 2>/dev/null") != 0) GTEST_SKIP() << "FUSE is not available";
  // Declared after the Loop, so it is destroyed first: the volume is unmounted before the loop
  // device is detached.
  struct Unmount {
    std::string m;
    ~Unmount() { kvtest::sh("umount " + m + " 2>/dev/null"); }
  } unmount{mnt};
  // sync pushes the file through the loop device so a scan reading the device itself can find it.
  ASSERT_EQ(kvtest::sh("echo hello > " + mnt + "/a.txt && sync"), 0);

  auto im = runCLI("image " + loop.dev + " " + mnt + "/copy.img --lang en");
  EXPECT_EQ(im.status, 1);
  EXPECT_TRUE(contains(im.err, "image")) << im.err;
  EXPECT_FALSE(fs::exists(mnt + "/copy.img"));

  // The mounted volume itself is a source: read through its block device.
  auto sc = runCLI("scan " + mnt + " --json --quiet");
  EXPECT_EQ(sc.status, 0) << sc.err;
  EXPECT_TRUE(contains(sc.out, "\"n\":\"a.txt\"")) << sc.out;
}

TEST(CLIDevices, SessionSavedAndShownAgain) {
  std::string dir = kvtest::buildFixture("make_disks.sh");
  ASSERT_FALSE(dir.empty());
  std::string work = kvtest::scratchDir("cli-session");
  // The session name is given without a suffix; the file appears with .kv2scan added.
  auto scan = runCLI("scan " + dir + "/mbr.img --json --quiet --session " + work + "/s");
  ASSERT_EQ(scan.status, 0) << scan.err;
  ASSERT_TRUE(fs::exists(work + "/s.kv2scan"));
  auto shown = runCLI("session " + work + "/s.kv2scan --json --quiet");
  ASSERT_EQ(shown.status, 0) << shown.err;
  // A reloaded session must print the same JSON, byte for byte, as the scan that saved it.
  EXPECT_EQ(shown.out, scan.out);
  auto summary = runCLI("session " + work + "/s.KV2SCAN --lang en");
  EXPECT_EQ(summary.status, 1);  // that name does not exist: the suffix is kept as given
  auto en = runCLI("session " + work + "/s.kv2scan --lang en");
  EXPECT_EQ(en.status, 0);
  EXPECT_TRUE(contains(en.err, "Partition style: MBR")) << en.err;
  EXPECT_TRUE(contains(en.err, dir + "/mbr.img")) << en.err;

  auto bad = runCLI("session " + dir + "/mbr.img --lang en");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(contains(bad.err, "scan session")) << bad.err;
}

// Saves an in-memory session whose source path does not exist, reloads it offline, and checks that
// a file held in the record itself can still be written while one stored in runs on the source
// cannot.
TEST(CLIDevices, OfflineSessionStillReadsResidentFiles) {
  auto s = kv::NewSession(nullptr);
  auto res = std::make_shared<kv::FileEntry>();
  res->Name = "small.txt";
  res->Res = {'h', 'i', '\n'};
  res->Size = 3;
  res->Deleted = true;
  auto big = std::make_shared<kv::FileEntry>();
  big->Name = "big.bin";
  big->Size = 4096;
  big->Runs = {{0, 4096}};
  s->add(res);
  s->add(big);
  std::string p = kvtest::scratchDir("offline") + "/o.kv2scan";
  // A falsy result means the export succeeded.
  ASSERT_FALSE(kv::ExportSnapshot(s.get(), p, {"image", "", 0, "/gone.img", 0, 4096, "", "", "gone.img", ""}));
  kv::ScanSnapshot snap;
  ASSERT_FALSE(kv::ImportSnapshot(p, snap));
  auto t = kv::NewSessionFromSnapshot(nullptr, snap);
  ASSERT_TRUE(t->IsOffline());
  kv::bytesW w1;
  auto r1 = kv::WriteFile(*t, *t->Files[0], w1, 0);
  EXPECT_FALSE(r1.err) << r1.err.Error();
  EXPECT_EQ(std::string(w1.b.begin(), w1.b.end()), "hi\n");
  kv::bytesW w2;
  // big.bin has no resident bytes, only a run on the vanished source, so writing it fails.
  EXPECT_TRUE(kv::WriteFile(*t, *t->Files[1], w2, 0).err);
}
