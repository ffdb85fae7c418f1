// The phone-backup bindings and routes over the one open backup.
#include "app/backup_bindings.h"


#include <charconv>
#include <map>
#include <mutex>

#include "app/backup_json.h"
#include "app/preview.h"
#include "engine/base/format.h"
#include "engine/base/port.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {

using json = nlohmann::json;

// Once the cache holds more than this many thumbnails, the next insertion empties it first, so
// memory stays bounded without evicting entries one by one.
constexpr size_t kMaxThumbs = 2000;
// Files above this 300 MiB (314,572,800 bytes) get no media kind or URL in the preview; the hex
// head and the text check do not depend on it.
constexpr int64_t kMaxPreviewSize = 300LL << 20;

// g_mu guards only the g_open pointer: readers copy the shared_ptr under it and use the session
// afterwards without a lock.
std::mutex g_mu;
std::shared_ptr<const BackupSession> g_open;
// g_thumbMu guards both the thumbnail cache and the thumbnail maker; the cache is keyed by the
// BackupFile ID of the backup that was open when it was filled.
std::mutex g_thumbMu;
std::map<int32_t, std::string> g_thumbs;
BackupThumbMaker g_thumbMaker;

// Pages one filtered index list: pageWindow sets the half-open range [from, to) from offset and
// limit, each row is built by row from the backup index idx[i], and total counts every match, not
// just the page.
template <class F>
json listAnswer(const std::vector<size_t>& idx, int64_t offset, int64_t limit, F row) {
  size_t from, to;
  pageWindow(idx.size(), offset, limit, from, to);
  json rows = json::array();
  for (size_t i = from; i < to; ++i) rows.push_back(row(idx[i]));
  return json{{"total", idx.size()}, {"rows", std::move(rows)}};
}

// Has the same shape as a list answer, so the page needs no special case when no backup is open.
json noBackupList() { return json{{"total", 0}, {"rows", json::array()}}; }

// Text for the preview: UTF-16 by its byte-order mark, else UTF-8 with damaged bytes shown as
// U+FFFD.
std::vector<uint8_t> readHead(const std::string& path, size_t n, bool& ok) {
  std::vector<uint8_t> b(n);
  int fd = openFd(path, O_RDONLY);
  // ok reports only whether the file opened; a short file still gives ok, with fewer than n bytes.
  ok = fd >= 0;
  if (!ok) return {};
  size_t got = 0;
  // One read may return fewer bytes than asked, so this loops; an error or end of file (r <= 0)
  // stops it early, and the buffer is then trimmed to the bytes that arrived.
  while (got < n) {
    int64_t r = readFd(fd, b.data() + got, n - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  closeFd(fd);
  b.resize(got);
  return b;
}

// The file of a route: token, open backup and id checked. Nothing (with the reply set) on failure.
const BackupFile* routeFile(std::string_view path, std::string_view token, std::string_view serverToken,
                            std::shared_ptr<const BackupSession>& keep, RouteReply& r) {
  // The token is checked first, so a wrong token answers 403 even for an id that does not exist.
  if (token != serverToken) {
    r.status = 403, r.body = "forbidden";
    return nullptr;
  }
  // keep holds the session for the caller, so the returned pointer into its Files stays valid even
  // if another backup is opened meanwhile.
  keep = openBackup();
  // The id is the text after the last slash, or the whole path when there is no slash; for
  // "/backup-file/12" it is "12".
  std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  int64_t id = -1;
  // from_chars must consume the whole component and give a non-negative id below the file count,
  // so "12a", "-1" or an empty tail answer 404, as does having no open backup.
  auto [p, ec] = std::from_chars(last.data(), last.data() + last.size(), id);
  if (!keep || last.empty() || ec != std::errc() || p != last.data() + last.size() || id < 0 ||
      uint64_t(id) >= keep->Files.size()) {
    r.status = 404, r.body = "404 page not found";
    return nullptr;
  }
  return &keep->Files[size_t(id)];
}

}  // namespace

std::shared_ptr<const BackupSession> openBackup() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_open;
}

// The pointer is swapped under g_mu, which is released before g_thumbMu is taken; the thumbnail
// route takes g_mu while holding g_thumbMu, so this function never holds both at once.
void setOpenBackup(std::shared_ptr<const BackupSession> s) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_open = std::move(s);
  }
  std::lock_guard<std::mutex> g(g_thumbMu);
  g_thumbs.clear();
}

json itunesRoots() { return json(DefaultITunesBackupRoots()); }

json itunesDiscover(const json& folders) {
  std::vector<std::string> extra;
  if (folders.is_array())
    for (auto& f : folders)
      if (f.is_string()) extra.push_back(f.get<std::string>());
  json out = json::array();
  for (auto& d : DiscoverITunesBackups(extra)) out.push_back(json(d));
  return out;
}

engErr itunesOpen(const std::string& folder, json& summary) {
  // The new session is filled completely before it is published, so a failed open leaves the
  // previous backup in place and the summary untouched.
  auto s = std::make_shared<BackupSession>();
  if (engErr e = OpenITunesBackup(folder, *s, true)) return e;
  summary = json(s->Summary());
  setOpenBackup(std::move(s));
  return {};
}

json itunesSummary() {
  auto s = openBackup();
  return s ? json(s->Summary()) : json(nullptr);
}

json itunesFiles(const std::string& cat, const std::string& search, int64_t offset, int64_t limit) {
  auto s = openBackup();
  if (!s) return noBackupList();
  return listAnswer(matchFiles(*s, cat, search), offset, limit, [&](size_t i) { return json(s->Files[i]); });
}

json itunesMessages(const std::string& search, int64_t offset, int64_t limit, bool deleted) {
  auto s = openBackup();
  if (!s) return noBackupList();
  // Each index from matchMessages is turned into its record by messageAt; the sender is
  // translated, and "deleted" is added only when deleted was asked for.
  return listAnswer(matchMessages(*s, search, deleted), offset, limit, [&](size_t i) {
    auto& m = messageAt(*s, i);
    return markedJSON(messageJSON<json>(m, true), m, deleted);
  });
}

json itunesContacts(const std::string& search, int64_t offset, int64_t limit, bool deleted) {
  auto s = openBackup();
  if (!s) return noBackupList();
  return listAnswer(matchContacts(*s, search, deleted), offset, limit, [&](size_t i) {
    auto& c = contactAt(*s, i);
    return markedJSON(json(c), c, deleted);
  });
}

json itunesNotes(const std::string& search, int64_t offset, int64_t limit, bool deleted) {
  auto s = openBackup();
  if (!s) return noBackupList();
  return listAnswer(matchNotes(*s, search, deleted), offset, limit, [&](size_t i) {
    auto& n = noteAt(*s, i);
    return markedJSON(json(n), n, deleted);
  });
}

json itunesCalls(const std::string& search, int64_t offset, int64_t limit, bool deleted) {
  auto s = openBackup();
  if (!s) return noBackupList();
  return listAnswer(matchCalls(*s, search, deleted), offset, limit, [&](size_t i) {
    auto& c = callAt(*s, i);
    return markedJSON(callJSON<json>(c, true), c, deleted);
  });
}

engErr itunesPreviewFile(int64_t id, const std::string& token, json& out) {
  auto s = openBackup();
  if (!s) return engErr(L("열린 iTunes 백업이 없습니다"));
  // The id is checked against the current backup's file count, so an id from an earlier backup is
  // either refused or names a file of the new one.
  if (id < 0 || uint64_t(id) >= s->Files.size()) return engErr(L("파일 없음"));
  const BackupFile& f = s->Files[size_t(id)];
  std::string kind = "none", url, text, hex;
  bool ok;
  auto head = readHead(f.DiskPath, 512, ok);
  // The hex dump comes from the first 512 bytes whenever the file opens, whatever its type or
  // size.
  if (ok) hex = hexDump(head);
  std::string mime(contentTypeOf(f.Ext));
  // A media kind needs a known type and a size from 1 byte to 300 MiB, so an empty file gets
  // neither a kind nor a URL.
  if (!mime.empty() && f.Size >= 1 && f.Size <= kMaxPreviewSize) {
    if (mime.rfind("image", 0) == 0) kind = "img";
    else if (mime == "application/pdf") kind = "pdf";
    else if (mime.rfind("video", 0) == 0) kind = "video";
    else if (mime.rfind("audio", 0) == 0) kind = "audio";
    // Any known type except text/plain gets a URL to the file route, so a type outside the four
    // kinds still gets a URL while its kind stays "none".
    if (mime != "text/plain") url = Sprintf("/backup-file/%d?t=%s", id, token);
  }
  // A text extension replaces the kind chosen above with "text" only when the decoded first
  // kTextPreview bytes pass looksLikeText; any URL already set stays.
  if (isTextExt(f.Ext) && f.Size > 0) {
    auto b = readHead(f.DiskPath, size_t(kTextPreview), ok);
    if (std::string t = decodeTextPreview(b); looksLikeText(t)) {
      kind = "text";
      text = std::move(t);
    }
  }
  out = json::object();
  out["kind"] = kind;
  out["url"] = url;
  out["text"] = text;
  out["hex"] = hex;
  out["headOK"] = -1;
  out["info"] = json{{L("도메인"), f.Domain}, {L("경로"), f.RelPath}};
  return {};
}

engErr itunesExport(const std::string& dest, const json& opts, json& out) {
  auto s = openBackup();
  if (!s) return engErr(L("열린 iTunes 백업이 없습니다"));
  BackupExportOpts o;
  // When opts is not an object, o stays default-constructed. Otherwise non-integer fileIds entries
  // are skipped, and a flag is set only by a boolean true, so the string "true" or the number 1
  // counts as false.
  if (opts.is_object()) {
    if (auto it = opts.find("fileIds"); it != opts.end() && it->is_array())
      for (auto& v : *it)
        if (v.is_number_integer()) o.FileIDs.push_back(v.get<int32_t>());
    auto flag = [&](const char* k) {
      auto it = opts.find(k);
      return it != opts.end() && it->is_boolean() && it->get<bool>();
    };
    o.ExportMessages = flag("exportMessages");
    o.ExportContacts = flag("exportContacts");
    o.ExportNotes = flag("exportNotes");
    o.ExportCalls = flag("exportCalls");
    o.ExportDeleted = flag("exportDeleted");
  }
  BackupExportResult r;
  if (engErr e = s->Export(dest, o, r)) return e;
  out = json(r);
  return {};
}

RouteReply backupFileRoute(std::string_view path, std::string_view token, std::string_view serverToken) {
  RouteReply r;
  std::shared_ptr<const BackupSession> keep;
  const BackupFile* f = routeFile(path, token, serverToken, keep, r);
  if (!f) return r;
  // The file is opened and closed only to check that it can be read, so a missing or unreadable
  // file answers 404 here.
  int fd = openFd(f->DiskPath, O_RDONLY);
  if (fd < 0) {
    r.status = 404, r.body = "404 page not found";
    return r;
  }
  closeFd(fd);
  r.contentType = std::string(contentTypeOf(f->Ext));
  r.filePath = f->DiskPath;
  r.fileName = f->Name;
  return r;
}

RouteReply backupThumbRoute(std::string_view path, std::string_view token, std::string_view serverToken) {
  RouteReply r;
  std::shared_ptr<const BackupSession> keep;
  const BackupFile* f = routeFile(path, token, serverToken, keep, r);
  if (!f) return r;
  {
    std::lock_guard<std::mutex> g(g_thumbMu);
    // A cache hit answers straight from memory while the lock is held.
    if (auto it = g_thumbs.find(f->ID); it != g_thumbs.end()) {
      r.contentType = "image/jpeg";
      r.body = it->second;
      return r;
    }
  }
  int fd = openFd(f->DiskPath, O_RDONLY);
  if (fd < 0) {
    r.status = 404, r.body = "404 page not found";
    return r;
  }
  closeFd(fd);
  BackupThumbMaker make;
  {
    std::lock_guard<std::mutex> g(g_thumbMu);
    // The maker is copied under the lock and called without it, so a slow decode blocks neither
    // cache lookups nor the setting of a new maker.
    make = g_thumbMaker;
  }
  std::string jpeg;
  if (!make || !make(f->DiskPath, jpeg)) {
    r.status = 415, r.body = "decode";
    return r;
  }
  {
    std::lock_guard<std::mutex> g(g_thumbMu);
    // The cache belongs to the backup it was built for: a backup opened meanwhile starts afresh.
    if (openBackup() == keep) {
      // The cap is checked before inserting, so the cache holds at most kMaxThumbs + 1 entries,
      // and the next insertion after that empties it.
      if (g_thumbs.size() > kMaxThumbs) g_thumbs.clear();
      g_thumbs[f->ID] = jpeg;
    }
  }
  // The thumbnail is returned even when it was not cached.
  r.contentType = "image/jpeg";
  r.body = std::move(jpeg);
  return r;
}

void setBackupThumbMaker(BackupThumbMaker m) {
  std::lock_guard<std::mutex> g(g_thumbMu);
  g_thumbMaker = std::move(m);
}

}  // namespace kv
