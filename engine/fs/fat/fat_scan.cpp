// FAT12/16/32 quick scan: walks the folder tree from the root, following live chains through
// the first allocation table and rebuilding deleted files and folders on the assumption that
// their clusters were contiguous.
#include <algorithm>
#include <memory>
#include <tuple>

#include "engine/fs/fat/fat.h"
#include "engine/fs/fat/fat_internal.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {
constexpr int kMaxDepth = 40;
constexpr uint64_t kMaxDirClusters = 65536;
constexpr uint32_t kMaxDelDirExtra = 255;
constexpr uint64_t kMaxSkipped = 4096;

bool isDotEntry(Bytes e, bool dotdot) {
  static const char dot[] = ".          ";
  static const char dd[] = "..         ";
  return std::equal(e.begin(), e.begin() + 11, dotdot ? dd : dot) && (dotdot || (e[11] & 0x10));
}

// Whether a cluster that follows a deleted folder still looks like part of it.
bool looksLikeDir(Bytes c) {
  if (c.size() < 32 || c[0] == 0) return false;
  for (size_t i = 0; i + 32 <= std::min<size_t>(c.size(), 512); i += 32) {
    uint8_t first = c[i], attr = c[i + 11];
    if (first == 0) break;
    if (attr != 0x0F && !(attr < 0x40 && first > 0x1F)) return false;
  }
  return true;
}
}  // namespace

void fatVol::walk(uint32_t first, bool deleted, const std::string& path, int depth) {
  if (stopped || depth > kMaxDepth || !valid(first) || visited.count(first)) return;
  // A deleted folder's cluster that the table gives out again holds someone else's entries
  // (often a live folder's, dot entries and all); walking it would list them as deleted here
  // and leave the live folder empty.
  if (deleted && entry(first) != 0) return;
  if (sink->waitIfPaused()) {
    stopped = true;
    return;
  }
  visited.insert(first);
  dirPath.emplace(first, path);
  std::vector<uint8_t> buf;
  auto take = [&](uint32_t c) {
    if (int64_t(buf.size()) + g.cs > kMaxFATDirBytes) return false;
    auto b = readZero(*d, clusOff(c), g.cs);
    buf.insert(buf.end(), b.begin(), b.end());
    dirSeen.insert(c);
    return true;
  };
  if (!deleted) {
    for (uint32_t c : chain(first, kMaxDirClusters))
      if (!take(c)) break;
  } else {
    auto b = readZero(*d, clusOff(first), g.cs);
    if (b.size() < 64 || !isDotEntry(Bytes(b).subspan(0, 32), false) || !isDotEntry(Bytes(b).subspan(32, 32), true))
      return;
    buf = std::move(b);
    dirSeen.insert(first);
    for (uint32_t k = 1; k <= kMaxDelDirExtra; ++k) {
      uint64_t c = uint64_t(first) + k;
      if (!valid(c) || entry(c) != 0) break;
      if (int64_t(buf.size()) + g.cs > kMaxFATDirBytes) break;
      auto nb = readZero(*d, clusOff(uint32_t(c)), g.cs);
      if (!looksLikeDir(nb)) break;
      buf.insert(buf.end(), nb.begin(), nb.end());
      dirSeen.insert(uint32_t(c));
    }
  }
  parseDir(buf, path, deleted, depth);
}

void fatVol::parseDir(Bytes b, const std::string& path, bool deleted, int depth) {
  const FolderPath folder(path);  // one copy of the path for all the folder's files
  std::vector<lfnPart> pending;
  bool overflow = false;  // more long-name entries than any name uses
  auto drop = [&] {
    pending.clear();
    overflow = false;
  };
  for (size_t i = 0, k = 0; i + 32 <= b.size() && !stopped; i += 32, ++k) {
    if (k % 64 == 0 && sink->waitIfPaused()) {
      stopped = true;
      return;
    }
    Bytes e = b.subspan(i, 32);
    uint8_t attr = e[11];
    if (e[0] == 0) return;
    if (attr == 0x0F) {
      // A live part marked last starts a new set: parts left over from a broken one are not its.
      if (e[0] != 0xE5 && (e[0] & 0x40)) drop();
      if (pending.size() >= 20) {
        overflow = true;
        continue;
      }
      lfnPart p;
      p.chk = e[13];
      p.ord = e[0];
      static const int offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int j = 0; j < 13; ++j) p.u[j] = le16(e, size_t(offs[j]));
      pending.push_back(p);
      continue;
    }
    if ((attr & 0x08) || attr >= 0x40) {
      drop();
      continue;
    }
    bool entDel = e[0] == 0xE5;
    std::string sn = sfnName(e, entDel);
    if (!entDel && (isDotEntry(e, false) || isDotEntry(e, true) || sn == "." || sn == "..")) {
      drop();
      continue;
    }
    std::string ln = overflow ? std::string() : longName(pending, e, entDel);
    drop();
    std::string name = ln.empty() ? sn : ln;
    uint32_t first = le16(e, 26);
    if (g.type == 32) first |= uint32_t(le16(e, 20)) << 16;
    bool del = entDel || deleted;
    if (!(attr & 0x10)) {
      // A size the data area cannot hold is not a file's: a long-name entry whose mark was
      // wiped reads as a short entry sized 0xFFFFFFFF from its padding. Nothing could be saved.
      if (int64_t(le32(e, 28)) > g.clusters * g.cs) continue;
      auto f = std::make_shared<FileEntry>();
      f->Name = name;
      f->Dir = folder;
      f->Size = le32(e, 28);
      f->Deleted = del;
      f->Src = 2;
      f->MTime = dosTime(le16(e, 24), le16(e, 22));
      f->CTime = dosTime(le16(e, 16), le16(e, 14));
      fileRuns(*f, first, del);
      found.push_back(std::move(f));
    } else if (first != 0) {
      walk(first, del, path + "\\" + name, depth + 1);
    }
  }
}

void fatVol::fileRuns(FileEntry& e, uint32_t first, bool deleted) const {
  e.Runs.clear();
  e.Note.clear();
  if (e.Size <= 0) {
    e.Q = 3;
    return;
  }
  if (!valid(first)) {
    e.Q = 1;
    e.Note = "시작 위치 정보 없음";
    return;
  }
  uint64_t n = (uint64_t(e.Size) + uint64_t(g.cs) - 1) / uint64_t(g.cs);
  uint64_t end = uint64_t(g.clusters) + 2;  // one past the last valid cluster
  std::vector<clusExt> cl;
  if (!deleted) {
    for (uint32_t c : chain(first, n + 1)) appendClus(cl, c);
    e.Q = 3;
  } else if (entry(first) != 0) {
    appendExt(cl, first, uint32_t(std::min<uint64_t>(n, end - first)));
    e.Q = 1;
    e.Note = "시작 위치를 다른 파일이 사용 중";
  } else {
    // Take free clusters upward from the first, stepping over those now in use.
    uint64_t taken = 0, skipped = 0, c = first;
    while (taken < n && c < end) {
      uint64_t u = used.nextSet(c, std::min(end, c + (n - taken)));
      appendExt(cl, uint32_t(c), uint32_t(u - c));
      taken += u - c;
      if (taken >= n || u >= end) break;
      uint64_t f = used.nextClear(u, end);
      skipped += f - u;
      if (skipped > kMaxSkipped) break;
      c = f;
    }
    if (skipped == 0) {
      e.Q = 3;
    } else {
      e.Q = 2;
      e.Note = "중간에 사용 중인 영역을 건너뜀";
    }
  }
  e.Runs = clusRuns(cl, base + g.dataOff, g.cs);
}

engErr ScanFAT(Disk& d, int64_t base, const std::string& root, ScanSink& sink) {
  auto boot = readZero(d, base, 512);
  auto [g, ok] = fatBoot(boot);
  if (!ok) {
    if (int64_t at = fatBackupBoot(d, base); at >= 0) {
      std::tie(g, ok) = fatBoot(readZero(d, at, 512));
      if (ok) sink.logLine(L("주 부트 섹터 손상 → 백업 부트 섹터 사용"));
    }
  }
  if (!ok) return engErr(L("FAT 부트 섹터가 올바르지 않습니다"));
  fatVol v;
  v.sink = &sink;
  v.d = &d;
  v.base = base;
  v.g = g;
  v.root = root;
  sink.setVolFact("파일시스템", Sprintf("FAT%d", g.type));
  sink.setVolFact("클러스터", Sprintf("%d바이트", g.cs));
  v.loadTable();
  sink.setPhase("폴더 읽는 중", 0);
  // A subfolder's ".." names the root as cluster 0 on every FAT type.
  v.dirPath[0] = root;
  if (g.type == 32) {
    v.walk(g.rootClus, false, root, 0);
  } else {
    auto rootDir = readZero(*v.d, base + g.rootOff, std::min(g.rootSize, kMaxFATDirBytes));
    v.parseDir(rootDir, root, false, 0);
  }
  v.findOrphans();
  gradeSharedRuns(v.found);
  for (auto& f : v.found) sink.add(std::move(f));
  return {};
}

}  // namespace kv
