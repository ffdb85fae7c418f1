// The scan driver's implementation: see scan_driver.h for what it promises.
#include "engine/scan/scan_driver.h"
#include "engine/scan/source_end.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "engine/carve/carve.h"
#include "engine/formats/headok.h"
#include "engine/fs/fat/fat.h"
#include "engine/fs/ntfs/ntfs.h"

namespace kv {

namespace {
constexpr int kDefaultVerifyMax = 50000;
constexpr double GB = 1e9;
// A listed partition whose first sector is gone still holds NTFS or FAT32 when the copy of its
// boot sector (NTFS's in its last sector, FAT32's in sector 6) says so. Looked for where the
// table's type is that file system's or the first sector is blank, so that another file
// system's damage is not taken for one of these.
std::string fsByBackup(Disk& d, const Part& p) {
  if (!p.FS.empty()) return p.FS;
  const bool basic = p.Type == "기본 데이터";
  const bool ntfsType = basic || p.Type == "0x07";
  const bool fatType = basic || p.Type == "0x0B" || p.Type == "0x0C" || p.Type == "EFI 시스템";
  int blank = -1;  // unknown until asked
  auto isBlank = [&] {
    if (blank < 0) {
      auto b = d.Read(p.Off, 512);
      blank = b.size() == 512 && std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
    }
    return blank == 1;
  };
  if ((ntfsType || isBlank()) && ntfsBackupBoot(d, p.Off, p.Size) >= 0) return "NTFS";
  if ((fatType || isBlank()) && fatBackupBoot(d, p.Off) >= 0) return "FAT32";
  return {};
}

// Scans the volumes the sweep's boot sectors lead to that no recognised partition holds. One
// that starts where a listed partition with no recognised file system starts is that
// partition's volume (its first sector was destroyed): its files are listed under it as they
// are. Any other is a lost partition, added to the list; its files, which nothing on the disk
// points to any more, are listed as deleted.
void scanLost(Session& s, const carver& c, engErr& first) {
  std::vector<Part> known;
  {
    std::shared_lock lk(s.mu);
    known = s.Parts;
  }
  for (Part p : lostParts(*s.D, c.cands, known)) {
    if (s.waitIfPaused()) break;
    auto listed = std::find_if(known.begin(), known.end(), [&](const Part& k) { return k.FS.empty() && k.Off == p.Off; });
    if (listed != known.end()) {
      Part q = *listed;
      q.FS = p.FS;
      {
        std::unique_lock lk(s.mu);
        for (auto& k : s.Parts)
          if (k.Index == q.Index && k.Off == q.Off) k.FS = q.FS;
      }
      auto vs = scanVol(s, p.Off, p.Size, p.FS, partRootName(q));
      if (vs.err && !first) first = vs.err;
      continue;
    }
    {
      std::unique_lock lk(s.mu);
      p.Index = int(s.Parts.size()) + 1;
      s.Parts.push_back(p);
    }
    s.logLine(Lf("잃어버린 파티션 발견: %s, 위치 %.1fGB, 크기 %.1fGB", p.FS, double(p.Off) / GB, double(p.Size) / GB));
    size_t before;
    {
      std::shared_lock lk(s.mu);
      before = s.Files.size();
    }
    // Every file of a lost partition is listed as deleted below, so a deleted-only scan must
    // not drop its live ones on the way in.
    const bool skipLive = s.skipLive;
    s.skipLive = false;
    auto vs = scanVol(s, p.Off, p.Size, p.FS, Sprintf("\\[찾은 파티션%d] (%s)", p.Index, p.FS));
    s.skipLive = skipLive;
    if (vs.err && !first) first = vs.err;
    std::vector<FilePtr> marked;
    {
      std::unique_lock lk(s.mu);
      for (size_t i = before; i < s.Files.size(); ++i)
        if (!s.Files[i]->Deleted) {
          s.Files[i]->Deleted = true;
          marked.push_back(s.Files[i]);
        }
    }
    for (auto& f : marked) s.recordDeleted(*f);
    if (!marked.empty()) s.markQueryStale();
  }
}

void logOld(Session& s, int n) {
  if (n > 0) s.logLine(Lf("포맷 전 파일 기록 %d개 발견", n));
}

}  // namespace

std::string partRootName(const Part& p) {
  std::string n = Sprintf("\\파티션%d", p.Index);
  if (!p.Label.empty()) n += " " + cleanName(p.Label);
  if (!p.FS.empty()) n += " (" + p.FS + ")";
  return n;
}

VolScan scanVol(Session& s, int64_t base, int64_t size, const std::string& fs, const std::string& root) {
  if (fs.empty()) return {};
  noteCutVolume(s, base, fs);
  const VolumeReader* rd = readerFor(fs);
  if (!rd) {
    s.logLine(Lf("%s 파일시스템은 빠른 스캔을 지원하지 않습니다 (정밀 스캔으로 검색)", fs));
    return {};
  }
  VolScan r = rd->scan(*s.D, base, size, root, s);
  if (r.err) {
    r.err = engErr(Lf("%s 빠른 스캔 실패: %v", fs, r.err));
    s.logLine(r.err.Error());
  }
  return r;
}

engErr runScan(Session& s, ScanOpts o) {
  struct TreeOnExit {
    Session* s;
    ~TreeOnExit() { s->ensureTree(true); }
  } treeOnExit{&s};

  if (std::none_of(o.Cats.begin(), o.Cats.end(), [](bool b) { return b; })) o.Cats.fill(true);
  s.scanCats = o.Cats;
  s.skipLive = o.SkipLive;
  DeepOrphanSearch deepScope(o.Deep);
  s.verifyMax = o.VerifyMax;
  Disk& d = *s.D;

  if (o.Physical) {
    auto [style, parts] = Partitions(d);
    for (auto& p : parts) p.FS = fsByBackup(d, p);
    {
      std::unique_lock lk(s.mu);
      s.VolInfo["파티션 방식"] = style == "NONE" ? "없음" : style;
      s.Parts = parts;
    }
    engErr first;
    std::vector<preFormat> pre;  // each NTFS volume's pre-format records are looked for too
    for (auto& p : parts) {
      if (s.waitIfPaused()) break;
      auto vs = scanVol(s, p.Off, p.Size, p.FS, partRootName(p));
      if (vs.err && !first) first = vs.err;
      if (o.Deep && vs.ntfs) pre.push_back({vs.ntfs, p.Off + p.Size, partRootName(p) + "\\[포맷 전 파일]", {}, {}});
    }
    if (o.Deep && !s.Stop.load()) {
      CarveOpts co{o.Cats, true};
      auto c = carve(s, {{0, d.Size()}}, std::move(pre), co);
      logOld(s, finishOld(*c, s));
      scanLost(s, *c, first);
      dedupeRaw(s);
    }
    gradePastEnd(s);
    verifyFound(s);
    return first;
  }

  auto boot = d.Read(o.Base, 512);
  std::string fs = DetectFS(boot);
  if (fs.empty() && o.Base == 0) {
    auto [style, parts] = Partitions(d);
    if (style != "NONE" && !parts.empty()) {
      s.logLine(Lf("디스크 전체 이미지(%s, 파티션 %d개)로 인식", style, int(parts.size())));
      o.Physical = true;
      return runScan(s, o);
    }
  }
  if (fs.empty()) {
    int64_t size = o.Size > 0 ? o.Size : d.Size() - o.Base;
    if (ntfsBackupBoot(d, o.Base, size) >= 0) fs = "NTFS";
    else if (fatBackupBoot(d, o.Base) >= 0) fs = "FAT32";
  }
  if (fs == "BitLocker")
    return engErr(L("BitLocker로 암호화된 드라이브입니다. 윈도우에서 잠금을 해제한 뒤 드라이브 문자로 선택해 주세요"));
  int64_t volSize = o.Size > 0 ? o.Size : d.Size() - o.Base;
  auto vs = scanVol(s, o.Base, volSize, fs, "");
  if (fs.empty()) {
    s.logLine(L("파일시스템을 인식할 수 없음(RAW) → 전체 섹터 검색으로 진행"));
    o.Deep = true;
  }
  if (o.Deep && !s.Stop.load()) {
    std::vector<kv::Run> ranges{{o.Base, volSize}};
    if (o.FreeOnly && vs.freeWhole) {
      ranges = vs.free;
      int64_t total = 0;
      for (auto& r : ranges) total += r.Len;
      s.logLine(Lf("빈 공간 %.1fGB만 검색 (사용 중인 영역 제외)", double(total) / GB));
    }
    // A source that is not one recognised volume (a disk whose table is gone or lists
    // nothing) may hold volumes: the sweep looks for their boot sectors.
    CarveOpts co{o.Cats, fs.empty()};
    auto c = carve(s, ranges, vs.ntfs, co);
    logOld(s, finishOld(*c, s));
    if (fs.empty()) scanLost(s, *c, vs.err);
    dedupeRaw(s);
  }
  if (o.Size > 0) dropPastRange(s, o.Base + o.Size);
  gradePastEnd(s);
  verifyFound(s);
  return vs.err;
}

void verifyFound(Session& s) {
  // Only the few deleted files whose type has a known header are visited again, and each of
  // them for its first 16 bytes: candidates are picked by their flags and extension and read
  // into one small buffer.
  std::vector<FilePtr> cands;
  size_t cap = s.verifyMax < 1 ? size_t(kDefaultVerifyMax) : size_t(s.verifyMax);
  {
    std::shared_lock lk(s.mu);
    std::string lastExt;
    bool haveLast = false, lastKnown = false;
    for (auto& f : s.Files) {
      if (cands.size() >= cap) break;
      if (!f->Deleted || f->Src == SrcCarved || (f->Q != 2 && f->Q != 3) || f->Size <= 0) continue;
      // Files of one folder mostly share an extension: its header rule is looked up once a run.
      if (!haveLast || f->Ext != lastExt) {
        haveLast = true;
        lastExt = f->Ext;
        lastKnown = HeadOK(f->Ext, {}).known;
      }
      if (!lastKnown) continue;
      cands.push_back(f);
    }
  }
  std::stable_sort(cands.begin(), cands.end(), [](const FilePtr& a, const FilePtr& b) { return a->Start() < b->Start(); });
  s.setPhase("복구 가능성 확인 중", int64_t(cands.size()));
  bool stopped = false;
  std::array<uint8_t, 16> buf{};
  for (size_t j = 0; j < cands.size(); ++j) {
    if (s.waitIfPaused()) {
      stopped = true;
      break;
    }
    if (j % 256 == 0) s.setDone(int64_t(j) + 1);
    auto& f = cands[j];
    Bytes head;
    if (!f->Res.empty()) {
      head = Bytes(f->Res.data(), std::min<size_t>(16, f->Res.size()));
    } else if (f->Comp > 0) {
      continue;
    } else if (int64_t st = f->Start(); st >= 0 && s.D && st < s.D->Size()) {
      int64_t n = std::min<int64_t>(16, s.D->Size() - st);
      auto r = s.D->ReadAt(buf.data(), n, st);
      head = Bytes(buf.data(), size_t(std::max<int64_t>(0, r.n)));
    }
    if (!HeadOK(f->Ext, head).ok) {
      {
        std::unique_lock lk(s.mu);
        f->Q = 1;
        f->Note = "파일 앞부분이 다른 내용으로 바뀜(덮어씀)";
      }
      s.markQueryStale();
    }
  }
  if (!stopped) s.setDone(int64_t(cands.size()));
}

}  // namespace kv
