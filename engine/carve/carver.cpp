// The sector sweep. The disk is read once, in 4 MiB chunks, and every sector position is
// tested against the recognition rows; a recognised file is followed by its carver and its
// bytes are skipped, so the inside of a carved file is never tested again.
//
// The rows are the format records' sweep tests in the list's order, then the sweep's own rows
// (pre-format NTFS records, boot sectors). The common case is a sector that starts nothing: it
// must cost a table lookup on its first byte and one 32-bit compare per enabled test at a
// later offset (today one: "ftyp" at 4), nothing more.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/carve/carve.h"
#include "engine/formats/headok.h"
#include "engine/fs/ntfs/ntfs.h"
#include "engine/base/port.h"

namespace kv {

namespace {

constexpr int64_t kChunk = 4 << 20;
constexpr int64_t kPiece = 256 << 10;

enum class Kind : uint8_t { Format, OldRecord, BootSector };

// What turns a row on.
enum class Enable : uint8_t {
  Cats,   // any category the row's carver can report is selected
  NTFS,   // an NTFS volume is being swept
  Parts,  // lost-partition search
};

struct sweepRow {
  Sig sig;
  Kind kind = Kind::Format;
  Enable en = Enable::Cats;
  uint32_t cats = 0;  // bit per category the row can produce
  const Format* f = nullptr;
};

// The recognition order: the first row whose test matches a position decides, even if its
// carver then fails.
const std::vector<sweepRow>& sweepRows() {
  static const std::vector<sweepRow> rows = [] {
    std::vector<sweepRow> v;
    for (const Format& f : Formats()) {
      if (f.sweep.empty() || !f.carves()) continue;
      sweepRow r;
      r.sig = f.sweep;
      r.f = &f;
      r.cats = 1u << f.cat;
      eachExt(f.yields, [&](std::string_view e) {
        if (const Format* y = FindFormat(e)) r.cats |= 1u << y->cat;
      });
      v.push_back(r);
    }
    using namespace std::string_view_literals;
    v.push_back({Sig{"FILE"sv}, Kind::OldRecord, Enable::NTFS});
    v.push_back({Sig{"\xEB"sv}, Kind::BootSector, Enable::Parts});
    v.push_back({Sig{"\xE9"sv}, Kind::BootSector, Enable::Parts});
    return v;
  }();
  return rows;
}

uint32_t word4(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// "%s_%06d.%s" or, with a capture time, "%s_%s_%06d.%s" with the time as 20240131_235959.
std::string carvedName(uint8_t cat, int64_t mtime, int n, const std::string& ext) {
  std::string c = L(kCatNames[cat < kCats ? cat : 0]);
  if (mtime == 0) return Sprintf("%s_%06d.%s", c, n, ext);
  std::time_t t = std::time_t(mtime);
  std::tm tm{};
  utcTm(t, tm);
  char ts[32];
  std::snprintf(ts, sizeof ts, "%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return Sprintf("%s_%s_%06d.%s", c, ts, n, ext);
}

}  // namespace

bool contiguousData(const FileEntry& f) {
  return f.Res.empty() && f.Frags() == 1 &&
         std::all_of(f.Runs.begin(), f.Runs.end(), [](const Run& r) { return r.Off >= 0 || r.Len <= 0; });
}

bool keepBeside(const carver::known& k, const carveResult& res, Bytes head) {
  // Longer than a deleted, contiguous metadata file and verified to its end: the listed file
  // is only the first part of what is there now (another file reused its start).
  if (res.whole && !res.cut && !res.doubt && k.f && k.f->Deleted && k.contiguous && res.size > k.size) return true;
  // The metadata file's type does not match what is there: its start was overwritten.
  if (k.f && k.f->Deleted) {
    HeadCheck h = HeadOK(k.f->Ext, head.first(std::min<size_t>(head.size(), 64)));
    if (h.known && !h.ok) return true;
  }
  return false;
}

size_t sweepRowCount() { return sweepRows().size(); }

int64_t carver::check(Bytes b, int64_t off) {
  if (b.size() < 16 || !s || !s->D) return 0;
  uint32_t rows = rowsByFirst[b[0]];
  for (const wordTest& t : byWord)
    if (size_t(t.at) + 4 <= b.size() && word4(b.data() + t.at) == t.word) rows |= t.rows;
  if (rows == 0) return 0;
  Disk& disk = *s->D;
  const std::vector<sweepRow>& all = sweepRows();
  for (size_t r = 0; r < all.size() && r < kMaxSweepRows; ++r) {
    const sweepRow& row = all[r];
    if (!(rows >> r & 1) || !row.sig.match(b)) continue;
    carveResult res;
    switch (row.kind) {
      case Kind::OldRecord:
        oldRec(off, b);
        return 0;
      case Kind::BootSector: {
        if (b.size() < 512) return 0;
        std::string fs = DetectFS(b.first(512));
        if (!fs.empty() && fs != "BitLocker")
          cands.push_back({off, fs, bootSize(b.first(512), fs), std::vector<uint8_t>(b.begin(), b.begin() + 512)});
        return 0;
      }
      case Kind::Format: {
        const Format& f = *row.f;
        if (f.carveHead) {
          res = f.carveHead(b, disk.Size() - off);
          break;
        }
        win w;
        w.disk = &disk;
        w.base = off;
        w.limit = f.limit;
        w.budget = f.budget;
        w.minRead = f.minRead;
        w.absent = &absent;
        w.buf = &winBuf;
        res = f.carve(w);
        break;
      }
    }
    if (!res.ok || res.size <= 0) return 0;
    // Another file starts here, whatever becomes of it: a file whose end was taken on trust
    // ends here.
    cutOpen(off);
    if (res.cat >= kCats || !o.Cats[res.cat]) return 0;
    // A declared size never reaches past the disk's end.
    bool pastEnd = false;
    if (const int64_t left = disk.Size() - off; res.size > left) {
      res.size = left;
      res.whole = false;
      pastEnd = true;
    }
    const int64_t skip = res.whole || res.cut ? res.size : std::clamp<int64_t>(res.sure, 0, res.size);
    if (auto k = fsStarts.find(off); k != fsStarts.end() && !keepBeside(k->second, res, b)) return skip;
    int n = ++count[res.ext];
    auto e = std::make_shared<FileEntry>();
    uint8_t cat = res.cat != 0 ? res.cat : CatOfExt(res.ext);
    e->Name = carvedName(cat, res.mtime, n, res.ext);
    FolderPath& dir = folders[{cat, res.ext}];
    if (dir.empty()) dir = "\\[RAW 검색]\\" + std::string(kCatNames[cat]) + "\\" + res.ext;
    e->Dir = dir;
    e->Ext = res.ext;
    e->Cat = cat;
    e->Size = res.size;
    e->Deleted = true;
    e->Src = SrcCarved;
    e->Q = res.q;
    e->MTime = res.mtime;
    e->Extra = res.extra;
    if (pastEnd) {
      e->Q = std::min<uint8_t>(e->Q, 2);
      e->Note = "원본 끝에서 잘려 일부만 복구할 수 있음";
    } else if (res.cut) {
      e->Q = std::min<uint8_t>(e->Q, 2);
      e->Note = "다른 파일이 시작되는 곳에서 잘림 (일부만 복구할 수 있음)";
    } else if (res.doubt) {
      e->Q = std::min<uint8_t>(e->Q, 2);
      e->Note = "파일 구조가 끝까지 맞지 않음 (일부만 복구할 수 있음)";
    }
    e->Runs.push_back({off, (res.size + 511) / 512 * 512});
    s->add(e);
    if (!res.whole && !res.cut && skip < res.size) {
      open = e;
      openEnd = off + res.size;
    }
    return skip;
  }
  return 0;
}

void carver::cutOpen(int64_t off) {
  if (!open) return;
  const int64_t start = open->Start();
  if (off >= openEnd || off <= start) {
    if (off >= openEnd) open = nullptr;
    return;
  }
  {
    std::unique_lock lk(s->mu);
    open->Size = off - start;
    open->Runs = {{start, (open->Size + 511) / 512 * 512}};
    open->Q = std::min<uint8_t>(open->Q, 2);
    open->Note = "다른 파일이 시작되는 곳에서 잘림 (일부만 복구할 수 있음)";
  }
  s->markQueryStale();
  open = nullptr;
}

void carver::arm() {
  fsStarts.clear();
  open = nullptr;
  {
    std::shared_lock lk(s->mu);
    auto note = [&](int64_t st, const known& n) {
      if (st < 0) return;
      auto [it, fresh] = fsStarts.try_emplace(st, n);
      if (!fresh && n.size > it->second.size) it->second = n;
    };
    for (auto& f : s->Files) note(f->Start(), {f->Size, f.get(), contiguousData(*f)});
    // Live files a deleted-only scan dropped are still where they are: not deleted finds.
    for (auto& [st, size] : s->droppedLive) note(st, {size, nullptr, false});
  }
  for (auto& v : vols)
    if (v.vol) v.mft = v.vol->mft;
  rowsByFirst.fill(0);
  byWord.clear();
  const std::vector<sweepRow>& all = sweepRows();
  for (size_t r = 0; r < all.size() && r < kMaxSweepRows; ++r) {
    const sweepRow& row = all[r];
    bool on = false;
    switch (row.en) {
      case Enable::Cats:
        for (int k = 0; k < kCats; ++k) on |= (row.cats >> k & 1) && o.Cats[size_t(k)];
        break;
      case Enable::NTFS: on = !vols.empty(); break;
      case Enable::Parts: on = o.FindParts; break;
    }
    if (!on || row.sig.magic.empty()) continue;
    const uint32_t bit = 1u << r;
    if (row.sig.at == 0) {
      rowsByFirst[uint8_t(row.sig.magic[0])] |= bit;
      continue;
    }
    // A test past the first byte is pre-screened by the 4-byte word at its offset (the sweep's
    // fast path reads at most 64 bytes of a position).
    if (row.sig.magic.size() < 4 || row.sig.at + 4 > 64) continue;
    const uint32_t word = word4(reinterpret_cast<const uint8_t*>(row.sig.magic.data()));
    auto same = std::find_if(byWord.begin(), byWord.end(), [&](const wordTest& t) { return t.at == row.sig.at && t.word == word; });
    if (same != byWord.end()) same->rows |= bit;
    else byWord.push_back({row.sig.at, word, bit});
  }
}

std::unique_ptr<carver> carve(Session& s, const std::vector<Run>& ranges, std::shared_ptr<ntfsVol> ntfs, const CarveOpts& o) {
  std::vector<preFormat> vols;
  if (ntfs) vols.push_back({std::move(ntfs), INT64_MAX, "\\[포맷 전 파일]", {}, {}});
  return carve(s, ranges, std::move(vols), o);
}

std::unique_ptr<carver> carve(Session& s, const std::vector<Run>& ranges, std::vector<preFormat> vols, const CarveOpts& o) {
  auto c = std::make_unique<carver>();
  c->s = &s;
  c->o = o;
  std::erase_if(vols, [](const preFormat& v) { return !v.vol; });
  c->vols = std::move(vols);
  c->arm();
  if (!s.D) return c;
  Disk& disk = *s.D;

  int64_t total = 0;
  for (auto& r : ranges) total += std::max<int64_t>(0, r.Len);
  s.setPhase("전체 섹터 검색 중", total);
  s.setBytes(true);

  const int64_t S = disk.Sector;
  const auto& first = c->rowsByFirst;
  // The first word test is held in locals (it is the only one today); any others are looped.
  const bool hasWord = !c->byWord.empty();
  const int word1At = hasWord ? c->byWord[0].at : 0;
  const uint32_t word1 = hasWord ? c->byWord[0].word : 0;
  const carver::wordTest* const moreWords = hasWord ? c->byWord.data() + 1 : c->byWord.data();
  const carver::wordTest* const wordsEnd = c->byWord.data() + c->byWord.size();
  std::vector<uint8_t> buf(static_cast<size_t>(kPiece));
  std::vector<uint8_t> tail(512);
  int64_t swept = 0;
  for (auto& rg : ranges) {
    if (rg.Off < 0 || rg.Len <= 0) continue;
    const int64_t rEnd = std::min(rg.Off + rg.Len, disk.Size());
    auto alignUp = [&](int64_t x) { return rg.Off + (x - rg.Off + S - 1) / S * S; };
    int64_t mark = rg.Off;  // positions below it lie inside a carved file
    for (int64_t cs = rg.Off; cs < rEnd; cs += kChunk) {
      const int64_t ce = std::min(cs + kChunk, rEnd);
      if (s.waitIfPaused()) return c;
      // Only the part of the chunk at or above the skip mark is read; a chunk wholly inside a
      // carved file is not read at all.
      const int64_t from = alignUp(std::max(cs, mark));
      // The chunk is read in pieces small enough to stay in the processor's cache while
      // their sectors are tested (one buffer, reused); a piece's positions see the bytes up
      // to the piece's end, which is more than any header test needs.
      for (int64_t ps = from; ps < ce; ps += kPiece) {
        const int64_t pe = std::min(ps + kPiece, ce);
        if (pe <= mark) continue;
        uint8_t* p = buf.data();
        disk.ReadAt(p, pe - ps, ps);
        for (int64_t pos = ps; pos < pe;) {
          if (pos < mark) {
            pos = alignUp(mark);
            continue;
          }
          const int64_t left = pe - pos;
          const uint8_t* q = p + (pos - ps);
          if (left >= 64 && first[q[0]] == 0 && !(hasWord && word4(q + word1At) == word1)) {
            const carver::wordTest* t = moreWords;
            while (t != wordsEnd && word4(q + t->at) != t->word) ++t;
            if (t == wordsEnd) {
              pos += S;
              continue;
            }
          }
          Bytes b(q, size_t(left));
          if (left < 64) {
            // Too few bytes left to test a header: read a sector's worth at this position.
            std::fill(tail.begin(), tail.end(), 0);
            auto io = disk.ReadAt(tail.data(), std::min<int64_t>(512, disk.Size() - pos), pos);
            b = Bytes(tail.data(), size_t(std::max<int64_t>(0, io.n)));
          }
          int64_t n = c->check(b, pos);
          if (n > 0) mark = std::max(mark, pos + n);
          pos += S;
        }
      }
      swept += ce - cs;
      s.setDone(swept);
    }
  }
  return c;
}

}  // namespace kv
