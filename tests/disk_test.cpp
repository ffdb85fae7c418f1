#include "engine/io/disk.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "engine/i18n/i18n.h"
#include "test_util.h"

using kvtest::MemReader;

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 512);
  return v;
}

}  // namespace

TEST(Disk, PositionedReads) {
  kv::SetLang("ko");
  auto data = pattern(4096 + 100);  // size not a multiple of the sector
  std::shared_ptr<MemReader> r;
  auto d = kvtest::memDisk(data, &r);

  uint8_t b[100];
  auto neg = d->ReadAt(b, 10, -1);
  EXPECT_EQ(neg.n, 0);
  EXPECT_EQ(neg.err.Error(), "음수 위치");

  auto past = d->ReadAt(b, 10, d->Size());
  EXPECT_EQ(past.n, 0);
  EXPECT_TRUE(past.err.isEOF());

  // A read running past the end returns what is there, EOF, and leaves the rest untouched.
  std::fill(std::begin(b), std::end(b), 0xEE);
  auto tail = d->ReadAt(b, 100, d->Size() - 10);
  EXPECT_EQ(tail.n, 10);
  EXPECT_TRUE(tail.err.isEOF());
  EXPECT_TRUE(std::equal(b, b + 10, data.end() - 10));
  EXPECT_EQ(b[10], 0xEE);

  // Unaligned single byte inside sector 1.
  uint8_t one;
  auto r1 = d->ReadAt(&one, 1, 513);
  EXPECT_EQ(r1.n, 1);
  EXPECT_FALSE(r1.err);
  EXPECT_EQ(one, data[513]);

  // The last partial sector reads without error when the request ends exactly at the end.
  std::vector<uint8_t> last(100);
  auto rl = d->ReadAt(last, 4096);
  EXPECT_EQ(rl.n, 100);
  EXPECT_FALSE(rl.err);
  EXPECT_TRUE(std::equal(last.begin(), last.end(), data.begin() + 4096));

  // An unaligned read spanning several sectors.
  std::vector<uint8_t> mid(1500);
  EXPECT_EQ(d->ReadAt(mid, 700).n, 1500);
  EXPECT_TRUE(std::equal(mid.begin(), mid.end(), data.begin() + 700));
  EXPECT_EQ(d->BadCount(), 0);
}

TEST(Disk, UnreadableSectorsReadAsZerosAndAreCounted) {
  auto data = pattern(1 << 20);
  std::shared_ptr<MemReader> r;
  auto d = kvtest::memDisk(data, &r);
  r->bad = {3, 5};
  std::vector<uint8_t> b(8192);
  auto res = d->ReadAt(b, 0);
  EXPECT_EQ(res.n, 8192);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(d->BadCount(), 2);
  EXPECT_EQ(d->BadOffsets(), (std::vector<int64_t>{3 * 512, 5 * 512}));
  for (int s = 0; s < 16; ++s) {
    bool zero = std::all_of(b.begin() + s * 512, b.begin() + (s + 1) * 512, [](uint8_t c) { return c == 0; });
    bool same = std::equal(b.begin() + s * 512, b.begin() + (s + 1) * 512, data.begin() + s * 512);
    EXPECT_TRUE(s == 3 || s == 5 ? zero : same) << "sector " << s;
  }
}

TEST(Disk, EveryReadFailing) {
  auto data = pattern(1 << 20);
  std::shared_ptr<MemReader> r;
  auto d = kvtest::memDisk(data, &r);
  r->failAll = true;

  std::vector<uint8_t> b(4096, 0xAA);
  EXPECT_FALSE(d->ReadAt(b, 8192).err);
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; }));
  EXPECT_EQ(d->BadCount(), 8);
  auto offs = d->BadOffsets();
  ASSERT_EQ(offs.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(offs[size_t(i)], 8192 + 512 * i);

  // A dead 64 KiB piece: 64 sector attempts, then the rest is given up without reading.
  int64_t before = r->calls();
  std::vector<uint8_t> piece(65536);
  d->ReadAt(piece, 65536);
  EXPECT_EQ(r->calls() - before, 1 + 1 + 64);  // whole read, piece read, 64 sector reads
  EXPECT_EQ(d->BadCount(), 8 + 128);

  // The list of offsets stops at 1000 while the count goes on.
  std::vector<uint8_t> big(600 * 1024);
  d->ReadAt(big, 0);
  d->ReadAt(big, 0);
  EXPECT_EQ(d->BadCount(), 8 + 128 + 2 * 1200);
  EXPECT_EQ(d->BadOffsets().size(), 1000u);
}

TEST(Disk, ConcurrentReadsAndSpeed) {
  auto data = pattern(4 << 20);
  auto d = kvtest::memDisk(data);
  std::vector<std::thread> th;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    th.emplace_back([&, t] {
      std::vector<uint8_t> b(3000);
      for (int i = 0; i < 200; ++i) {
        int64_t off = (int64_t(t) * 1000003 + i * 7919) % (int64_t(data.size()) - 3000);
        d->ReadAt(b, off);
        if (!std::equal(b.begin(), b.end(), data.begin() + off)) wrong++;
      }
    });
  for (auto& t : th) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Re-measured at most once a second: two calls in a row give the same figure.
  EXPECT_EQ(d->Speed(), d->Speed());
}
