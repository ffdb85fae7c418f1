// Rebuilding a lost index from a sample video. A recording cut off before its index was written
// keeps its coded frames in the media box, but the codec setup (parameter sets, NAL length size,
// resolution) lives only in the index; a healthy clip from the same device supplies it. The
// frames are found by walking the media's length-prefixed NAL units, and a new index lists
// every frame found, each frame its own chunk; when the sample's sound is AAC, the bytes between
// the frames that are exactly AAC frames become a second track.
#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include "engine/base/format.h"
#include "engine/repair/aac_frames.h"
#include "engine/repair/mp4.h"

namespace kv {

namespace {

void append(std::vector<uint8_t>& v, Bytes b) { v.insert(v.end(), b.begin(), b.end()); }

// A container around body: 8-byte header, 16 past 4 GiB.
std::vector<uint8_t> container(const char* type, Bytes body) {
  std::vector<uint8_t> v = boxHeader(body.size(), type);
  append(v, body);
  return v;
}

Bytes bodyOf(Bytes d, const mp4Box& b) { return d.subspan(size_t(b.off + b.hdrSize), size_t(b.size - b.hdrSize)); }

// The first child of the given type in a container body, strictly walked.
std::optional<Bytes> child(Bytes body, std::string_view type) {
  for (auto& b : parseMP4Boxes(body, 0, false))
    if (b.typ == type) return bodyOf(body, b);
  return std::nullopt;
}

// The decoder configuration (avcC or hvcC body) of the first visual entry of an stsd body.
std::optional<Bytes> decoderConfig(Bytes stsd) {
  if (stsd.size() < 16) return std::nullopt;
  const uint64_t sz = be32(stsd, 8);
  if (sz < 86 || sz > stsd.size() - 8) return std::nullopt;
  Bytes entry = stsd.subspan(8, size_t(sz));
  for (auto& c : parseMP4Boxes(entry.subspan(86), 0, false))
    if (c.typ == "avcC" || c.typ == "hvcC") return entry.subspan(86 + size_t(c.off + c.hdrSize), size_t(c.size - c.hdrSize));
  return std::nullopt;
}

// The media time where a track's edit list starts playing (its first edit that is not empty),
// when it is under a second: the encoder's priming that players skip.
uint32_t primingOf(Bytes trak, uint32_t ts) {
  auto edts = child(trak, "edts");
  if (!edts) return 0;
  auto elst = child(*edts, "elst");
  if (!elst || elst->size() < 8) return 0;
  const bool v1 = (*elst)[0] == 1;
  const size_t es = v1 ? 20 : 12;
  const uint64_t n = be32(*elst, 4);
  for (uint64_t i = 0; i < n && 8 + (i + 1) * es <= elst->size(); ++i) {
    const size_t at = size_t(8 + i * es + (v1 ? 8 : 4));
    const int64_t mt = v1 ? int64_t(be64(*elst, at)) : int64_t(int32_t(be32(*elst, at)));
    if (mt < 0) continue;
    return mt < int64_t(ts) ? uint32_t(mt) : 0;
  }
  return 0;
}

// An MPEG-4 descriptor's size: up to four bytes of seven bits each.
bool descSize(Bytes b, size_t& p, size_t& size) {
  size = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= b.size()) return false;
    uint8_t c = b[p++];
    size = (size << 7) | (c & 0x7F);
    if (!(c & 0x80)) return size <= b.size() - p;
  }
  return false;
}

// The AudioSpecificConfig of the first "esds" box in an AAC sample description (MP4 puts it
// in the entry, QuickTime inside a "wave" box; the search covers both).
std::vector<uint8_t> aacConfigOf(Bytes stsd) {
  if (stsd.size() < 16 || std::memcmp(stsd.data() + 12, "mp4a", 4) != 0) return {};
  for (size_t i = 12; i + 8 <= stsd.size(); ++i) {
    if (std::memcmp(stsd.data() + i + 4, "esds", 4) != 0 || i < 4) continue;
    uint64_t bs = be32(stsd, i);
    if (bs < 12 || bs > stsd.size() - i) continue;
    Bytes e = stsd.subspan(i + 12, size_t(bs - 12));
    size_t p = 0, n = 0;
    if (p >= e.size() || e[p++] != 3 || !descSize(e, p, n) || p + 3 > e.size()) return {};
    uint8_t fl = e[p + 2];
    p += 3;
    if (fl & 0x80) p += 2;
    if (fl & 0x40) {
      if (p >= e.size()) return {};
      p += 1 + e[p];
    }
    if (fl & 0x20) p += 2;
    if (p >= e.size() || e[p++] != 4 || !descSize(e, p, n) || p + 13 > e.size()) return {};
    if (e[p] != 0x40) return {};  // MPEG-4 audio
    p += 13;
    if (p >= e.size() || e[p++] != 5 || !descSize(e, p, n) || n == 0) return {};
    return std::vector<uint8_t>(e.begin() + p, e.begin() + p + n);
  }
  return {};
}

void identityMatrix(std::vector<uint8_t>& v) {
  const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t x : m) putBE(v, x, 4);
}

}  // namespace

std::vector<uint8_t> fullBox(const char* type, uint8_t version, uint32_t flags, Bytes body) {
  // Version and flags are the first 4 bytes of the box's body.
  std::vector<uint8_t> v = boxHeader(body.size() + 4, type);
  v.push_back(version);
  putBE(v, flags & 0xFFFFFF, 3);
  append(v, body);
  return v;
}

engErr extractRefVideoProfile(Bytes ref, refVideoProfile& out) {
  out = refVideoProfile{};
  int64_t start = findFirstMP4Box(ref);
  Bytes cut = start > 0 ? ref.subspan(size_t(start)) : ref;
  std::optional<Bytes> moov;
  bool haveFtyp = false;
  for (auto& b : parseMP4Boxes(cut, 0, false)) {
    if (b.typ == "ftyp" && !haveFtyp) {
      out.ftyp.assign(cut.begin() + b.off, cut.begin() + b.off + b.size);
      haveFtyp = true;
    }
    if (b.typ == "moov" && !moov) moov = bodyOf(cut, b);
  }
  if (!moov) return repairErr("정상 샘플 영상에 moov 메타데이터가 없습니다");
  bool taken = false;
  for (auto& t : parseMP4Boxes(*moov, 0, false)) {
    if (t.typ != "trak") continue;
    auto mdia = child(bodyOf(*moov, t), "mdia");
    if (!mdia) continue;
    std::string handler;
    uint32_t ts = 0;
    uint64_t dur = 0;
    std::optional<Bytes> minf;
    for (auto& c : parseMP4Boxes(*mdia, 0, false)) {
      Bytes cb = bodyOf(*mdia, c);
      if (c.typ == "hdlr" && cb.size() > 11) handler.assign(reinterpret_cast<const char*>(cb.data()) + 8, 4);
      if (c.typ == "mdhd" && cb.size() > 19) {
        if (cb[0] == 0) {
          ts = be32(cb, 12);
          dur = be32(cb, 16);
        } else if (cb[0] == 1 && cb.size() > 31) {
          ts = be32(cb, 20);
          dur = be64(cb, 24);
        }
      }
      if (c.typ == "minf") minf = cb;
    }
    ++out.otherTracks;
    if (handler == "soun") {
      out.hadAudio = true;
      std::optional<Bytes> stbl, stsd, stts;
      if (minf) stbl = child(*minf, "stbl");
      if (stbl) stsd = child(*stbl, "stsd"), stts = child(*stbl, "stts");
      if (stsd && out.audioStsd.empty() && ts != 0) {
        auto asc = aacConfigOf(*stsd);
        if (!asc.empty()) {
          out.audioStsd.assign(stsd->begin(), stsd->end());
          out.asc.assign(asc.begin(), asc.end());
          out.audioTimescale = ts;
          if (stts && stts->size() >= 16 && be32(*stts, 4) > 0 && be32(*stts, 12) > 0) out.audioDelta = be32(*stts, 12);
          out.audioSkip = primingOf(bodyOf(*moov, t), ts);
          --out.otherTracks;
        }
      }
    }
    if (handler != "vide" || taken || !minf) continue;
    auto stbl = child(*minf, "stbl");
    if (!stbl) continue;
    auto stsd = child(*stbl, "stsd");
    uint64_t count = 0;
    if (auto stsz = child(*stbl, "stsz"); stsz && stsz->size() > 11) count = be32(*stsz, 8);
    if (!stsd) continue;
    videoStsd v = parseVideoStsd(*stsd);
    if (!v.found) continue;
    out.stsd.assign(stsd->begin(), stsd->end());
    out.width = v.Width;
    out.height = v.Height;
    out.codec = v.codec;
    out.nalLenSize = v.nalLen;
    out.params.h265 = v.codec == "h265";
    if (auto cfg = decoderConfig(*stsd)) paramsFromConfig(*cfg, out.params.h265, out.params);
    if (ts != 0) out.timescale = ts;
    if (count == 0 || dur == 0) {
      if (out.timescale >= 30) out.defDur = out.timescale / 30;
    } else if (dur / count != 0) {
      out.defDur = uint32_t(std::min<uint64_t>(dur / count, 0xFFFFFFFFull));
    }
    taken = true;
    --out.otherTracks;
  }
  if (!taken) return repairErr("정상 샘플 영상에서 H.264/H.265 비디오 트랙 설정(avcC/hvcC)을 찾을 수 없습니다");
  return {};
}

naluInfo inspectNALU(Bytes d, int64_t p, int L, std::string_view codec) {
  naluInfo r;
  const int64_t n = int64_t(d.size());
  if (L < 1 || L > 4 || p < 0 || p + L + 1 > n) return r;
  uint64_t len = 0;
  for (int i = 0; i < L; ++i) len = (len << 8) | d[size_t(p + i)];
  if (len < 1 || len > 16777216 || int64_t(len) > n - p - L) return r;
  r.len = int64_t(len);
  const uint8_t h = d[size_t(p + L)];
  if (h & 0x80) return r;
  if (codec == "h265") {
    if (len < 2 || (d[size_t(p + L + 1)] & 7) == 0) return r;
    int t = (h >> 1) & 0x3F;
    r.type = t;
    if (t <= 9 || (t >= 16 && t <= 21)) {
      r.ok = r.vcl = true;
      r.sync = t >= 16;
    } else if ((t >= 32 && t <= 35) || t == 39) {
      r.ok = r.leading = true;
    } else if (t == 40) {
      r.ok = true;
    }
    return r;
  }
  int t = h & 0x1F;
  r.type = t;
  if (t >= 1 && t <= 5) {
    r.ok = r.vcl = true;
    r.sync = t == 5;
  } else if (t >= 6 && t <= 9) {
    r.ok = r.leading = true;
  } else if (t >= 10 && t <= 12) {
    r.ok = true;
  }
  return r;
}

namespace {

// The frame walk. Without parameter sets it follows the units as they chain and regains its
// footing byte by byte where a unit and its successor both parse. With them, a unit counts only
// when its contents hold up (a slice header that the parameter sets decode, an SEI that ends on
// its trailing bits, a delimiter of the right size), and after foreign bytes the walk resumes
// at the next slice that starts a picture in sequence (H.264 frame_num), or at the parameter
// sets and SEI leading to one. Each position costs a bounded check, so the walk stays linear.
struct frameWalk {
  Bytes d;
  int L = 4;
  bool h265 = false;
  bool deep = false;
  naluParams ps;
  scanReport rep;
  std::vector<mp4Sample> out;
  const std::function<bool(Bytes)>* foreign = nullptr;

  // The open picture and the header of its first slice.
  bool open = false;
  mp4Sample cur;
  sliceHdr curHdr;
  // Units are rarely longer than a few MiB: a longer length read from foreign bytes is noise.
  int64_t lenCap = int64_t(4) << 20;
  int64_t curEnd = 0;
  int64_t S = -1;  // first leading unit waiting for its picture

  // H.264 frame_num of the last reference picture, -1 until one is taken.
  int prevRefFrameNum = -1;
  // Picture order count state.
  bool haveSeq = false;
  int64_t prevPocMsb = 0, prevPocLsb = 0, lastPoc = 0;

  Bytes nal(int64_t p, const naluInfo& u) const { return d.subspan(size_t(p + L), size_t(u.len)); }

  bool continues(const sliceHdr& h) const {
    if (h265 || h.idr || h.gapsAllowed || prevRefFrameNum < 0) return true;
    const int mx = 1 << h.log2MaxFrameNum;
    return h.frameNum == prevRefFrameNum || h.frameNum == (prevRefFrameNum + 1) % mx;
  }

  // A slice that continues the open picture: same frame, same order count.
  bool samePicture(const sliceHdr& h) const {
    return open && curHdr.ok && h.type == curHdr.type && h.pocLsb == curHdr.pocLsb && h.frameNum == curHdr.frameNum;
  }

  // A unit whose contents hold up; for slices, h gets the header.
  bool valid(int64_t p, const naluInfo& u, const naluParams& with, sliceHdr& h) const {
    if (!u.ok) return false;
    if (!deep) return true;
    if (u.len > lenCap) return false;
    Bytes n = nal(p, u);
    if (u.vcl) {
      h = parseSliceHeader(n, with);
      return h.ok;
    }
    return plausibleNonVCL(n, h265);
  }

  // Whether what follows a slice ending at E makes sense: the end of the data (or a unit cut
  // by it), another unit that holds up, or the bytes of another track. Near the end anything
  // goes, since a recording cut off leaves a packet cut anywhere.
  bool successorOK(int64_t E) const {
    const int64_t n = int64_t(d.size());
    if (n - E <= 8192) return true;
    naluInfo u = inspectNALU(d, E, L, h265 ? "h265" : "h264");
    sliceHdr h;
    if (valid(E, u, ps, h)) return true;
    return foreign && (*foreign)(d.subspan(size_t(E), size_t(std::min<int64_t>(n - E, 16384))));
  }

  // Whether the walk may resume at p: a slice starting a picture in sequence, or leading
  // units that reach one.
  bool candidate(int64_t p) const {
    naluInfo u = inspectNALU(d, p, L, h265 ? "h265" : "h264");
    if (!u.ok) return false;
    sliceHdr h;
    if (!deep) {
      const int64_t E = p + L + u.len, n = int64_t(d.size());
      return E == n || (n - E > L + 1 && inspectNALU(d, E, L, h265 ? "h265" : "h264").ok);
    }
    if (u.vcl) return valid(p, u, ps, h) && h.firstInPic && continues(h) && successorOK(p + L + u.len);
    if (!u.leading || !valid(p, u, ps, h)) return false;
    std::optional<naluParams> tmp;
    int64_t q = p;
    for (int k = 0; k < 8; ++k) {
      if (u.leading && (u.type == 7 || u.type == 8 || u.type == 33 || u.type == 34)) {
        if (!tmp) tmp = ps;
        tmp->add(nal(q, u));
      }
      q += L + u.len;
      u = inspectNALU(d, q, L, h265 ? "h265" : "h264");
      if (!valid(q, u, tmp ? *tmp : ps, h)) return false;
      if (u.vcl) return h.firstInPic && continues(h) && successorOK(q + L + u.len);
      if (!u.leading) return false;
    }
    return false;
  }

  void close() {
    if (!open) return;
    open = false;
    const int64_t size = curEnd - cur.relOff;
    if (size <= 0 || size > 0xFFFFFFFFll) return;
    cur.size = uint32_t(size);
    out.push_back(cur);
  }

  // The picture order count of a picture starting with slice h (H.264 type 0, H.265).
  void order(const sliceHdr& h, mp4Sample& s) {
    const bool h264 = !h265;
    // A clean random access picture starts a sequence only as the first picture; later ones
    // keep counting.
    const bool fresh = h.idr || !haveSeq;
    if (h264 && h.pocType != 0) {
      // Output order is decoding order (type 2), or too rare to model (type 1).
      s.poc = fresh ? 0 : lastPoc + 2;
      s.pocKnown = true;
      s.newSeq = fresh;
      lastPoc = s.poc;
      haveSeq = true;
      return;
    }
    const int64_t maxLsb = int64_t(1) << h.log2MaxPocLsb;
    int64_t msb;
    if (fresh) {
      msb = 0;
      if (h.idr) prevPocMsb = 0, prevPocLsb = 0;
    } else if (h.pocLsb < prevPocLsb && prevPocLsb - h.pocLsb >= maxLsb / 2) {
      msb = prevPocMsb + maxLsb;
    } else if (h.pocLsb > prevPocLsb && h.pocLsb - prevPocLsb > maxLsb / 2) {
      msb = prevPocMsb - maxLsb;
    } else {
      msb = prevPocMsb;
    }
    s.poc = msb + h.pocLsb;
    s.pocKnown = true;
    s.newSeq = fresh;
    haveSeq = true;
    lastPoc = s.poc;
    // Later pictures count from the last reference picture (H.265: of temporal layer 0 that
    // is no leading picture).
    bool anchor = h264 ? h.ref : (h.tid == 0 && h.ref && !(h.type >= 6 && h.type <= 9));
    if (anchor) prevPocMsb = msb, prevPocLsb = h.pocLsb;
  }

  void startPicture(int64_t p, int64_t E, const naluInfo& u, const sliceHdr& h) {
    close();
    cur = mp4Sample{};
    cur.relOff = S >= 0 ? S : p;
    cur.sync = u.sync;
    curEnd = E;
    open = true;
    curHdr = h;
    if (deep && h.ok) {
      order(h, cur);
      if (!h265 && h.ref) prevRefFrameNum = h.frameNum;
    }
  }

  void run() {
    const int64_t n = int64_t(d.size());
    const char* codec = h265 ? "h265" : "h264";
    int64_t P = 0;
    bool inStep = false;
    while (P + L + 1 <= n) {
      if (!inStep) {
        close();
        S = -1;
        while (P + L + 1 <= n && !candidate(P)) ++P;
        if (P + L + 1 > n) break;
        inStep = true;
      }
      naluInfo u = inspectNALU(d, P, L, codec);
      sliceHdr h;
      if (!valid(P, u, ps, h)) {
        inStep = false;
        ++P;
        continue;
      }
      if (deep && u.vcl && ((h.firstInPic ? !continues(h) : !samePicture(h)) || !successorOK(P + L + u.len))) {
        inStep = false;
        ++P;
        continue;
      }
      const int64_t E = P + L + u.len;
      ++rep.units;
      lenCap = std::max(lenCap, 4 * u.len);
      if (u.leading) {
        close();
        if (S < 0) S = P;
        if (deep && (u.type == 7 || u.type == 8 || u.type == 33 || u.type == 34)) {
          Bytes nb = nal(P, u);
          if (ps.add(nb) && rep.inbandW == 0 && (u.type == 7 || u.type == 33)) {
            naluParams one;
            one.h265 = h265;
            one.add(nb);
            std::tie(rep.inbandW, rep.inbandH) = one.size();
          }
        }
      } else if (u.vcl) {
        if (!deep || h.firstInPic) {
          startPicture(P, E, u, h);
        } else if (open) {
          curEnd = E;
        }
        S = -1;
      } else {
        // Suffix SEI and filler stay with their picture; an end of sequence closes it.
        if (open && (u.type == 40 || (!h265 && u.type == 12)))
          curEnd = E;
        else
          close();
        S = -1;
      }
      P = E;
    }
    close();
  }
};

}  // namespace

std::vector<mp4Sample> scanNALUSamples(Bytes d, int L, std::string_view codec, const naluParams* ps, scanReport* rep,
                                       const std::function<bool(Bytes)>* foreignAt) {
  frameWalk w;
  w.foreign = foreignAt;
  w.d = d;
  w.L = L;
  w.h265 = codec == "h265";
  w.deep = ps && ps->any();
  if (w.deep) w.ps = *ps;
  w.ps.h265 = w.h265;
  if (L < 1 || L > 4) return {};
  w.run();
  if (rep) *rep = w.rep;
  return std::move(w.out);
}

std::vector<int64_t> compositionOffsets(const std::vector<mp4Sample>& samples, int64_t& delay) {
  const size_t n = samples.size();
  std::vector<int64_t> off(n, 0);
  delay = 0;
  for (auto& s : samples)
    if (!s.pocKnown) return off;
  // Within each coded sequence the pictures are shown in order of their order counts; a
  // sequence is shown after the one before it. Ranking (rather than trusting the counts'
  // spacing) gives every picture its own slot even where counts jump.
  std::vector<size_t> idx;
  for (size_t s = 0; s < n;) {
    size_t e = s + 1;
    while (e < n && !samples[e].newSeq) ++e;
    idx.resize(e - s);
    for (size_t i = s; i < e; ++i) idx[i - s] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) { return samples[x].poc < samples[y].poc; });
    for (size_t r = 0; r < idx.size(); ++r) off[idx[r]] = int64_t(s + r) - int64_t(idx[r]);
    s = e;
  }
  for (int64_t o : off) delay = std::max(delay, -o);
  return off;
}

audioTrack findAudioFrames(Bytes media, const std::vector<mp4Sample>& video, Bytes ascBytes) {
  audioTrack t;
  aacConfig cfg;
  if (video.empty() || !parseAudioSpecificConfig(ascBytes, cfg)) return t;
  auto walk = [&](int64_t a, int64_t b) {
    std::vector<uint32_t> sizes;
    int64_t p = a;
    while (p < b) {
      int64_t len = aacRawFrameLength(media.subspan(size_t(p), size_t(b - p)), cfg);
      if (len <= 0) break;
      sizes.push_back(uint32_t(len));
      p += len;
    }
    if (p != b || sizes.empty()) return;
    t.chunks.emplace_back(a, uint32_t(sizes.size()));
    t.sizes.insert(t.sizes.end(), sizes.begin(), sizes.end());
  };
  int64_t prevEnd = 0;
  for (auto& v : video) {
    if (v.relOff > prevEnd) walk(prevEnd, v.relOff);
    prevEnd = std::max(prevEnd, v.relOff + int64_t(v.size));
  }
  if (int64_t(media.size()) > prevEnd) walk(prevEnd, int64_t(media.size()));
  return t;
}

namespace {

std::vector<uint8_t> tkhdBox(uint32_t id, uint32_t dur, bool audio, int w, int h) {
  std::vector<uint8_t> b;
  putBE(b, 0, 4), putBE(b, 0, 4), putBE(b, id, 4), putBE(b, 0, 4), putBE(b, dur, 4);
  b.insert(b.end(), 8, 0);
  putBE(b, 0, 2), putBE(b, audio ? 1 : 0, 2), putBE(b, audio ? 0x0100 : 0, 2), putBE(b, 0, 2);
  identityMatrix(b);
  putBE(b, uint64_t(uint32_t(w)) << 16, 4), putBE(b, uint64_t(uint32_t(h)) << 16, 4);
  return fullBox("tkhd", 0, 3, b);
}

std::vector<uint8_t> mdhdBox(uint32_t ts, uint32_t dur) {
  std::vector<uint8_t> b;
  putBE(b, 0, 4), putBE(b, 0, 4), putBE(b, ts, 4), putBE(b, dur, 4), putBE(b, 0x55C4, 2), putBE(b, 0, 2);
  return fullBox("mdhd", 0, 0, b);
}

std::vector<uint8_t> hdlrBox(const char* type, std::string_view name) {
  std::vector<uint8_t> b(4, 0);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), 12, 0);
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), 2, 0);
  return fullBox("hdlr", 0, 0, b);
}

std::vector<uint8_t> dinfBox() {
  std::vector<uint8_t> b;
  putBE(b, 1, 4);
  append(b, fullBox("url ", 0, 1, {}));
  return container("dinf", fullBox("dref", 0, 0, b));
}

std::vector<uint8_t> offsetsBox(const std::vector<uint64_t>& offs, bool wide) {
  std::vector<uint8_t> b;
  putBE(b, offs.size(), 4);
  for (uint64_t o : offs) putBE(b, o, wide ? 8 : 4);
  return fullBox(wide ? "co64" : "stco", 0, 0, b);
}

uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

std::vector<uint8_t> buildReconstructedMoov(const refVideoProfile& prof, const std::vector<mp4Sample>& samples,
                                            int64_t O, bool offsets64, const audioTrack* audio) {
  const uint64_t n = samples.size();
  const uint32_t D = clamp32(uint64_t(prof.defDur) * n);
  const bool withAudio = audio && !audio->sizes.empty() && !prof.audioStsd.empty() && prof.audioTimescale > 0;
  const uint64_t audioMedia = withAudio ? uint64_t(audio->sizes.size()) * prof.audioDelta : 0;
  const uint32_t audioMovie =
      withAudio ? clamp32(uint64_t((long double)audioMedia * prof.timescale / prof.audioTimescale)) : 0;

  std::vector<uint8_t> b;
  putBE(b, 0, 4), putBE(b, 0, 4), putBE(b, prof.timescale, 4), putBE(b, std::max(D, audioMovie), 4);
  putBE(b, 0x00010000, 4), putBE(b, 0x0100, 2);
  b.insert(b.end(), 10, 0);
  identityMatrix(b);
  b.insert(b.end(), 24, 0);
  putBE(b, withAudio ? 3 : 2, 4);
  std::vector<uint8_t> moov = fullBox("mvhd", 0, 0, b);

  std::vector<uint8_t> stbl = container("stsd", prof.stsd);
  b.clear();
  putBE(b, 1, 4), putBE(b, n, 4), putBE(b, prof.defDur, 4);
  append(stbl, fullBox("stts", 0, 0, b));
  int64_t delay = 0;
  auto comp = compositionOffsets(samples, delay);
  if (delay > 0) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (int64_t o : comp) {
      uint32_t v = clamp32(uint64_t(o + delay) * prof.defDur);
      if (!runs.empty() && runs.back().second == v)
        ++runs.back().first;
      else
        runs.emplace_back(1, v);
    }
    b.clear();
    putBE(b, runs.size(), 4);
    for (auto& [c, v] : runs) putBE(b, c, 4), putBE(b, v, 4);
    append(stbl, fullBox("ctts", 0, 0, b));
  }
  uint64_t syncs = 0;
  for (auto& s : samples) syncs += s.sync;
  if (syncs > 0 && syncs < n) {
    b.clear();
    putBE(b, syncs, 4);
    for (uint64_t i = 0; i < n; ++i)
      if (samples[i].sync) putBE(b, i + 1, 4);
    append(stbl, fullBox("stss", 0, 0, b));
  }
  b.clear();
  putBE(b, 1, 4), putBE(b, 1, 4), putBE(b, 1, 4), putBE(b, 1, 4);
  append(stbl, fullBox("stsc", 0, 0, b));
  b.clear();
  putBE(b, 0, 4), putBE(b, n, 4);
  for (auto& s : samples) putBE(b, s.size, 4);
  append(stbl, fullBox("stsz", 0, 0, b));
  std::vector<uint64_t> offs;
  offs.reserve(samples.size());
  for (auto& s : samples) offs.push_back(uint64_t(O + s.relOff));
  append(stbl, offsetsBox(offs, offsets64));

  std::vector<uint8_t> minf = fullBox("vmhd", 0, 1, std::vector<uint8_t>(8, 0));
  append(minf, dinfBox());
  append(minf, container("stbl", stbl));
  std::vector<uint8_t> mdia = mdhdBox(prof.timescale, D);
  append(mdia, hdlrBox("vide", "Kirovel2 Video"));
  append(mdia, container("minf", minf));
  std::vector<uint8_t> trak = tkhdBox(1, D, false, prof.width, prof.height);
  if (delay > 0) {
    // The first picture is shown `delay` frames after it is decoded: start the track there.
    b.clear();
    putBE(b, 1, 4), putBE(b, D, 4), putBE(b, clamp32(uint64_t(delay) * prof.defDur), 4), putBE(b, 0x00010000, 4);
    append(trak, container("edts", fullBox("elst", 0, 0, b)));
  }
  append(trak, container("mdia", mdia));
  append(moov, container("trak", trak));

  if (withAudio) {
    stbl = container("stsd", prof.audioStsd);
    b.clear();
    putBE(b, 1, 4), putBE(b, audio->sizes.size(), 4), putBE(b, prof.audioDelta, 4);
    append(stbl, fullBox("stts", 0, 0, b));
    b.clear();
    std::vector<uint8_t> runs;
    uint32_t entries = 0, last = 0;
    for (size_t i = 0; i < audio->chunks.size(); ++i) {
      uint32_t c = audio->chunks[i].second;
      if (c == last) continue;
      putBE(runs, i + 1, 4), putBE(runs, c, 4), putBE(runs, 1, 4);
      ++entries, last = c;
    }
    putBE(b, entries, 4);
    append(b, runs);
    append(stbl, fullBox("stsc", 0, 0, b));
    b.clear();
    putBE(b, 0, 4), putBE(b, audio->sizes.size(), 4);
    for (uint32_t s : audio->sizes) putBE(b, s, 4);
    append(stbl, fullBox("stsz", 0, 0, b));
    offs.clear();
    for (auto& c : audio->chunks) offs.push_back(uint64_t(O + c.first));
    append(stbl, offsetsBox(offs, offsets64));

    minf = fullBox("smhd", 0, 0, std::vector<uint8_t>(4, 0));
    append(minf, dinfBox());
    append(minf, container("stbl", stbl));
    mdia = mdhdBox(prof.audioTimescale, clamp32(audioMedia));
    append(mdia, hdlrBox("soun", "Kirovel2 Audio"));
    append(mdia, container("minf", minf));
    const uint64_t skip = std::min<uint64_t>(prof.audioSkip, audioMedia);
    const uint32_t shown = clamp32(uint64_t((long double)(audioMedia - skip) * prof.timescale / prof.audioTimescale));
    trak = tkhdBox(2, skip ? shown : audioMovie, true, 0, 0);
    if (skip > 0) {
      b.clear();
      putBE(b, 1, 4), putBE(b, shown, 4), putBE(b, skip, 4), putBE(b, 0x00010000, 4);
      append(trak, container("edts", fullBox("elst", 0, 0, b)));
    }
    append(trak, container("mdia", mdia));
    append(moov, container("trak", trak));
  }
  return container("moov", moov);
}

namespace {

// Whether the media look like the other H.26x codec: units that chain as that codec's do and
// whose headers keep its fixed bits. Used only to word the refusal.
bool looksLikeOtherCodec(Bytes media, std::string_view codec) {
  const bool other265 = codec != "h265";
  const char* oc = other265 ? "h265" : "h264";
  int64_t chains = 0;
  const int64_t n = std::min<int64_t>(int64_t(media.size()), int64_t(64) << 20);
  for (int64_t p = 0; p + 5 <= n && chains < 3;) {
    naluInfo u = inspectNALU(media, p, 4, oc);
    bool strict = u.ok && u.len <= (int64_t(4) << 20);
    if (strict && other265) strict = media[size_t(p + 5)] == 1;  // layer 0, temporal layer 0
    if (strict && !other265) strict = u.vcl || plausibleNonVCL(media.subspan(size_t(p + 4), size_t(u.len)), false);
    if (!strict) {
      ++p;
      continue;
    }
    int64_t q = p + 4 + u.len, links = 0;
    while (links < 3) {
      naluInfo v = inspectNALU(media, q, 4, oc);
      if (!v.ok || (other265 && media[size_t(q + 5)] != 1)) break;
      ++links;
      q += 4 + v.len;
    }
    if (links >= 2 || q == int64_t(media.size())) ++chains;
    p = links >= 2 ? q : p + 1;
  }
  return chains >= 1;
}

const char* codecName(std::string_view c) { return c == "h265" ? "H.265" : "H.264"; }

}  // namespace

engErr repairMP4WithRef(Bytes ftyp, Bytes media, Bytes ref, RepairOut& out) {
  refVideoProfile prof;
  if (engErr e = extractRefVideoProfile(ref, prof)) return e;
  std::vector<uint8_t> F = ftyp.empty() ? prof.ftyp : std::vector<uint8_t>(ftyp.begin(), ftyp.end());
  // What may lie between the frames: AAC frames when that is the sample's only other track,
  // anything when it has tracks whose bytes cannot be checked, nothing when it is video only.
  aacConfig acfg;
  const bool aac = !prof.asc.empty() && parseAudioSpecificConfig(prof.asc, acfg);
  std::function<bool(Bytes)> foreign;
  if (prof.otherTracks > 0 || (prof.hadAudio && !aac))
    foreign = [](Bytes) { return true; };
  else if (aac)
    foreign = [&acfg](Bytes b) { return aacRawFrameLength(b, acfg) > 0; };
  scanReport rep;
  auto samples = scanNALUSamples(media, prof.nalLenSize, prof.codec, &prof.params, &rep, foreign ? &foreign : nullptr);
  auto [rw, rh] = prof.params.size();
  if (rep.inbandW > 0 && rw > 0 && (rep.inbandW != rw || rep.inbandH != rh))
    return repairErr(Sprintf("정상 샘플 영상의 해상도(%dx%d)가 손상 파일의 해상도(%dx%d)와 다릅니다. 같은 기기·같은 설정으로 녹화된 샘플 영상을 선택해 주세요",
                             rw, rh, rep.inbandW, rep.inbandH));
  if (samples.empty()) {
    // Say why: the other codec's units, this codec's units that the sample's parameter sets
    // cannot decode, or nothing of the kind at all.
    if (looksLikeOtherCodec(media, prof.codec))
      return repairErr(Sprintf("정상 샘플 영상과 손상 파일의 코덱이 다릅니다 (샘플: %s, 손상 파일: %s). 같은 기기·같은 설정으로 녹화된 샘플 영상을 선택해 주세요",
                               codecName(prof.codec), codecName(prof.codec == "h265" ? "h264" : "h265")));
    if (scanNALUSamples(media, prof.nalLenSize, prof.codec).size() >= 2 && prof.params.any())
      return repairErr("손상 파일의 영상 프레임이 정상 샘플 영상의 코덱 설정과 맞지 않습니다. 같은 기기·같은 설정으로 녹화된 샘플 영상을 선택해 주세요");
    return repairErr("손상 파일에서 H.264/H.265 영상 데이터(NAL 단위)를 찾을 수 없습니다");
  }

  audioTrack audio;
  if (!prof.asc.empty()) audio = findAudioFrames(media, samples, prof.asc);

  const uint64_t H = media.size() + 8 > 0xFFFFFFFFull ? 16 : 8;
  uint64_t moovLen = buildReconstructedMoov(prof, samples, 0, false, &audio).size();
  const uint64_t total32 = F.size() + moovLen + H + media.size();
  bool wide = total32 >= 0x100000000ull;
  if (wide) moovLen = buildReconstructedMoov(prof, samples, 0, true, &audio).size();
  const int64_t O = int64_t(F.size() + moovLen + H);
  std::vector<uint8_t> moov = buildReconstructedMoov(prof, samples, O, wide, &audio);

  out.data.clear();
  out.data.reserve(F.size() + moov.size() + H + media.size());
  append(out.data, F);
  append(out.data, moov);
  if (H == 16) {
    putBE(out.data, 1, 4);
    out.data.insert(out.data.end(), {'m', 'd', 'a', 't'});
    putBE(out.data, media.size() + 16, 8);
  } else {
    putBE(out.data, media.size() + 8, 4);
    out.data.insert(out.data.end(), {'m', 'd', 'a', 't'});
  }
  append(out.data, media);
  if (!verifyMP4Layout(out.data)) {
    out.data.clear();
    return repairErr("재조립된 MP4 구조 검증에 실패했습니다");
  }
  out.Width = prof.width;
  out.Height = prof.height;
  const double secs = double(samples.size()) * prof.defDur / prof.timescale;
  if (!audio.sizes.empty()) {
    const double asecs = double(audio.sizes.size()) * prof.audioDelta / prof.audioTimescale;
    out.partial = false;
    out.Note = Sprintf("샘플 영상 참조로 비디오 트랙(%d프레임) 복구 완료 · %.1f초, 오디오 %.1f초", samples.size(), secs, asecs);
  } else if (prof.hadAudio) {
    out.partial = true;
    out.Note = Sprintf("샘플 영상 참조로 비디오 트랙(%d프레임) 복구 완료 (오디오 트랙은 재구성 제외) · %.1f초", samples.size(), secs);
  } else {
    out.partial = false;
    out.Note = Sprintf("샘플 영상 참조로 비디오 트랙(%d프레임) 복구 완료 · %.1f초", samples.size(), secs);
  }
  return {};
}

}  // namespace kv
