// What the page shows for one found file or one repaired file: facts, a hex dump of the first
// bytes, decoded text, and the local address of the file's bytes; and the answers of the file
// routes that serve those bytes and thumbnails. The routes are transport-free here: the HTTP
// host passes the request's path and token and writes the answer out. Every route serves only
// a file the session (or the repair list) holds under the ID in the path, never a path from the
// request. Reads go through WriteFile, so they run beside a scan without taking its lock.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/session/session.h"

namespace kv {

constexpr int64_t kPreviewMax = 314572800;  // full-file answers: 300 MiB
constexpr int64_t kThumbRead = 41943040;    // bytes read for a thumbnail: 40 MiB
constexpr int64_t kTextPreview = 32768;
constexpr int64_t kHexBytes = 512;
constexpr int kThumbSide = 240;
constexpr size_t kThumbCacheMax = 3000;

struct PrevResp {
  std::string Kind = "none";  // img, pdf, video, audio, text or none
  std::string URL;
  std::string Text;
  std::string Hex;
  int HeadOK = -1;  // -1 no rule for the extension, 0 first bytes do not match, 1 they do
  std::map<std::string, std::string> Info;  // translated labels → values
};

template <class J>
void to_json(J& j, const PrevResp& p) {
  j = J::object();
  j["kind"] = p.Kind;
  j["url"] = p.URL;
  j["text"] = p.Text;
  j["hex"] = p.Hex;
  j["headOK"] = p.HeadOK;
  j["info"] = J::object();
  for (auto& [k, v] : p.Info) j["info"][k] = v;
}

// Lines of 16 bytes: offset, hex columns (an extra space after the eighth), printable ASCII.
std::string hexDump(Bytes b);
// UTF-16 with a byte-order mark, else UTF-8 (tolerating a character cut at the end), else CP949;
// a leading byte-order mark removed.
std::string decodeTextPreview(Bytes b);
// Whether decoded preview text reads as text: not empty once trailing NULs (sector slack) are
// dropped, and almost free of NULs, other control characters and replacement characters. A
// deleted text file whose clusters were reused decodes to such noise and is shown as hex.
bool looksLikeText(std::string_view s);
// The Content-Type for an extension (lower case, no dot), "" when there is none.
std::string_view contentTypeOf(std::string_view ext);
bool isTextExt(std::string_view ext);

struct PreviewResult {
  PrevResp r;
  engErr err;
};
// The facts of found file id. sectorSize is the open source's sector size (0: the session's
// disk's, else 512). token goes into the file URL.
PreviewResult Preview(Session* s, int32_t id, const std::string& token, int sectorSize = 0);

// What a repaired item offers the preview; filled by the repair list's owner.
struct RepairView {
  std::string Orig;     // the original file's path
  std::string Status;   // repaired, partial, pending, failed
  std::string Note;
  int W = 0, H = 0;
  std::string Out;      // the repaired file on disk, "" when none
  std::string Kind;     // preview kind of the item, "" when none
  std::string Name;
};
// item null: the ID is unknown. nowNs is the time that makes each URL new.
PreviewResult RepairPreview(const RepairView* item, int32_t id, const std::string& token, int64_t nowNs);

// One answer of a file route. Ranges: the host serves byte ranges of Body.
struct RouteAnswer {
  int Status = 200;
  std::string Type;  // Content-Type; "" lets the host choose
  std::string Body;
  std::string FileName;  // for Content-Disposition, when set
  bool Ranges = false;
};

// The "/file/", "/thumb/" and "/repair-file/" routes with their thumbnail cache. Safe to call
// from many request threads at once.
class FileRoutes {
 public:
  // token is read at every request (the owner may set it after constructing the routes).
  explicit FileRoutes(const std::string& token) : token_(token) {}
  // path is the request path ("/file/12", "/thumb/12"), t the query's "t". s may be null.
  RouteAnswer Serve(Session* s, std::string_view path, std::string_view t);
  // item null: unknown or no output. Serves the repaired file from disk.
  RouteAnswer ServeRepair(const RepairView* item, std::string_view t);
  // The ID of a "/repair-file/N" path; a malformed one reads as 0.
  static int32_t RepairID(std::string_view path);
  bool TokenOK(std::string_view t) const;
  // Emptied when the source closes: IDs of the next session mean other files.
  void ClearThumbs();
  size_t ThumbCount();
  // Thumbnails made (decoded and encoded) since start; a cache hit does not count.
  int64_t ThumbsMade();

 private:
  RouteAnswer thumb(Session& s, const FileEntry& f);
  const std::string& token_;
  std::mutex mu_;
  std::map<int32_t, std::shared_ptr<const std::string>> thumbs_;
  int64_t made_ = 0;
};

}  // namespace kv
