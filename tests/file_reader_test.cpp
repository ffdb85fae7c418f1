// Reading found files: extents, holes, resident data, limits, stop, short data, and NTFS
// compressed units (LZNT1) built by hand.
#include "engine/results/file_reader.h"

#include <gtest/gtest.h>

#include "engine/fs/ntfs/lznt1.h"
#include "engine/i18n/i18n.h"
#include "test_util.h"

using namespace kv;

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed + i / 251);
  return v;
}

std::shared_ptr<Session> sessionOver(std::vector<uint8_t> data, std::shared_ptr<kvtest::MemReader>* keep = nullptr) {
  return NewSession(kvtest::memDisk(std::move(data), keep));
}

FileEntry fileOf(int64_t size, std::vector<kv::Run> runs) {
  FileEntry f;
  f.Name = "f.bin";
  f.Size = size;
  f.Runs = std::move(runs);
  return f;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t off, size_t n) {
  return std::vector<uint8_t>(v.begin() + ptrdiff_t(off), v.begin() + ptrdiff_t(off + n));
}

// Fails every write with a fixed error.
class failW : public Sink {
 public:
  IOResult Write(Bytes) override { return {0, engErr("disk full")}; }
};

}  // namespace

TEST(WriteFile, ExtentsHolesAndLimits) {
  SetLang("ko");
  auto disk = pattern(64 * 1024);
  auto s = sessionOver(disk);

  struct Case {
    const char* what;
    int64_t size;
    std::vector<kv::Run> runs;
    int64_t max;
    std::vector<uint8_t> want;
    const char* err;  // "" = none
  };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Case> cases = {
      {"smaller than max", 100, {{4096, 4096}}, 512, slice(disk, 4096, 100), ""},
      {"cluster slack cut", 5000, {{8192, 8192}}, 0, slice(disk, 8192, 5000), ""},
      {"extents too short", 10000, {{0, 4096}}, 0, slice(disk, 0, 4096), "unexpected EOF"},
      {"hole reads zeros", 3000, {{512, 1000}, {-1, 1000}, {2048, 1000}},
       0, cat(cat(slice(disk, 512, 1000), std::vector<uint8_t>(1000)), slice(disk, 2048, 1000)), ""},
      {"max cuts, later runs untouched", 6000, {{1024, 1500}, {30000, 4500}}, 2000,
       cat(slice(disk, 1024, 1500), slice(disk, 30000, 500)), ""},
      {"max larger than size", 700, {{100, 4096}}, 1 << 20, slice(disk, 100, 700), ""},
      {"extent crosses the disk end", 4096, {{65536 - 1000, 4096}}, 0, slice(disk, 65536 - 1000, 1000), "unexpected EOF"},
      {"extent beyond the disk", 4096, {{0, 512}, {1 << 30, 4096}}, 0, slice(disk, 0, 512), "unexpected EOF"},
      {"empty file", 0, {{0, 4096}}, 0, {}, ""},
      {"negative length run skipped", 200, {{0, -5}, {300, 200}}, 0, slice(disk, 300, 200), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytesW w;
    auto f = fileOf(c.size, c.runs);
    IOResult r = WriteFile(*s, f, w, c.max);
    EXPECT_EQ(r.n, int64_t(c.want.size()));
    EXPECT_EQ(r.err.Error(), c.err);
    EXPECT_EQ(w.b, c.want);
  }
}

TEST(WriteFile, ResidentOfflineAndSinkErrors) {
  SetLang("ko");
  auto s = sessionOver(pattern(8192));
  FileEntry res = fileOf(10, {{0, 4096}});
  res.Res = {1, 2, 3, 4, 5, 6};  // shorter than Size: resident data is complete as it is

  bytesW w;
  IOResult r = WriteFile(*s, res, w, 0);
  EXPECT_EQ(r.n, 6);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(w.b, res.Res);
  bytesW w4;
  EXPECT_EQ(WriteFile(*s, res, w4, 4).n, 4);
  EXPECT_EQ(w4.b.size(), 4u);

  // Offline: resident data still reads, extents do not.
  Session off(nullptr);
  bytesW wo;
  EXPECT_EQ(WriteFile(off, res, wo, 0).n, 6);
  FileEntry onDisk = fileOf(100, {{0, 4096}});
  IOResult ro = WriteFile(off, onDisk, wo, 0);
  EXPECT_EQ(ro.n, 0);
  EXPECT_EQ(ro.err.Error(), "오프라인 세션입니다. 원본 디스크가 연결되어 있어야 데이터를 읽을 수 있습니다");
  onDisk.Comp = 8192;
  EXPECT_EQ(WriteFile(off, onDisk, wo, 0).err.Error(), ro.err.Error());

  // A sink's own error comes back unchanged, for every kind of data.
  failW fw;
  for (FileEntry* f : {&res, &onDisk}) {
    IOResult rf = WriteFile(*s, *f, fw, 0);
    EXPECT_EQ(rf.err.Error(), "disk full");
    EXPECT_EQ(rf.n, 0);
  }
}

TEST(WriteFile, StopEndsWithinAMegabyte) {
  SetLang("ko");
  auto s = sessionOver(pattern(4096));
  FileEntry big = fileOf(50 << 20, {{-1, 50 << 20}});
  int64_t got = 0;
  funcW w([&](Bytes b) {
    got += int64_t(b.size());
    if (got >= (3 << 20)) s->Stop.store(true);
    return IOResult{int64_t(b.size()), {}};
  });
  IOResult r = WriteFile(*s, big, w, 0);
  EXPECT_EQ(r.err.Error(), "중지됨");
  EXPECT_EQ(r.n, got);
  EXPECT_LE(got, (3 << 20) + (1 << 20));
}

TEST(WriteFile, UnreadableSectorsReadAsZerosAndAreCounted) {
  SetLang("ko");
  auto data = pattern(16384);
  std::shared_ptr<kvtest::MemReader> mr;
  auto s = sessionOver(data, &mr);
  mr->bad = {3};  // bytes 1536..2047
  bytesW w;
  IOResult r = WriteFile(*s, fileOf(4096, {{0, 4096}}), w, 0);
  EXPECT_FALSE(r.err);
  ASSERT_EQ(w.b.size(), 4096u);
  EXPECT_EQ(slice(w.b, 0, 1536), slice(data, 0, 1536));
  EXPECT_EQ(slice(w.b, 1536, 512), std::vector<uint8_t>(512));
  EXPECT_EQ(slice(w.b, 2048, 2048), slice(data, 2048, 2048));
  EXPECT_EQ(s->D->BadCount(), 1);
}

// --- LZNT1 -----------------------------------------------------------------------------------

namespace {

// One compressed chunk from its data bytes (flag bytes, literals and tokens as given).
std::vector<uint8_t> chunk(const std::vector<uint8_t>& body) {
  uint16_t h = uint16_t(0xB000 | (body.size() + 2 - 3));
  std::vector<uint8_t> c = {uint8_t(h), uint8_t(h >> 8)};
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

// n literal bytes 'a', 'b', ... in groups of eight with clear flag bytes.
std::vector<uint8_t> literals(size_t n) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) v.push_back(0);
    v.push_back(uint8_t('a' + i % 26));
  }
  return v;
}

// 4096 bytes of "ab" repeated: two literals and one token of length 4094, distance 2.
std::vector<uint8_t> abChunk() {
  std::vector<uint8_t> b = {0x04, 'a', 'b'};
  put16(b, uint16_t((1 << 12) | (4094 - 3)));
  return chunk(b);
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& in, size_t outLen, size_t* end = nullptr) {
  std::vector<uint8_t> out(outLen);
  size_t e = lznt1(in, out);
  if (end) *end = e;
  return out;
}

}  // namespace

TEST(LZNT1, ChunkKindsAndTokenSplits) {
  // Overlapping copy: "abc" then distance 3, length 6.
  std::vector<uint8_t> b = {0x08, 'a', 'b', 'c'};
  put16(b, uint16_t((2 << 12) | 3));
  size_t end = 0;
  auto out = decode(chunk(b), 64, &end);
  EXPECT_EQ(end, 9u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 9), "abcabcabc");

  // 0x3FFF: a plain chunk of 4096 bytes.
  std::vector<uint8_t> plain = {0xFF, 0x3F};
  auto pat = pattern(4096);
  plain.insert(plain.end(), pat.begin(), pat.end());
  EXPECT_EQ(slice(decode(plain, 4096), 0, 4096), pat);

  // At position 16 the token still splits 4/12; at 17 it splits 5/11. Distance 16 and 17,
  // length 3, each read back from a known literal.
  for (size_t pos : {16u, 17u}) {
    SCOPED_TRACE(pos);
    auto body = literals(pos);
    int m = pos <= 16 ? 0 : 1;
    // The token follows the literals in the same group when there is room: set its flag bit.
    if (pos % 8 == 0) body.push_back(0x01);
    else body[pos / 8 * 9] |= uint8_t(1 << (pos % 8));
    put16(body, uint16_t((pos - 1) << (12 - m)));
    auto o = decode(chunk(body), 64, &end);
    EXPECT_EQ(end, pos + 3);
    EXPECT_EQ(slice(o, pos, 3), slice(o, 0, 3));
  }
}

TEST(LZNT1, ShortChunksBadTokensAndDamage) {
  // A compressed chunk yielding 1000 bytes followed by another: the next starts at 4096.
  auto first = chunk(literals(1000));
  auto two = first;
  auto ab = abChunk();
  two.insert(two.end(), ab.begin(), ab.end());
  size_t end = 0;
  auto out = decode(two, 16384, &end);
  EXPECT_EQ(end, 8192u);
  EXPECT_EQ(slice(out, 1000, 3096), std::vector<uint8_t>(3096));
  EXPECT_EQ(out[4096], 'a');
  EXPECT_EQ(out[8191], 'b');
  // As the last chunk it ends the output after 1000 bytes.
  decode(first, 16384, &end);
  EXPECT_EQ(end, 1000u);

  // A token reaching before its chunk's start ends that chunk only.
  std::vector<uint8_t> bad = {0x02, 'x'};
  put16(bad, uint16_t(5 << 12));  // distance 6 from position 1
  bad.push_back('y');              // never reached
  auto in = chunk(bad);
  in.insert(in.end(), ab.begin(), ab.end());
  out = decode(in, 8192, &end);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[4096], 'a');
  EXPECT_EQ(end, 8192u);

  // Output past the buffer is dropped; a lone trailing byte or a header claiming more than is
  // there does not read past the input.
  out = decode(ab, 100, &end);
  EXPECT_EQ(end, 100u);
  EXPECT_EQ(out[99], 'b');
  std::vector<uint8_t> cut = {0xFF, 0xBF, 0x00, 'q'};
  out = decode(cut, 16, &end);
  EXPECT_EQ(out[0], 'q');
  EXPECT_EQ(end, 1u);
}

// --- streamComp ------------------------------------------------------------------------------

namespace {

constexpr int64_t kCS = 512, kUnit = 16 * kCS;

// A disk of 512-byte clusters: clusters 0..39 plain pattern data, cluster 40 the compressed form of two
// "ab" chunks (8192 bytes), the rest zeros.
struct compDisk {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * kCS);
  std::vector<uint8_t> plain = pattern(size_t(40 * kCS), 7);
  compDisk() {
    std::copy(plain.begin(), plain.end(), bytes.begin());
    auto ab = abChunk();
    std::copy(ab.begin(), ab.end(), bytes.begin() + 40 * kCS);
    std::copy(ab.begin(), ab.end(), bytes.begin() + 40 * kCS + ptrdiff_t(ab.size()));
  }
};

std::vector<uint8_t> abText(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i % 2 ? 'b' : 'a';
  return v;
}

}  // namespace

TEST(StreamComp, UnitsPlainCompressedSparseAndShort) {
  SetLang("ko");
  compDisk cd;
  auto s = sessionOver(cd.bytes);
  auto comp = [](int64_t size, std::vector<kv::Run> runs) {
    FileEntry f = fileOf(size, std::move(runs));
    f.Comp = kUnit;
    f.CS = kCS;
    return f;
  };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  struct Case {
    const char* what;
    FileEntry f;
    std::vector<uint8_t> want;
    const char* err;
  };
  std::vector<Case> cases = {
      {"16 allocated clusters: stored plainly", comp(kUnit, {{0, kUnit}}), slice(cd.plain, 0, size_t(kUnit)), ""},
      {"5 allocated + 11 sparse: decompressed", comp(kUnit, {{40 * kCS, 5 * kCS}, {-1, 11 * kCS}}),
       abText(size_t(kUnit)), ""},
      {"all sparse: zeros", comp(kUnit, {{-1, kUnit}}), std::vector<uint8_t>(size_t(kUnit)), ""},
      {"mixed units, size inside the last", comp(2 * kUnit + 100, {{40 * kCS, 1 * kCS}, {-1, 15 * kCS}, {0, kUnit}, {-1, kUnit}}),
       cat(cat(abText(size_t(kUnit)), slice(cd.plain, 0, size_t(kUnit))), std::vector<uint8_t>(100)), ""},
      {"last unit partly covered, no sparse part", comp(kUnit + 3 * kCS, {{kUnit, kUnit + 3 * kCS}}),
       slice(cd.plain, size_t(kUnit), size_t(kUnit + 3 * kCS)), ""},
      {"runs stop short of the size", comp(3 * kUnit, {{0, kUnit}, {-1, kUnit}}),
       cat(slice(cd.plain, 0, size_t(kUnit)), std::vector<uint8_t>(size_t(kUnit))), "unexpected EOF"},
      {"piece beyond the disk", comp(2 * kUnit, {{0, kUnit}, {60 * kCS, 8 * kCS}, {-1, 8 * kCS}}),
       slice(cd.plain, 0, size_t(kUnit)), "unexpected EOF"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytesW w;
    IOResult r = WriteFile(*s, c.f, w, 0);
    EXPECT_EQ(r.err.Error(), c.err);
    EXPECT_EQ(r.n, int64_t(c.want.size()));
    EXPECT_EQ(w.b, c.want);
  }

  // A preview of the first bytes decodes only the first unit.
  bytesW w;
  EXPECT_EQ(WriteFile(*s, cases[3].f, w, 512).n, 512);
  EXPECT_EQ(w.b, abText(512));

  // A unit size no volume uses is refused before anything is allocated or read.
  for (int64_t bad : {int64_t(1), int64_t(1) << 40, int64_t(1) << 62}) {
    FileEntry f = comp(kUnit, {{0, kUnit}});
    f.Comp = bad;
    bytesW wb;
    IOResult r = WriteFile(*s, f, wb, 0);
    EXPECT_EQ(r.n, 0);
    EXPECT_EQ(r.err.Error(), "unexpected EOF");
  }
}
