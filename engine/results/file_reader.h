// The one way to read a found file's bytes. The data comes from the record itself (resident
// files), from the file's extents on the disk, or through the NTFS decompressor, and goes to a
// sink in pieces of at most 1 MiB, so memory never grows with the file. Saves, previews,
// thumbnails and the file route all read through WriteFile, concurrently and without locks: a
// found file's extents never change after discovery and the disk accepts concurrent reads.
#pragma once
#include <cstdint>

#include "engine/session/session.h"
#include "engine/io/sink.h"

namespace kv {

// Passes at most n bytes on to w. Once the n-th byte has gone out it answers an end signal so
// that the reader stops; `hit` tells WriteFile that this was the limit and not a failure of
// the sink behind it.
class limitW : public Sink {
 public:
  limitW(Sink& w, int64_t n) : n(n), w_(w) {}
  IOResult Write(Bytes b) override;
  int64_t n;
  bool hit = false;

 private:
  Sink& w_;
};

// Reads f's data into w: the whole file when max <= 0, else at most max bytes. Answers the
// bytes written and, when fewer than wanted went out, why: the session's stop ("중지됨"), an
// offline session, "unexpected EOF" when the extents or the disk end early, or the sink's own
// error unchanged. Cluster slack past Size is never written.
IOResult WriteFile(Session& s, const FileEntry& f, Sink& w, int64_t max);

}  // namespace kv
