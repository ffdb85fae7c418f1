// Rebuilding a lost video index from a sample clip: what the sample tells (frame duration,
// codec setup, errors), the NAL unit kinds of both codecs, the index written (layout, sync
// table, 64-bit offsets, composition offsets), the frame walk over a synthetic H.264 stream with
// foreign bytes between its frames, and real ffmpeg recordings cut before their index was
// written, which must decode without a word from ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "engine/repair/mp4.h"
#include "engine/repair/repairers.h"
#include "test_util.h"

namespace {

using bytes = std::vector<uint8_t>;

void be(bytes& v, uint64_t x, int n) {
  for (int s = (n - 1) * 8; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}
bytes cat(std::initializer_list<bytes> parts) {
  bytes v;
  for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}
bytes box(const char* type, const bytes& body) {
  bytes v;
  be(v, body.size() + 8, 4);
  v.insert(v.end(), type, type + 4);
  return cat({v, body});
}

struct bitWriter {
  bytes b;
  int used = 8;
  void u(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) b.push_back(0), used = 0;
      b.back() |= uint8_t(((v >> i) & 1) << (7 - used));
      ++used;
    }
  }
  void ue(uint32_t v) {
    uint32_t x = v + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    u(0, n);
    u(x, n + 1);
  }
  bytes done() {
    u(1, 1);
    used = 8;
    return b;
  }
};

// A length-prefixed H.264 unit (4-byte prefix) with the given header byte and payload.
bytes unit(uint8_t hdr, const bytes& payload) {
  bytes v;
  be(v, payload.size() + 1, 4);
  v.push_back(hdr);
  return cat({v, payload});
}

bytes sps(int wMbs, int hMbs) {
  bitWriter w;
  w.u(66, 8), w.u(0, 8), w.u(30, 8);
  w.ue(0);           // id
  w.ue(0);           // log2_max_frame_num - 4
  w.ue(0);           // picture order count type 0
  w.ue(0);           // log2_max_pic_order_cnt_lsb - 4
  w.ue(1), w.u(0, 1);
  w.ue(uint32_t(wMbs - 1)), w.ue(uint32_t(hMbs - 1));
  w.u(1, 1), w.u(1, 1), w.u(0, 1), w.u(0, 1);
  return w.done();
}
bytes pps() {
  bitWriter w;
  w.ue(0), w.ue(0), w.u(0, 1), w.u(0, 1);
  return w.done();
}

// One slice: header then filler that holds no zero bytes (so no escapes are needed).
bytes slice(uint8_t hdr, int firstMb, int type, int frameNum, int pocLsb, size_t filler = 40) {
  bitWriter w;
  w.ue(uint32_t(firstMb)), w.ue(uint32_t(type)), w.ue(0);
  w.u(uint32_t(frameNum), 4);
  if ((hdr & 0x1F) == 5) w.ue(0);
  w.u(uint32_t(pocLsb), 4);
  bytes b = w.done();
  b.insert(b.end(), filler, 0x55);
  return unit(hdr, b);
}

bytes avcC(const bytes& s, const bytes& p) {
  bytes c = {1, 66, 0, 30, 0xFF, 0xE1};
  be(c, s.size() + 1, 2);
  c.push_back(0x67);
  c.insert(c.end(), s.begin(), s.end());
  c.push_back(1);
  be(c, p.size() + 1, 2);
  c.push_back(0x68);
  c.insert(c.end(), p.begin(), p.end());
  return c;
}

bytes stsdBody(const char* type, const bytes& config, const char* cfgType = "avcC") {
  bytes e(78, 0);
  e[24] = 320 >> 8, e[25] = 320 & 0xFF, e[26] = 240 >> 8, e[27] = 240 & 0xFF;
  bytes b = {0, 0, 0, 0, 0, 0, 0, 1};
  return cat({b, box(type, cat({e, box(cfgType, config)}))});
}

bytes mdhd(uint32_t ts, uint32_t dur) {
  bytes b(4, 0);
  be(b, 0, 4), be(b, 0, 4), be(b, ts, 4), be(b, dur, 4), be(b, 0x55C4, 2), be(b, 0, 2);
  return box("mdhd", b);
}
bytes hdlr(const char* t) {
  bytes b(8, 0);
  b.insert(b.end(), t, t + 4);
  b.insert(b.end(), 13, 0);
  return box("hdlr", b);
}
bytes track(const char* handler, uint32_t ts, uint32_t dur, const bytes& stbl) {
  return box("trak", box("mdia", cat({mdhd(ts, dur), hdlr(handler), box("minf", box("stbl", stbl))})));
}
bytes stsz(uint32_t count) {
  bytes b(8, 0);
  be(b, count, 4);
  return box("stsz", b);
}

bytes sampleFile(const bytes& tracks) { return cat({kv::defaultFtypBox(), box("moov", tracks)}); }

std::map<std::string, kv::mp4Box> childrenOf(kv::Bytes d, const kv::mp4Box& b) {
  std::map<std::string, kv::mp4Box> m;
  for (auto c : kv::parseMP4Boxes(d.subspan(size_t(b.off + b.hdrSize), size_t(b.size - b.hdrSize)), b.off + b.hdrSize, false))
    m[c.typ] = c;
  return m;
}
kv::mp4Box path(kv::Bytes d, std::initializer_list<const char*> names) {
  kv::mp4Box cur{"", -8, 8, int64_t(d.size()) + 8};  // the whole data as a body
  for (const char* n : names) {
    auto kids = childrenOf(d, cur);
    auto it = kids.find(n);
    if (it == kids.end()) return {};
    cur = it->second;
  }
  return cur;
}
size_t bodyAt(const kv::mp4Box& b) { return size_t(b.off + b.hdrSize); }

}  // namespace

TEST(VideoRebuild, TheSampleGivesFrameDurationAndCodecOrAClearError) {
  const bytes cfg = avcC(sps(20, 15), pps());
  struct Case {
    const char* name;
    uint32_t ts, dur;
    int count;  // -1: no stsz
    uint32_t want;
  } cases[] = {
      {"duration over frames", 30000, 300300, 300, 1001},
      {"no frame count: a thirtieth of a second", 90000, 9000, -1, 3000},
      {"no duration", 90000, 0, 300, 3000},
      {"time scale too small for a thirtieth", 25, 0, -1, 1000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes stbl = cat({box("stsd", stsdBody("avc1", cfg)), c.count >= 0 ? stsz(uint32_t(c.count)) : bytes{}});
    kv::refVideoProfile p;
    ASSERT_FALSE(kv::extractRefVideoProfile(sampleFile(track("vide", c.ts, c.dur, stbl)), p));
    EXPECT_EQ(p.defDur, c.want);
    EXPECT_EQ(p.timescale, c.ts);
    EXPECT_EQ(p.codec, "h264");
    EXPECT_EQ(p.nalLenSize, 4);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.params.size(), (std::pair<int, int>(320, 240)));
    EXPECT_FALSE(p.hadAudio);
  }
  kv::refVideoProfile p;
  EXPECT_EQ(kv::extractRefVideoProfile(kv::defaultFtypBox(), p).Error(), "정상 샘플 영상에 moov 메타데이터가 없습니다");
  const char* noVideo = "정상 샘플 영상에서 H.264/H.265 비디오 트랙 설정(avcC/hvcC)을 찾을 수 없습니다";
  EXPECT_EQ(kv::extractRefVideoProfile(sampleFile(track("vide", 600, 0, box("stsd", stsdBody("mp4v", {1, 2, 3, 4, 5})))), p).Error(), noVideo);
  EXPECT_EQ(kv::extractRefVideoProfile(sampleFile(track("soun", 48000, 0, box("stsd", stsdBody("avc1", cfg)))), p).Error(), noVideo);
}

TEST(VideoRebuild, NALUnitKindsOfBothCodecs) {
  struct Case {
    const char* codec;
    bytes hdr;
    bool ok, vcl, sync, leading;
  } cases[] = {
      {"h264", {0x65}, true, true, true, false},   // IDR slice
      {"h264", {0x41}, true, true, false, false},  // non-IDR slice
      {"h264", {0x67}, true, false, false, true},  // SPS
      {"h264", {0x06}, true, false, false, true},  // SEI
      {"h264", {0x09}, true, false, false, true},  // delimiter
      {"h264", {0x0C}, true, false, false, false}, // filler
      {"h264", {0x0E}, false, false, false, false},
      {"h264", {0xE5}, false, false, false, false},  // forbidden bit
      {"h265", {0x26, 0x01}, true, true, true, false},   // IDR_W_RADL
      {"h265", {0x02, 0x01}, true, true, false, false},  // TRAIL_R
      {"h265", {0x2A, 0x01}, true, true, true, false},   // CRA
      {"h265", {0x40, 0x01}, true, false, false, true},  // VPS
      {"h265", {0x4E, 0x01}, true, false, false, true},  // prefix SEI
      {"h265", {0x50, 0x01}, true, false, false, false}, // suffix SEI
      {"h265", {0x26, 0x00}, false, false, false, false},  // temporal id + 1 of 0
      {"h265", {0x16, 0x01}, false, false, false, false},  // reserved type 11
  };
  for (auto& c : cases) {
    bytes d = unit(c.hdr[0], bytes(c.hdr.begin() + 1, c.hdr.end()));
    d.push_back(0x80);
    d[3] += 1;
    auto u = kv::inspectNALU(d, 0, 4, c.codec);
    SCOPED_TRACE(std::string(c.codec) + " header " + std::to_string(c.hdr[0]));
    EXPECT_EQ(u.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(u.len, int64_t(d.size()) - 4);
    EXPECT_EQ(u.vcl, c.vcl);
    EXPECT_EQ(u.sync, c.sync);
    EXPECT_EQ(u.leading, c.leading);
  }
  // Lengths that do not fit are not units: zero, past the end, and the prefix itself cut.
  EXPECT_FALSE(kv::inspectNALU(bytes{0, 0, 0, 0, 0x65}, 0, 4, "h264").ok);
  EXPECT_FALSE(kv::inspectNALU(bytes{0, 0, 0, 9, 0x65}, 0, 4, "h264").ok);
  EXPECT_FALSE(kv::inspectNALU(bytes{0, 1, 0x65}, 1, 4, "h264").ok);
  EXPECT_TRUE(kv::inspectNALU(bytes{0, 2, 0x65, 0x88}, 0, 2, "h264").ok);
}

TEST(VideoRebuild, TheBuiltIndexReadsBack) {
  kv::refVideoProfile prof;
  prof.stsd = stsdBody("avc1", avcC(sps(20, 15), pps()));
  prof.width = 320, prof.height = 240, prof.codec = "h264";
  prof.timescale = 25000, prof.defDur = 1000;
  struct Case {
    const char* name;
    std::vector<bool> sync;
    bool wide;
    bool stss;
  } cases[] = {
      {"mixed sync frames", {true, false, false, true}, false, true},
      {"all sync", {true, true, true, true}, false, false},
      {"none sync", {false, false, false, false}, false, false},
      {"64-bit offsets", {true, false, false, false}, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<kv::mp4Sample> s;
    for (size_t i = 0; i < c.sync.size(); ++i) s.push_back({int64_t(i) * 100 + 7, uint32_t(90 + i), c.sync[i]});
    const int64_t O = c.wide ? (int64_t(5) << 32) : 4000;
    bytes moov = kv::buildReconstructedMoov(prof, s, O, c.wide);
    auto top = kv::parseMP4Boxes(moov, 0, false);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].typ, "moov");
    EXPECT_EQ(top[0].size, int64_t(moov.size()));
    auto mvhd = path(moov, {"moov", "mvhd"});
    ASSERT_EQ(mvhd.size, 108);
    EXPECT_EQ(kv::be32(moov, bodyAt(mvhd) + 12), 25000u);
    EXPECT_EQ(kv::be32(moov, bodyAt(mvhd) + 16), 4000u);
    EXPECT_EQ(kv::be32(moov, bodyAt(mvhd) + 96), 2u);
    auto tkhd = path(moov, {"moov", "trak", "tkhd"});
    EXPECT_EQ(kv::be32(moov, bodyAt(tkhd) + 76), 320u << 16);
    EXPECT_EQ(path(moov, {"moov", "trak", "mdia", "minf", "dinf", "dref"}).typ, "dref");
    auto stbl = childrenOf(moov, path(moov, {"moov", "trak", "mdia", "minf", "stbl"}));
    std::vector<std::string> order;
    for (auto c2 : kv::parseMP4Boxes(kv::Bytes(moov).subspan(bodyAt(path(moov, {"moov", "trak", "mdia", "minf", "stbl"}))), 0, true))
      order.push_back(c2.typ);
    EXPECT_EQ(stbl.count("stss"), c.stss ? 1u : 0u);
    EXPECT_EQ(stbl.count("ctts"), 0u);
    EXPECT_EQ(stbl.count(c.wide ? "co64" : "stco"), 1u);
    EXPECT_EQ(order.front(), "stsd");
    if (c.stss) {
      size_t b = bodyAt(stbl["stss"]);
      uint32_t n = kv::be32(moov, b + 4);
      std::vector<uint32_t> got, want;
      for (uint32_t i = 0; i < n; ++i) got.push_back(kv::be32(moov, b + 8 + 4 * i));
      for (size_t i = 0; i < c.sync.size(); ++i)
        if (c.sync[i]) want.push_back(uint32_t(i + 1));
      EXPECT_EQ(got, want);
    }
    size_t sz = bodyAt(stbl["stsz"]);
    EXPECT_EQ(kv::be32(moov, sz + 8), 4u);
    EXPECT_EQ(kv::be32(moov, sz + 12 + 4 * 3), 93u);
    size_t co = bodyAt(stbl[c.wide ? "co64" : "stco"]);
    for (size_t i = 0; i < s.size(); ++i)
      EXPECT_EQ(c.wide ? kv::be64(moov, co + 8 + 8 * i) : kv::be32(moov, co + 8 + 4 * i), uint64_t(O + s[i].relOff));
  }
}

TEST(VideoRebuild, ReorderedPicturesGetCompositionOffsetsFromTheFirstShownAtZero) {
  auto mk = [](std::vector<std::pair<int, bool>> pocs) {
    std::vector<kv::mp4Sample> s;
    for (auto [p, fresh] : pocs) {
      kv::mp4Sample x;
      x.poc = p, x.pocKnown = true, x.newSeq = fresh;
      s.push_back(x);
    }
    return s;
  };
  struct Case {
    const char* name;
    std::vector<kv::mp4Sample> s;
    std::vector<int64_t> want;
    int64_t delay;
  } cases[] = {
      {"I P B B", mk({{0, true}, {6, false}, {2, false}, {4, false}}), {0, 2, -1, -1}, 1},
      {"in order", mk({{0, true}, {2, false}, {4, false}}), {0, 0, 0}, 0},
      // A new sequence is shown after the last one, whatever its counts say.
      {"two sequences", mk({{0, true}, {4, false}, {2, false}, {0, true}, {4, false}, {2, false}}), {0, 1, -1, 0, 1, -1}, 1},
      // Counts that jump keep one slot per picture.
      {"jumping counts", mk({{0, true}, {100, false}, {40, false}}), {0, 1, -1}, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t delay = -1;
    EXPECT_EQ(kv::compositionOffsets(c.s, delay), c.want);
    EXPECT_EQ(delay, c.delay);
  }
  // Written as ctts (offsets made non-negative) with an edit list starting at the delay.
  kv::refVideoProfile prof;
  prof.stsd = stsdBody("avc1", avcC(sps(20, 15), pps()));
  prof.defDur = 1000;
  bytes moov = kv::buildReconstructedMoov(prof, cases[0].s, 0, false);
  auto ctts = path(moov, {"moov", "trak", "mdia", "minf", "stbl", "ctts"});
  ASSERT_EQ(ctts.typ, "ctts");
  size_t b = bodyAt(ctts);
  ASSERT_EQ(kv::be32(moov, b + 4), 3u);  // runs: 1×1000, 1×3000, 2×0
  EXPECT_EQ(kv::be32(moov, b + 12), 1000u);
  EXPECT_EQ(kv::be32(moov, b + 20), 3000u);
  EXPECT_EQ(kv::be32(moov, b + 24), 2u);
  EXPECT_EQ(kv::be32(moov, b + 28), 0u);
  auto elst = path(moov, {"moov", "trak", "edts", "elst"});
  ASSERT_EQ(elst.typ, "elst");
  EXPECT_EQ(kv::be32(moov, bodyAt(elst) + 12), 1000u);  // media time
}

namespace {

// A synthetic H.264 recording in decoding order — IDR (two slices), P, B, B, P — with foreign
// bytes (as a muxer's sound packets) between the frames and the tail of a cut frame in front.
struct synth {
  bytes media;
  std::vector<std::pair<int64_t, size_t>> frames;  // where each frame lies
};
synth makeStream(const bytes& inbandSps = {}) {
  std::mt19937 rnd(7);
  auto junk = [&](size_t n) {
    bytes b(n);
    for (auto& x : b) x = uint8_t(rnd() & 0x7F);  // the top bit clear: NAL-header-like bytes
    return b;
  };
  synth s;
  s.media = bytes(7, 0x55);
  auto add = [&](const bytes& frame) {
    s.frames.emplace_back(int64_t(s.media.size()), frame.size());
    s.media.insert(s.media.end(), frame.begin(), frame.end());
  };
  bytes idr = cat({slice(0x65, 0, 7, 0, 0), slice(0x65, 150, 7, 0, 0)});
  if (!inbandSps.empty()) idr = cat({unit(0x67, inbandSps), unit(0x68, pps()), idr});
  add(idr);
  s.media = cat({s.media, junk(300)});
  add(slice(0x41, 0, 5, 1, 6));
  s.media = cat({s.media, junk(211)});
  add(slice(0x01, 0, 6, 2, 2));
  add(slice(0x01, 0, 6, 2, 4));
  s.media = cat({s.media, junk(97)});
  add(slice(0x41, 0, 5, 2, 12));
  return s;
}

}  // namespace

TEST(VideoRebuild, TheWalkResumesAfterForeignBytesAndJoinsTheSlicesOfAPicture) {
  synth s = makeStream();
  kv::naluParams ps;
  ps.add(cat({bytes{0x67}, sps(20, 15)}));
  ps.add(cat({bytes{0x68}, pps()}));
  auto got = kv::scanNALUSamples(s.media, 4, "h264", &ps);
  ASSERT_EQ(got.size(), s.frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].relOff, s.frames[i].first) << i;
    EXPECT_EQ(got[i].size, s.frames[i].second) << i;
    EXPECT_EQ(got[i].sync, i == 0) << i;
  }
  int64_t delay = 0;
  EXPECT_EQ(kv::compositionOffsets(got, delay), (std::vector<int64_t>{0, 2, -1, -1, 0}));

  // Without parameter sets nothing tells a picture's later slices from new pictures: each
  // slice is a frame of its own.
  auto plain = kv::scanNALUSamples(s.media, 4, "h264");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain[0].relOff, 7);
  EXPECT_EQ(plain[0].size, slice(0x65, 0, 7, 0, 0).size());
}

// Foreign bytes can hold a unit that looks like the next slice; what follows it decides. Far
// from the end of the data, a slice followed by bytes that are neither a unit nor another
// track's is not taken.
TEST(VideoRebuild, ASliceLookalikeInForeignBytesIsNotAFrame) {
  kv::naluParams ps;
  ps.add(cat({bytes{0x67}, sps(20, 15)}));
  ps.add(cat({bytes{0x68}, pps()}));
  bytes fake = slice(0x41, 0, 5, 1, 2, 30);
  bytes media = slice(0x65, 0, 7, 0, 0);
  media = cat({media, bytes(20, 0x7E), fake, bytes(20, 0x7E)});
  const int64_t realAt = int64_t(media.size());
  int fn = 1;
  while (media.size() < 12000) media = cat({media, slice(0x41, 0, 5, fn, (2 * fn) % 16)}), fn = (fn + 1) % 16;
  // Video alone: nothing but units may follow a slice there (the frame before the foreign
  // bytes goes too).
  auto got = kv::scanNALUSamples(media, 4, "h264", &ps);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].relOff, realAt);
  // With another track's bytes possible there, the lookalike is taken: the check is what
  // keeps it out.
  std::function<bool(kv::Bytes)> any = [](kv::Bytes) { return true; };
  got = kv::scanNALUSamples(media, 4, "h264", &ps, nullptr, &any);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1].size, fake.size());
}

TEST(VideoRebuild, RebuildFromASampleAndItsRefusals) {
  const bytes cfg = avcC(sps(20, 15), pps());
  bytes ref = sampleFile(track("vide", 25000, 10000, cat({box("stsd", stsdBody("avc1", cfg)), stsz(10)})));
  synth s = makeStream();
  kv::RepairOut out;
  ASSERT_FALSE(kv::repairMP4WithRef({}, s.media, ref, out));
  EXPECT_EQ(out.Note, "샘플 영상 참조로 비디오 트랙(5프레임) 복구 완료 · 0.2초");
  EXPECT_FALSE(out.partial);
  EXPECT_EQ(out.Width, 320);
  EXPECT_TRUE(kv::verifyMP4Layout(out.data));
  auto top = kv::parseMP4Boxes(out.data, 0, false);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[2].typ, "mdat");
  // The damaged media are kept whole, and the first frame's chunk offset points at it.
  EXPECT_TRUE(std::equal(s.media.begin(), s.media.end(), out.data.begin() + top[2].off + 8));
  auto stco = path(out.data, {"moov", "trak", "mdia", "minf", "stbl", "stco"});
  EXPECT_EQ(int64_t(kv::be32(out.data, bodyAt(stco) + 8)), top[2].off + 8 + s.frames[0].first);

  // Through the repair entry point: a recording whose media box was never closed.
  bytes damaged = cat({kv::defaultFtypBox(), bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, s.media});
  ASSERT_FALSE(kv::RepairMP4(damaged, ref, out));
  EXPECT_EQ(out.Note, "샘플 영상 참조로 비디오 트랙(5프레임) 복구 완료 · 0.2초");

  // A sound track in the sample that cannot be rebuilt makes the result partial.
  bytes withSound = sampleFile(cat({track("vide", 25000, 10000, cat({box("stsd", stsdBody("avc1", cfg)), stsz(10)})),
                                    track("soun", 48000, 0, box("stsd", bytes(16, 0)))}));
  ASSERT_FALSE(kv::repairMP4WithRef({}, s.media, withSound, out));
  EXPECT_TRUE(out.partial);
  EXPECT_EQ(out.Note, "샘플 영상 참조로 비디오 트랙(5프레임) 복구 완료 (오디오 트랙은 재구성 제외) · 0.2초");

  struct Refusal {
    const char* name;
    bytes media;
    std::string want;
  } refusals[] = {
      {"parameter sets in the media of another size", makeStream(sps(22, 18)).media,
       "정상 샘플 영상의 해상도(320x240)가 손상 파일의 해상도(352x288)와 다릅니다. 같은 기기·같은 설정으로 녹화된 샘플 영상을 "
       "선택해 주세요"},
      {"zeros", bytes(5000, 0), "손상 파일에서 H.264/H.265 영상 데이터(NAL 단위)를 찾을 수 없습니다"},
  };
  for (auto& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(kv::repairMP4WithRef({}, r.media, ref, out).Error(), r.want);
  }
}

// Real recordings (tests/fixtures/make_video_rebuild.sh): ffmpeg decodes every rebuilt file
// without a word, finds every frame whose bytes were wholly present, and the sound track.
TEST(VideoRebuild, RealRecordingsDecodeCleanlyWithTheirSound) {
  if (!kvtest::have("ffmpeg") || !kvtest::have("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
  std::string dir = kvtest::buildFixture("make_video_rebuild.sh");
  ASSERT_FALSE(dir.empty());
  auto rows = kvtest::readSplit(dir + "/cases.tsv", '\t', 4);
  ASSERT_FALSE(rows.empty());
  std::string work = kvtest::scratchDir("video-rebuild");
  for (auto& r : rows) {
    if (r[0].empty()) continue;
    SCOPED_TRACE(r[0]);
    kv::RepairOut out;
    auto data = kvtest::readFile(dir + "/" + r[1]);
    auto ref = kvtest::readFile(dir + "/" + r[2]);
    ASSERT_FALSE(kv::RepairMP4(data, ref, out));
    EXPECT_FALSE(out.partial) << out.Note;
    EXPECT_EQ(out.Note.rfind("샘플 영상 참조로 비디오 트랙(" + r[3] + "프레임) 복구 완료 · ", 0), 0u) << out.Note;
    EXPECT_NE(out.Note.find("초, 오디오 "), std::string::npos) << out.Note;
    std::string file = work + "/" + r[0] + ".mp4";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data.data()), std::streamsize(out.data.size()));
    std::string msg;
    EXPECT_EQ(kvtest::sh("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1", &msg), 0);
    EXPECT_EQ(msg, "");
    std::string frames, audio;
    kvtest::sh("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" + file + "'", &frames);
    EXPECT_EQ(frames, r[3] + "\n");
    kvtest::sh("ffprobe -v error -count_frames -select_streams a -show_entries stream=nb_read_frames -of csv=p=0 '" + file + "'", &audio);
    EXPECT_GT(std::atoi(audio.c_str()), 25) << "audio frames: " << audio;
  }
}
