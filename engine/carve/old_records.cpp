// Pre-format records: "FILE" blocks of an earlier MFT that a quick format left behind. The
// format writes a new MFT (often at the same place, over the first records) but leaves the
// old user records beyond it, with their names, parent folders and run lists. Those are kept
// here by record number and finally handed to the NTFS reader as if they formed a volume of
// their own, rooted at a folder of their own.
#include <algorithm>

#include "engine/carve/carve.h"
#include "engine/fs/ntfs/ntfs.h"

namespace kv {

namespace {
constexpr uint32_t kFirstOldRec = 24;  // below are the system files, and records without their own number
}  // namespace

void carver::oldRec(int64_t off, Bytes b) {
  preFormat* v = nullptr;
  for (auto& x : vols)
    if (off >= x.vol->g.base && off < x.end) v = &x;
  if (!v || !looksMFTRecord(b)) return;
  for (auto& r : v->mft)
    if (r.Off >= 0 && off >= r.Off && off < r.Off + r.Len) return;
  const int rs = v->vol->g.rec;
  if (rs < 512 || rs > 65536) return;
  std::vector<uint8_t> rec;
  if (int64_t(b.size()) >= rs) {
    rec.assign(b.begin(), b.begin() + rs);
  } else {
    rec = s->D->Read(off, rs);
    if (int64_t(rec.size()) < rs) return;
  }
  if (!ntfsFixup(rec)) return;
  auto r = parseRec(rec, 0);
  if (!r || r->num < kFirstOldRec) return;
  if (r->base != 0 && r->base != r->num) return;
  if (v->old.count(r->num)) return;  // the first copy found wins
  v->old.emplace(r->num, std::make_shared<mftRec>(std::move(*r)));
}

namespace {

// The old volume's cluster size need not be the new one's: a format may choose another. Every
// plain non-resident stream of an old record holds its byte size and its clusters, and only
// the true cluster size makes ceil(size / cluster) equal the clusters mapped.
int64_t oldClusterSize(const std::map<uint32_t, std::shared_ptr<mftRec>>& old, int64_t current) {
  std::map<int64_t, int> votes;
  for (auto& [num, r] : old)
    for (auto& d : r->data) {
      if (d.resident || d.vcn != 0 || d.flags != 0 || d.size <= 0) continue;
      int64_t n = 0;
      for (auto& lr : d.runs) n += lr.n > 0 ? lr.n : 0;
      for (int64_t c = 512; c <= kMaxNTFSCluster; c <<= 1)
        if (n == (d.size + c - 1) / c) ++votes[c];
    }
  int64_t best = current;
  int bestVotes = votes.count(current) ? votes[current] : 0;
  for (auto& [c, v] : votes)
    if (v > bestVotes) best = c, bestVotes = v;
  return best;
}

// The current allocation bitmap re-expressed in clusters of another size: an old cluster is in
// use when any part of it is.
std::vector<uint8_t> rescaleBitmap(const std::vector<uint8_t>& bm, int64_t cur, int64_t old, int64_t volBytes) {
  if (bm.empty() || cur == old) return bm;
  const int64_t curBits = int64_t(bm.size()) * 8;
  const int64_t n = volBytes / old;
  std::vector<uint8_t> out(size_t((n + 7) / 8), 0);
  for (int64_t i = 0; i < n; ++i) {
    int64_t first = i * old / cur, last = ((i + 1) * old - 1) / cur;
    bool used = false;
    for (int64_t k = first; k <= last && !used; ++k) used = k >= curBits || (bm[size_t(k >> 3)] >> (k & 7) & 1);
    if (used) out[size_t(i >> 3)] |= uint8_t(1u << (i & 7));
  }
  return out;
}

// Hands one volume's pre-format records to its reader as a volume of their own.
int listOld(const preFormat& pf, Session& s) {
  if (pf.old.empty()) return 0;
  const ntfsVol& cur = *pf.vol;
  auto v = std::make_shared<ntfsVol>();
  v->d = s.D.get();
  v->g = cur.g;
  v->mft = cur.mft;
  v->nrec = cur.nrec;
  v->g.cs = oldClusterSize(pf.old, cur.g.cs);
  v->bitmap = rescaleBitmap(cur.bitmap, cur.g.cs, v->g.cs, cur.g.totSec * cur.g.bps);
  // Records the old volume still had in use are deleted files now: read as deleted, their
  // clusters are weighed against what the new volume has since allocated.
  for (auto& [num, r] : pf.old) {
    mftRec copy = *r;
    copy.flags &= uint16_t(~0x0001);
    v->recs.emplace(num, std::move(copy));
  }
  v->root = pf.root;
  v->src = SrcOldNTFS;

  size_t before;
  {
    std::shared_lock lk(s.mu);
    before = s.Files.size();
  }
  v->emit(s);

  std::vector<FilePtr> marked;
  int added;
  {
    std::unique_lock lk(s.mu);
    added = int(s.Files.size() - before);
    for (size_t i = before; i < s.Files.size(); ++i) {
      auto& f = s.Files[i];
      if (f->Q == 3 && f->Note.empty()) f->Note = "포맷 전 파일 (이름·폴더 유지)";
      if (f->Deleted) continue;
      f->Deleted = true;
      marked.push_back(f);
    }
  }
  for (auto& f : marked) s.recordDeleted(*f);
  return added;
}

}  // namespace

int finishOld(carver& c, Session& s) {
  int added = 0;
  for (auto& pf : c.vols) added += listOld(pf, s);
  if (added > 0) s.markQueryStale();
  return added;
}

}  // namespace kv
