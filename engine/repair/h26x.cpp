/*
 * Parses H.264 and H.265 NAL units only as far as needed to test whether bytes are plausible and
 * to read picture size and the slice fields used for frame ordering. Each parser first copies a
 * bounded prefix through unescapeRBSP, then reads it with bitReader, whose sticky bad flag turns
 * any over-read into a refusal. naluParams keeps parameter sets by id, filled by add or by
 * paramsFromConfig from a codec configuration record. parseSliceHeader can only succeed after the
 * PPS it names, and that PPS's SPS, have been stored.
 */
#include "engine/repair/h26x.h"

#include <algorithm>

namespace kv {

// Drops each 3 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01; the zero count
// restarts after a drop. Output stops at max bytes, so the cost stays bounded for a large NAL.
std::vector<uint8_t> unescapeRBSP(Bytes nal, size_t max) {
  std::vector<uint8_t> out;
  out.reserve(std::min(nal.size(), max));
  int zeros = 0;
  for (size_t i = 0; i < nal.size() && out.size() < max; ++i) {
    uint8_t b = nal[i];
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

// Reading starts at bit fromByte*8; a start past the end marks the reader bad at once.
bitReader::bitReader(Bytes b, size_t fromByte) : p(b.data()), bits(b.size() * 8), pos(fromByte * 8) {
  if (pos > bits) bad = true;
}

// Reads most significant bit first. Running out sets bad and returns 0, discarding the partial
// value; n == 0 returns 0.
uint32_t bitReader::u(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (pos >= bits) {
      bad = true;
      return 0;
    }
    v = (v << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1);
    ++pos;
  }
  return v;
}

// Counts leading zeros, then reads that many bits: 00101 gives zeros=2 and suffix 1, so 3+1=4.
// More than 31 zeros is refused so that the value fits 32 bits.
uint32_t bitReader::ue() {
  int zeros = 0;
  while (!bad && u(1) == 0) {
    if (++zeros > 31) {
      bad = true;
      return 0;
    }
  }
  if (bad) return 0;
  return uint32_t((uint64_t(1) << zeros) - 1 + u(zeros));
}

int32_t bitReader::se() {
  uint32_t k = ue();
  // Odd codes map to positives and even codes to negatives: 1→1, 2→-1, 3→2, 0→0.
  return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
}

void bitReader::skip(size_t n) {
  // The position still advances past the end, but u() checks it, so every later read fails as
  // well.
  pos += n;
  if (pos > bits) bad = true;
}

namespace {

// Byte budgets for unescaping: parameter sets need at most 512 bytes of payload, and the
// slice-header fields read here need at most 96.
constexpr size_t kParamMax = 512, kSliceMax = 96;

// An exp-Golomb value that must be small anyway, clamped so that arithmetic on it cannot
// overflow; the callers' range checks then refuse it.
int ueSmall(bitReader& b) { return int(std::min<uint32_t>(b.ue(), 1u << 20)); }

// Cropping offsets; a picture is never cropped by more than its own size, so larger values are
// refused before they are multiplied.
bool readCrop(bitReader& b, int& l, int& r, int& t, int& btm) {
  uint32_t v[4];
  for (auto& x : v) {
    x = b.ue();
    if (x > 20000) return false;
  }
  l = int(v[0]), r = int(v[1]), t = int(v[2]), btm = int(v[3]);
  return true;
}

bool parseSPS264(Bytes nal, int& id, h264SPS& s) {
  auto r = unescapeRBSP(nal.subspan(1), kParamMax);
  bitReader b(r);
  int profile = int(b.u(8));
  // Constraint flags and level_idc, not needed.
  b.u(16);
  id = ueSmall(b);
  if (id > 31) return false;
  static const int high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  bool isHigh = false;
  for (int h : high) isHigh = isHigh || profile == h;
  if (isHigh) {
    s.chroma = ueSmall(b);
    if (s.chroma > 3) return false;
    if (s.chroma == 3) s.sepColour = b.u(1);
    // Luma and chroma bit depths minus 8, each limited to 6.
    if (b.ue() > 6 || b.ue() > 6) return false;
    b.u(1);
    // Scaling lists are read only to step over them: six 4x4 lists, then two or six 8x8 lists.
    // Once next reaches 0, the list's remaining deltas are absent from the stream.
    if (b.u(1)) {
      for (int i = 0; i < (s.chroma != 3 ? 8 : 12); ++i) {
        if (!b.u(1)) continue;
        int n = i < 6 ? 16 : 64, last = 8, next = 8;
        for (int j = 0; j < n && !b.bad; ++j) {
          if (next != 0) next = (last + b.se() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  s.log2MaxFrameNum = ueSmall(b) + 4;
  s.pocType = ueSmall(b);
  if (s.log2MaxFrameNum > 16 || s.pocType > 2) return false;
  if (s.pocType == 0) {
    s.log2MaxPocLsb = ueSmall(b) + 4;
    if (s.log2MaxPocLsb > 16) return false;
  } else if (s.pocType == 1) {
    b.u(1);
    b.se();
    b.se();
    uint32_t k = b.ue();
    if (k > 255) return false;
    for (uint32_t i = 0; i < k; ++i) b.se();
  }
  // max_num_ref_frames is unused.
  b.ue();
  s.gapsAllowed = b.u(1);
  // Sizes are in macroblocks, or in field map units when frameMbsOnly is 0.
  uint32_t w = b.ue() + 1, h = b.ue() + 1;
  s.frameMbsOnly = b.u(1);
  if (b.bad || w > 1024 || h > 1024) return false;
  if (!s.frameMbsOnly) b.u(1);
  b.u(1);
  int cl = 0, cr = 0, ct = 0, cb = 0;
  if (b.u(1) && !readCrop(b, cl, cr, ct, cb)) return false;
  if (b.bad) return false;
  // Crop offsets are in chroma units and doubled vertically for field coding. For example, 4:2:0
  // frames with w=120, h=68 and crop bottom 4 give 1920 x (1088-2*4)=1080.
  const int fm = s.frameMbsOnly ? 1 : 2;
  const bool mono = s.chroma == 0 || s.sepColour;
  const int cx = mono || s.chroma == 3 ? 1 : 2, cy = (mono || s.chroma != 1 ? 1 : 2) * fm;
  s.mbs = int(w * h) * fm;
  s.width = int(w) * 16 - cx * (cl + cr);
  s.height = int(h) * 16 * fm - cy * (ct + cb);
  return s.width > 0 && s.height > 0;
}

bool parsePPS264(Bytes nal, int& id, h264PPS& p) {
  auto r = unescapeRBSP(nal.subspan(1), 16);
  bitReader b(r);
  id = ueSmall(b);
  // The PPS id and its SPS id come first, so 16 bytes are enough.
  p.sps = ueSmall(b);
  return !b.bad && id <= 255 && p.sps <= 31;
}

bool parseSPS265(Bytes nal, int& id, h265SPS& s) {
  auto r = unescapeRBSP(nal.subspan(2), kParamMax);
  bitReader b(r);
  // Video parameter set id, then max sub-layers minus 1 and the temporal nesting flag.
  b.u(4);
  int subMinus1 = int(b.u(3));
  if (subMinus1 > 6) return false;
  s.maxSubLayers = subMinus1 + 1;
  b.u(1);
  // The general profile, tier and level take 96 bits.
  b.skip(96);
  bool prof[8] = {}, lev[8] = {};
  for (int i = 0; i < subMinus1; ++i) prof[i] = b.u(1), lev[i] = b.u(1);
  if (subMinus1 > 0)
    for (int i = subMinus1; i < 8; ++i) b.u(2);
  for (int i = 0; i < subMinus1; ++i) {
    if (prof[i]) b.skip(88);
    if (lev[i]) b.skip(8);
  }
  id = ueSmall(b);
  if (id > 15) return false;
  int chroma = ueSmall(b);
  if (chroma > 3) return false;
  if (chroma == 3) s.sepColour = b.u(1);
  uint32_t w = b.ue(), h = b.ue();
  // Width and height are in luma samples.
  if (b.bad || w == 0 || h == 0 || w > 16888 || h > 16888) return false;
  int cl = 0, cr = 0, ct = 0, cb = 0;
  if (b.u(1) && !readCrop(b, cl, cr, ct, cb)) return false;
  if (b.ue() > 8 || b.ue() > 8) return false;
  s.log2MaxPocLsb = ueSmall(b) + 4;
  if (s.log2MaxPocLsb > 16) return false;
  bool all = b.u(1);
  // Sub-layer ordering info: three values per sub-layer, or only the highest when the all-layers
  // flag is clear.
  for (int i = all ? 0 : subMinus1; i <= subMinus1; ++i) b.ue(), b.ue(), b.ue();
  int minCb = ueSmall(b) + 3, diff = ueSmall(b);
  // CTB size must stay within 8 to 64 luma samples. A 1920x1080 picture with 64-sample CTBs has
  // 30*17=510.
  if (b.bad || minCb > 6 || minCb + diff > 6) return false;
  int ctb = 1 << (minCb + diff);
  s.ctbs = int((w + ctb - 1) / ctb) * int((h + ctb - 1) / ctb);
  const int sx = chroma == 1 || chroma == 2 ? 2 : 1, sy = chroma == 1 ? 2 : 1;
  s.width = int(w) - sx * (cl + cr);
  s.height = int(h) - sy * (ct + cb);
  return s.width > 0 && s.height > 0;
}

bool parsePPS265(Bytes nal, int& id, h265PPS& p) {
  auto r = unescapeRBSP(nal.subspan(2), 16);
  bitReader b(r);
  id = ueSmall(b);
  p.sps = ueSmall(b);
  // These flags are read in the order the slice header needs them.
  p.dependentSlices = b.u(1);
  p.outputFlag = b.u(1);
  p.extraBits = int(b.u(3));
  return !b.bad && id <= 63 && p.sps <= 15;
}

// For example, 510 gives 9 and 1 gives 0, the bit width of a slice segment address.
int bitsFor(int n) {  // Ceil(Log2(n))
  int k = 0;
  while ((1 << k) < n) ++k;
  return k;
}

// SEI messages up to the trailing bits: type and size bytes (0xFF extends), then the payload.
// A long SEI is checked over its first bytes only, so the check costs the same for any length.
bool plausibleSEI(Bytes nal, size_t hdr) {
  constexpr size_t kMax = 4096;
  auto r = unescapeRBSP(nal.subspan(hdr), kMax);
  const bool whole = r.size() < kMax;
  const size_t n = r.size();
  size_t p = 0;
  for (int msgs = 0; msgs < 64; ++msgs) {
    // After at least one message, a lone 0x80 as the last byte is the trailing bits.
    if (msgs > 0 && p + 1 == n && r[p] == 0x80) return true;
    uint64_t s = 0;
    while (p < n && r[p] == 0xFF) ++p;
    // Running out of bytes counts as plausible only when unescapeRBSP cut the NAL at kMax, not
    // when the NAL itself ends mid-message.
    if (p++ >= n) return !whole;
    while (p < n && r[p] == 0xFF) s += 255, ++p;
    if (p >= n) return !whole;
    s += r[p++];
    if (s > n - p) return !whole;
    p += size_t(s);
  }
  return false;
}

bool parsesAsParamSet(Bytes nal, bool h265, int t) {
  int id = 0;
  if (h265) {
    h265SPS s;
    h265PPS q;
    return t == 33 ? parseSPS265(nal, id, s) : parsePPS265(nal, id, q);
  }
  h264SPS s;
  h264PPS q;
  return t == 7 ? parseSPS264(nal, id, s) : parsePPS264(nal, id, q);
}

}  // namespace

// Only stored SPSs count; PPSs alone do not.
bool naluParams::any() const {
  if (h265) {
    for (auto& s : sps5)
      if (s) return true;
    return false;
  }
  for (auto& s : sps4)
    if (s) return true;
  return false;
}

bool naluParams::add(Bytes nal) {
  // The forbidden zero bit must be clear, and the header must be complete plus one byte. A later
  // set with the same id replaces the earlier one.
  if (nal.size() < (h265 ? 3u : 2u) || (nal[0] & 0x80)) return false;
  int id = 0;
  if (h265) {
    int t = (nal[0] >> 1) & 0x3F;
    if (t == 33) {
      h265SPS s;
      if (!parseSPS265(nal, id, s)) return false;
      sps5[size_t(id)] = s;
      return true;
    }
    if (t == 34) {
      h265PPS p;
      if (!parsePPS265(nal, id, p)) return false;
      pps5[size_t(id)] = p;
      return true;
    }
    return false;
  }
  int t = nal[0] & 0x1F;
  if (t == 7) {
    h264SPS s;
    if (!parseSPS264(nal, id, s)) return false;
    sps4[size_t(id)] = s;
    return true;
  }
  if (t == 8) {
    h264PPS p;
    if (!parsePPS264(nal, id, p)) return false;
    pps4[size_t(id)] = p;
    return true;
  }
  return false;
}

// Dimensions of the lowest-id SPS stored, or {0,0} when there is none.
std::pair<int, int> naluParams::size() const {
  if (h265) {
    for (auto& s : sps5)
      if (s) return {s->width, s->height};
  } else {
    for (auto& s : sps4)
      if (s) return {s->width, s->height};
  }
  return {0, 0};
}

void paramsFromConfig(Bytes c, bool h265, naluParams& out) {
  out.h265 = h265;
  size_t p;
  auto take = [&](size_t& q) -> bool {
    // Each unit is a 16-bit big-endian length followed by its bytes. Bad units are passed to add
    // and simply fail there; only broken framing stops the walk.
    if (q + 2 > c.size()) return false;
    size_t len = be16(c, q);
    if (q + 2 + len > c.size()) return false;
    out.add(c.subspan(q + 2, len));
    q += 2 + len;
    return true;
  };
  if (!h265) {
    if (c.size() < 7) return;
    p = 5;
    // In the H.264 record, the low 5 bits of byte 5 give the SPS count, and a PPS count byte
    // follows the SPSs.
    int ns = c[p++] & 0x1F;
    for (int i = 0; i < ns; ++i)
      if (!take(p)) return;
    if (p >= c.size()) return;
    int np = c[p++];
    for (int i = 0; i < np; ++i)
      if (!take(p)) return;
    return;
  }
  if (c.size() < 23) return;
  p = 22;
  int arrays = c[p++];
  for (int a = 0; a < arrays; ++a) {
    if (p + 3 > c.size()) return;
    // Each H.265 array is a type byte followed by a 16-bit unit count. add reads each unit's own
    // type, so the array type byte is skipped.
    int n = be16(c, p + 1);
    p += 3;
    for (int i = 0; i < n; ++i)
      if (!take(p)) return;
  }
}

sliceHdr parseSliceHeader(Bytes nal, const naluParams& ps) {
  // ok stays false unless every check passes, though fields set before a refusal keep their
  // values.
  sliceHdr h;
  if (ps.h265) {
    if (nal.size() < 3) return h;
    h.type = (nal[0] >> 1) & 0x3F;
    int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
    // The header stores the temporal id plus one, so a stored 0 gives -1 and is refused.
    h.tid = (nal[1] & 7) - 1;
    if (layer != 0 || h.tid < 0) return h;
    auto r = unescapeRBSP(nal.subspan(2), kSliceMax);
    bitReader b(r);
    h.firstInPic = b.u(1);
    const bool irap = h.type >= 16 && h.type <= 23;
    if (irap) b.u(1);
    uint32_t ppsId = b.ue();
    if (b.bad || ppsId > 63 || !ps.pps5[ppsId] || !ps.sps5[size_t(ps.pps5[ppsId]->sps)]) return h;
    const h265PPS& pp = *ps.pps5[ppsId];
    const h265SPS& sp = *ps.sps5[size_t(pp.sps)];
    if (h.tid >= sp.maxSubLayers) return h;
    bool dependent = false;
    if (!h.firstInPic) {
      if (pp.dependentSlices) dependent = b.u(1);
      // A slice segment address must be nonzero and inside the picture's CTB count.
      uint32_t addr = b.u(bitsFor(sp.ctbs));
      if (addr == 0 || int64_t(addr) >= sp.ctbs) return h;
    }
    // Types 16-18 are counted with IDR, since they too start a fresh picture order.
    h.idr = h.type == 19 || h.type == 20 || (h.type >= 16 && h.type <= 18);
    h.cra = h.type == 21;
    // Even types up to 14 are sub-layer non-reference pictures.
    h.ref = !(h.type <= 14 && h.type % 2 == 0);
    h.log2MaxPocLsb = sp.log2MaxPocLsb;
    if (!dependent) {
      b.u(pp.extraBits);
      uint32_t st = b.ue();
      // An IRAP slice must be of type 2.
      if (st > 2 || (irap && st != 2)) return h;
      if (pp.outputFlag) b.u(1);
      if (sp.sepColour) b.u(2);
      // IDR pictures carry no POC lsb.
      if (h.type != 19 && h.type != 20) h.pocLsb = int(b.u(sp.log2MaxPocLsb));
    }
    h.ok = !b.bad;
    return h;
  }
  if (nal.size() < 2) return h;
  h.type = nal[0] & 0x1F;
  const int refIdc = (nal[0] >> 5) & 3;
  h.ref = refIdc != 0;
  h.idr = h.type == 5;
  // An IDR NAL with nal_ref_idc 0 is refused.
  if (h.idr && !h.ref) return h;
  auto r = unescapeRBSP(nal.subspan(1), kSliceMax);
  bitReader b(r);
  uint32_t firstMb = b.ue(), st = b.ue(), ppsId = b.ue();
  if (b.bad || st > 9 || ppsId > 255 || !ps.pps4[ppsId] || !ps.sps4[size_t(ps.pps4[ppsId]->sps)]) return h;
  const h264SPS& sp = *ps.sps4[size_t(ps.pps4[ppsId]->sps)];
  if (int64_t(firstMb) >= sp.mbs) return h;
  if (h.idr && st % 5 != 2 && st % 5 != 4) return h;
  h.firstInPic = firstMb == 0;
  if (sp.sepColour) b.u(2);
  h.frameNum = int(b.u(sp.log2MaxFrameNum));
  if (h.idr && h.frameNum != 0) return h;
  // field_pic_flag, then bottom_field_flag only when set.
  if (!sp.frameMbsOnly && b.u(1)) b.u(1);
  // idr_pic_id.
  if (h.idr && b.ue() > 65535) return h;
  h.pocType = sp.pocType;
  h.log2MaxPocLsb = sp.log2MaxPocLsb;
  h.log2MaxFrameNum = sp.log2MaxFrameNum;
  h.gapsAllowed = sp.gapsAllowed;
  if (sp.pocType == 0) h.pocLsb = int(b.u(sp.log2MaxPocLsb));
  h.ok = !b.bad;
  return h;
}

bool plausibleNonVCL(Bytes nal, bool h265) {
  if (nal.empty()) return false;
  if (h265) {
    if (nal.size() < 2) return false;
    int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
    if (layer != 0) return false;
    int t = (nal[0] >> 1) & 0x3F;
    if (t == 39 || t == 40) return plausibleSEI(nal, 2);
    // An access unit delimiter carries a 3-bit picture type followed by a stop bit, so the low
    // five bits must be 10000.
    if (t == 35) return nal.size() == 3 && (nal[2] & 0x1F) == 0x10;
    if (t == 32) return nal.size() >= 6 && nal.size() <= 4096;
    if (t == 33 || t == 34) return nal.size() >= 3 && parsesAsParamSet(nal, true, t);
    return t == 36 || t == 37;  // end of sequence, end of bitstream
  }
  int t = nal[0] & 0x1F, refIdc = (nal[0] >> 5) & 3;
  switch (t) {
    case 6:
      return refIdc == 0 && plausibleSEI(nal, 1);
    case 7:
    case 8:
      return refIdc != 0 && nal.size() >= 2 && parsesAsParamSet(nal, false, t);
    case 9:
      return refIdc == 0 && nal.size() == 2 && (nal[1] & 0x1F) == 0x10;
    case 10:
    case 11:
      // End of sequence and end of stream are just the header byte.
      return refIdc == 0 && nal.size() == 1;
    case 12:
      // Filler data is 0xFF bytes ending in the 0x80 trailing byte.
      return refIdc == 0 && nal.size() >= 2 && nal[1] == 0xFF && nal.back() == 0x80;
    default:
      return false;
  }
}

}  // namespace kv
