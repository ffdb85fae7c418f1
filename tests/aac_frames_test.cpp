// The raw AAC frame walker: every frame of real encoders' streams (ffmpeg's encoder in its
// profiles and coders, GStreamer's voaacenc through mp4mux) measures exactly what the file's own
// index says; hand-built frames pin the element syntax and what gets refused; bytes that are
// not a frame never yield a length past their end.
#include "engine/repair/aac_frames.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "test_util.h"

using namespace kv;

namespace {

// Big-endian bit packing, as the AAC bitstream is written.
struct BitWriter {
  // The bytes so far; the last one may be only partly filled, its unused low bits zero.
  std::vector<uint8_t> out;
  // The total of bits written; bits % 8 is the position inside the last byte, so every byte
  // boundary is reached exactly when it is 0.
  int64_t bits = 0;
  // Writes the n low bits of v, most significant first, starting a fresh zero byte whenever the
  // bit count reaches a byte boundary; e.g. put(5, 3) on an empty writer gives the single byte
  // 0xA0 with bits = 3.
  BitWriter& put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (bits % 8 == 0) out.push_back(0);
      if (v >> i & 1) out.back() |= uint8_t(0x80 >> (bits % 8));
      bits++;
    }
    return *this;
  }
  // Pads with zero bits to the next byte boundary; does nothing when already aligned.
  BitWriter& align() {
    while (bits % 8) put(0, 1);
    return *this;
  }
  // Whole bytes go through put, so they land unaligned when the writer is not aligned, as inside a
  // fill element whose payload follows a 4-bit count.
  BitWriter& bytes(int n, uint8_t b = 0xA5) {
    for (int i = 0; i < n; i++) put(b, 8);
    return *this;
  }
};

// Two hex digits per byte; a trailing odd digit is dropped, and std::stoi throws on a pair that is
// not hex.
std::vector<uint8_t> fromHex(const std::string& h) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}

// Writes (value, width) pairs in order and zero-pads the last byte; e.g. {{1, 1}, {3, 2}} gives
// the one byte 0xE0.
std::vector<uint8_t> packBits(std::initializer_list<std::pair<uint32_t, int>> fields) {
  BitWriter w;
  for (auto [v, n] : fields) w.put(v, n);
  return w.out;
}

// A config that does not parse records a non-fatal failure and still returns what the parser left
// in c, so the test goes on.
aacConfig config(std::vector<uint8_t> asc) {
  aacConfig c;
  EXPECT_TRUE(parseAudioSpecificConfig(asc, c));
  return c;
}

}  // namespace

TEST(AacFrames, EveryFrameOfRealEncodersMeasuresExactly) {
  // Every stream and its index are produced by these tools, so a machine without any one of them
  // skips the test instead of failing.
  for (const char* tool : {"ffmpeg", "ffprobe", "python3"})
    if (!kvtest::have(tool)) GTEST_SKIP() << tool << " is missing";
  // An empty folder means the fixture script failed.
  std::string dir = kvtest::buildFixture("make_aac_streams.sh");
  ASSERT_FALSE(dir.empty());
  // Five columns per row: the stream file, its config as hex, its index file, the sample rate and
  // the channel count.
  auto rows = kvtest::readSplit(dir + "/streams.tsv", '\t', 5);
  ASSERT_GE(rows.size(), 17u);
  int64_t frames = 0;
  for (auto& r : rows) {
    const std::string &name = r[0], &asc = r[1];
    SCOPED_TRACE(name);
    aacConfig cfg;
    ASSERT_TRUE(parseAudioSpecificConfig(fromHex(asc), cfg)) << asc;
    EXPECT_EQ(cfg.sampleRate, std::stoi(r[3]));
    EXPECT_EQ(cfg.channels, std::stoi(r[4]));
    auto file = kvtest::readFile(dir + "/" + r[2]);
    std::istringstream idx(std::string(file.begin(), file.end()));
    auto data = kvtest::readFile(dir + "/" + name);
    // The index is text: one offset and one size per frame, in file order.
    int64_t pos, size, n = 0;
    while (idx >> pos >> size) {
      ASSERT_LE(pos + size, int64_t(data.size()));
      // Everything from the frame's first byte to the file's end, so the walker sees what follows
      // the frame too.
      Bytes rest(data.data() + pos, data.size() - size_t(pos));
      // Followed by the next frame or the index; given exactly its bytes; one byte short.
      ASSERT_EQ(aacRawFrameLength(rest, cfg), size) << "frame " << n << " at " << pos;
      ASSERT_EQ(aacRawFrameLength(rest.first(size_t(size)), cfg), size) << "frame " << n;
      ASSERT_EQ(aacRawFrameLength(rest.first(size_t(size) - 1), cfg), -1) << "frame " << n;
      n++;
    }
    // Fewer than 31 frames would mean the index was not read or the stream is too short to
    // exercise the walker.
    EXPECT_GT(n, 30) << "frames in the index";
    frames += n;
  }
  std::printf("[ aac      ] %zu streams, %lld frames measured\n", rows.size(), (long long)frames);
}

TEST(AacFrames, AudioSpecificConfigs) {
  // The alias lets each case read as the config's own fields: object type in 5 bits, rate index in
  // 4, channel layout in 4, then the flag bits.
  auto asc = packBits;
  struct Case {
    const char* what;
    std::vector<uint8_t> asc;
    bool ok;
    // Refused cases fill only what, asc and ok; frameLength is 1024 unless a case names 960, and
    // layout is compared with channelConfig.
    int objectType = 0, rateIndex = 0, rate = 0, channels = 0, layout = 0, frameLength = 1024;
  };
  const Case cases[] = {
      {"LC 44.1 kHz stereo", {0x12, 0x10}, true, 2, 4, 44100, 2, 2},
      {"Main 48 kHz mono", asc({{1, 5}, {3, 4}, {1, 4}, {0, 3}}), true, 1, 3, 48000, 1, 1},
      {"LTP 8 kHz", asc({{4, 5}, {11, 4}, {2, 4}, {0, 3}}), true, 4, 11, 8000, 2, 2},
      {"960-sample frames", asc({{2, 5}, {3, 4}, {1, 4}, {1, 1}, {0, 2}}), true, 2, 3, 48000, 1, 1, 960},
      {"explicit rate picks the nearest tables", asc({{2, 5}, {15, 4}, {44000, 24}, {2, 4}, {0, 3}}), true, 2, 4, 44000,
       2, 2},
      {"core coder delay skipped", asc({{2, 5}, {4, 4}, {2, 4}, {0, 1}, {1, 1}, {0x3fff, 14}, {0, 1}}), true, 2, 4,
       44100, 2, 2},
      {"7.1 layout", asc({{2, 5}, {3, 4}, {7, 4}, {0, 3}}), true, 2, 3, 48000, 8, 7},
      {"SBR over LC: core rate", asc({{5, 5}, {6, 4}, {2, 4}, {3, 4}, {2, 5}, {0, 3}}), true, 5, 6, 24000, 2, 2},
      {"parametric stereo over LC", asc({{29, 5}, {6, 4}, {1, 4}, {3, 4}, {2, 5}, {0, 3}}), true, 29, 6, 24000, 1, 1},
      {"layout from a program config element",
       asc({{2, 5}, {4, 4}, {0, 4}, {0, 3},
            // tag, profile, rate; 1 front, 1 side, 0 back, 1 LFE; no assoc/cc; no mixdowns
            {0, 4}, {1, 2}, {4, 4}, {1, 4}, {1, 4}, {0, 4}, {1, 2}, {0, 3}, {0, 4}, {0, 3},
            {1, 1}, {0, 4}, {0, 1}, {1, 4}, {0, 4}, {0, 8}}),
       true, 2, 4, 44100, 4, 0},
      {"SBR over a non-LC core", asc({{5, 5}, {6, 4}, {2, 4}, {3, 4}, {1, 5}, {0, 3}}), false},
      {"SSR (gain control)", asc({{3, 5}, {4, 4}, {2, 4}, {0, 3}}), false},
      {"ER LC", asc({{17, 5}, {4, 4}, {2, 4}, {0, 3}}), false},
      {"escaped object type (USAC)", asc({{31, 5}, {10, 6}, {4, 4}, {2, 4}, {0, 3}}), false},
      {"reserved rate index", asc({{2, 5}, {13, 4}, {2, 4}, {0, 3}}), false},
      {"reserved layout", asc({{2, 5}, {4, 4}, {9, 4}, {0, 3}}), false},
      {"program config element cut short", asc({{2, 5}, {4, 4}, {0, 4}, {0, 3}, {0, 4}, {1, 2}}), false},
      {"one byte", {0x12}, false},
      {"empty", {}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    aacConfig cfg;
    ASSERT_EQ(parseAudioSpecificConfig(c.asc, cfg), c.ok);
    // A refused config is checked only for its answer; the fields it may have touched are not.
    if (!c.ok) continue;
    EXPECT_EQ(cfg.objectType, c.objectType);
    EXPECT_EQ(cfg.sampleRateIndex, c.rateIndex);
    EXPECT_EQ(cfg.sampleRate, c.rate);
    EXPECT_EQ(cfg.channels, c.channels);
    EXPECT_EQ(cfg.channelConfig, c.layout);
    EXPECT_EQ(cfg.frameLength, c.frameLength);
  }
}

// Hand-built frames around the least-used syntax (the encoders above never write pulses, data
// or program config elements inside frames, escaped fill counts, LTP data) and each refusal.
TEST(AacFrames, ElementSyntax) {
  // The 3-bit element ids that open each element of a raw frame.
  enum { SCE = 0, CPE = 1, CCE = 2, LFE = 3, DSE = 4, PCE = 5, FIL = 6, END = 7 };
  // A channel with one band coded as zeros, long window unless told, and its three tool flags.
  struct Ch {
    // seq is the window sequence (2 selects eight short windows); maxSfb bands are coded with one
    // section of codebook sectCb spanning sectLen bands.
    int seq = 0, maxSfb = 1, sectCb = 0, sectLen = 1;
    bool predictor = false, pulse = false, tns = false, gain = false, reserved = false;
    // Each writer is called only when its flag is set; predictorBits also needs a long window,
    // since icsInfo writes no predictor flag for short ones.
    std::function<void(BitWriter&)> predictorBits, pulseBits, tnsBits;
  };
  // Reserved bit, window sequence, window shape; then short windows take a 4-bit band count and 7
  // grouping bits, long ones a 6-bit band count and the predictor flag.
  auto icsInfo = [](BitWriter& w, const Ch& c) {
    w.put(c.reserved, 1).put(uint32_t(c.seq), 2).put(0, 1);
    if (c.seq == 2) {
      w.put(uint32_t(c.maxSfb), 4).put(0x7f, 7);  // one group of eight
    } else {
      w.put(uint32_t(c.maxSfb), 6).put(c.predictor, 1);
      if (c.predictor && c.predictorBits) c.predictorBits(w);
    }
  };
  // Global gain, the channel's own window info unless the pair shares one, a single section, then
  // the pulse, noise-shaping and gain-control flags; no scale factors or coefficients follow.
  auto stream = [&](BitWriter& w, const Ch& c, bool common) {
    w.put(100, 8);
    if (!common) icsInfo(w, c);
    // The section length field is 3 bits wide for short windows and 5 for long ones; with no bands
    // there is no section at all.
    if (c.maxSfb) w.put(uint32_t(c.sectCb), 4).put(uint32_t(c.sectLen), c.seq == 2 ? 3 : 5);
    w.put(c.pulse, 1);
    if (c.pulse) c.pulseBits(w);
    w.put(c.tns, 1);
    if (c.tns) c.tnsBits(w);
    w.put(c.gain, 1);
  };
  // The element id is followed by a 4-bit instance tag.
  auto sce = [&](BitWriter& w, Ch c = {}) { stream(w.put(SCE, 3).put(0, 4), c, false); };
  // Pads the frame to whole bytes, so the expected length is simply the number of bytes written.
  auto end = [](BitWriter& w) { w.put(END, 3).align(); };

  const aacConfig mono = config({0x12, 0x08}), stereo = config({0x12, 0x10}), main = config({0x0a, 0x10}),
                  ltp = config({0x22, 0x08}), ps = config(packBits({{29, 5}, {6, 4}, {2, 4}, {3, 4}, {2, 5}, {0, 3}})),
                  mono960 = config({0x12, 0x0c}), surround = config({0x11, 0xb0});
  // cfg points at one of the configs above, so several cases can share one.
  struct Case {
    const char* what;
    const aacConfig* cfg;
    std::function<void(BitWriter&)> build;
    bool ok;
  };
  const Case cases[] = {
      {"single channel", &mono, [&](BitWriter& w) { sce(w), end(w); }, true},
      {"fill with an escaped count", &mono,
       [&](BitWriter& w) { sce(w), w.put(FIL, 3).put(15, 4).put(20, 8).bytes(34), end(w); }, true},
      {"data element, byte-aligned, 255+ bytes", &mono,
       [&](BitWriter& w) { sce(w), w.put(DSE, 3).put(0, 4).put(1, 1).put(255, 8).put(3, 8).align().bytes(258), end(w); },
       true},
      {"program config element with a comment", &mono,
       [&](BitWriter& w) {
         w.put(PCE, 3).put(0, 4).put(1, 2).put(4, 4).put(1, 4).put(0, 4).put(0, 4).put(0, 2).put(0, 3).put(0, 4);
         // The comment length is written after aligning, then that many comment bytes, which the
         // walker must step over.
         w.put(0, 1).put(0, 1).put(0, 1).put(0, 1).put(0, 4).align().put(5, 8).bytes(5);
         sce(w), end(w);
       },
       true},
      {"pulses inside the frame", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.pulse = true;
         // Start band and offsets that stay inside a 1024-sample frame; the 960-sample case below
         // reuses these very bits and must be refused.
         c.pulseBits = [](BitWriter& b) { b.put(3, 2).put(48, 6).put(31, 5).put(1, 4).put(31, 5).put(1, 4).put(2, 5).put(1, 4).put(0, 5).put(1, 4); };
         sce(w, c), end(w);
       },
       true},
      {"pulse past the frame's end", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.pulse = true;
         // The same as above, but with offsets large enough to put the last pulse beyond the
         // frame's samples.
         c.pulseBits = [](BitWriter& b) { b.put(3, 2).put(48, 6).put(31, 5).put(1, 4).put(31, 5).put(1, 4).put(31, 5).put(1, 4).put(31, 5).put(1, 4); };
         sce(w, c), end(w);
       },
       false},
      {"the same pulses past a 960-sample frame's end", &mono960,
       [&](BitWriter& w) {
         Ch c;
         c.pulse = true;
         c.pulseBits = [](BitWriter& b) { b.put(3, 2).put(48, 6).put(31, 5).put(1, 4).put(31, 5).put(1, 4).put(2, 5).put(1, 4).put(0, 5).put(1, 4); };
         sce(w, c), end(w);
       },
       false},
      {"pulses with short windows", &mono,
       [&](BitWriter& w) {
         Ch c;
         // Short windows with pulses must be refused, whatever the pulse data holds.
         c.seq = 2, c.pulse = true;
         c.pulseBits = [](BitWriter& b) { b.put(0, 2).put(0, 6).put(0, 5).put(1, 4); };
         sce(w, c), end(w);
       },
       false},
      {"noise shaping, order 12 on a long window", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.tns = true;
         // Order 12 passes on a long window while order 13 below is refused, so the order limit
         // lies between them.
         c.tnsBits = [](BitWriter& b) { b.put(1, 2).put(1, 1).put(40, 6).put(12, 5).put(0, 1).put(1, 1).put(0, 12 * 3); };
         sce(w, c), end(w);
       },
       true},
      {"noise shaping order 13 on a long window", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.tns = true;
         c.tnsBits = [](BitWriter& b) { b.put(1, 2).put(0, 1).put(40, 6).put(13, 5).put(0, 1).put(0, 1).put(0, 13 * 3); };
         sce(w, c), end(w);
       },
       false},
      {"main-profile prediction", &main,
       [&](BitWriter& w) {
         Ch c;
         c.predictor = true, c.maxSfb = 1;
         c.predictorBits = [](BitWriter& b) { b.put(1, 1).put(7, 5).put(1, 1); };
         // Common-window bit 0: each channel of the pair writes its own window info, the first
         // with the Main-profile prediction data.
         w.put(CPE, 3).put(0, 4).put(0, 1);
         stream(w, c, false), stream(w, Ch{}, false), end(w);
       },
       true},
      {"long-term prediction data", &ltp,
       [&](BitWriter& w) {
         Ch c;
         c.predictor = true;
         // Long-term prediction data, accepted under the LTP config; the same flag under LC is
         // refused below.
         c.predictorBits = [](BitWriter& b) { b.put(1, 1).put(1000, 11).put(3, 3).put(1, 1); };
         sce(w, c), end(w);
       },
       true},
      {"predictor flag in LC", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.predictor = true;
         sce(w, c), end(w);
       },
       false},
      {"gain control (SSR only)", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.gain = true;
         sce(w, c), end(w);
       },
       false},
      {"reserved bit set", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.reserved = true;
         sce(w, c), end(w);
       },
       false},
      {"reserved codebook 12", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.sectCb = 12;
         sce(w, c), end(w);
       },
       false},
      {"empty section", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.sectLen = 0;
         sce(w, c), end(w);
       },
       false},
      {"section past the last band", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.sectLen = 2;
         sce(w, c), end(w);
       },
       false},
      {"more bands than the rate has", &mono,
       [&](BitWriter& w) {
         Ch c;
         c.maxSfb = 50, c.sectLen = 31;  // 49 bands at 44.1 kHz
         sce(w, c), end(w);
       },
       false},
      {"pair with a common window and mid/side flags", &stereo,
       [&](BitWriter& w) {
         Ch c;
         w.put(CPE, 3).put(0, 4).put(1, 1);
         icsInfo(w, c);
         // Mid/side mode 1 is followed by one flag per band, here one, since maxSfb is 1.
         w.put(1, 2).put(1, 1);
         stream(w, c, true), stream(w, c, true), end(w);
       },
       true},
      {"reserved mid/side mode", &stereo,
       [&](BitWriter& w) {
         Ch c;
         w.put(CPE, 3).put(0, 4).put(1, 1);
         icsInfo(w, c);
         // Mode 3 has no meaning, so the whole pair and its frame are refused.
         w.put(3, 2);
         stream(w, c, true), stream(w, c, true), end(w);
       },
       false},
      {"single channel in a stereo layout", &stereo, [&](BitWriter& w) { sce(w), end(w); }, false},
      {"single core channel of parametric stereo", &ps, [&](BitWriter& w) { sce(w), end(w); }, true},
      {"second channel in a mono layout", &mono, [&](BitWriter& w) { sce(w), sce(w), end(w); }, false},
      {"5.1 without its LFE", &surround,
       [&](BitWriter& w) {
         sce(w);
         // The centre channel and two pairs make five channels; the layout also asks for the LFE,
         // so the frame is incomplete.
         for (int i = 0; i < 2; i++) w.put(CPE, 3).put(0, 4).put(0, 1), stream(w, Ch{}, false), stream(w, Ch{}, false);
         end(w);
       },
       false},
      {"5.1 whole", &surround,
       [&](BitWriter& w) {
         sce(w);
         for (int i = 0; i < 2; i++) w.put(CPE, 3).put(0, 4).put(0, 1), stream(w, Ch{}, false), stream(w, Ch{}, false);
         // The LFE element carries the sixth channel that completes the layout.
         stream(w.put(LFE, 3).put(0, 4), Ch{}, false);
         end(w);
       },
       true},
      {"coupling channel", &mono, [&](BitWriter& w) { sce(w), w.put(CCE, 3).bytes(8), end(w); }, false},
      {"no channel at all", &mono, [&](BitWriter& w) { end(w); }, false},
      {"endless fill elements", &mono,
       [&](BitWriter& w) {
         sce(w);
         // A hundred empty fill elements are refused even though each one is well-formed, so the
         // walker limits how many elements a frame may hold.
         for (int i = 0; i < 100; i++) w.put(FIL, 3).put(0, 4);
         end(w);
       },
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    c.build(w);
    // A refused frame must measure -1, not some shorter length.
    int64_t want = c.ok ? int64_t(w.out.size()) : -1;
    // Followed by other bytes, as inside a media box.
    std::vector<uint8_t> d = w.out;
    // The walker must stop at the END element and not count the trailing 0xFF bytes.
    d.insert(d.end(), 64, 0xFF);
    EXPECT_EQ(aacRawFrameLength(d, *c.cfg), want);
  }
}

TEST(AacFrames, BytesThatAreNotAFrame) {
  // The same configs as the element tests (mono, Main-profile and 5.1 among them), so each input
  // meets several channel layouts.
  const aacConfig configs[] = {config({0x12, 0x08}), config({0x11, 0x90}), config({0x0a, 0x10}), config({0x11, 0xb0})};
  std::vector<std::pair<const char*, std::vector<uint8_t>>> inputs = {
      {"empty", {}},
      {"zeros", std::vector<uint8_t>(4096, 0)},
      {"ones", std::vector<uint8_t>(4096, 0xFF)},
      // A length-prefixed H.264 slice as it sits between sound frames in a media box.
      {"video NAL unit", {0x00, 0x00, 0x00, 0x10, 0x65, 0x88, 0x84, 0x00, 0x33, 0xff, 0xfe, 0xf6, 0xf0, 0xfe, 0x05,
                          0x36, 0x56, 0x04, 0x50, 0x96, 0x7b, 0x3f, 0x53, 0xe1}},
      {"box header", {0x00, 0x00, 0x10, 0x00, 'm', 'd', 'a', 't', 0x00, 0x00, 0x00, 0x00}},
  };
  // Each input, under each config, must be refused.
  for (auto& [what, d] : inputs)
    for (auto& cfg : configs) EXPECT_EQ(aacRawFrameLength(d, cfg), -1) << what << " " << cfg.channels;

  // Random bytes: whatever parses must lie inside the bytes, and little does.
  std::mt19937 rng(20);
  std::vector<uint8_t> buf(1024);
  // Each run tries all four configs, so 20000 runs make 80000 attempts.
  int parsed = 0, runs = 20000;
  for (int i = 0; i < runs; i++) {
    for (auto& b : buf) b = uint8_t(rng());
    for (auto& cfg : configs) {
      int64_t n = aacRawFrameLength(buf, cfg);
      // Any length given for random bytes must fit within the buffer that was passed in.
      ASSERT_LE(n, int64_t(buf.size()));
      parsed += n >= 0;
    }
  }
  // Fewer than 4 in 1000 runs, that is under 80 of the 80000 attempts, may be taken for frames.
  EXPECT_LT(parsed, runs * 4 / 1000) << "random buffers taken for frames";

  // A config that is not filled in measures nothing.
  EXPECT_EQ(aacRawFrameLength(std::vector<uint8_t>(64, 0), aacConfig{}), -1);
}
