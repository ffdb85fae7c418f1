// The NTFS quick scan: opens the volume (boot sector, else its backup in the volume's last
// sector), finds the MFT (else its mirror) from record 0's own data runs, reads the cluster
// bitmap (record 6), reads every MFT record in large sequential chunks, gathers data extents
// kept in extension records, and hands one FileEntry per file to the sink with an estimate
// of how much of a deleted file other files have since taken.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "engine/fs/ntfs/ntfs.h"
#include "engine/base/checked.h"
#include "engine/base/port.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {

constexpr int64_t kChunk = int64_t(4) << 20;      // MFT read size: sequential speed, bounded memory
// Every MFT slot a volume has ever used carries a record header; a stretch this long without
// one means the run list claims more MFT than was ever written (a damaged or hostile record 0
// can claim terabytes), so reading stops there instead of sweeping the whole disk.
constexpr int64_t kMaxBlankMFT = int64_t(256) << 20;
constexpr int64_t kRunTestAll = 4096;             // runs up to this are tested cluster by cluster
constexpr uint32_t kFirstUserRec = 24;            // records below are the volume's own metadata
constexpr int kPauseEvery = 256;
constexpr int kTrimEvery = 4096;

// A run as bytes on the source; false when it cannot be placed there.
bool byteRun(const ntfsGeo& g, const lrun& r, Run& out) {
  int64_t len = mulOr(r.n, g.cs);
  if (r.n <= 0 || len < 0) return false;
  if (r.lcn < 0) {
    out = {-1, len};
    return true;
  }
  int64_t off = mulOr(r.lcn, g.cs);
  if (off < 0 || __builtin_add_overflow(off, g.base, &off)) return false;
  out = {off, len};
  return true;
}

void sortByVCN(std::vector<const dataExt*>& v) {
  std::stable_sort(v.begin(), v.end(), [](const dataExt* a, const dataExt* b) { return a->vcn < b->vcn; });
}

}  // namespace

std::optional<std::vector<uint8_t>> ntfsVol::readRec(int64_t num) const {
  if (num < 0 || !d || g.rec <= 0) return std::nullopt;
  int64_t pos = mulOr(num, g.rec);
  if (pos < 0) return std::nullopt;
  for (const Run& m : mft) {
    if (pos >= m.Len) {
      pos -= m.Len;
      continue;
    }
    if (m.Off < 0) return std::nullopt;
    std::vector<uint8_t> b(size_t(g.rec), 0);
    d->ReadAt(b.data(), int64_t(b.size()), m.Off + pos);
    if (!ntfsFixup(b)) return std::nullopt;
    return b;
  }
  return std::nullopt;
}

std::vector<uint8_t> ntfsVol::readData(std::vector<dataExt> exts, int64_t limit) const {
  std::vector<uint8_t> out;
  if (limit < 0) limit = 0;
  std::stable_sort(exts.begin(), exts.end(), [](const dataExt& a, const dataExt& b) { return a.vcn < b.vcn; });
  for (const auto& e : exts) {
    if (e.resident) return e.res;
    for (const auto& r : e.runs) {
      int64_t got = int64_t(out.size());
      int64_t len = mulOr(r.n, g.cs);
      if (r.n <= 0) continue;
      if (len < 0 || len - g.cs > limit - got) {
        if (limit - got <= 0) break;
        len = limit - got;
      }
      out.resize(size_t(got + len), 0);
      if (r.lcn < 0 || !d) continue;
      int64_t off = mulOr(r.lcn, g.cs);
      if (off < 0 || __builtin_add_overflow(off, g.base, &off)) continue;
      d->ReadAt(out.data() + got, len, off);
    }
  }
  if (int64_t(out.size()) > limit) out.resize(size_t(limit));
  return out;
}

std::vector<dataExt> ntfsVol::extentsOf(uint32_t num, const mftRec& r) const {
  std::vector<dataExt> v = r.data;
  if (auto it = ext.find(num); it != ext.end()) v.insert(v.end(), it->second.begin(), it->second.end());
  std::stable_sort(v.begin(), v.end(), [](const dataExt& a, const dataExt& b) { return a.vcn < b.vcn; });
  return v;
}

// Turns base records into entries, one at a time and in record-number order: the state is the
// folders met so far (each path is built once and shared by the folder's files) and the
// recycle-bin origins, gathered before the first file.
class ntfsEmitter {
 public:
  ntfsEmitter(ntfsVol& v, ScanSink& sink) : v_(v), sink_(sink), origins_(v.recycleOrigins()) {}

  // False once the scan was stopped. The record's name and resident bytes are moved into the
  // entry: callers drop the record afterwards.
  bool add(uint32_t num, mftRec& r) {
    if (n_++ % kPauseEvery == 0 && sink_.waitIfPaused()) return false;
    auto xt = v_.ext.find(num);
    if (num < kFirstUserRec || r.isDir() || (!r.hasData && xt == v_.ext.end())) return true;
    fnAttr* nm = const_cast<fnAttr*>(bestName(r));
    if (!nm || nm->name.empty()) return true;
    if (!dir_ || nm->parent != lastParent_) {
      auto [it, fresh] = folders_.try_emplace(nm->parent);
      if (fresh) {
        std::string dir = v_.dirPath(nm->parent, 0);
        it->second.inExtend = dir.starts_with(v_.root + "\\$Extend");
        it->second.atRoot = dir == v_.root;
        it->second.inRecycle = hasRecycleSegment(dir);
        it->second.path = FolderPath(std::move(dir));
      }
      dir_ = &it->second;
      lastParent_ = nm->parent;
    }
    if (dir_->inExtend || (dir_->atRoot && nm->name[0] == '$')) return true;

    const ntfsGeo& g = v_.g;
    auto e = std::make_shared<FileEntry>();
    e->Name = std::move(nm->name);
    e->Dir = dir_->path;
    e->Deleted = !r.inUse();
    e->Src = v_.src;
    e->CS = g.cs;
    if (r.mtime != 0) {
      e->MTime = r.mtime;
      e->CTime = r.ctime;
    } else {
      e->MTime = nm->mtime;
      e->CTime = nm->ctime;
    }

    exts_.clear();
    for (auto& d : r.data) exts_.push_back(&d);
    if (xt != v_.ext.end())
      for (auto& d : xt->second) exts_.push_back(&d);
    if (exts_.size() > 1)
      std::stable_sort(exts_.begin(), exts_.end(), [](const dataExt* a, const dataExt* b) { return a->vcn < b->vcn; });

    const int64_t bits = int64_t(v_.bitmap.size()) * 8;
    auto taken = [&](int64_t c) { return c < 0 || c >= bits || (v_.bitmap[size_t(c >> 3)] >> (c & 7) & 1); };
    bool sized = false, resident = false, enc = false;
    int64_t total = 0, used = 0;
    const bool estimate = e->Deleted && !v_.bitmap.empty();
    for (dataExt* d : exts_) {
      if (d->flags & kAttrEncrypted) enc = true;
      if (d->resident) {
        e->Res = std::move(d->res);
        e->Size = int64_t(e->Res.size());
        sized = resident = true;
        break;
      }
      if (d->vcn == 0) {
        e->Size = d->size;
        sized = true;
        // An exponent beyond any real layout would overflow the unit size; such a stream is
        // not readable as compressed data either way.
        if ((d->flags & kAttrCompressed) && d->cu > 0 && d->cu <= 30) e->Comp = g.cs << d->cu;
      }
      if (e->Runs.empty()) e->Runs.reserve(d->runs.size());
      for (const lrun& lr : d->runs) {
        Run br;
        if (byteRun(g, lr, br)) e->Runs.push_back(br);
        if (!estimate || lr.lcn < 0 || lr.n <= 0) continue;
        total = satAdd(total, lr.n);
        if (lr.n <= kRunTestAll) {
          for (int64_t k = 0; k < lr.n; ++k) used += taken(satAdd(lr.lcn, k));
        } else {
          // Long runs are sampled at 64 or 65 points, each standing for its stride.
          int64_t step = lr.n / 64;
          for (int64_t k = 0; k < lr.n; k += step)
            if (taken(satAdd(lr.lcn, k))) used = satAdd(used, step);
        }
      }
    }
    if (!sized) e->Size = nm->size;

    if (!e->Deleted || resident) {
      e->Q = 3;
    } else if (e->Size >= 1 && e->Runs.empty()) {
      e->Q = 1;
      e->Note = "데이터 위치 정보 없음";
    } else if (v_.bitmap.empty()) {
      e->Q = 2;
    } else if (total == 0 || used == 0) {
      e->Q = 3;
    } else if (used < total - used) {
      e->Q = 2;
      e->Note = "일부 영역을 다른 파일이 사용 중";
    } else {
      e->Q = 1;
      e->Note = "대부분 다른 파일로 덮어씀";
    }
    if (enc) {
      e->Q = 1;
      e->Note = "EFS 암호화 파일 (원래 사용자 인증서 필요)";
    }
    if (e->Comp > 0 && e->Note.empty()) e->Note = "NTFS 압축 파일";

    if (dir_->inRecycle) e->FromRecycle = true;
    v_.applyRecycleOrigin(*e, origins_ ? *origins_ : noOrigins_);
    sink_.add(std::move(e));
    return true;
  }

 private:
  ntfsVol& v_;
  ScanSink& sink_;
  std::optional<recycleTable> origins_;
  const recycleTable noOrigins_;
  std::vector<dataExt*> exts_;
  int n_ = 0;
  // Each folder's path is built once and shared by all its files, wherever they lie in the
  // table; a folder's files usually follow one another, so the last one is kept at hand.
  struct folder {
    FolderPath path;
    bool inExtend = false, atRoot = false, inRecycle = false;
  };
  std::unordered_map<uint64_t, folder> folders_;
  uint64_t lastParent_ = 0;
  const folder* dir_ = nullptr;
};

void ntfsVol::emit(ScanSink& sink) {
  ntfsEmitter em(*this, sink);
  int n = 0;
  for (auto it = recs.begin(); it != recs.end();) {
    // Records are released as entries are made; consolidating the freed small blocks lets the
    // entries reuse them instead of growing the heap, which keeps the peak near one copy.
    if (++n % kTrimEvery == 0) trimHeap();
    auto next = std::next(it);
    if (!em.add(it->first, it->second)) return;
    // Directories stay for the path lookups of later files; everything else is dropped once
    // visited so that the records and the entries made from them never all live at once.
    if (!it->second.isDir()) recs.erase(it);
    it = next;
  }
}

int64_t ntfsBackupBoot(Disk& d, int64_t base, int64_t size) {
  if (base < 0 || size <= 512) return -1;
  for (int64_t back : {int64_t(512), int64_t(4096)}) {
    if (size < back + 512) break;
    int64_t at = base + size - back;
    auto b = d.Read(at, 512);
    if (b.size() < 512) continue;
    // The copy must describe a volume that starts at base: one sector short of it ends there.
    // A copy left at the end of a whole disk by its last partition does not.
    auto [g, ok] = parseNTFSBoot(b);
    int64_t end;
    if (ok && g.bps == back && !__builtin_mul_overflow(g.totSec, int64_t(g.bps), &end) && end == size - back) return at;
  }
  return -1;
}

NTFSScan ScanNTFS(Disk& d, int64_t base, int64_t size, const std::string& root, ScanSink& sink) {
  NTFSScan out;
  const engErr noBoot(L("NTFS 부트 섹터를 찾을 수 없습니다"));
  if (base < 0) {
    out.err = noBoot;
    return out;
  }

  // Opening: the boot sector, else the copy NTFS keeps in the volume's last sector.
  std::vector<uint8_t> boot = d.Read(base, 512);
  auto [g, ok] = boot.size() == 512 ? parseNTFSBoot(boot) : std::pair<ntfsGeo, bool>{};
  if (!ok) {
    if (int64_t at = ntfsBackupBoot(d, base, size); at >= 0) {
      std::tie(g, ok) = parseNTFSBoot(d.Read(at, 512));
      if (ok) sink.logLine(L("주 부트 섹터 손상 → 백업 부트 섹터 사용"));
    }
  }
  if (!ok || g.cs <= 0 || g.rec <= 0) {
    out.err = noBoot;
    return out;
  }
  g.base = base;
  auto v = std::make_shared<ntfsVol>();
  v->d = &d;
  v->g = g;
  v->root = root;
  v->src = SrcNTFS;

  // Record 0 describes the MFT itself; the mirror holds a copy of it.
  std::optional<mftRec> r0;
  const int64_t lcns[2] = {g.mftLCN, g.mirrLCN};
  for (int i = 0; i < 2 && !r0; ++i) {
    int64_t off = mulOr(lcns[i], g.cs);
    if (off < 0 || __builtin_add_overflow(off, base, &off)) continue;
    std::vector<uint8_t> b(size_t(g.rec), 0);
    d.ReadAt(b.data(), int64_t(b.size()), off);
    if (!ntfsFixup(b)) continue;
    auto r = parseRec(b, 0);
    if (!r || r->data.empty() || r->data[0].resident) continue;
    r0 = std::move(r);
    if (i == 1) sink.logLine(L("$MFT 손상 → $MFTMirr 사용"));
  }
  if (!r0) {
    out.err = engErr(L("MFT를 읽을 수 없습니다"));
    return out;
  }
  std::vector<dataExt> mftData = r0->data;
  // Through v->g: clang 14 cannot capture the structured binding g.
  auto mapMFT = [&] {
    std::vector<const dataExt*> me;
    for (const auto& x : mftData) me.push_back(&x);
    sortByVCN(me);
    v->mft.clear();
    for (const dataExt* x : me) {
      if (x->vcn == 0) v->nrec = std::max<int64_t>(0, x->size) / v->g.rec;
      for (const lrun& lr : x->runs) {
        Run br;
        if (byteRun(v->g, lr, br)) v->mft.push_back(br);
      }
    }
  };
  mapMFT();
  // A fragmented MFT's run list outgrows record 0 and goes on in extension records that
  // record 0's attribute list names. They usually lie in the part already mapped; one found
  // may map the place of another, so the list is gone over until nothing new turns up.
  if (!r0->attrList.empty()) {
    std::vector<uint8_t> list = v->readData(r0->attrList, int64_t(1) << 20);
    std::vector<uint32_t> want = dataRecords(list, 0);
    if (want.size() > 4096) want.resize(4096);
    std::vector<bool> done(want.size(), false);
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t i = 0; i < want.size(); ++i) {
        if (done[i]) continue;
        auto b = v->readRec(want[i]);
        if (!b) continue;
        done[i] = true;
        // Record 0's extensions refer to it as their base: number 0 with a sequence number,
        // which a base record's empty reference lacks.
        uint64_t baseRef = le64(*b, 32);
        auto x = parseRec(*b, want[i]);
        if (!x || baseRef == 0 || (baseRef & 0xFFFFFFFFFFFFULL) != 0) continue;
        for (auto& d : x->data)
          if (!d.resident && d.vcn > 0) mftData.push_back(std::move(d)), grew = true;
      }
      if (grew) mapMFT();
    }
  }
  sink.setVolFact("파일시스템", "NTFS");
  sink.setVolFact("클러스터", Sprintf("%d바이트", g.cs));
  sink.setVolFact("MFT 레코드", Sprintf("%d개", v->nrec));

  // The cluster bitmap is what tells a deleted file's free clusters from reused ones. It can
  // describe no more clusters than the source holds, and no more than 256 MiB of bitmap (8 TiB
  // of 4 KiB clusters), which bounds what a damaged boot sector or run list can make us
  // allocate. Clusters past the bitmap count as in use: a grade may come out too low, never too
  // high.
  constexpr int64_t kMaxBitmapBytes = int64_t(256) << 20;
  if (auto b6 = v->readRec(6)) {
    if (auto r6 = parseRec(*b6, 6)) {
      int64_t clusters = g.totSec > 0 ? mulOr(g.totSec, g.bps) : 0;
      clusters = clusters < 0 ? std::numeric_limits<int64_t>::max() / g.cs : clusters / g.cs;
      int64_t onDisk = std::max<int64_t>(0, d.Size() - base) / g.cs + 1;
      clusters = std::min({clusters, onDisk, kMaxBitmapBytes * 8});
      v->bitmap = v->readData(r6->data, (clusters + 7) / 8);
    }
  }

  // Reading the MFT in sequential chunks through one buffer. A record that straddles two
  // chunks (an extent that is not a whole number of records) is carried over and decoded
  // whole, so the running index stays the record's true number. False when stopped.
  sink.setPhase("MFT 읽는 중", v->nrec);
  const int64_t rs = g.rec;
  int64_t total = 0;
  for (const Run& m : v->mft) total = satAdd(total, m.Len);
  std::vector<uint8_t> buf(size_t(std::min(kChunk, std::max<int64_t>(total, rs))));
  std::vector<uint8_t> carry;
  carry.reserve(size_t(rs));
  // limit: the records past it are not read. onBad: told the number of the first record of a
  // chunk in which a sector could not be read, before any record of that chunk is taken.
  auto readMFT = [&](auto&& take, bool report, int64_t limit, auto&& onBad) {
    limit = std::min(limit, v->nrec);
    int64_t idx = 0;
    int64_t blank = 0;  // bytes read since the last slot with a record header
    carry.clear();
    auto one = [&](std::span<uint8_t> rec) {
      int64_t num = idx++;
      if (std::memcmp(rec.data(), "FILE", 4) == 0 || std::memcmp(rec.data(), "BAAD", 4) == 0) blank = 0;
      else blank += int64_t(rec.size());
      if (!ntfsFixup(rec)) return true;
      return take(Bytes(rec), num);
    };
    for (const Run& m : v->mft) {
      if (blank >= kMaxBlankMFT) break;
      // Holes, and whatever a damaged run list places beyond the end of the source, hold no
      // records: they are stepped over at once instead of being read as zeros chunk by chunk.
      int64_t readable = m.Off < 0 ? 0 : std::clamp<int64_t>(d.Size() - m.Off, 0, m.Len);
      for (int64_t pos = 0; pos < readable && idx < limit && blank < kMaxBlankMFT; pos += kChunk) {
        if (sink.waitIfPaused()) return false;
        int64_t cl = std::min(kChunk, m.Len - pos);
        std::span<uint8_t> chunk(buf.data(), size_t(cl));
        const int64_t badBefore = d.BadCount();
        auto rr = d.ReadAt(chunk, m.Off + pos);
        if (rr.n < cl) std::fill(chunk.begin() + std::max<int64_t>(0, rr.n), chunk.end(), 0);
        if (d.BadCount() != badBefore) onBad(idx);
        int64_t p = 0;
        if (!carry.empty()) {
          int64_t need = std::min<int64_t>(rs - int64_t(carry.size()), cl);
          carry.insert(carry.end(), chunk.begin(), chunk.begin() + need);
          p = need;
          if (int64_t(carry.size()) == rs) {
            if (!one(carry)) return false;
            carry.clear();
          }
        }
        for (; p + rs <= cl && idx < limit; p += rs)
          if (!one(chunk.subspan(size_t(p), size_t(rs)))) return false;
        if (p < cl && idx < limit) carry.assign(chunk.begin() + p, chunk.end());
        if (report) sink.setDone(idx);
      }
      if (readable < m.Len) {
        int64_t bytes = satAdd(int64_t(carry.size()), m.Len - readable);
        idx = std::min(limit, satAdd(idx, bytes / rs));
        carry.assign(size_t(bytes % rs), 0);
        if (report) sink.setDone(idx);
      }
    }
    return true;
  };
  auto keep = [&](mftRec& r) {
    if (r.base != 0 && r.base != r.num) {
      auto& xs = v->ext[uint32_t(r.base)];
      for (auto& x : r.data) xs.push_back(std::move(x));
      return;
    }
    r.attrList.clear();  // only record 0's is used, and that one was read above
    // Only the preferred name is ever used once stored; a record kept for the whole scan
    // should not carry its DOS twin.
    if (r.names.size() > 1) {
      fnAttr best = *bestName(r);
      r.names.clear();
      r.names.shrink_to_fit();
      r.names.push_back(std::move(best));
    }
    auto& recs = v->recs;
    if (recs.empty() || recs.rbegin()->first < r.num) {
      uint32_t k = r.num;
      recs.emplace_hint(recs.end(), k, std::move(r));
      return;
    }
    auto [it, fresh] = recs.try_emplace(r.num);
    if (fresh || !(it->second.inUse() && !r.inUse())) it->second = std::move(r);
  };
  auto stopped = [&] {
    v->recs.clear();
    v->ext.clear();
    return NTFSScan{v, {}};
  };

  // The first pass keeps only what files are resolved against: folders (for paths), recycle-bin
  // index files (for origins) and the extents extension records add. On a sound volume every
  // record carries its own position as its number, so the second pass can read the MFT again
  // and hand each file over as it is decoded: the records of all files never live at once.
  // Records gathered by number would be handed over in number order, a later copy of a number
  // replacing an earlier one unless it is free and the earlier one in use; the second pass
  // does the same as long as no file comes out of number order and no later copy wins. When
  // one would (a damaged or hostile MFT), every record is gathered first as before.
  // seen[num]: 0 not met, 1 met free, 2 met in use; numbers past their position are not
  // tracked (they send the scan the gathering way), so seen grows only with what was read.
  // A second read of the MFT must not go back to sectors that failed: on a failing disk every
  // retry costs seconds and wears the drive, and each would be counted again. From the first
  // chunk with an unreadable sector on, the first pass gathers whole records, and the second
  // reads only the sound part before it.
  std::vector<uint8_t> seen;
  bool ordered = true;
  int64_t lastBase = -1;
  int64_t gatherFrom = std::numeric_limits<int64_t>::max();
  auto noteBad = [&](int64_t first) { gatherFrom = std::min(gatherFrom, first); };
  // Most records are files, of which this pass needs only the header: they are not decoded.
  auto parsed = [&](Bytes rec, int64_t pos) { return parseRec(rec, uint32_t(pos)); };
  bool ok1 = readMFT(
      [&](Bytes rec, int64_t pos) {
        auto h = peekRec(rec, uint32_t(pos));
        if (!h) return true;
        const bool isDir = h->flags & 0x0002, inUse = h->flags & 0x0001;
        if (h->base != 0 && h->base != h->num) {
          if (auto r = parsed(rec, pos)) keep(*r);
          return true;
        }
        if (int64_t(h->num) > pos) {
          ordered = false;
        } else {
          if (seen.size() <= h->num) seen.resize(size_t(h->num) + 1, 0);
          uint8_t& st = seen[h->num];
          if (st == 0) {
            st = inUse ? 2 : 1;
            if (int64_t(h->num) <= lastBase && h->num >= kFirstUserRec && !isDir) ordered = false;
          } else if (!(st == 2 && !inUse)) {
            ordered = false;
          }
        }
        lastBase = std::max<int64_t>(lastBase, h->num);
        if (pos >= gatherFrom) {
          if (auto r = parsed(rec, pos)) keep(*r);
          return true;
        }
        if (!isDir && !(h->mayBeIndex && h->num >= kFirstUserRec)) return true;
        auto r = parsed(rec, pos);
        if (!r) return true;
        if (r->isDir()) {
          keep(*r);
        } else if (const fnAttr* nm = bestName(*r); nm && nm->name.size() > 2 && nm->name[0] == '$' &&
                                                    (nm->name[1] | 0x20) == 'i') {
          keep(*r);
        }
        return true;
      },
      true, std::numeric_limits<int64_t>::max(), noteBad);
  if (!ok1) return stopped();
  const auto ignoreBad = [](int64_t) {};
  if (ordered && gatherFrom != std::numeric_limits<int64_t>::max()) {
    // The records before the first bad chunk were only peeked at: gather them too, except the
    // extension records, whose extents the first pass already added.
    bool ok2 = readMFT(
        [&](Bytes rec, int64_t pos) {
          auto r = parsed(rec, pos);
          if (r && (r->base == 0 || r->base == r->num)) keep(*r);
          return true;
        },
        false, gatherFrom, ignoreBad);
    if (!ok2) return stopped();
    v->emit(sink);
  } else if (ordered) {
    ntfsEmitter em(*v, sink);
    readMFT(
        [&](Bytes rec, int64_t pos) {
          auto r = parsed(rec, pos);
          if (!r || (r->base != 0 && r->base != r->num)) return true;
          // A later copy of a number only ever loses here (checked above): the first is kept.
          if (r->num < seen.size()) {
            if (seen[r->num] == 3) return true;
            seen[r->num] = 3;
          }
          return em.add(r->num, *r);
        },
        false, std::numeric_limits<int64_t>::max(), ignoreBad);
  } else {
    v->recs.clear();
    v->ext.clear();
    auto gather = [&](Bytes rec, int64_t pos) {
      if (auto r = parsed(rec, pos)) keep(*r);
      return true;
    };
    if (!readMFT(gather, false, std::numeric_limits<int64_t>::max(), ignoreBad)) return stopped();
    v->emit(sink);
  }
  v->recs.clear();
  v->ext.clear();
  v->paths.clear();
  out.vol = v;
  return out;
}

}  // namespace kv
