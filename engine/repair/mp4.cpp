// MP4 and QuickTime files whose index box ("moov") survived: the file is written anew in the
// fast-start layout — file-type box, index with every chunk offset moved to where the media now
// lie, then the media box with its size set to the bytes actually present. Box sizes come from
// the damaged file and are checked before use; a chunk-offset table that claims more entries
// than it holds is cut to those present. A file cut inside its media comes out partial (its
// index still names the lost samples). A lost index is rebuilt from a sample video
// (mp4_ref.cpp).
#include "engine/repair/mp4.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/formats/isomedia.h"
#include "engine/repair/repairers.h"

namespace kv {

namespace {

// The box types a repaired file may start with or end on (a cut-off last box is kept only when
// it is one of these).
bool topLevel(std::string_view t) {
  for (const char* k : {"ftyp", "free", "skip", "wide", "moov", "mdat", "pdin", "meta", "moof", "uuid"})
    if (t == k) return true;
  return false;
}

Bytes bodyOf(Bytes d, const mp4Box& b, int64_t base) {
  return d.subspan(size_t(b.off - base + b.hdrSize), size_t(b.size - b.hdrSize));
}

constexpr int64_t kMaxBoxes = 1000000;

}  // namespace

void putBE(std::vector<uint8_t>& v, uint64_t x, int bytes) {
  for (int s = (bytes - 1) * 8; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

std::vector<uint8_t> boxHeader(uint64_t bodyLen, const char* type) {
  std::vector<uint8_t> h;
  if (bodyLen + 8 > 0xFFFFFFFFull) {
    putBE(h, 1, 4);
    h.insert(h.end(), type, type + 4);
    putBE(h, bodyLen + 16, 8);
  } else {
    putBE(h, bodyLen + 8, 4);
    h.insert(h.end(), type, type + 4);
  }
  return h;
}

std::vector<mp4Box> parseMP4Boxes(Bytes d, int64_t base, bool acceptCut) {
  std::vector<mp4Box> out;
  auto read = [&](int64_t p, int64_t n) -> std::optional<Bytes> {
    if (p < 0 || n < 0 || uint64_t(p) + uint64_t(n) > d.size()) return std::nullopt;
    return d.subspan(size_t(p), size_t(n));
  };
  int64_t pos = 0;
  isoWalkOpts o;
  o.end = int64_t(d.size());
  o.maxBoxes = kMaxBoxes;
  o.zeroToEnd = true;
  isoStop st = walkIsoBoxes(read, pos, o, [&](const isoBox& b) {
    if (b.hdr == 16 && b.size < 16) return false;
    out.push_back({std::string(reinterpret_cast<const char*>(b.type.data()), 4), base + b.pos, b.hdr, int64_t(b.size)});
    return true;
  });
  if (st != isoStop::Bad || !acceptCut) return out;
  // The box at pos did not fit: keep it, cut to what remains, when it is a top-level box.
  int64_t left = int64_t(d.size()) - pos;
  if (left < 8) return out;
  uint64_t size = be32(d, size_t(pos));
  int hdr = 8;
  if (size == 1) {
    if (left < 16 || be64(d, size_t(pos) + 8) < 16) return out;
    size = be64(d, size_t(pos) + 8);
    hdr = 16;
  } else if (size < 8) {
    return out;
  }
  std::string typ(reinterpret_cast<const char*>(d.data()) + pos + 4, 4);
  if (size > uint64_t(left) && topLevel(typ)) out.push_back({typ, base + pos, hdr, left});
  return out;
}

int64_t findFirstMP4Box(Bytes d) {
  const size_t n = d.size();
  if (n >= 8) {
    uint32_t s = be32(d, 0);
    if (topLevel(std::string_view(reinterpret_cast<const char*>(d.data()) + 4, 4)) && (s == 0 || s >= 8)) return 0;
  }
  for (size_t i = 0; i + 8 <= n; ++i)
    if (std::memcmp(d.data() + i + 4, "ftyp", 4) == 0) {
      uint32_t s = be32(d, i);
      if (s >= 16 && s <= 256 && i + s <= n) return int64_t(i);
    }
  for (size_t i = 0; i + 8 <= n; ++i)
    if (std::memcmp(d.data() + i + 4, "moov", 4) == 0 || std::memcmp(d.data() + i + 4, "mdat", 4) == 0) {
      uint32_t s = be32(d, i);
      if (s == 0 || s == 1 || s >= 8) return int64_t(i);
    }
  return -1;
}

std::vector<uint8_t> defaultFtypBox() {
  static const uint8_t f[32] = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                                'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1'};
  return std::vector<uint8_t>(f, f + 32);
}

bool hasMoovVideoOrAudioTrack(Bytes moov) {
  for (auto& b : parseMP4Boxes(moov, 0, false))
    if (b.typ == "trak" && b.size > b.hdrSize) return true;
  return false;
}

std::vector<uint8_t> patchBoxSizes(Bytes body, const char* type) {
  if (body.size() < 8) return std::vector<uint8_t>(body.begin(), body.end());
  std::vector<uint8_t> v = boxHeader(body.size(), type);
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

videoStsd parseVideoStsd(Bytes b) {
  videoStsd r;
  if (b.size() < 16) return r;
  uint32_t count = be32(b, 4);
  size_t p = 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (p + 8 > b.size()) break;
    uint64_t sz = be32(b, p);
    if (sz < 86 || sz > b.size() - p) break;
    std::string_view typ(reinterpret_cast<const char*>(b.data()) + p + 4, 4);
    if (typ == "avc1" || typ == "avc3" || typ == "hvc1" || typ == "hev1") {
      r.Width = be16(b, p + 32);
      r.Height = be16(b, p + 34);
      bool avc = typ == "avc1" || typ == "avc3";
      r.codec = avc ? "h264" : "h265";
      r.nalLen = 4;
      Bytes entry = b.subspan(p, size_t(sz));
      for (auto& c : parseMP4Boxes(entry.subspan(86), 0, false)) {
        Bytes body = entry.subspan(86 + size_t(c.off) + size_t(c.hdrSize), size_t(c.size - c.hdrSize));
        if (c.typ == "avcC" && body.size() > 4) {
          r.codec = "h264";
          r.nalLen = (body[4] & 3) + 1;
          break;
        }
        if (c.typ == "hvcC" && body.size() > 21) {
          r.codec = "h265";
          r.nalLen = (body[21] & 3) + 1;
          break;
        }
      }
      r.found = true;
      return r;
    }
    p += size_t(sz);
  }
  r.Width = r.Height = 0;
  return r;
}

namespace {

// Containers nest trak > mdia > minf > stbl; a file that nests them deeper is hostile, and its
// deeper levels are copied as they are rather than followed down the stack.
constexpr int kMaxDepth = 8;

engErr rewriteTree(Bytes body, int64_t shift, picFacts& facts, std::vector<uint8_t>& out, int depth) {
  auto kids = parseMP4Boxes(body, 0, false);
  if (kids.empty()) {
    out.assign(body.begin(), body.end());
    return {};
  }
  out.clear();
  for (auto& k : kids) {
    Bytes kb = bodyOf(body, k, 0);
    const char* t = k.typ.c_str();
    if ((k.typ == "trak" || k.typ == "mdia" || k.typ == "minf" || k.typ == "stbl") && depth < kMaxDepth) {
      std::vector<uint8_t> inner;
      if (engErr e = rewriteTree(kb, shift, facts, inner, depth + 1)) return e;
      auto box = patchBoxSizes(inner, t);
      out.insert(out.end(), box.begin(), box.end());
      continue;
    }
    if (k.typ == "stco" || k.typ == "co64") {
      bool wide = k.typ == "co64";
      const size_t es = wide ? 8 : 4;
      if (kb.size() < 8) return repairErr(wide ? "손상된 MP4 co64 테이블입니다" : "손상된 MP4 stco 테이블입니다");
      uint64_t n = be32(kb, 4);
      if (kb.size() < 8 + es * n) n = kb.size() / es - (wide ? 1 : 2);
      std::vector<uint64_t> offs(n);
      bool fits32 = true;
      for (uint64_t i = 0; i < n; ++i) {
        int64_t v = int64_t(wide ? be64(kb, 8 + 8 * i) & 0x7FFFFFFFFFFFFFFFull : be32(kb, 8 + 4 * i)) + shift;
        offs[i] = v < 0 ? 0 : uint64_t(v);
        facts.maxChunk = std::max(facts.maxChunk, offs[i]);
        fits32 = fits32 && offs[i] < 0x100000000ull;
      }
      bool as64 = wide || !fits32;
      std::vector<uint8_t> nb(kb.begin(), kb.begin() + 4);
      putBE(nb, n, 4);
      for (uint64_t v : offs) putBE(nb, v, as64 ? 8 : 4);
      auto h = boxHeader(nb.size(), as64 ? "co64" : "stco");
      out.insert(out.end(), h.begin(), h.end());
      out.insert(out.end(), nb.begin(), nb.end());
      continue;
    }
    if (k.typ == "stsd") {
      videoStsd v = parseVideoStsd(kb);
      if (v.found && v.Width >= 1 && v.Height >= 1) {
        facts.Width = v.Width;
        facts.Height = v.Height;
      }
    }
    auto h = boxHeader(kb.size(), t);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), kb.begin(), kb.end());
  }
  return {};
}

}  // namespace

engErr rewriteMoovTreeOffsets(Bytes body, int64_t shift, picFacts& facts, std::vector<uint8_t>& out) {
  return rewriteTree(body, shift, facts, out, 0);
}

bool verifyMP4Layout(Bytes f) {
  int64_t pos = 0;
  isoWalkOpts o;
  o.end = int64_t(f.size());
  o.maxBoxes = kMaxBoxes;
  bool moov = false, mdat = false;
  auto read = [&](int64_t p, int64_t n) -> std::optional<Bytes> {
    if (p < 0 || uint64_t(p) + uint64_t(n) > f.size()) return std::nullopt;
    return f.subspan(size_t(p), size_t(n));
  };
  isoStop st = walkIsoBoxes(read, pos, o, [&](const isoBox& b) {
    if (b.hdr == 16 && b.size < 16) return false;
    moov = moov || (b.is("moov") && b.size > 16);
    mdat = mdat || (b.is("mdat") && b.size >= 8);
    return true;
  });
  return st == isoStop::End && pos == int64_t(f.size()) && moov && mdat;
}

engErr rebuildMP4WithExistingMoov(Bytes F, Bytes M, Bytes D, int64_t S, picFacts& facts, std::vector<uint8_t>& out) {
  const int64_t H = D.size() + 8 > 0xFFFFFFFFull ? 16 : 8;
  int64_t guess = int64_t(M.size()) + 8;
  std::vector<uint8_t> moovBox;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> body;
    picFacts pf;
    if (engErr e = rewriteMoovTreeOffsets(M, int64_t(F.size()) + guess + H - S, pf, body)) return e;
    facts = pf;
    moovBox = boxHeader(body.size(), "moov");
    moovBox.insert(moovBox.end(), body.begin(), body.end());
    if (int64_t(moovBox.size()) == guess) break;
    guess = int64_t(moovBox.size());
  }
  out.clear();
  out.reserve(F.size() + moovBox.size() + size_t(H) + D.size());
  out.insert(out.end(), F.begin(), F.end());
  out.insert(out.end(), moovBox.begin(), moovBox.end());
  auto mh = boxHeader(D.size(), "mdat");
  out.insert(out.end(), mh.begin(), mh.end());
  out.insert(out.end(), D.begin(), D.end());
  if (!verifyMP4Layout(out)) {
    out.clear();
    return repairErr("MP4 박스 구조 검증에 실패했습니다");
  }
  return {};
}

namespace {

// The last "moov" box inside the media box's body that holds a track and ends within the data.
// Candidates are few (the type must be followed by a box walk that works), and at most a few
// are tried, so junk made of the letters cannot make this slow.
std::optional<mp4Box> moovInside(Bytes cut, const mp4Box& mdat) {
  const int64_t from = mdat.off + mdat.hdrSize, end = mdat.off + mdat.size;
  int tries = 0;
  for (int64_t p = end - 8; p >= from && tries < 16; --p) {
    if (std::memcmp(cut.data() + p + 4, "moov", 4) != 0) continue;
    ++tries;
    uint64_t s = be32(cut, size_t(p));
    if (s < 16 || uint64_t(p) + s > uint64_t(end)) continue;
    mp4Box b{"moov", p, 8, int64_t(s)};
    if (hasMoovVideoOrAudioTrack(bodyOf(cut, b, 0))) return b;
  }
  return std::nullopt;
}

}  // namespace

engErr RepairMP4(Bytes data, Bytes ref, RepairOut& out) {
  if (data.size() < 16) return repairErr("영상 파일이 너무 작거나 비어 있습니다");
  int64_t start = findFirstMP4Box(data);
  Bytes cut = start > 0 ? data.subspan(size_t(start)) : data;
  const mp4Box *ftyp = nullptr, *mdat = nullptr, *moov = nullptr;
  auto boxes = parseMP4Boxes(cut, 0, true);
  for (auto& b : boxes) {
    if (b.typ == "ftyp" && !ftyp) ftyp = &b;
    if (b.typ == "mdat" && (!mdat || b.size > mdat->size)) mdat = &b;
    if (b.typ == "moov" && (!moov || b.size > moov->size)) moov = &b;
  }
  // A recording whose media box was never closed (size 0, or a size past the end) swallows the
  // index written after it: look for it at the end of the media.
  std::optional<mp4Box> inner, shortMdat;
  if (mdat && (!moov || !hasMoovVideoOrAudioTrack(bodyOf(cut, *moov, 0)))) {
    if (auto m = moovInside(cut, *mdat)) {
      inner = m;
      shortMdat = *mdat;
      shortMdat->size = m->off - mdat->off;
      moov = &*inner;
      mdat = &*shortMdat;
    }
  }
  std::vector<uint8_t> F = ftyp ? std::vector<uint8_t>(cut.begin() + ftyp->off, cut.begin() + ftyp->off + ftyp->size)
                                : std::vector<uint8_t>();
  if (moov && mdat && hasMoovVideoOrAudioTrack(bodyOf(cut, *moov, 0))) {
    if (F.empty()) F = defaultFtypBox();
    picFacts facts;
    engErr e = rebuildMP4WithExistingMoov(F, bodyOf(cut, *moov, 0), bodyOf(cut, *mdat, 0), mdat->off + mdat->hdrSize,
                                          facts, out.data);
    if (!e) {
      out.Width = facts.Width;
      out.Height = facts.Height;
      // A recording cut inside its media keeps an index that points past the data: the
      // file plays up to the cut, and says so.
      out.partial = facts.maxChunk >= out.data.size();
      out.Note = "MP4/MOV 인덱스·mdat 길이 복구 및 FastStart 재배치 완료";
      return {};
    }
    if (ref.empty()) return e;
  }
  if (!ref.empty()) {
    Bytes media;
    if (mdat && mdat->size > mdat->hdrSize)
      media = bodyOf(cut, *mdat, 0);
    else if (ftyp)
      media = cut.subspan(size_t(ftyp->off + ftyp->size));
    else
      media = cut;
    return repairMP4WithRef(F, media, ref, out);
  }
  return repairErr("영상 인덱스(moov)가 없습니다. 같은 기기에서 녹화된 정상 샘플 영상을 선택해 다시 수리해 주세요");
}

}  // namespace kv
