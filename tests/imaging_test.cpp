/*
 * Tests copying a disk to an image file and recognising image files. CopyImage reads an in-memory
 * disk whose reader fails on chosen sectors, fills those sectors with zeros in the output, counts
 * every byte it copied, and BadSectorReport then lists the failed sectors in the current language.
 * A stop flag that is already set makes the copy return a "stopped" error with nothing counted,
 * but the output file is still created. ImageSize tells fixed VHD, dynamic VHD and raw files apart
 * by a 512-byte footer, and OpenRaw opens a fixed VHD without its footer but refuses a dynamic
 * one.
 */
#include "engine/io/image_copy.h"
#include "engine/io/image_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/i18n/i18n.h"
#include "platform/platform.h"
#include "test_util.h"

using namespace kv;

namespace {

// Deterministic pseudo-random bytes from a linear congruential generator with a fixed seed, so
// every run sees the same data; each byte is bits 16 to 23 of the state.
std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (auto& b : v) x = x * 1103515245 + 12345, b = uint8_t(x >> 16);
  return v;
}

}  // namespace

TEST(Imaging, CopyWithBadSectorsAndReport) {
  SetLang("ko");
  // 10 MiB plus one 512-byte sector gives 20481 sectors, so bad sector 20000 lies near the end.
  auto data = noise((10 << 20) + 512);
  std::shared_ptr<kvtest::MemReader> r;
  auto d = kvtest::memDisk(data, &r);
  r->bad = {7, 8, 20000};
  std::string dir = kvtest::scratchDir("imaging");
  std::atomic<bool> stop{false};
  std::atomic<int64_t> copied{0};
  // A falsy engErr means success: unreadable sectors do not fail the copy, and the count still
  // covers them.
  ASSERT_FALSE(CopyImage(*d, dir + "/out.img", stop, copied));
  EXPECT_EQ(copied.load(), int64_t(data.size()));
  auto img = kvtest::readFile(dir + "/out.img");
  ASSERT_EQ(img.size(), data.size());
  // Each bad sector must be zero in the image; zeroing the same range in the source lets the rest
  // be compared in one step.
  for (int64_t s : {7, 8, 20000}) {
    EXPECT_TRUE(std::all_of(img.begin() + s * 512, img.begin() + (s + 1) * 512, [](uint8_t c) { return c == 0; }));
    std::fill(data.begin() + s * 512, data.begin() + (s + 1) * 512, 0);
  }
  EXPECT_EQ(img, data);
  // Each position is the sector number times 512, e.g. 20000 × 512 = 10240000, and every line ends
  // in CRLF.
  EXPECT_EQ(BadSectorReport(*d),
            "읽을 수 없는 섹터: 3개 (0으로 채움)\r\n\r\n섹터 7 (위치 3584)\r\n섹터 8 (위치 4096)\r\n섹터 20000 (위치 10240000)\r\n");
}

TEST(Imaging, StopLeavesThePartWritten) {
  SetLang("ko");
  auto d = kvtest::memDisk(noise(10 << 20));
  std::string dir = kvtest::scratchDir("imaging-stop");
  std::atomic<bool> stop{true};
  std::atomic<int64_t> copied{0};
  engErr e = CopyImage(*d, dir + "/out.img", stop, copied);
  EXPECT_EQ(e.Error(), "중지됨");
  EXPECT_EQ(copied.load(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/out.img"));
  // Writing somewhere that cannot be created is an error, not a crash.
  stop = false;
  EXPECT_TRUE(CopyImage(*d, dir + "/no/such/dir/out.img", stop, copied));
}

TEST(Imaging, RecognisesImageFiles) {
  SetLang("ko");
  std::string dir = kvtest::scratchDir("imaging-kind");
  // Writes a file of 0x11 bytes; a nonzero vhdType adds a footer in the last 512 bytes, "conectix"
  // followed by a big-endian disk type at footer offsets 60 to 63 (2 for fixed, 3 for dynamic).
  auto make = [&](const std::string& name, size_t size, int vhdType) {
    std::vector<uint8_t> b(size, 0x11);
    if (vhdType) {
      std::memcpy(&b[size - 512], "conectix", 8);
      b[size - 512 + 60] = 0, b[size - 512 + 61] = 0, b[size - 512 + 62] = 0, b[size - 512 + 63] = uint8_t(vhdType);
    }
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return dir + "/" + name;
  };
  struct Case {
    std::string path;
    int64_t size;
    const char* format;
  } cases[] = {
      {make("fixed.vhd", (1 << 20) + 512, 2), 1 << 20, "VHD(고정)"},
      {make("dyn.vhd", (1 << 20) + 512, 3), 0, "VHD(동적)"},
      {make("raw.img", 512, 0), 512, "RAW 이미지"},
      {make("empty.img", 0, 0), 0, "RAW 이미지"},
  };
  for (auto& c : cases) {
    int fd = ::open(c.path.c_str(), O_RDONLY);
    auto k = ImageSize(fd);
    ::close(fd);
    // A fixed VHD's size excludes its footer: (1 << 20) + 512 bytes gives 1 << 20. A dynamic VHD
    // gives 0.
    EXPECT_EQ(k.size, c.size) << c.path;
    EXPECT_EQ(k.format, c.format) << c.path;
  }
  // As a source: the fixed VHD is read without its footer; the dynamic one is refused by name.
  platform::RawSource src;
  ASSERT_FALSE(platform::OpenRaw(cases[0].path, src));
  EXPECT_EQ(src.size, 1 << 20);
  // English for one call, so the refusal text can be checked for "VHD".
  SetLang("en");
  engErr e = platform::OpenRaw(cases[1].path, src);
  EXPECT_NE(e.Error().find("VHD"), std::string::npos) << e.Error();
  // The empty file is refused as a source.
  EXPECT_TRUE(platform::OpenRaw(cases[3].path, src));
  SetLang("ko");
}
