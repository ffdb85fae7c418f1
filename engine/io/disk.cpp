// Disk reads: a request is widened to whole sectors, read in one call and, when that fails,
// again in 64 KiB pieces and then sector by sector, so that one bad sector costs only itself.
// After 64 failing sectors in a row the rest of the piece is taken as bad without reading (a
// dead stretch would otherwise take minutes). Counters are atomics; the bad-offset list and the
// speed figure have their own small locks, never held while reading.
#include "engine/io/disk.h"

#include <algorithm>
#include <cstring>

#include "engine/i18n/i18n.h"

namespace kv {

namespace {
constexpr int64_t kPiece = 65536;      // retry granularity after a failed whole read
constexpr int kMaxBadInARow = 64;      // a dead stretch is skipped after this many failures
}  // namespace

Disk::Disk(std::shared_ptr<RawReader> r, int64_t size, int sector, std::string name)
    : Sector(sector >= 512 && sector <= 4096 ? sector : 512),
      Name(std::move(name)),
      r_(std::move(r)),
      size_(size < 0 ? 0 : size),
      spdT_(std::chrono::steady_clock::now()) {}

IOResult Disk::ReadAt(std::span<uint8_t> buf, int64_t off) {
  if (off < 0) return {0, engErr(L("음수 위치"))};
  if (off >= size_) return {0, engErr::EndOfFile()};
  const int64_t S = Sector;
  int64_t count = std::min<int64_t>(int64_t(buf.size()), size_ - off);
  engErr err = count == int64_t(buf.size()) ? engErr() : engErr::EndOfFile();
  if (count == 0) return {0, err};
  int64_t first = off / S, lead = off % S;
  int64_t end = std::min(size_, (off + count + S - 1) / S * S);
  if (lead == 0 && off + count == end) {
    readAligned(buf.data(), count, off);
  } else {
    std::vector<uint8_t> tmp(size_t(end - first * S));
    readAligned(tmp.data(), int64_t(tmp.size()), first * S);
    std::memcpy(buf.data(), tmp.data() + lead, size_t(std::min<int64_t>(int64_t(tmp.size()) - lead, count)));
  }
  return {count, err};
}

std::vector<uint8_t> Disk::Read(int64_t off, int64_t n) {
  if (n <= 0 || off < 0 || off >= size_) return {};
  n = std::min(n, size_ - off);
  std::vector<uint8_t> b(static_cast<size_t>(n));
  auto r = ReadAt(b, off);
  b.resize(size_t(r.n));
  return b;
}

void Disk::markBad(uint8_t* sec, int64_t len, int64_t off) {
  std::memset(sec, 0, size_t(len));
  Bad.fetch_add(1);
  std::lock_guard lk(badMu_);
  if (BadAt_.size() < kMaxBadAt) BadAt_.push_back(off);
}

void Disk::readAligned(uint8_t* buf, int64_t len, int64_t off) {
  nread_.fetch_add(len);
  {
    IOResult r = r_->ReadAt(std::span<uint8_t>(buf, size_t(len)), off);
    if (r.n == len) return;
    if (r.err.isEOF() && r.n >= 0 && off + r.n >= size_) {
      std::memset(buf + r.n, 0, size_t(len - r.n));
      return;
    }
  }
  const int64_t S = Sector;
  for (int64_t p = 0; p < len; p += kPiece) {
    int64_t pl = std::min(kPiece, len - p);
    IOResult r = r_->ReadAt(std::span<uint8_t>(buf + p, size_t(pl)), off + p);
    if (r.n == pl && (!r.err || r.err.isEOF())) continue;
    int inARow = 0;
    for (int64_t q = 0; q < pl; q += S) {
      int64_t sl = std::min(S, pl - q);
      uint8_t* sec = buf + p + q;
      if (inARow >= kMaxBadInARow) {
        markBad(sec, sl, off + p + q);
        continue;
      }
      IOResult rs = r_->ReadAt(std::span<uint8_t>(sec, size_t(sl)), off + p + q);
      if (rs.n == sl) {
        inARow = 0;
      } else {
        markBad(sec, sl, off + p + q);
        ++inARow;
      }
    }
  }
}

double Disk::Speed() {
  std::lock_guard lk(spdMu_);
  auto now = std::chrono::steady_clock::now();
  double el = std::chrono::duration<double>(now - spdT_).count();
  if (el >= 1) {
    int64_t n = nread_.load();
    spd_ = double(n - spdN_) / el / 1e6;
    spdN_ = n;
    spdT_ = now;
  }
  return spd_;
}

std::vector<int64_t> Disk::BadOffsets() {
  std::lock_guard lk(badMu_);
  return BadAt_;
}

}  // namespace kv
