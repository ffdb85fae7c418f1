// Writing a scan-session file. The document is written by hand rather than through a JSON tree:
// a session can hold millions of files, and a tree of that size costs gigabytes.
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/results/snapshot.h"
#include "engine/base/base64.h"
#include "engine/base/escape.h"

namespace kv {

namespace {

// Appends s as a JSON string. Bytes that are not valid UTF-8 (an old short name in a local code
// page, a damaged record) become U+FFFD so that the document stays readable.
void jstr(std::string& o, std::string_view s) {
  o += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    // Plain text goes over in one piece.
    size_t j = i;
    while (j < s.size() && (unsigned char)s[j] >= 0x20 && (unsigned char)s[j] < 0x80 && s[j] != '"' && s[j] != '\\') ++j;
    if (j > i) {
      o.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (c < 0x80) {
      appendEscaped(o, c, CtlEscape::JSONUnicode);
      ++i;
      continue;
    }
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = ((unsigned char)s[i + k] & 0xC0) == 0x80;
    if (ok && n == 3) {
      unsigned char c1 = (unsigned char)s[i + 1];
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
    }
    if (ok && n == 4) {
      unsigned char c1 = (unsigned char)s[i + 1];
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      o.append(s.substr(i, n));
      i += n;
    } else {
      o += "\xEF\xBF\xBD";
      ++i;
    }
  }
  o += '"';
}

void key(std::string& o, const char* k, bool& first) {
  if (!first) o += ',';
  first = false;
  jstr(o, k);
  o += ':';
}

void num(std::string& o, int64_t v) {
  char t[24];
  auto r = std::to_chars(t, t + sizeof t, v);
  o.append(t, size_t(r.ptr - t));
}

void fileJSON(std::string& o, const FileEntry& f) {
  o += "{\"ID\":", num(o, f.ID);
  o += ",\"Name\":", jstr(o, f.Name);
  o += ",\"Dir\":", jstr(o, f.Dir);
  o += ",\"Ext\":", jstr(o, f.Ext);
  o += ",\"Size\":", num(o, f.Size);
  o += ",\"MTime\":", num(o, f.MTime);
  o += ",\"CTime\":", num(o, f.CTime);
  o += f.Deleted ? ",\"Deleted\":true" : ",\"Deleted\":false";
  if (f.FromRecycle) o += ",\"fromRecycle\":true";
  o += ",\"Src\":", num(o, f.Src);
  o += ",\"Cat\":", num(o, f.Cat);
  o += ",\"Q\":", num(o, f.Q);
  o += ",\"Note\":", jstr(o, f.Note);
  if (f.Runs.empty()) {
    o += ",\"Runs\":null";
  } else {
    o += ",\"Runs\":[";
    for (size_t i = 0; i < f.Runs.size(); ++i) {
      if (i) o += ',';
      o += "{\"Off\":", num(o, f.Runs[i].Off);
      o += ",\"Len\":", num(o, f.Runs[i].Len);
      o += '}';
    }
    o += ']';
  }
  if (f.Res.empty()) o += ",\"Res\":null";
  else o += ",\"Res\":\"", o += base64Encode(f.Res), o += '"';
  o += ",\"Comp\":", num(o, f.Comp);
  o += ",\"CS\":", num(o, f.CS);
  o += ",\"Extra\":", jstr(o, f.Extra);
  o += '}';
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

// A gzip stream written to a file in pieces, so the whole document never sits in memory twice.
class GzOut {
 public:
  explicit GzOut(FILE* f) : f_(f) {
    std::memset(&z_, 0, sizeof z_);
    // The fastest level: a session of a million files is hundreds of megabytes of text, which
    // the default level takes seconds over for a file a quarter smaller.
    ok_ = deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzOut() { deflateEnd(&z_); }
  bool write(const std::string& s, bool finish = false) {
    if (!ok_) return false;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z_.avail_in = uInt(s.size());
    unsigned char buf[1 << 16];
    int rc;
    do {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return ok_ = false;
      size_t have = sizeof buf - z_.avail_out;
      if (have && std::fwrite(buf, 1, have, f_) != have) return ok_ = false;
    } while (z_.avail_out == 0 || (finish && rc != Z_STREAM_END));
    return true;
  }

 private:
  FILE* f_;
  z_stream z_;
  bool ok_ = false;
};

}  // namespace

std::string rfc3339Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char b[64];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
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
  FILE* f = std::fopen(path.c_str(), "wb");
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
    if (o.size() > (1 << 20)) {
      ok = gz.write(o);
      o.clear();
    }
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
  int closeErr = std::fclose(f);
  if (!ok) return engErr(path + ": " + std::strerror(errno ? errno : EIO));
  if (closeErr != 0) return engErr(path + ": " + std::strerror(errno));
  return {};
}

}  // namespace kv
