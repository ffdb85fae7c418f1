// The source is never harmed: a destination that would write into the source's own bytes (a
// loop device over the image, another loop over the same file, the file behind a loop device)
// is refused; `image` never replaces its source or an existing file unasked; a session reopened
// on another medium of the same size works offline; a looping partition chain ends.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "engine/base/bytes.h"
#include "engine/base/sha256.h"
#include "engine/vs/partitions.h"
#include "platform/platform.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace kv;

namespace {

void sig(std::vector<uint8_t>& img, int64_t lba) {
  img[size_t(lba * 512 + 510)] = 0x55;
  img[size_t(lba * 512 + 511)] = 0xAA;
}

void entry(std::vector<uint8_t>& img, int64_t lba, int i, uint8_t type, uint32_t start, uint32_t count) {
  size_t e = size_t(lba * 512) + 446 + 16 * size_t(i);
  img[e + 4] = type;
  for (int k = 0; k < 4; ++k) img[e + 8 + size_t(k)] = uint8_t(start >> (8 * k));
  for (int k = 0; k < 4; ++k) img[e + 12 + size_t(k)] = uint8_t(count >> (8 * k));
}

std::string shaOf(const std::string& path) {
  auto d = SHA256Of(kvtest::readFile(path));
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

// Extended boot records that link back into the chain: each record is walked once, so every
// logical partition is listed once and the walk ends at once.
TEST(ExtendedChain, EachRecordIsWalkedOnce) {
  struct chainCase {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> build;
    std::vector<int64_t> offs;  // the partitions' sectors, in order
  };
  std::vector<chainCase> cases = {
      {"self link", [](auto& img) { entry(img, 200, 1, 0x05, 0, 500); }, {100, 202}},
      {"double self link",
       [](auto& img) {
         entry(img, 200, 1, 0x05, 0, 500);
         entry(img, 200, 2, 0x0F, 0, 500);
       },
       {100, 202}},
      {"ring of two",
       [](auto& img) {
         entry(img, 200, 1, 0x05, 100, 200);
         sig(img, 300);
         entry(img, 300, 0, 0x07, 2, 10);
         entry(img, 300, 1, 0x85, 0, 500);  // back to the first record
       },
       {100, 202, 302}},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> img(1 << 20, 0);
    sig(img, 0);
    entry(img, 0, 0, 0x27, 100, 10);
    entry(img, 0, 1, 0x05, 200, 500);
    sig(img, 200);
    entry(img, 200, 0, 0x07, 2, 10);
    c.build(img);
    auto d = kvtest::memDisk(img);
    auto [style, parts] = Partitions(*d);
    EXPECT_EQ(style, "MBR") << c.what;
    std::vector<int64_t> got;
    for (auto& p : parts) got.push_back(p.Off / 512);
    EXPECT_EQ(got, c.offs) << c.what;
  }
}

// An image given as its own destination, as the file behind it, or over an existing file.
TEST(ImageCommand, NeverReplacesItsSourceOrAnExistingFileUnasked) {
  std::string d = kvtest::scratchDir("image-dest");
  std::string src = d + "/src.img", notes = d + "/notes.txt";
  std::vector<uint8_t> bytes(64 << 10);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::ofstream(notes) << "keep me";
  std::string before = shaOf(src);

  struct imgCase {
    std::string args;
    int status;
  };
  for (auto& c : std::vector<imgCase>{{src + " " + notes, 1},
                                       {src + " " + src, 1},
                                       {src + " " + src + " --force", 1},
                                       {src + " " + d + "/./src.img --force", 1}}) {
    auto r = kvtest::runCLI("image " + c.args + " --lang en");
    EXPECT_EQ(r.status, c.status) << c.args;
    // The error alone: no success-style line before it.
    EXPECT_EQ(lines(r.err), 1) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("kirovel2: ", 0), 0u) << r.err;
  }
  EXPECT_EQ(shaOf(src), before);
  EXPECT_EQ(kvtest::readFile(notes), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

  auto r = kvtest::runCLI("image " + src + " " + notes + " --force -q --lang en");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kvtest::readFile(notes), bytes);
}

namespace {

// An exFAT file system on a file, attached to a loop device and mounted through FUSE, with a
// second loop device over the same file at another offset. Empty dir when this machine cannot.
struct loopMount {
  std::string dir, img, mnt, devA, devB;
  loopMount() {
    if (::geteuid() != 0 || !kvtest::have("losetup") || !kvtest::have("mkfs.exfat") || !kvtest::have("mount.exfat-fuse") ||
        !fs::exists("/dev/fuse"))
      return;
    std::string d = kvtest::scratchDir("loop-safety");
    img = d + "/card.img", mnt = d + "/mnt";
    fs::create_directories(mnt);
    if (kvtest::sh("truncate -s 16M '" + img + "' && mkfs.exfat '" + img + "' >/dev/null 2>&1") != 0) return;
    if (kvtest::sh("losetup -f --show '" + img + "'", &devA) != 0) return;
    devA.erase(devA.find_last_not_of("\n") + 1);
    if (kvtest::sh("losetup -o 512 -f --show '" + img + "'", &devB) != 0) return;
    devB.erase(devB.find_last_not_of("\n") + 1);
    if (kvtest::sh("mount.exfat-fuse " + devA + " '" + mnt + "' >/dev/null 2>&1") != 0) return;
    mounted = true;
    if (kvtest::sh("head -c 20000 /dev/urandom > '" + mnt + "/photo.bin' && sync") != 0) return;
    dir = d;
  }
  ~loopMount() {
    if (mounted) kvtest::sh("umount '" + mnt + "'");
    for (auto& dev : {devA, devB})
      if (!dev.empty()) kvtest::sh("losetup -d " + dev);
  }
  bool mounted = false;
};

}  // namespace

// Destinations read from the source's own bytes are refused whatever device numbers they have;
// the file system merely holding the image is not.
TEST(SourceSafety, LoopDevicesOverTheSourceAreItsVolume) {
  loopMount m;
  if (m.dir.empty()) GTEST_SKIP() << "needs root, losetup, mkfs.exfat and FUSE";
  struct destCase {
    std::string src, folder;
    bool wholeDisk, blocked;
  };
  std::vector<destCase> cases = {
      {m.img, m.mnt + "/rec", false, true},        // a loop device over the image, mounted
      {m.img, m.dir + "/beside", false, false},    // beside the image
      {m.devA, m.mnt + "/rec", true, true},        // the loop device's own mount
      {m.devB, m.mnt + "/rec", true, true},        // another loop over the same file
      {m.devB, m.dir + "/beside", true, false},    // the file system holding the backing file
  };
  for (auto& c : cases) {
    auto conflict = platform::destConflict(c.src, c.folder);
    EXPECT_EQ(platform::destBlocked(conflict, c.wholeDisk), c.blocked) << c.src << " -> " << c.folder;
  }

  std::string before = shaOf(m.img);
  auto r = kvtest::runCLI("recover " + m.img + " --all --out " + m.mnt + "/rec --lang en");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(fs::exists(m.mnt + "/rec"));
  kvtest::sh("sync");
  EXPECT_EQ(shaOf(m.img), before);

  r = kvtest::runCLI("recover " + m.img + " --all --out " + m.dir + "/beside --lang en");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(m.dir + "/beside"), std::string::npos) << r.err;

  // `image` of the loop device into the file behind it would zero its own source.
  r = kvtest::runCLI("image " + m.devA + " " + m.img + " --force --lang en");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(shaOf(m.img), before);
}

// A session reopened on another medium of the same size (here: another volume serial) does not
// reconnect; the medium it was made from does; an older file without a fingerprint keeps the
// size rule and says so.
TEST(SessionFingerprint, OnlyTheScannedMediumReconnects) {
  std::string dftt = kvtest::dfttDir("6-undel-fat");
  ASSERT_FALSE(dftt.empty());
  std::string d = kvtest::scratchDir("fingerprint");
  std::string a = d + "/a.dd", b = d + "/b.dd";
  fs::copy_file(dftt + "/6-undel-fat/6-fat-undel.dd", a, fs::copy_options::overwrite_existing);
  auto bytes = kvtest::readFile(a);
  bytes[0x27] ^= 0x5A;  // the FAT volume serial
  std::ofstream(b, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  auto r = kvtest::runCLI("scan " + a + " -q --session " + d + "/s.kv2scan");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string plain;
  ASSERT_EQ(kvtest::sh("gzip -dc '" + d + "/s.kv2scan'", &plain), 0);
  EXPECT_NE(plain.find("\"fingerprint\":\""), std::string::npos);
  // The same session without the field, as older builds wrote it.
  ASSERT_EQ(kvtest::sh("gzip -dc '" + d + "/s.kv2scan' | sed 's/,\"fingerprint\":\"[0-9a-f]*\"//' | gzip > '" + d +
                       "/old.kv2scan'"),
            0);

  struct sessionCase {
    std::string session, source;
    int status;
    const char* says;  // a word of the warning, "" for none
  };
  for (auto& c : std::vector<sessionCase>{{"s", b, 1, "fingerprint"}, {"s", a, 0, ""}, {"old", b, 0, "fingerprint"}}) {
    std::string out = d + "/out-" + c.session + "-" + fs::path(c.source).stem().string();
    r = kvtest::runCLI("recover --from-session " + d + "/" + c.session + ".kv2scan " + c.source + " --out " + out +
                       " -q --lang en");
    SCOPED_TRACE(c.session + " on " + c.source);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.says) EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    else EXPECT_EQ(r.err, "");
  }
}
