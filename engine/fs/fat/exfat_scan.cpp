// exFAT quick scan. Deleted entry sets keep their names, sizes, first clusters and contiguous
// flags, so deleted files come back with their real names; the allocation bitmap from the
// root folder tells how much of each has been reused since.
#include <algorithm>
#include <bit>
#include <memory>

#include "engine/fs/fat/fat.h"
#include "engine/fs/fat/fat_internal.h"
#include "engine/i18n/i18n.h"
#include "engine/base/utf16.h"

namespace kv {

namespace {
constexpr int kMaxDepth = 40;
constexpr uint64_t kMaxRootClusters = 65536;
constexpr uint64_t kMaxSubdirLen = 0x4000000;

bool chainEnd(uint32_t v) { return v == 0 || v == 1 || v >= 0xFFFFFFF7; }
}  // namespace

std::vector<clusExt> exfatVol::followTable(uint32_t first, uint64_t limit) const {
  std::vector<clusExt> out;
  clusSeen seen;
  uint64_t taken = 0;
  uint32_t c = first;
  while (taken < limit && valid(c) && c < table.size() && !seen.has(c)) {
    appendClus(out, c);
    seen.add(c);
    ++taken;
    uint32_t v = table[c];
    if (chainEnd(v)) break;
    c = v;
  }
  return out;
}

std::vector<clusExt> exfatVol::clusters_(uint32_t first, uint64_t len, bool contiguous, bool deleted) const {
  uint64_t n = len / uint64_t(cs) + (len % uint64_t(cs) != 0);
  if (n == 0 || !valid(first)) return {};
  if (!contiguous) {
    auto ch = followTable(first, n + 1);
    uint64_t got = clusCount(ch);
    if (got >= n || !deleted) {
      // Keep the first n clusters.
      std::vector<clusExt> out;
      uint64_t left = n;
      for (auto& e : ch) {
        if (left == 0) break;
        uint32_t k = uint32_t(std::min<uint64_t>(e.n, left));
        appendExt(out, e.start, k);
        left -= k;
      }
      return out;
    }
  }
  std::vector<clusExt> out;
  appendExt(out, first, uint32_t(std::min<uint64_t>(n, clusters + 2 - first)));
  return out;
}

std::vector<uint8_t> exfatVol::readDir(uint32_t first, uint64_t len, bool contiguous, bool deleted, int64_t cap) {
  auto cl = len > 0 ? clusters_(first, len, contiguous, deleted) : followTable(first, kMaxRootClusters);
  std::vector<uint8_t> buf;
  for (auto& e : cl) {
    int64_t room = cap - int64_t(buf.size());
    if (room <= 0) break;
    int64_t bytes = std::min<int64_t>(int64_t(e.n) * cs, room / cs * cs);
    if (bytes <= 0) break;
    auto b = readZero(*d, clusOff(e.start), bytes);
    buf.insert(buf.end(), b.begin(), b.end());
    for (int64_t k = 0; k < bytes / cs; ++k) dirSeen.insert(uint32_t(e.start + uint64_t(k)));
  }
  return buf;
}

void exfatVol::loadBitmap(Bytes dir) {
  for (size_t i = 0; i + 32 <= dir.size(); i += 32) {
    uint8_t t = dir[i];
    if (t == 0) return;
    if (t != 0x81) continue;
    uint32_t first = le32(dir, i + 20);
    uint64_t len = le64(dir, i + 24);
    // A bitmap never needs more than one bit per cluster the disk really holds, and is held
    // for at most 2^29 clusters (64 MiB of bitmap; 2^32 clusters would take half a gigabyte).
    int64_t heapBytes = std::max<int64_t>(d->Size() - base - heapOff, 0);
    uint64_t onDisk = std::min<uint64_t>({clusters, uint64_t(heapBytes / cs) + 1, uint64_t(1) << 29});
    len = std::min<uint64_t>(len, (onDisk + 7) / 8);
    uint64_t limit = len / uint64_t(cs) + (len % uint64_t(cs) != 0) + 1;
    std::vector<uint8_t> raw;
    for (auto& e : followTable(first, limit)) {
      if (raw.size() >= len) break;
      int64_t want = int64_t(len - raw.size() + uint64_t(cs) - 1) / cs * cs;
      auto b = readZero(*d, clusOff(e.start), std::min<int64_t>(int64_t(e.n) * cs, want));
      raw.insert(raw.end(), b.begin(), b.end());
    }
    if (raw.size() > len) raw.resize(size_t(len));
    bitmap.reset(raw.size() * 8 + 2);
    for (size_t j = 0; j < raw.size(); ++j)
      if (raw[j])
        for (int k = 0; k < 8; ++k)
          if (raw[j] >> k & 1) bitmap.set(uint64_t(j) * 8 + uint64_t(k) + 2);
    bitmap.finish();
    haveBitmap = true;
    return;
  }
}

void exfatVol::grade(FileEntry& e, const std::vector<clusExt>& cl, bool deleted) const {
  e.Note.clear();
  if (!deleted || e.Size == 0) {
    e.Q = 3;
    return;
  }
  uint64_t taken = clusCount(cl);
  if (taken == 0) {
    e.Q = 1;
    e.Note = "시작 위치 정보 없음";
    return;
  }
  uint64_t inUse = 0;
  if (haveBitmap)
    for (auto& x : cl) inUse += bitmap.count(x.start, uint64_t(x.start) + x.n);
  if (inUse == 0) {
    e.Q = 3;
  } else if (inUse * 2 >= taken || bitmap.test(cl[0].start)) {
    e.Q = 1;
    e.Note = "대부분 다른 파일로 덮어씀";
  } else {
    e.Q = 2;
    e.Note = "일부 영역을 다른 파일이 사용 중";
  }
}

void exfatVol::walkDir(uint32_t first, uint64_t len, bool contiguous, bool deleted, bool isRoot,
                       const std::string& path, int depth) {
  if (stopped || depth > kMaxDepth || !valid(first) || visited.count(first)) return;
  // A deleted folder whose first cluster is allocated again would take over its new owner's
  // entries (see the FAT walk).
  if (deleted && haveBitmap && bitmap.test(first)) return;
  if (sink->waitIfPaused()) {
    stopped = true;
    return;
  }
  visited.insert(first);
  auto dir = readDir(first, len, contiguous, deleted, std::min(kMaxExFATDirBytes, kExFATDirBudget - held));
  if (isRoot) loadBitmap(dir);
  held += int64_t(dir.size());
  struct Release {
    exfatVol* v;
    int64_t n;
    ~Release() { v->held -= n; }
  } release{this, int64_t(dir.size())};

  parseDir(dir, deleted, path, depth);
}

void exfatVol::parseDir(Bytes b, bool deleted, const std::string& path, int depth) {
  const FolderPath folder(path);  // one copy of the path for all the folder's files
  size_t nent = b.size() / 32;
  for (size_t i = 0, k = 0; i < nent && !stopped; ++k) {
    if (k % 64 == 0 && sink->waitIfPaused()) {
      stopped = true;
      return;
    }
    size_t p = i * 32;
    uint8_t t = b[p];
    if (t == 0) return;
    if (t != 0x85 && t != 0x05) {
      ++i;
      continue;
    }
    unsigned sec = b[p + 1];
    bool inUse = t == 0x85;
    if (sec < 2 || sec > 18 || i + 1 + sec > nent || b[p + 32] != (inUse ? 0xC0 : 0x40)) {
      ++i;
      continue;
    }
    if (checkSums && exfatSetChecksum(b.subspan(p), sec) != le16(b, p + 2)) {
      ++i;
      continue;
    }
    unsigned nameLen = b[p + 35];
    std::vector<uint16_t> u;
    for (unsigned j = 2; j <= sec && u.size() < nameLen; ++j) {
      size_t q = p + size_t(j) * 32;
      if ((b[q] & 0x7F) != 0x41) break;
      for (int x = 0; x < 15 && u.size() < nameLen; ++x) u.push_back(le16(b, q + 2 + size_t(x) * 2));
    }
    if (u.empty()) {
      ++i;
      continue;
    }
    std::string name = utf16ToUTF8(u);
    bool del = !inUse || deleted;
    uint16_t attr = le16(b, p + 4);
    bool contig = b[p + 33] & 0x02;
    uint32_t fc = le32(b, p + 52);
    uint64_t dlen = le64(b, p + 56);
    if (attr & 0x10) {
      if (dlen >= 1 && dlen < kMaxSubdirLen) walkDir(fc, dlen, contig, del, false, path + "\\" + name, depth + 1);
    } else if (dlen <= clusters * uint64_t(cs)) {  // a larger size cannot be a file's
      auto f = std::make_shared<FileEntry>();
      f->Name = name;
      f->Dir = folder;
      f->Size = int64_t(dlen);
      f->Deleted = del;
      f->Src = 3;
      f->CTime = exTime(le32(b, p + 8));
      f->MTime = exTime(le32(b, p + 12));
      auto cl = clusters_(fc, dlen, contig, del);
      f->Runs = clusRuns(cl, base + heapOff, cs);
      grade(*f, cl, del);
      found.push_back(std::move(f));
    }
    i += 1 + sec;
  }
}

engErr ScanExFAT(Disk& d, int64_t base, const std::string& root, ScanSink& sink) {
  auto b = readZero(d, base, 512);
  if (!hasAt(b, 3, "EXFAT   ") || b[510] != 0x55 || b[511] != 0xAA) return engErr(L("exFAT 부트 섹터가 올바르지 않습니다"));
  unsigned se = b[108], ce = b[109];
  if (se < 9 || se > 12 || se + ce > 25) return engErr(L("exFAT 정보가 올바르지 않습니다"));
  exfatVol v;
  v.sink = &sink;
  v.d = &d;
  v.base = base;
  v.ss = int64_t(1) << se;
  v.cs = v.ss << ce;
  v.fatOff = v.ss * le32(b, 80);
  v.fatLen = v.ss * le32(b, 84);
  v.heapOff = v.ss * le32(b, 88);
  // Cluster numbers at and above 0xFFFFFFF7 are chain marks, never clusters.
  v.clusters = std::min<uint64_t>(le32(b, 92), 0xFFFFFFF5u);
  v.rootClus = le32(b, 96);
  v.root = root;
  sink.setVolFact("파일시스템", "exFAT");
  sink.setVolFact("클러스터", Sprintf("%d바이트", v.cs));
  // Only entries that the table region and the disk really hold are read, so a boot sector
  // claiming billions of clusters cannot make us allocate more than the disk backs.
  int64_t tabOff = base + v.fatOff;
  int64_t region = std::max<int64_t>(d.Size() - tabOff, 0);
  if (v.fatLen > 0) region = std::min(region, v.fatLen);
  uint64_t entries = std::min({v.clusters + 2, uint64_t(region) / 4, kMaxTableEntries});
  v.table.assign(size_t(entries), 0);
  const uint64_t piece = uint64_t(1) << 20;
  for (uint64_t i = 0; i < entries; i += piece) {
    uint64_t k = std::min(piece, entries - i);
    d.ReadAt(reinterpret_cast<uint8_t*>(v.table.data() + i), int64_t(k * 4), tabOff + int64_t(i * 4));
  }
  // The entries were read in place: only a big-endian host has to turn them around.
  if constexpr (std::endian::native != std::endian::little)
    for (auto& x : v.table) x = le32(Bytes(reinterpret_cast<const uint8_t*>(&x), 4), 0);
  sink.setPhase("폴더 읽는 중", 0);
  v.walkDir(v.rootClus, 0, false, false, true, root, 0);
  v.findOrphans();
  gradeSharedRuns(v.found);
  for (auto& f : v.found) sink.add(std::move(f));
  return {};
}

}  // namespace kv
