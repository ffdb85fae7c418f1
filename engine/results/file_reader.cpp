// Streaming a found file's bytes: resident data in one write, extents in pieces of at most
// 1 MiB through one reused buffer, holes as zeros, compressed files through the LZNT1 stream.
// Reads the session's stop flag before every piece; takes no session lock.
#include "engine/results/file_reader.h"

#include <algorithm>
#include <vector>

#include "engine/fs/ntfs/lznt1.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {

constexpr int64_t kChunk = 1 << 20;

// The limit sink's end signal. It never leaves WriteFile: limitW marks `hit`, and WriteFile
// turns the signal into success.
engErr limitSignal() { return engErr("limit"); }

// Writes the file's data until the data ends or the sink refuses. No error means the data is
// complete (resident data shorter than Size).
engErr stream(Session& s, const FileEntry& f, limitW& w) {
  if (!f.Res.empty()) {
    IOResult r = w.Write(f.Res);
    // Resident data is complete even when shorter than Size.
    return r.err;
  }
  if (s.IsOffline()) return engErr(L("오프라인 세션입니다. 원본 디스크가 연결되어 있어야 데이터를 읽을 수 있습니다"));
  if (f.Comp > 0) return streamComp(*s.D, s.Stop, f, w);

  Disk& d = *s.D;
  const int64_t size = d.Size();
  std::vector<uint8_t> buf;
  for (const Run& r : f.Runs) {
    for (int64_t pos = 0; pos < r.Len;) {
      if (s.Stop.load()) return engErr(L("중지됨"));
      int64_t chunk = std::min(r.Len - pos, kChunk);
      if (buf.size() < size_t(chunk)) buf.resize(size_t(std::min(kChunk, std::max(chunk, r.Len))));
      std::span<uint8_t> b(buf.data(), size_t(chunk));
      if (r.Off >= 0) {
        // pos only grows by chunks until Off + pos passes the end, so the sum cannot overflow.
        if (r.Off >= size || r.Off + pos >= size) return unexpectedEOF();
        IOResult rd = d.ReadAt(b, r.Off + pos);
        if (rd.n < chunk || rd.err) {
          if (rd.n > 0) {
            IOResult wr = w.Write(b.first(size_t(rd.n)));
            if (wr.err) return wr.err;
          }
          return unexpectedEOF();
        }
      } else {
        std::fill(b.begin(), b.end(), uint8_t(0));
      }
      IOResult wr = w.Write(b);
      if (wr.err) return wr.err;
      pos += chunk;
    }
  }
  return unexpectedEOF();
}

}  // namespace

IOResult limitW::Write(Bytes b) {
  if (int64_t(b.size()) > n) b = b.first(size_t(std::max<int64_t>(n, 0)));
  IOResult r = w_.Write(b);
  n -= r.n;
  if (r.err || n > 0) return r;
  hit = true;
  return {r.n, limitSignal()};
}

IOResult WriteFile(Session& s, const FileEntry& f, Sink& w, int64_t max) {
  int64_t wanted = f.Size;
  if (max > 0 && max < wanted) wanted = max;
  if (wanted < 1) return {0, {}};
  limitW lw(w, wanted);
  engErr err = stream(s, f, lw);
  if (lw.hit) err = engErr();
  return {wanted - lw.n, err};
}

}  // namespace kv
