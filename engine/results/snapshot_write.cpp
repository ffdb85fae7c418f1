// Writing a scan-session file. The document is written by hand rather than through a JSON tree:
// a session can hold millions of files, and a tree of that size costs gigabytes.
#include <libdeflate.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/results/snapshot.h"
#include "engine/base/base64.h"
#include "engine/base/port.h"
#include "engine/base/utf16.h"

namespace kv {

namespace {

// Writes s as a JSON string at w, which has room for stringRoom(s) bytes, and returns its end.
// Bytes that are not valid UTF-8 (an old short name in a local code page, a damaged record)
// become U+FFFD so that the document stays readable.
size_t stringRoom(std::string_view s) { return 6 * s.size() + 2; }
char* putString(char* w, std::string_view s) {
  *w++ = '"';
  const char* p = s.data();
  const char* e = p + s.size();
  while (p < e) {
    unsigned char c = (unsigned char)*p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      *w++ = char(c);
      ++p;
      continue;
    }
    if (c < 0x80) {
      *w++ = '\\';
      switch (c) {
        case '"': *w++ = '"'; break;
        case '\\': *w++ = '\\'; break;
        case '\n': *w++ = 'n'; break;
        case '\r': *w++ = 'r'; break;
        case '\t': *w++ = 't'; break;
        default: {
          static constexpr char hex[] = "0123456789abcdef";
          *w++ = 'u', *w++ = '0', *w++ = '0', *w++ = hex[c >> 4], *w++ = hex[c & 15];
        }
      }
      ++p;
      continue;
    }
    size_t n = 0;
    decodeUTF8(std::string_view(p, size_t(e - p)), 0, n);
    if (n) {
      std::memcpy(w, p, n);
      w += n;
      p += n;
    } else {
      std::memcpy(w, "\xEF\xBF\xBD", 3);
      w += 3;
      ++p;
    }
  }
  *w++ = '"';
  return w;
}

// Appends s as a JSON string.
void jstr(std::string& o, std::string_view s) {
  size_t at = o.size();
  o.resize(at + stringRoom(s));
  o.resize(size_t(putString(o.data() + at, s) - o.data()));
}

void key(std::string& o, const char* k, bool& first) {
  if (!first) o += ',';
  first = false;
  jstr(o, k);
  o += ':';
}

// A file record, written straight into o's memory: a session's text is almost all records, and
// appending each piece through the string's own checks costs more than the text itself.
void fileJSON(std::string& o, const FileEntry& f) {
  size_t room = 400 + stringRoom(f.Name) + stringRoom(f.Dir) + stringRoom(f.Ext) + stringRoom(f.Note) +
                stringRoom(f.Extra) + 64 * f.Runs.size() + (f.Res.size() + 2) / 3 * 4;
  size_t at = o.size();
  o.resize(at + room);
  char* w = o.data() + at;
  auto lit = [&]<size_t N>(const char(&t)[N]) {
    std::memcpy(w, t, N - 1);
    w += N - 1;
  };
  auto num = [&](int64_t v) { w = std::to_chars(w, w + 20, v).ptr; };
  lit("{\"ID\":"), num(f.ID);
  lit(",\"Name\":"), w = putString(w, f.Name);
  lit(",\"Dir\":"), w = putString(w, f.Dir);
  lit(",\"Ext\":"), w = putString(w, f.Ext);
  lit(",\"Size\":"), num(f.Size);
  lit(",\"MTime\":"), num(f.MTime);
  lit(",\"CTime\":"), num(f.CTime);
  if (f.Deleted) lit(",\"Deleted\":true");
  else lit(",\"Deleted\":false");
  if (f.FromRecycle) lit(",\"fromRecycle\":true");
  lit(",\"Src\":"), num(f.Src);
  lit(",\"Cat\":"), num(f.Cat);
  lit(",\"Q\":"), num(f.Q);
  lit(",\"Note\":"), w = putString(w, f.Note);
  if (f.Runs.empty()) {
    lit(",\"Runs\":null");
  } else {
    lit(",\"Runs\":[");
    for (size_t i = 0; i < f.Runs.size(); ++i) {
      if (i) *w++ = ',';
      lit("{\"Off\":"), num(f.Runs[i].Off);
      lit(",\"Len\":"), num(f.Runs[i].Len);
      *w++ = '}';
    }
    *w++ = ']';
  }
  if (f.Res.empty()) {
    lit(",\"Res\":null");
  } else {
    lit(",\"Res\":\"");
    std::string b64 = base64Encode(f.Res);
    std::memcpy(w, b64.data(), b64.size());
    w += b64.size();
    *w++ = '"';
  }
  lit(",\"Comp\":"), num(f.Comp);
  lit(",\"CS\":"), num(f.CS);
  lit(",\"Extra\":"), w = putString(w, f.Extra);
  *w++ = '}';
  o.resize(size_t(w - o.data()));
}

void partJSON(std::string& o, const Part& p) {
  o += "{\"index\":" + std::to_string(p.Index) + ",\"off\":" + std::to_string(p.Off) + ",\"size\":" + std::to_string(p.Size);
  o += ",\"fs\":", jstr(o, p.FS);
  o += ",\"label\":", jstr(o, p.Label);
  o += ",\"type\":", jstr(o, p.Type);
  o += p.Lost ? ",\"lost\":true" : ",\"lost\":false";
  o += ",\"letter\":", jstr(o, p.Letter);
  o += '}';
}

// The document as a series of gzip members of at most kSnapshotMember bytes of text each. A
// series of members is one gzip file to every reader (gzip, zcat, zlib's inflate reset at each
// member end), and members of a known bound let the loader inflate each one in a single call.
// A second thread compresses and writes while the caller renders the next text: the two take
// about as long as each other, so a save takes half the time on two cores.
class GzOut {
 public:
  explicit GzOut(FILE* f) : f_(f), c_(libdeflate_alloc_compressor(1)) {
    // The fastest level: a session of a million files is hundreds of megabytes of text, which
    // higher levels take seconds over for a file a quarter smaller.
    if (!c_) {
      ok_ = false;
      return;
    }
    z_.resize(libdeflate_gzip_compress_bound(c_, kSnapshotMember));
    worker_ = std::jthread([this] { run(); });
  }
  ~GzOut() {
    join();
    if (c_) libdeflate_free_compressor(c_);
  }
  // Waits for the worker to finish what it holds and stop: the file may be closed after this.
  void join() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  // The errno of the failed write, 0 when none failed that way.
  int error() const { return err_; }
  GzOut(const GzOut&) = delete;
  GzOut& operator=(const GzOut&) = delete;

  // Hands over every whole member o holds and keeps the rest in o; finish hands over all of it
  // and waits until it is written. False once anything failed.
  bool write(std::string& o, bool finish = false) {
    size_t n = finish ? o.size() : o.size() / kSnapshotMember * kSnapshotMember;
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !busy_ || !ok_; });
    if (!ok_) return false;
    if (n) {
      // The buffers change places, so the text is never copied; o keeps the short rest.
      std::swap(job_, o);
      o.assign(job_, n, std::string::npos);
      job_.resize(n);
      busy_ = true;
      cv_.notify_all();
    }
    if (finish) cv_.wait(lk, [&] { return !busy_ || !ok_; });
    return ok_;
  }

 private:
  FILE* f_;
  libdeflate_compressor* c_;
  std::vector<char> z_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string job_;
  bool busy_ = false, stop_ = false, ok_ = true;
  int err_ = 0;
  std::jthread worker_;

  void run() {
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return busy_ || stop_; });
      if (!busy_) return;
      lk.unlock();
      bool good = true;
      int err = 0;
      for (size_t at = 0; good && at < job_.size(); at += kSnapshotMember) {
        size_t n = std::min(job_.size() - at, kSnapshotMember);
        size_t z = libdeflate_gzip_compress(c_, job_.data() + at, n, z_.data(), z_.size());
        errno = 0;
        good = z != 0 && std::fwrite(z_.data(), 1, z, f_) == z;
        if (!good) err = errno;
      }
      lk.lock();
      busy_ = false;
      if (!good) ok_ = false, err_ = err;
      cv_.notify_all();
    }
  }
};

}  // namespace

std::string rfc3339Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localTm(now, tm);
  char b[64];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = 0;
  localOffset(now, off);
  std::string s = b;
  if (off == 0) return s + "Z";
  char z[32];
  std::snprintf(z, sizeof z, "%c%02d:%02d", off < 0 ? '-' : '+', int(std::labs(off) / 3600), int(std::labs(off) % 3600 / 60));
  return s + z;
}

engErr ExportSnapshot(Session* s, const std::string& path, const SnapshotSource& src) {
  if (!s) return engErr(L("스캔 결과가 없습니다"));
  // Held shared for the whole write instead of copying millions of entries: only changes
  // (a scan adding files, a grade) wait, and none runs while a session is being saved.
  std::shared_lock lk(s->mu);
  const std::vector<FilePtr>& files = s->Files;
  const std::vector<Part>& parts = s->Parts;
  const std::map<std::string, std::string>& volInfo = s->VolInfo;
  const std::map<std::string, std::vector<std::string>>& alias = s->dirAlias;
  const std::vector<std::string>& log = s->Log;
  FILE* f = openStdio(path, "wb");
  if (!f) return engErr(path + ": " + std::strerror(errno));
  GzOut gz(f);
  std::string o = "{\"magic\":\"KV2SCAN\",\"version\":1,\"savedAt\":";
  jstr(o, rfc3339Now());
  o += ",\"source\":{";
  bool first = true;
  key(o, "kind", first), jstr(o, src.Kind);
  if (!src.Letter.empty()) key(o, "letter", first), jstr(o, src.Letter);
  if (src.Disk != 0) key(o, "disk", first), o += std::to_string(src.Disk);
  if (!src.Path.empty()) key(o, "path", first), jstr(o, src.Path);
  if (src.Off != 0) key(o, "off", first), o += std::to_string(src.Off);
  if (src.Size != 0) key(o, "size", first), o += std::to_string(src.Size);
  if (!src.ScopeDir.empty()) key(o, "scopeDir", first), jstr(o, src.ScopeDir);
  if (!src.ScopeLabel.empty()) key(o, "scopeLabel", first), jstr(o, src.ScopeLabel);
  if (!src.SrcName.empty()) key(o, "srcName", first), jstr(o, src.SrcName);
  if (!src.Fingerprint.empty()) key(o, "fingerprint", first), jstr(o, src.Fingerprint);
  o += "},\"files\":[";
  bool ok = true;
  for (size_t i = 0; i < files.size() && ok; ++i) {
    if (i) o += ',';
    fileJSON(o, *files[i]);
    if (o.size() >= kSnapshotMember) ok = gz.write(o);
  }
  o += ']';
  if (!parts.empty()) {
    o += ",\"parts\":[";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) o += ',';
      partJSON(o, parts[i]);
    }
    o += ']';
  }
  if (!volInfo.empty()) {
    o += ",\"volInfo\":{";
    first = true;
    for (auto& [k, v] : volInfo) {
      if (!first) o += ',';
      first = false;
      jstr(o, k), o += ':', jstr(o, v);
    }
    o += '}';
  }
  if (!alias.empty()) {
    o += ",\"dirAlias\":{";
    first = true;
    for (auto& [k, v] : alias) {
      if (!first) o += ',';
      first = false;
      jstr(o, k), o += ":[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) o += ',';
        jstr(o, v[i]);
      }
      o += ']';
    }
    o += '}';
  }
  if (!log.empty()) {
    o += ",\"log\":[";
    for (size_t i = 0; i < log.size(); ++i) {
      if (i) o += ',';
      jstr(o, log[i]);
    }
    o += ']';
  }
  o += "}\n";
  ok = ok && gz.write(o, true);
  gz.join();
  int closeErr = std::fclose(f);
  if (!ok) return engErr(path + ": " + std::strerror(gz.error() ? gz.error() : EIO));
  if (closeErr != 0) return engErr(path + ": " + std::strerror(errno));
  return {};
}

}  // namespace kv
