// The raw AAC frame walker. It decodes nothing it does not need: Huffman code words are read
// only to step over them, scalefactors are summed only to catch values no encoder writes. What
// it does check (reserved values, band and order limits, the element list the channel layout
// calls for) is what lets it tell a frame from other bytes, since the sound between video
// frames in a media box carries no sync word.
#include "engine/repair/aac_frames.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kv {

namespace {

#include "engine/repair/aac_tables.inc"

// ---- bits ----

class BitReader {
 public:
  BitReader(Bytes d) : p_(d.data()), size_(d.size()), nbits_(int64_t(d.size()) * 8) {}

  // The next n (<= 32) bits, zero past the end; consuming them is what gets checked.
  uint32_t peek(int n) const {
    if (n == 0) return 0;
    uint64_t byte = uint64_t(pos_ >> 3);
    uint64_t w = 0;
    if (byte + 5 <= size_) {
      for (int i = 0; i < 5; i++) w = (w << 8) | p_[byte + i];
    } else {
      for (int i = 0; i < 5; i++) w = (w << 8) | (byte + i < size_ ? p_[byte + i] : 0);
    }
    return uint32_t((w << (24 + (pos_ & 7))) >> (64 - n));
  }
  void skip(int64_t n) {
    if (n < 0 || n > nbits_ - pos_) {
      fail = true;
      pos_ = nbits_;
    } else {
      pos_ += n;
    }
  }
  uint32_t read(int n) {
    uint32_t v = peek(n);
    skip(n);
    return fail ? 0 : v;
  }
  bool bit() { return read(1) != 0; }
  void byteAlign() { skip((8 - (pos_ & 7)) & 7); }
  int64_t pos() const { return pos_; }

  bool fail = false;

 private:
  const uint8_t* p_;
  uint64_t size_;
  int64_t nbits_;
  int64_t pos_ = 0;
};

// ---- Huffman ----

// A code table looked up by its first kRoot bits; longer codes go through a second table
// under their prefix. An entry holds the code's length in bits (0 = no such code), and for
// the spectral codes how many sign bits follow it and how many of its values are escapes.
constexpr int kRoot = 9;

struct HuffEntry {
  uint16_t sym = 0;
  uint8_t len = 0;    // whole code length; for a link: the second table's index width
  uint8_t signs = 0;  // sign bits after the code word (unsigned codebooks)
  uint8_t escs = 0;   // values coded as escapes (codebook 11)
  bool link = false;
  uint32_t sub = 0;  // link: where the second table starts
};

struct HuffTable {
  std::vector<HuffEntry> e;
};

template <typename CodeT>
HuffTable buildHuff(const CodeT* codes, const uint8_t* bits, int n, int cb) {
  HuffTable t;
  t.e.resize(size_t(1) << kRoot);
  // Longest code under each root prefix, to size the second tables.
  std::vector<int> subBits(size_t(1) << kRoot, 0);
  for (int i = 0; i < n; i++)
    if (bits[i] > kRoot) {
      uint32_t pre = uint32_t(codes[i]) >> (bits[i] - kRoot);
      subBits[pre] = std::max(subBits[pre], bits[i] - kRoot);
    }
  for (uint32_t pre = 0; pre < (1u << kRoot); pre++)
    if (subBits[pre]) {
      HuffEntry& l = t.e[pre];
      l.link = true;
      l.len = uint8_t(subBits[pre]);
      l.sub = uint32_t(t.e.size());
      t.e.resize(t.e.size() + (size_t(1) << subBits[pre]));
    }
  for (int i = 0; i < n; i++) {
    HuffEntry leaf;
    leaf.sym = uint16_t(i);
    leaf.len = bits[i];
    if (cb >= 1) {
      // Symbol index to values: four values of 3 levels for codebooks 1-4, two of 9, 8, 13 or
      // 17 levels for the rest; codebooks 1, 2, 5, 6 carry their signs in the code itself.
      static const int mod[12] = {0, 3, 3, 3, 3, 9, 9, 8, 8, 13, 13, 17};
      int dim = cb <= 4 ? 4 : 2;
      bool unsignedCb = !(cb == 1 || cb == 2 || cb == 5 || cb == 6);
      int v = i;
      for (int k = 0; k < dim; k++) {
        int val = v % mod[cb];
        v /= mod[cb];
        if (unsignedCb && val != 0) leaf.signs++;
        if (cb == 11 && val == 16) leaf.escs++;
      }
    }
    uint32_t code = codes[i];
    if (bits[i] <= kRoot) {
      uint32_t first = code << (kRoot - bits[i]);
      for (uint32_t k = 0; k < (1u << (kRoot - bits[i])); k++) t.e[first + k] = leaf;
    } else {
      int extra = bits[i] - kRoot;
      uint32_t pre = code >> extra;
      const HuffEntry& l = t.e[pre];
      int sb = l.len;
      uint32_t first = (code & ((1u << extra) - 1)) << (sb - extra);
      for (uint32_t k = 0; k < (1u << (sb - extra)); k++) t.e[l.sub + first + k] = leaf;
    }
  }
  return t;
}

struct Codebooks {
  HuffTable sf;
  std::array<HuffTable, 12> spec;  // 1-11
  Codebooks() {
    sf = buildHuff(kSfCode, kSfBits, 121, 0);
    spec[1] = buildHuff(kCode1, kBits1, 81, 1);
    spec[2] = buildHuff(kCode2, kBits2, 81, 2);
    spec[3] = buildHuff(kCode3, kBits3, 81, 3);
    spec[4] = buildHuff(kCode4, kBits4, 81, 4);
    spec[5] = buildHuff(kCode5, kBits5, 81, 5);
    spec[6] = buildHuff(kCode6, kBits6, 81, 6);
    spec[7] = buildHuff(kCode7, kBits7, 64, 7);
    spec[8] = buildHuff(kCode8, kBits8, 64, 8);
    spec[9] = buildHuff(kCode9, kBits9, 169, 9);
    spec[10] = buildHuff(kCode10, kBits10, 169, 10);
    spec[11] = buildHuff(kCode11, kBits11, 289, 11);
  }
};

const Codebooks& codebooks() {
  static const Codebooks cbs;
  return cbs;
}

// The code at the reader, consumed; a zero-length entry when it runs past the end.
const HuffEntry& decode(BitReader& br, const HuffTable& t) {
  static const HuffEntry none;
  const HuffEntry* e = &t.e[br.peek(kRoot)];
  if (e->link) {
    uint32_t w = br.peek(kRoot + e->len) & ((1u << e->len) - 1);
    e = &t.e[e->sub + w];
  }
  if (e->len == 0) {
    br.fail = true;
    return none;
  }
  br.skip(e->len);
  return br.fail ? none : *e;
}

// ---- frame syntax ----

enum : int { kSCE = 0, kCPE = 1, kCCE = 2, kLFE = 3, kDSE = 4, kPCE = 5, kFIL = 6, kEND = 7 };
enum : int { kEightShort = 2 };
enum : int { kZeroCb = 0, kNoiseCb = 13, kIntensity2Cb = 14, kIntensityCb = 15 };

// More elements than any channel layout plus fill and data elements would need.
constexpr int kMaxElements = 64;
// The decoder input buffer each channel is allowed: no frame is longer.
constexpr int64_t kMaxBytesPerChannel = 6144 / 8;

struct Ics {
  bool shortWin = false;
  int maxSfb = 0, numWindows = 1, numGroups = 1;
  int groupLen[8] = {1};
  uint8_t cb[8][64] = {};
};

struct Walker {
  BitReader br;
  int aot = 2;  // object type whose frame syntax applies (1 Main, 2 LC, 4 LTP)
  int sri = 0;
  int frameLen = 1024;
  uint16_t longEdges[64] = {};
  int numLong = 0;
  uint16_t shortEdges[16] = {};
  int numShort = 0;

  Walker(Bytes d) : br(d) {}

  const uint16_t* edges(const Ics& ics) const { return ics.shortWin ? shortEdges : longEdges; }
  int numSwb(const Ics& ics) const { return ics.shortWin ? numShort : numLong; }

  bool ltpData(const Ics& ics) {
    br.skip(11 + 3);  // lag, coefficient
    br.skip(std::min(ics.maxSfb, 40));
    return !br.fail;
  }

  bool icsInfo(Ics& ics, bool commonWindow) {
    if (br.bit()) return false;  // reserved
    int seq = int(br.read(2));
    br.skip(1);  // window shape
    ics.shortWin = seq == kEightShort;
    if (ics.shortWin) {
      ics.maxSfb = int(br.read(4));
      uint32_t grouping = br.read(7);
      ics.numWindows = 8;
      ics.numGroups = 1;
      ics.groupLen[0] = 1;
      for (int i = 6; i >= 0; i--) {
        if (grouping >> i & 1) {
          ics.groupLen[ics.numGroups - 1]++;
        } else {
          ics.groupLen[ics.numGroups++] = 1;
        }
      }
    } else {
      ics.maxSfb = int(br.read(6));
      ics.numWindows = 1;
      ics.numGroups = 1;
      ics.groupLen[0] = 1;
      if (br.bit()) {  // predictor data
        if (aot == 1) {
          if (br.bit()) br.skip(5);  // reset group
          br.skip(std::min(ics.maxSfb, int(kPredSfbMax[sri])));
        } else if (aot == 4) {
          if (ics.maxSfb > numLong) return false;
          if (br.bit() && !ltpData(ics)) return false;
          if (commonWindow && br.bit() && !ltpData(ics)) return false;
        } else {
          return false;
        }
      }
    }
    return !br.fail && ics.maxSfb <= numSwb(ics);
  }

  bool sectionData(Ics& ics) {
    int bits = ics.shortWin ? 3 : 5;
    uint32_t esc = (1u << bits) - 1;
    for (int g = 0; g < ics.numGroups; g++) {
      int k = 0;
      while (k < ics.maxSfb) {
        int cb = int(br.read(4));
        if (cb == 12) return false;  // reserved
        int len = 0;
        uint32_t inc;
        do {
          inc = br.read(bits);
          len += int(inc);
        } while (inc == esc && !br.fail);
        // An empty section is legal syntax, but no encoder writes one and it costs nothing
        // to refuse: random bits produce them often.
        if (br.fail || len == 0 || k + len > ics.maxSfb) return false;
        for (int i = 0; i < len; i++) ics.cb[g][k + i] = uint8_t(cb);
        k += len;
      }
    }
    return true;
  }

  bool scaleFactorData(const Ics& ics, int globalGain) {
    const HuffTable& t = codebooks().sf;
    int sf = globalGain;
    bool noisePcm = true;
    for (int g = 0; g < ics.numGroups; g++)
      for (int sfb = 0; sfb < ics.maxSfb; sfb++) {
        int cb = ics.cb[g][sfb];
        if (cb == kZeroCb) continue;
        if (cb == kNoiseCb && noisePcm) {
          noisePcm = false;
          br.skip(9);
          continue;
        }
        const HuffEntry& e = decode(br, t);
        if (br.fail) return false;
        if (cb == kNoiseCb || cb == kIntensityCb || cb == kIntensity2Cb) continue;
        sf += int(e.sym) - 60;
        if (sf < 0 || sf > 255) return false;
      }
    return !br.fail;
  }

  bool pulseData(const Ics& ics) {
    if (ics.shortWin) return false;
    int n = int(br.read(2)) + 1;
    int start = int(br.read(6));
    if (br.fail || start >= numLong) return false;
    int pos = longEdges[start];
    for (int i = 0; i < n; i++) {
      pos += int(br.read(5));
      br.skip(4);  // amplitude
      if (pos >= frameLen) return false;
    }
    return !br.fail;
  }

  bool tnsData(const Ics& ics) {
    bool s = ics.shortWin;
    int maxOrder = s ? 7 : (aot == 1 ? 20 : 12);
    for (int w = 0; w < ics.numWindows; w++) {
      int nFilt = int(br.read(s ? 1 : 2));
      if (!nFilt) continue;
      int coefRes = br.bit();
      for (int f = 0; f < nFilt; f++) {
        br.skip(s ? 4 : 6);  // length
        int order = int(br.read(s ? 3 : 5));
        if (order > maxOrder) return false;
        if (!order) continue;
        br.skip(1);  // direction
        int compress = br.bit();
        br.skip(int64_t(order) * (3 + coefRes - compress));
      }
      if (br.fail) return false;
    }
    return !br.fail;
  }

  bool spectralData(const Ics& ics) {
    const uint16_t* e = edges(ics);
    const Codebooks& cbs = codebooks();
    for (int g = 0; g < ics.numGroups; g++)
      for (int sfb = 0; sfb < ics.maxSfb; sfb++) {
        int cb = ics.cb[g][sfb];
        if (cb == kZeroCb || cb >= kNoiseCb) continue;
        const HuffTable& t = cbs.spec[cb];
        int n = (e[sfb + 1] - e[sfb]) * ics.groupLen[g] / (cb <= 4 ? 4 : 2);
        for (int i = 0; i < n; i++) {
          const HuffEntry& h = decode(br, t);
          if (br.fail) return false;
          br.skip(h.signs);
          for (int x = 0; x < h.escs; x++) {
            // Escape: N ones, a zero, then an (N+4)-bit word; values stay below 8192.
            int ones = 0;
            while (br.bit()) {
              if (++ones > 8) return false;
            }
            br.skip(ones + 4);
          }
          if (br.fail) return false;
        }
      }
    return !br.fail;
  }

  bool channelStream(Ics& ics, bool commonWindow) {
    int globalGain = int(br.read(8));
    if (!commonWindow && !icsInfo(ics, false)) return false;
    if (!sectionData(ics) || !scaleFactorData(ics, globalGain)) return false;
    if (br.bit() && !pulseData(ics)) return false;
    if (br.bit() && !tnsData(ics)) return false;
    if (br.bit()) return false;  // gain control: the SSR profile only
    return spectralData(ics);
  }

  bool channelPair() {
    br.skip(4);  // instance tag
    Ics a, b;
    bool common = br.bit();
    if (common) {
      if (!icsInfo(a, true)) return false;
      int ms = int(br.read(2));
      if (ms == 3) return false;  // reserved
      if (ms == 1) br.skip(int64_t(a.numGroups) * a.maxSfb);
      b = a;
    }
    return channelStream(a, common) && channelStream(b, common);
  }

  // Channels a program config element lays out, or -1.
  int programConfig() {
    br.skip(4 + 2 + 4);  // tag, object type, sampling index
    int front = int(br.read(4)), side = int(br.read(4)), back = int(br.read(4));
    int lfe = int(br.read(2)), assoc = int(br.read(3)), cc = int(br.read(4));
    if (br.bit()) br.skip(4);  // mono mixdown
    if (br.bit()) br.skip(4);  // stereo mixdown
    if (br.bit()) br.skip(3);  // matrix mixdown
    int channels = lfe;
    for (int i = 0; i < front + side + back; i++) channels += br.bit() ? 2 : 1, br.skip(4);
    br.skip(4 * (lfe + assoc) + 5 * cc);
    br.byteAlign();
    br.skip(int64_t(br.read(8)) * 8);  // comment
    return br.fail ? -1 : channels;
  }

  int64_t frame(int layout) {
    // The audio elements each fixed channel layout has, in order (S single, C pair, L LFE).
    static const char* const kLayouts[8] = {"", "S", "C", "SC", "SCS", "SCC", "SCCL", "SCCCL"};
    const char* want = layout >= 1 && layout <= 7 ? kLayouts[layout] : nullptr;
    // Parametric stereo codes a stereo stream as one mono core channel.
    bool monoCoreAllowed = layout == 2 && (aot == 5 || aot == 29);
    size_t next = 0;
    int channels = 0, audioElements = 0;
    for (int n = 0;; n++) {
      if (n > kMaxElements) return -1;
      int id = int(br.read(3));
      if (br.fail) return -1;
      if (id == kEND) break;
      if (id == kSCE || id == kCPE || id == kLFE) {
        char c = id == kSCE ? 'S' : id == kCPE ? 'C' : 'L';
        if (want) {
          bool ok = want[next] == c || (monoCoreAllowed && next == 0 && c == 'S');
          if (!ok) return -1;
          next++;
        }
        audioElements++;
        channels += id == kCPE ? 2 : 1;
      }
      switch (id) {
        case kSCE:
        case kLFE: {
          br.skip(4);
          Ics ics;
          if (!channelStream(ics, false)) return -1;
          break;
        }
        case kCPE:
          if (!channelPair()) return -1;
          break;
        case kCCE:
          return -1;  // coupling channels: no LC encoder in use writes them
        case kDSE: {
          br.skip(4);
          bool align = br.bit();
          int count = int(br.read(8));
          if (count == 255) count += int(br.read(8));
          if (align) br.byteAlign();
          br.skip(int64_t(count) * 8);
          break;
        }
        case kPCE:
          if (programConfig() < 0) return -1;
          break;
        case kFIL: {
          int count = int(br.read(4));
          if (count == 15) count += int(br.read(8)) - 1;
          br.skip(int64_t(count) * 8);
          break;
        }
      }
      if (br.fail) return -1;
    }
    if (want ? want[next] != '\0' : audioElements == 0) return -1;
    br.byteAlign();
    if (br.fail) return -1;
    int64_t bytes = br.pos() / 8;
    if (bytes > kMaxBytesPerChannel * channels) return -1;
    return bytes;
  }
};

int rateIndexOf(int rate) {
  // The nearest table, as for rates given explicitly.
  static const int kBelow[12] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391, 0};
  for (int i = 0; i < 12; i++)
    if (rate >= kBelow[i]) return i;
  return 11;
}

int readObjectType(BitReader& br) {
  int t = int(br.read(5));
  return t == 31 ? 32 + int(br.read(6)) : t;
}

// Sampling index (and rate) of a config; false for the reserved indexes 13 and 14.
bool readRate(BitReader& br, int& index, int& rate) {
  index = int(br.read(4));
  if (index == 15) {
    rate = int(br.read(24));
    if (rate <= 0) return false;
    index = rateIndexOf(rate);
    return true;
  }
  if (index > 12) return false;
  rate = kSampleRates[index];
  return true;
}

}  // namespace

bool parseAudioSpecificConfig(Bytes asc, aacConfig& out) {
  BitReader br(asc);
  aacConfig c;
  c.objectType = readObjectType(br);
  if (!readRate(br, c.sampleRateIndex, c.sampleRate)) return false;
  int layout = int(br.read(4));
  if (c.objectType == 5 || c.objectType == 29) {
    // Spectral band replication (and parametric stereo) over a core whose type follows.
    int extIndex, extRate;
    if (!readRate(br, extIndex, extRate)) return false;
    if (readObjectType(br) != 2) return false;
  } else if (c.objectType != 1 && c.objectType != 2 && c.objectType != 4) {
    return false;
  }
  c.frameLength = br.bit() ? 960 : 1024;
  if (br.bit()) br.skip(14);  // core coder delay
  br.skip(1);                 // extension flag: nothing follows it for these types
  if (br.fail) return false;
  c.channelConfig = layout;
  if (layout == 0) {
    // The channel layout is a program config element inside the config.
    Walker w(asc);
    w.br = br;
    c.channels = w.programConfig();
    if (c.channels <= 0) return false;
  } else if (layout <= 6) {
    c.channels = layout;
  } else if (layout == 7) {
    c.channels = 8;
  } else {
    return false;
  }
  out = c;
  return true;
}

int64_t aacRawFrameLength(Bytes d, const aacConfig& cfg) {
  Walker w(d);
  switch (cfg.objectType) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 29:
      w.aot = cfg.objectType;
      break;
    default:
      return -1;
  }
  if (cfg.sampleRateIndex < 0 || cfg.sampleRateIndex > 12) return -1;
  if (cfg.frameLength != 1024 && cfg.frameLength != 960) return -1;
  w.sri = cfg.sampleRateIndex;
  w.frameLen = cfg.frameLength;
  // Band edges for this rate, cut at the frame's end for 960-sample frames.
  int s = w.sri;
  w.numLong = cfg.frameLength == 960 ? kNumSwbLong960[s] : kNumSwbLong1024[s];
  for (int i = 0; i <= w.numLong; i++) w.longEdges[i] = std::min<uint16_t>(kSwbLong[s][i], uint16_t(w.frameLen));
  w.longEdges[w.numLong] = uint16_t(w.frameLen);
  w.numShort = kNumSwbShort[s];
  for (int i = 0; i <= w.numShort; i++)
    w.shortEdges[i] = std::min<uint16_t>(kSwbShort[s][i], uint16_t(w.frameLen / 8));
  w.shortEdges[w.numShort] = uint16_t(w.frameLen / 8);
  // The layout: the config's own, else the one a plain channel count implies.
  int layout = cfg.channelConfig;
  if (layout < 0) layout = cfg.channels == 8 ? 7 : (cfg.channels >= 1 && cfg.channels <= 6 ? cfg.channels : 0);
  return w.frame(layout);
}

}  // namespace kv
