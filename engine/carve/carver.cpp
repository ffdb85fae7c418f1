// The sector sweep. The disk is read once, in 4 MiB chunks, and every sector position is
// tested against the recognition table below; a recognised file is followed by its carver and
// its bytes are skipped, so the inside of a carved file is never tested again.
//
// The common case is a sector that starts nothing: it must cost a table lookup on its first
// byte and one 32-bit compare (for "ftyp" at offset 4), nothing more.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/carve/carve.h"
#include "engine/fs/ntfs/ntfs.h"

namespace kv {

namespace {

constexpr int64_t kChunk = 4 << 20;
constexpr int64_t kPiece = 256 << 10;
constexpr int64_t MiB = 1 << 20;
constexpr int64_t GiB = int64_t(1) << 30;
constexpr int64_t k7zMaxSum = (int64_t(1) << 36) - 33;

// What turns a row on.
enum class Enable : uint8_t {
  Cat,        // the row's category flag
  ResultCat,  // the category the carver reports (several are possible)
  NTFS,       // an NTFS volume is being swept
  Parts,      // lost-partition search
};

enum class Kind : uint8_t { Win, BMP, SevenZip, OldRecord, BootSector };

struct sigRow {
  const char* name;
  std::string_view magic;  // at magicAt
  int magicAt;
  Enable en;
  uint8_t cats;  // bit per category that the row can produce (Enable::Cat: exactly one)
  Kind kind;
  carveResult (*fn)(win&);
  int64_t limit, budget, minRead;
};

constexpr uint8_t bit(int c) { return uint8_t(1u << c); }

// The recognition order: the first row whose signature matches a position decides, even if
// its carver then fails. Limits are the largest file of the type; budgets bound the bytes a
// candidate may read.
const sigRow kRows[] = {
    {"jpeg", "\xFF\xD8\xFF", 0, Enable::Cat, bit(CatPhotos), Kind::Win, carveJPEG, 200 * MiB, 232 * MiB, 256 << 10},
    {"png", "\x89PNG\r\n\x1A\n", 0, Enable::Cat, bit(CatPhotos), Kind::Win, carvePNG, 300 * MiB, 332 * MiB, 256 << 10},
    {"gif", "GIF8", 0, Enable::Cat, bit(CatPhotos), Kind::Win, carveGIF, 100 * MiB, 132 * MiB, 256 << 10},
    {"bmp", "BM", 0, Enable::Cat, bit(CatPhotos), Kind::BMP, nullptr, 0, 0, 0},
    {"pdf", "%PDF-", 0, Enable::Cat, bit(CatDocuments), Kind::Win, carvePDF, 300 * MiB, 332 * MiB, 256 << 10},
    {"zip", "PK\x03\x04", 0, Enable::ResultCat, bit(CatDocuments) | bit(CatOther) | bit(CatArchives), Kind::Win, carveZIP,
     4 * GiB, 4 * GiB + 32 * MiB, 256 << 10},
    {"ole", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 0, Enable::ResultCat, bit(CatDocuments) | bit(CatOther), Kind::Win, carveOLE,
     2 * GiB, 96 * MiB, 64 << 10},
    {"bmff", "ftyp", 4, Enable::ResultCat, bit(CatVideos) | bit(CatPhotos) | bit(CatMusic), Kind::Win, carveBMFF, 32 * GiB,
     32 * GiB + 32 * MiB, 256 << 10},
    {"riff", "RIFF", 0, Enable::ResultCat, bit(CatVideos) | bit(CatMusic) | bit(CatPhotos), Kind::Win, carveRIFF, 16 * GiB,
     16 * GiB + 32 * MiB, 256 << 10},
    {"mp3", "ID3", 0, Enable::Cat, bit(CatMusic), Kind::Win, carveMP3, 200 * MiB, 232 * MiB, 256 << 10},
    {"7z", "7z\xBC\xAF\x27\x1C", 0, Enable::Cat, bit(CatArchives), Kind::SevenZip, nullptr, 0, 0, 0},
    {"mkv", "\x1A\x45\xDF\xA3", 0, Enable::Cat, bit(CatVideos), Kind::Win, carveMKV, 32 * GiB, 32 * GiB + 32 * MiB, 256 << 10},
    {"ntfs-record", "FILE", 0, Enable::NTFS, 0, Kind::OldRecord, nullptr, 0, 0, 0},
    {"boot-eb", "\xEB", 0, Enable::Parts, 0, Kind::BootSector, nullptr, 0, 0, 0},
    {"boot-e9", "\xE9", 0, Enable::Parts, 0, Kind::BootSector, nullptr, 0, 0, 0},
};
constexpr int kNRows = int(sizeof kRows / sizeof kRows[0]);
constexpr int kFtypRow = 7;
static_assert(kNRows <= 16);

// Extra conditions beyond the magic bytes.
bool rowMatches(int r, Bytes b) {
  const sigRow& row = kRows[r];
  if (size_t(row.magicAt) + row.magic.size() > b.size()) return false;
  if (std::memcmp(b.data() + row.magicAt, row.magic.data(), row.magic.size()) != 0) return false;
  switch (r) {
    case 0: return b[3] >= 0xC0;                                // JPEG: a real marker follows
    case 2: return (b[4] == '7' || b[4] == '9') && b[5] == 'a';  // GIF87a / GIF89a
    default: return true;
  }
}

// "%s_%06d.%s" or, with a capture time, "%s_%s_%06d.%s" with the time as 20240131_235959.
std::string carvedName(uint8_t cat, int64_t mtime, int n, const std::string& ext) {
  std::string c = L(kCatNames[cat < kCats ? cat : 0]);
  if (mtime == 0) return Sprintf("%s_%06d.%s", c, n, ext);
  std::time_t t = std::time_t(mtime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char ts[32];
  std::snprintf(ts, sizeof ts, "%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return Sprintf("%s_%s_%06d.%s", c, ts, n, ext);
}

}  // namespace

carveResult carve7z(Bytes b, int64_t diskLeft) {
  carveResult r;
  if (b.size() < 28 || b[6] != 0) return r;
  uint64_t off = le64(b, 12), sz = le64(b, 20);
  if (off > uint64_t(k7zMaxSum) || sz > uint64_t(k7zMaxSum)) return r;
  int64_t sum = int64_t(off + sz);
  if (sum < 1 || sum > k7zMaxSum || sum + 32 > diskLeft) return r;
  r.size = sum + 32;
  r.ext = "7z";
  r.cat = CatArchives;
  r.q = 3;
  r.ok = true;
  return r;
}

int64_t carver::check(Bytes b, int64_t off) {
  if (b.size() < 16 || !s || !s->D) return 0;
  uint32_t rows = rowsByFirst[b[0]];
  if (ftypOn && std::memcmp(b.data() + 4, "ftyp", 4) == 0) rows |= 1u << kFtypRow;
  if (rows == 0) return 0;
  Disk& disk = *s->D;
  for (int r = 0; r < kNRows; ++r) {
    if (!(rows >> r & 1) || !rowMatches(r, b)) continue;
    const sigRow& row = kRows[r];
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
      case Kind::BMP:
        res = carveBMP(b);
        break;
      case Kind::SevenZip:
        res = carve7z(b, disk.Size() - off);
        break;
      case Kind::Win: {
        if (row.en == Enable::ResultCat) {
          bool any = false;
          for (int c = 0; c < kCats; ++c) any |= (row.cats >> c & 1) && o.Cats[size_t(c)];
          if (!any) return 0;  // whatever it turns out to be, it could not be kept
        }
        win w;
        w.disk = &disk;
        w.base = off;
        w.limit = row.limit;
        w.budget = row.budget;
        w.minRead = row.minRead;
        w.absent = &absent;
        w.buf = &winBuf;
        res = row.fn(w);
        break;
      }
    }
    if (!res.ok || res.size <= 0) return 0;
    if (res.cat >= kCats || !o.Cats[res.cat]) return 0;
    if (fsStarts.count(off)) return res.size;
    int n = ++count[res.ext];
    auto e = std::make_shared<FileEntry>();
    uint8_t cat = res.cat != 0 ? res.cat : CatOfExt(res.ext);
    e->Name = carvedName(cat, res.mtime, n, res.ext);
    e->Dir = "\\[RAW 검색]\\" + std::string(kCatNames[cat]) + "\\" + res.ext;
    e->Ext = res.ext;
    e->Cat = cat;
    e->Size = res.size;
    e->Deleted = true;
    e->Src = SrcCarved;
    e->Q = res.q;
    e->MTime = res.mtime;
    e->Extra = res.extra;
    e->Runs.push_back({off, (res.size + 511) / 512 * 512});
    s->add(e);
    return res.size;
  }
  return 0;
}

void carver::arm() {
  fsStarts.clear();
  {
    std::shared_lock lk(s->mu);
    for (auto& f : s->Files)
      if (int64_t st = f->Start(); st >= 0) fsStarts.insert(st);
  }
  if (ntfs) mftSet = ntfs->mft;
  rowsByFirst.fill(0);
  ftypOn = false;
  for (int r = 0; r < kNRows; ++r) {
    const sigRow& row = kRows[r];
    bool on = false;
    switch (row.en) {
      case Enable::Cat:
      case Enable::ResultCat:
        for (int k = 0; k < kCats; ++k) on |= (row.cats >> k & 1) && o.Cats[size_t(k)];
        break;
      case Enable::NTFS: on = ntfs != nullptr; break;
      case Enable::Parts: on = o.FindParts; break;
    }
    if (!on) continue;
    if (r == kFtypRow) ftypOn = true;
    else rowsByFirst[uint8_t(row.magic[0])] |= uint16_t(1u << r);
  }
}

std::unique_ptr<carver> carve(Session& s, const std::vector<Run>& ranges, std::shared_ptr<ntfsVol> ntfs, const CarveOpts& o) {
  auto c = std::make_unique<carver>();
  c->s = &s;
  c->o = o;
  c->ntfs = std::move(ntfs);
  c->arm();
  if (!s.D) return c;
  Disk& disk = *s.D;

  int64_t total = 0;
  for (auto& r : ranges) total += std::max<int64_t>(0, r.Len);
  s.setPhase("전체 섹터 검색 중", total);
  s.setBytes(true);

  const int64_t S = disk.Sector;
  const auto& first = c->rowsByFirst;
  const bool ftyp = c->ftypOn;
  uint32_t ftypWord;
  std::memcpy(&ftypWord, "ftyp", 4);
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
          if (left >= 64) {
            uint32_t w4;
            std::memcpy(&w4, q + 4, 4);
            if (first[q[0]] == 0 && !(ftyp && w4 == ftypWord)) {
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
