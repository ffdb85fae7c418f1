// Lost folder clusters of FAT and exFAT volumes. A deleted folder's later clusters need not
// follow its first one, and its chain is cleared on deletion, so the walk rebuilds only the
// part that happens to be contiguous; the rest, and folders whose entry in their parent was
// overwritten, survive only as free clusters full of entries. Those are recognised by their
// content alone and their files listed under the unknown-location folder, or under the parent
// a ".."/"." pair names. Only free clusters are read: a live file that holds a disk image must
// not turn its contents into finds. Bounds: a quick scan reads at most kQuickOrphanBytes of
// free space, at most kMaxOrphanClusters candidates are kept, and each lost folder is parsed
// through the walk's own size limits.
#include <algorithm>
#include <cstring>

#include "engine/fs/fat/fat.h"
#include "engine/fs/fat/fat_internal.h"
#include "engine/fs/ntfs/ntfs.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {
thread_local bool deepSearch = false;
}  // namespace

DeepOrphanSearch::DeepOrphanSearch(bool deep) : prev_(deepSearch) { deepSearch = deep; }
DeepOrphanSearch::~DeepOrphanSearch() { deepSearch = prev_; }
bool DeepOrphanSearch::on() { return deepSearch; }

namespace {

constexpr int64_t kReadPiece = int64_t(1) << 20;

bool sfnChar(uint8_t c) {
  if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// Space padding only at the end of each part, never a space first.
bool sfnNameOK(Bytes e) {
  uint8_t c0 = e[0];
  if (!(c0 == 0xE5 || c0 == 0x05 || sfnChar(c0))) return false;
  auto part = [&](size_t a, size_t b) {
    bool pad = false;
    for (size_t i = a; i < b; ++i) {
      if (i == 0) continue;
      if (e[i] == ' ') pad = true;
      else if (pad || !sfnChar(e[i])) return false;
    }
    return true;
  };
  return part(0, 8) && part(8, 11);
}

bool timeOK(uint16_t t) { return (t >> 11) < 24 && ((t >> 5) & 63) < 60 && (t & 31) < 30; }
bool dateOK(uint16_t d) {
  unsigned m = (d >> 5) & 15, day = d & 31;
  return m >= 1 && m <= 12 && day >= 1;
}

bool isDot(Bytes e, bool dotdot) {
  static const char dot[] = ".          ";
  static const char dd[] = "..         ";
  return std::memcmp(e.data(), dotdot ? dd : dot, 11) == 0 && (e[11] & 0x10);
}

uint32_t firstClus(Bytes e, int type) {
  uint32_t c = le16(e, 26);
  if (type == 32) c |= uint32_t(le16(e, 20)) << 16;
  return c;
}

// One long-name part: its order byte, type, cluster field and the UTF-16 units, which after
// their terminator are padding.
bool lfnOK(Bytes e) {
  uint8_t ord = e[0];
  if (ord != 0xE5 && ((ord & ~0x5Fu) != 0 || (ord & 0x1F) == 0 || (ord & 0x1F) > 20)) return false;
  if (e[12] != 0 || le16(e, 26) != 0) return false;
  static const int offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  bool ended = false;
  for (int j = 0; j < 13; ++j) {
    uint16_t u = le16(e, size_t(offs[j]));
    if (ended) {
      if (u != 0xFFFF) return false;
    } else if (u == 0) {
      ended = true;
    } else if (u < 0x20 || u == 0xFFFF) {
      return false;
    }
  }
  return true;
}

bool sfnOK(Bytes e, const fatGeo& g, size_t slot) {
  uint8_t attr = e[11];
  if ((attr & 0xC8) != 0) return false;
  if ((e[12] & ~0x18u) != 0 || e[13] > 199) return false;
  if (!timeOK(le16(e, 22)) || !dateOK(le16(e, 24))) return false;
  uint16_t ct = le16(e, 14), cd = le16(e, 16), ad = le16(e, 18);
  if (!timeOK(ct) || (cd != 0 && !dateOK(cd)) || (ad != 0 && !dateOK(ad))) return false;
  if (g.type != 32 && le16(e, 20) != 0) return false;
  uint32_t first = firstClus(e, g.type);
  bool dir = attr & 0x10;
  if (isDot(e, false) || isDot(e, true)) return slot == (isDot(e, true) ? 1u : 0u);
  if (!sfnNameOK(e)) return false;
  uint64_t size = le32(e, 28);
  if (first != 0 && (first < 2 || first >= uint64_t(g.clusters) + 2)) return false;
  if (dir) return size == 0 && first != 0;
  if (size > uint64_t(g.clusters) * uint64_t(g.cs)) return false;
  return size == 0 || first != 0;
}

}  // namespace

bool fatDirCluster(Bytes c, const fatGeo& g) {
  if (c.size() < 32) return false;
  size_t shorts = 0, lfnRun = 0;
  int lfnChk = -1;
  bool lfnLive = false;
  for (size_t i = 0; i + 32 <= c.size(); i += 32) {
    Bytes e = c.subspan(i, 32);
    if (e[0] == 0) {
      // A folder's clusters are blanked when it takes them; past its end mark nothing is written.
      return shorts > 0 && std::all_of(c.begin() + ptrdiff_t(i), c.end(), [](uint8_t b) { return b == 0; });
    }
    if (e[11] == 0x0F) {
      if (!lfnOK(e) || ++lfnRun > 20) return false;
      if (lfnChk >= 0 && e[13] != lfnChk) return false;
      lfnChk = e[13];
      lfnLive = e[0] != 0xE5;
      continue;
    }
    if (!sfnOK(e, g, i / 32)) return false;
    // A live set's checksum is over the short name as stored; a deleted one lost its first byte.
    if (lfnChk >= 0 && lfnLive && e[0] != 0xE5 && sfnChecksum(e.data()) != lfnChk) return false;
    lfnRun = 0;
    lfnChk = -1;
    ++shorts;
  }
  return shorts > 0;
}

uint16_t exfatSetChecksum(Bytes b, unsigned sec) {
  uint16_t chk = 0;
  size_t n = size_t(sec + 1) * 32;
  for (size_t i = 0; i < n && i < b.size(); ++i) {
    if (i == 2 || i == 3) continue;
    uint8_t v = b[i];
    if (i % 32 == 0) v |= 0x80;
    chk = uint16_t(((chk & 1) ? 0x8000 : 0) + (chk >> 1) + v);
  }
  return chk;
}

bool exfatDirCluster(Bytes c, uint64_t clusters) {
  size_t nent = c.size() / 32, sets = 0;
  for (size_t i = 0; i < nent;) {
    size_t p = i * 32;
    uint8_t t = c[p];
    if (t == 0) break;
    uint8_t k = t & 0x7F;
    // Secondaries at the start belong to a set begun in the cluster before; vendor entries
    // (0x20..0x22 / 0x60..) may stand anywhere.
    if (k == 0x40 || k == 0x41 || k == 0x20 || k == 0x21 || k == 0x22 || k == 0x60 || k == 0x61) {
      ++i;
      continue;
    }
    if (k != 0x05) return false;
    unsigned sec = c[p + 1];
    if (sec < 2 || sec > 18) return false;
    if (i + 1 + sec > nent) break;  // runs on into the next cluster: cannot be checked here
    size_t s = p + 32;
    if ((c[s] & 0x7F) != 0x40 || (c[s + 32] & 0x7F) != 0x41) return false;
    if (exfatSetChecksum(c.subspan(p), sec) != le16(c, p + 2)) return false;
    uint32_t fc = le32(c, s + 20);
    uint64_t len = le64(c, s + 24);
    if (fc != 0 && (fc < 2 || fc >= clusters + 2)) return false;
    if (len != 0 && fc == 0) return false;
    ++sets;
    i += 1 + sec;
  }
  return sets > 0;
}

namespace {

// Calls f(first, n) for each run of clusters in [2, end) that `inUse` leaves clear.
template <class F>
void freeClusterRuns(const clusterBits& inUse, uint64_t end, F f) {
  uint64_t c = 2;
  while (c < end) {
    uint64_t a = inUse.nextClear(c, end);
    if (a >= end) break;
    uint64_t b = inUse.nextSet(a, end);
    if (!f(a, b - a)) return;
    c = b;
  }
}

// Reads the free clusters below end in pieces and keeps those `isDir` accepts. Stops early
// (returning what it has) when the scan is stopped.
template <class O, class D>
std::vector<uint32_t> sweepFree(Disk& d, ScanSink& sink, const clusterBits& inUse, uint64_t end, int64_t cs, O off,
                                const std::unordered_set<uint32_t>& seen, D isDir, int64_t total) {
  std::vector<uint32_t> out;
  sink.setPhase("빈 공간에서 폴더 찾는 중", total);
  sink.setBytes(true);
  int64_t done = 0;
  uint64_t per = uint64_t(std::max<int64_t>(1, kReadPiece / cs));
  freeClusterRuns(inUse, end, [&](uint64_t a, uint64_t n) {
    for (uint64_t k = 0; k < n; k += per) {
      if (sink.waitIfPaused()) return false;
      uint64_t m = std::min(per, n - k);
      uint32_t c0 = uint32_t(a + k);
      auto b = readZero(d, off(c0), int64_t(m) * cs);
      for (uint64_t j = 0; j < m; ++j) {
        uint32_t c = c0 + uint32_t(j);
        if (seen.count(c)) continue;
        if (isDir(Bytes(b).subspan(size_t(j) * size_t(cs), size_t(cs)))) {
          out.push_back(c);
          if (out.size() >= kMaxOrphanClusters) return false;
        }
      }
      done += int64_t(m) * cs;
      sink.setDone(done);
    }
    return true;
  });
  sink.setBytes(false);
  return out;
}

// Whether a folder cluster has no end mark, so that its entries may go on in another.
bool endsFull(Bytes b) {
  for (size_t p = 0; p + 32 <= b.size(); p += 32)
    if (b[p] == 0) return false;
  return true;
}

// Last cluster number + 1 that both the volume and the disk hold.
uint64_t onDiskEnd(Disk& d, int64_t heap, int64_t cs, uint64_t clusters) {
  int64_t bytes = std::max<int64_t>(d.Size() - heap, 0);
  return std::min<uint64_t>(clusters, uint64_t(bytes / cs)) + 2;
}

}  // namespace

void fatVol::findOrphans() {
  if (stopped || g.cs <= 0) return;
  uint64_t end = std::min<uint64_t>(onDiskEnd(*d, base + g.dataOff, g.cs, uint64_t(g.clusters)), table.size());
  if (end <= 2) return;
  int64_t freeBytes = int64_t((end - 2) - used.count(2, end)) * g.cs;
  if (freeBytes <= 0 || (!DeepOrphanSearch::on() && freeBytes > kQuickOrphanBytes)) return;
  auto cands = sweepFree(
      *d, *sink, used, end, g.cs, [this](uint32_t c) { return clusOff(c); }, dirSeen,
      [this](Bytes b) { return fatDirCluster(b, g); }, freeBytes);
  if (cands.empty()) return;

  std::unordered_set<uint32_t> isCand(cands.begin(), cands.end()), isChild;
  std::vector<std::vector<uint8_t>> data(cands.size());
  for (size_t i = 0; i < cands.size(); ++i) {
    data[i] = readZero(*d, clusOff(cands[i]), g.cs);
    Bytes b(data[i]);
    for (size_t p = 0; p + 32 <= b.size() && b[p] != 0; p += 32) {
      Bytes e = b.subspan(p, 32);
      if (e[11] == 0x0F || !(e[11] & 0x10) || isDot(e, false) || isDot(e, true)) continue;
      uint32_t f = firstClus(e, g.type);
      if (f != cands[i] && isCand.count(f)) isChild.insert(f);
    }
  }
  const std::string unknown = root + "\\" + std::string(kUnknownDir);
  // Folders no other lost cluster names come first, so that a lost subfolder is reached from
  // its parent and keeps its name; what is left after that stands alone.
  for (int pass = 0; pass < 2 && !stopped; ++pass) {
    for (size_t i = 0; i < cands.size() && !stopped; ++i) {
      uint32_t c = cands[i];
      if (dirSeen.count(c) || (pass == 0 && isChild.count(c))) continue;
      Bytes b(data[i]);
      if (isDot(b.subspan(0, 32), false) && isDot(b.subspan(32, 32), true) && firstClus(b, g.type) == c) {
        // A folder's first cluster: its ".." says where it stood, even though its own entry is gone.
        auto it = dirPath.find(firstClus(b.subspan(32, 32), g.type));
        std::string parent = it != dirPath.end() ? it->second : unknown;
        walk(c, true, parent + "\\DIR" + std::to_string(c), 1);
        continue;
      }
      // A later cluster: those that follow it on disk and carry on its entries are read with it,
      // so that a long name split between them is whole.
      std::vector<uint8_t> buf = data[i];
      dirSeen.insert(c);
      for (size_t j = i + 1; j < cands.size() && cands[j] == cands[j - 1] + 1 && endsFull(data[j - 1]); ++j) {
        Bytes nb(data[j]);
        if (dirSeen.count(cands[j]) || isDot(nb.subspan(0, 32), false)) break;
        if (int64_t(buf.size()) + g.cs > kMaxFATDirBytes) break;
        buf.insert(buf.end(), nb.begin(), nb.end());
        dirSeen.insert(cands[j]);
      }
      parseDir(buf, unknown, true, 1);
    }
  }
}

void exfatVol::findOrphans() {
  if (stopped || !haveBitmap || cs <= 0) return;
  uint64_t end = std::min<uint64_t>(onDiskEnd(*d, base + heapOff, cs, clusters), bitmap.size());
  if (end <= 2) return;
  int64_t freeBytes = int64_t((end - 2) - bitmap.count(2, end)) * cs;
  if (freeBytes <= 0 || (!DeepOrphanSearch::on() && freeBytes > kQuickOrphanBytes)) return;
  uint64_t nclus = clusters;
  auto cands = sweepFree(
      *d, *sink, bitmap, end, cs, [this](uint32_t c) { return clusOff(c); }, dirSeen,
      [nclus](Bytes b) { return exfatDirCluster(b, nclus); }, freeBytes);
  if (cands.empty()) return;

  std::unordered_set<uint32_t> isCand(cands.begin(), cands.end()), isChild;
  std::vector<std::vector<uint8_t>> data(cands.size());
  for (size_t i = 0; i < cands.size(); ++i) {
    data[i] = readZero(*d, clusOff(cands[i]), cs);
    Bytes b(data[i]);
    for (size_t p = 0; p + 64 <= b.size() && b[p] != 0; p += 32) {
      if ((b[p] & 0x7F) != 0x05 || !(le16(b, p + 4) & 0x10) || (b[p + 32] & 0x7F) != 0x40) continue;
      uint32_t f = le32(b, p + 52);
      if (f != cands[i] && isCand.count(f)) isChild.insert(f);
    }
  }
  const std::string unknown = root + "\\" + std::string(kUnknownDir);
  // Sets in lost clusters are taken only whole and with their checksum: nothing else says
  // the bytes are entries.
  checkSums = true;
  for (int pass = 0; pass < 2 && !stopped; ++pass) {
    for (size_t i = 0; i < cands.size() && !stopped; ++i) {
      uint32_t c = cands[i];
      if (dirSeen.count(c) || (pass == 0 && isChild.count(c))) continue;
      // Clusters that follow on disk are read with it: an entry set may run across the boundary.
      std::vector<uint8_t> buf = data[i];
      dirSeen.insert(c);
      for (size_t j = i + 1; j < cands.size() && cands[j] == cands[j - 1] + 1 && endsFull(data[j - 1]); ++j) {
        if (dirSeen.count(cands[j]) || (pass == 0 && isChild.count(cands[j]))) break;
        if (int64_t(buf.size()) + cs > kMaxExFATDirBytes) break;
        buf.insert(buf.end(), data[j].begin(), data[j].end());
        dirSeen.insert(cands[j]);
      }
      // Subfolders found here are walked from here and count against the folder budget.
      held += int64_t(buf.size());
      parseDir(buf, true, unknown, 1);
      held -= int64_t(buf.size());
    }
  }
}

}  // namespace kv
