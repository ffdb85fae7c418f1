#include "engine/scan/scan_driver.h"
#include "engine/scan/source_end.h"

#include <algorithm>
#include <unordered_set>

#include "engine/carve/carve.h"
#include "engine/formats/headok.h"
#include "engine/fs/fat/fat.h"
#include "engine/fs/ntfs/ntfs.h"

namespace kv {

namespace {
constexpr int kDefaultVerifyMax = 50000;
constexpr double GB = 1e9;
}  // namespace

std::string partRootName(const Part& p) {
  std::string n = Sprintf("\\파티션%d", p.Index);
  if (!p.Label.empty()) n += " " + cleanName(p.Label);
  if (!p.FS.empty()) n += " (" + p.FS + ")";
  return n;
}

std::vector<Run> freeRuns(Bytes bm, int64_t base, int64_t cs, int64_t clusters) {
  std::vector<Run> out;
  int64_t lim = std::min<int64_t>(clusters, int64_t(bm.size()) * 8);
  int64_t s = -1;
  for (int64_t i = 0; i < lim; ++i) {
    // Whole bytes of used or free clusters are stepped over at once; a full disk has millions.
    if ((i & 7) == 0 && i + 8 <= lim) {
      uint8_t byte = bm[size_t(i >> 3)];
      if (byte == 0xFF) {
        if (s >= 0) out.push_back({base + cs * s, cs * (i - s)}), s = -1;
        i += 7;
        continue;
      }
      if (byte == 0 && s >= 0) {
        i += 7;
        continue;
      }
    }
    bool isFree = !(bm[size_t(i >> 3)] >> (i & 7) & 1);
    if (isFree && s < 0) s = i;
    if (!isFree && s >= 0) out.push_back({base + cs * s, cs * (i - s)}), s = -1;
  }
  if (s >= 0) out.push_back({base + cs * s, cs * (lim - s)});
  return out;
}

VolScan Session::scanVol(int64_t base, int64_t size, const std::string& fs, const std::string& root) {
  VolScan r;
  if (fs.empty()) return r;
  noteCutVolume(*this, base, fs);
  engErr e;
  if (fs == "NTFS") {
    auto res = ScanNTFS(*this, base, size, root);
    e = res.err;
    if (!e) {
      r.ntfs = res.vol;
      if (r.ntfs && !r.ntfs->bitmap.empty()) {
        const auto& g = r.ntfs->g;
        r.free = freeRuns(r.ntfs->bitmap, base, g.cs, g.totSec * g.bps / g.cs);
      }
    }
  } else if (fs == "FAT" || fs == "FAT32") {
    e = ScanFAT(*this, base, root);
  } else if (fs == "exFAT") {
    e = ScanExFAT(*this, base, root);
  } else {
    logLine(Lf("%s 파일시스템은 빠른 스캔을 지원하지 않습니다 (정밀 스캔으로 검색)", fs));
    return r;
  }
  if (e) {
    r.err = engErr(Lf("%s 빠른 스캔 실패: %v", fs, e));
    logLine(r.err.Error());
    return r;
  }
  r.ok = true;
  return r;
}

engErr Session::Run(ScanOpts o) {
  struct TreeOnExit {
    Session* s;
    ~TreeOnExit() { s->ensureTree(true); }
  } treeOnExit{this};

  if (std::none_of(o.Cats.begin(), o.Cats.end(), [](bool b) { return b; })) o.Cats.fill(true);
  scanCats = o.Cats;
  skipLive = o.SkipLive;
  verifyMax = o.VerifyMax;
  Disk& d = *D;

  if (o.Physical) {
    auto [style, parts] = Partitions(d);
    {
      std::unique_lock lk(mu);
      VolInfo["파티션 방식"] = style == "NONE" ? "없음" : style;
      Parts = parts;
    }
    engErr first;
    for (auto& p : parts) {
      if (waitIfPaused()) break;
      auto vs = scanVol(p.Off, p.Size, p.FS, partRootName(p));
      if (vs.err && !first) first = vs.err;
    }
    if (o.Deep && !Stop.load()) {
      CarveOpts co{o.Cats, true};
      auto c = carve(*this, {{0, d.Size()}}, nullptr, co);
      auto lost = lostParts(d, c->cands, parts);
      for (auto& p : lost) {
        if (waitIfPaused()) break;
        {
          std::unique_lock lk(mu);
          Parts.push_back(p);
        }
        logLine(Lf("잃어버린 파티션 발견: %s, 위치 %.1fGB, 크기 %.1fGB", p.FS, double(p.Off) / GB, double(p.Size) / GB));
        size_t before;
        {
          std::shared_lock lk(mu);
          before = Files.size();
        }
        auto vs = scanVol(p.Off, p.Size, p.FS, Sprintf("\\[찾은 파티션%d] (%s)", p.Index, p.FS));
        if (vs.err && !first) first = vs.err;
        std::vector<FilePtr> marked;
        {
          std::unique_lock lk(mu);
          for (size_t i = before; i < Files.size(); ++i)
            if (!Files[i]->Deleted) {
              Files[i]->Deleted = true;
              marked.push_back(Files[i]);
            }
        }
        for (auto& f : marked) recordDeleted(*f);
        if (!marked.empty()) markQueryStale();
      }
      dedupeRaw();
    }
    gradePastEnd(*this);
    verify();
    return first;
  }

  auto boot = d.Read(o.Base, 512);
  std::string fs = DetectFS(boot);
  if (fs.empty() && o.Base == 0) {
    auto [style, parts] = Partitions(d);
    if (style != "NONE" && !parts.empty()) {
      logLine(Lf("디스크 전체 이미지(%s, 파티션 %d개)로 인식", style, int(parts.size())));
      o.Physical = true;
      return Run(o);
    }
  }
  if (fs == "BitLocker")
    return engErr(L("BitLocker로 암호화된 드라이브입니다. 윈도우에서 잠금을 해제한 뒤 드라이브 문자로 선택해 주세요"));
  int64_t volSize = o.Size > 0 ? o.Size : d.Size() - o.Base;
  auto vs = scanVol(o.Base, volSize, fs, "");
  if (fs.empty()) {
    logLine(L("파일시스템을 인식할 수 없음(RAW) → 전체 섹터 검색으로 진행"));
    o.Deep = true;
  }
  if (o.Deep && !Stop.load()) {
    std::vector<kv::Run> ranges{{o.Base, volSize}};
    if (o.FreeOnly && fs == "NTFS" && vs.ntfs && !vs.ntfs->bitmap.empty()) {
      const auto& g = vs.ntfs->g;
      int64_t clusters = g.totSec * g.bps / g.cs;
      if (int64_t(vs.ntfs->bitmap.size()) >= (clusters + 7) / 8) {
        ranges = vs.free;
        int64_t total = 0;
        for (auto& r : ranges) total += r.Len;
        logLine(Lf("빈 공간 %.1fGB만 검색 (사용 중인 영역 제외)", double(total) / GB));
      }
    }
    CarveOpts co{o.Cats, false};
    auto c = carve(*this, ranges, vs.ntfs, co);
    int n = finishOld(*c, *this);
    if (n > 0) logLine(Lf("포맷 전 파일 기록 %d개 발견", n));
    dedupeRaw();
  }
  if (o.Size > 0) dropPastRange(*this, o.Base + o.Size);
  gradePastEnd(*this);
  verify();
  return vs.err;
}

void Session::verify() {
  std::vector<FilePtr> cands;
  size_t cap = verifyMax < 1 ? size_t(kDefaultVerifyMax) : size_t(verifyMax);
  {
    std::shared_lock lk(mu);
    for (auto& f : Files) {
      if (cands.size() >= cap) break;
      if (!f->Deleted || f->Src == SrcCarved || (f->Q != 2 && f->Q != 3) || f->Size <= 0) continue;
      if (!HeadOK(f->Ext, {}).known) continue;
      cands.push_back(f);
    }
  }
  std::stable_sort(cands.begin(), cands.end(), [](const FilePtr& a, const FilePtr& b) { return a->Start() < b->Start(); });
  setPhase("복구 가능성 확인 중", int64_t(cands.size()));
  bool stopped = false;
  for (size_t j = 0; j < cands.size(); ++j) {
    if (waitIfPaused()) {
      stopped = true;
      break;
    }
    if (j % 256 == 0) setDone(int64_t(j) + 1);
    auto& f = cands[j];
    std::vector<uint8_t> head;
    if (!f->Res.empty()) {
      head.assign(f->Res.begin(), f->Res.begin() + std::min<size_t>(16, f->Res.size()));
    } else if (f->Comp > 0) {
      continue;
    } else if (int64_t st = f->Start(); st >= 0 && D) {
      head = D->Read(st, 16);
    }
    if (!HeadOK(f->Ext, head).ok) {
      {
        std::unique_lock lk(mu);
        f->Q = 1;
        f->Note = "파일 앞부분이 다른 내용으로 바뀜(덮어씀)";
      }
      markQueryStale();
    }
  }
  if (!stopped) setDone(int64_t(cands.size()));
}

}  // namespace kv
