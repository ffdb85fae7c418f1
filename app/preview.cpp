// Preview facts and the file routes. Limits: hex dumps read 512 bytes, text previews 32 KiB,
// thumbnails 40 MiB, whole-file answers 300 MiB; larger files get no URL and a 413.
#include "app/preview.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <fstream>
#include <sstream>

#include "engine/base/format.h"
#include "engine/base/port.h"
#include "engine/base/utf16.h"
#include "engine/formats/headok.h"
#include "engine/formats/picture_codec.h"
#include "engine/i18n/i18n.h"
#include "engine/results/file_reader.h"
#include "engine/results/preview_hash.h"
#include "engine/results/result_list.h"
#include "engine/session/tables.h"

namespace kv {

std::string hexDump(Bytes b) {
  static const char* hx = "0123456789ABCDEF";
  std::string o;
  // A full line is 77 characters: a 10-character offset, 48 for hex, two spacing characters, 16
  // ASCII and the newline.
  o.reserve((b.size() / 16 + 1) * 79);
  for (size_t at = 0; at < b.size(); at += 16) {
    char off[16];
    std::snprintf(off, sizeof off, "%08X  ", unsigned(at));
    o += off;
    for (size_t i = 0; i < 16; i++) {
      if (at + i < b.size()) {
        o += hx[b[at + i] >> 4];
        o += hx[b[at + i] & 15];
        o += ' ';
      } else {
        // A short last line is padded so its ASCII column lines up with full lines.
        o += "   ";
      }
      if (i == 7) o += ' ';
    }
    o += ' ';
    for (size_t i = at; i < std::min(b.size(), at + 16); i++) o += (b[i] >= 0x20 && b[i] <= 0x7E) ? char(b[i]) : '.';
    o += '\n';
  }
  return o;
}

namespace {

// Length of the valid UTF-8 sequence starting at b[i], 0 when it is not one.
size_t utf8Seq(Bytes b, size_t i) {
  uint8_t c = b[i];
  if (c < 0x80) return 1;
  size_t n;
  uint32_t min;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above can never start a valid sequence, so they fail here.
  if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
  else return 0;
  if (i + n > b.size()) return 0;
  // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    if ((b[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b[i + k] & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool validUTF8(Bytes b) {
  for (size_t i = 0; i < b.size();) {
    size_t n = utf8Seq(b, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

// Skips a single byte at each position where no valid sequence starts and keeps every valid one.
std::string dropInvalid(Bytes b) {
  std::string o;
  for (size_t i = 0; i < b.size();) {
    size_t n = utf8Seq(b, i);
    if (!n) {
      i++;
      continue;
    }
    o.append(reinterpret_cast<const char*>(b.data() + i), n);
    i += n;
  }
  return o;
}

std::string fromCP949(Bytes b) {
  auto t = cp949ToUTF8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  // A failed conversion yields an empty string, which looksLikeText then rejects.
  return t ? *t : std::string();
}

}  // namespace

std::string decodeTextPreview(Bytes b) {
  // Notepad's "Unicode" files (and many phone exports) are UTF-16 with a byte-order mark.
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return utf16leToUTF8(b.subspan(2));
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return utf16beToUTF8(b.subspan(2));
  std::string s;
  if (validUTF8(b)) {
    s.assign(reinterpret_cast<const char*>(b.data()), b.size());
  } else if (validUTF8(b.first(b.size() >= 3 ? b.size() - 3 : 0))) {
    s = dropInvalid(b);
  } else {
    s = fromCP949(b);
  }
  if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);
  return s;
}

bool looksLikeText(std::string_view s) {
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  // Counts decoded characters, not bytes: 400 characters tolerate 20 bad ones, and a 21st sends
  // the file to hex.
  size_t chars = 0, bad = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    uint32_t c = decodeUTF8(s, i, n);
    // An undecodable byte counts as one bad character and decoding resumes at the next byte.
    if (n == 0) n = 1, c = 0xFFFD;
    ++chars;
    if (c == 0xFFFD || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B) || c == 0x7F) ++bad;
    i += n;
  }
  // One stray byte in twenty is tolerated: old files mix in form feeds, bells or a damaged sector.
  return chars > 0 && bad * 20 <= chars;
}

std::string_view contentTypeOf(std::string_view e) {
  // Lookup is exact, so callers pass lower case; svg is answered as text/plain, and mov and 3gp as
  // video/mp4.
  static const std::map<std::string_view, std::string_view> types = {
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},      {"gif", "image/gif"},
      {"bmp", "image/bmp"},  {"webp", "image/webp"}, {"ico", "image/x-icon"},   {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},  {"m4v", "video/mp4"},   {"mov", "video/mp4"},      {"3gp", "video/mp4"},
      {"webm", "video/webm"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},      {"m4a", "audio/mp4"},
      {"ogg", "audio/ogg"},  {"svg", "text/plain"}};
  auto it = types.find(e);
  return it == types.end() ? std::string_view() : it->second;
}

bool isTextExt(std::string_view e) {
  static const std::set<std::string_view> text = {"txt", "csv", "log", "xml", "html", "htm", "json", "md",
                                                   "ini", "cfg", "js",  "css", "bat", "ps1", "sql", "svg"};
  return text.count(e) > 0;
}

namespace {

std::vector<uint8_t> readHead(Session& s, const FileEntry& f, int64_t n) {
  bytesW w;
  WriteFile(s, f, w, n);
  return std::move(w.b);
}

// An offline session can still read an entry whose Res is not empty.
bool readable(Session& s, const FileEntry& f) { return !s.IsOffline() || !f.Res.empty(); }

}  // namespace

PreviewResult Preview(Session* s, int32_t id, const std::string& token, int sectorSize) {
  PreviewResult out;
  if (!s) return {{}, engErr(L("스캔 결과가 없습니다"))};
  FilePtr f = s->File(id);
  if (!f) return {{}, engErr(L("파일 없음"))};
  PrevResp& r = out.r;
  auto head = readHead(*s, *f, kHexBytes);
  // Judged from the same 512 head bytes the hex dump shows; with no rule for the extension HeadOK
  // stays -1.
  HeadCheck hc = HeadOK(f->Ext, head);
  if (hc.known) r.HeadOK = hc.ok ? 1 : 0;

  if (int64_t st = f->Start(); st >= 0) {
    // Sector size is the caller's, else the session disk's, else 512; start 1048576 with 512-byte
    // sectors shows sector 2048.
    int sec = sectorSize > 0 ? sectorSize : (s->D && s->D->Sector > 0 ? s->D->Sector : 512);
    r.Info[L("시작 위치")] = Lf("%d (섹터 %d)", st, st / sec);
  }
  if (int n = f->Frags(); n > 0) r.Info[L("조각")] = Lf("%d개", n);
  if (f->Src < kSrcNames.size()) r.Info[L("찾은 방법")] = L(kSrcNames[f->Src]);
  if (!f->Extra.empty()) r.Info[L("카메라")] = f->Extra;
  if (f->CTime > 0) r.Info[L("만든 날짜")] = wallText(f->CTime);
  if (!f->Note.empty()) r.Info[L("비고")] = L(f->Note);
  r.Hex = hexDump(head);

  if (readable(*s, *f)) {
    auto ct = contentTypeOf(f->Ext);
    // Empty files and files over 300 MiB get no URL, matching the 413 that Serve returns for the
    // latter.
    if (!ct.empty() && f->Size >= 1 && f->Size <= kPreviewMax) {
      // svg's text/plain matches no kind, so it gets a URL with Kind none unless the text check
      // below sets text.
      if (ct.rfind("image", 0) == 0) r.Kind = "img";
      else if (ct == "application/pdf") r.Kind = "pdf";
      else if (ct.rfind("video", 0) == 0) r.Kind = "video";
      else if (ct.rfind("audio", 0) == 0) r.Kind = "audio";
      r.URL = Sprintf("/file/%d?t=%s", id, token);
    }
    // Runs after the media kinds, so it overrides the kind set above.
    if (isTextExt(f->Ext) && f->Size > 0) {
      auto txt = readHead(*s, *f, kTextPreview);
      std::string t = decodeTextPreview(txt);
      // Text that fails the check leaves Kind as it is, and the page relies on the hex dump.
      if (looksLikeText(t)) {
        r.Kind = "text";
        r.Text = std::move(t);
      }
    }
  } else {
    r.Info[L("오프라인 세션")] = L("원본 디스크가 연결되어 있지 않아 내용을 읽을 수 없습니다");
  }
  return out;
}

PreviewResult RepairPreview(const RepairView* it, int32_t id, const std::string& token, int64_t nowNs) {
  if (!it) return {{}, engErr(L("수리 항목을 찾을 수 없습니다"))};
  PreviewResult out;
  PrevResp& r = out.r;
  // A status outside this table is shown as stored.
  static const std::map<std::string, const char*> shown = {
      {"repaired", "수리 완료"}, {"partial", "부분 복원"}, {"pending", "대기"}, {"failed", "실패"}};
  auto st = shown.find(it->Status);
  r.Info[L("원본 파일")] = it->Orig;
  r.Info[L("수리 상태")] = st == shown.end() ? it->Status : L(st->second);
  r.Info[L("비고")] = it->Note;
  if (it->W > 0 && it->H > 0) r.Info[L("해상도")] = Sprintf("%d × %d", it->W, it->H);
  if (!it->Out.empty() && (it->Status == "repaired" || it->Status == "partial")) {
    r.Kind = it->Kind.empty() ? "none" : it->Kind;
    // v changes with nowNs, so each preview gets a URL of its own after a new repair.
    r.URL = Sprintf("/repair-file/%d?t=%s&v=%d", id, token, nowNs);
  }
  return out;
}

bool FileRoutes::TokenOK(std::string_view t) const {
  // Sizes are compared first because equalConstTime reads t.size() bytes of both.
  return t.size() == token_.size() && equalConstTime(t.data(), token_.data(), t.size());
}

namespace {

RouteAnswer text(int status, std::string body) {
  RouteAnswer a;
  a.Status = status;
  a.Type = "text/plain; charset=utf-8";
  a.Body = std::move(body);
  return a;
}

std::string_view lastPart(std::string_view p) {
  auto k = p.rfind('/');
  return k == std::string_view::npos ? p : p.substr(k + 1);
}

bool parseID(std::string_view s, int32_t& id) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  // Rejects empty text, trailing characters such as "12a" and values outside int32_t.
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

RouteAnswer FileRoutes::Serve(Session* s, std::string_view path, std::string_view t) {
  // Checked here regardless of any check by the caller; a null session is refused the same way.
  if (!TokenOK(t) || !s) return text(403, "forbidden");
  int32_t id = 0;
  FilePtr f;
  if (!parseID(lastPart(path), id) || !(f = s->File(id))) return text(404, "404 page not found");
  // Unreadable offline entries answer 404 with their own text.
  if (!readable(*s, *f)) return text(404, "offline session");
  // Thumbnails come before the size limit because they read at most 40 MiB of the head.
  if (path.rfind("/thumb/", 0) == 0) return thumb(*s, *f);
  if (f->Size > kPreviewMax) return text(413, "preview too large");
  bytesW w;
  w.b.reserve(size_t(std::max<int64_t>(f->Size, 0)));
  IOResult res = WriteFile(*s, *f, w, 0);
  // Limit 0 is followed by a check for exactly f->Size bytes; an error or a short read answers 422
  // rather than a partial file.
  if (res.err || int64_t(w.b.size()) != f->Size) return text(422, "incomplete preview");
  RememberPreview(*s, *f, w.b);
  RouteAnswer a;
  a.Type = std::string(contentTypeOf(f->Ext));
  a.Body.assign(w.b.begin(), w.b.end());
  a.Ranges = true;
  return a;
}

RouteAnswer FileRoutes::thumb(Session& s, const FileEntry& f) {
  {
    // The lock covers only the lookup; decoding runs unlocked, so two requests for one ID may both
    // decode and the later store wins.
    std::lock_guard lk(mu_);
    auto it = thumbs_.find(f.ID);
    if (it != thumbs_.end()) {
      RouteAnswer a;
      a.Type = "image/jpeg";
      a.Body = *it->second;
      return a;
    }
  }
  auto data = readHead(s, f, kThumbRead);
  auto dec = DecodePicture(data);
  if (dec.err) return text(415, "decode");
  auto jpg = EncodeJPEG(Shrink(dec.pic, kThumbSide), 80);
  if (jpg.empty()) return text(415, "decode");
  auto body = std::make_shared<const std::string>(jpg.begin(), jpg.end());
  {
    std::lock_guard lk(mu_);
    // Past 3000 entries the whole cache is dropped and refills as thumbnails are asked for again.
    if (thumbs_.size() > kThumbCacheMax) thumbs_.clear();
    thumbs_[f.ID] = body;
    made_++;
  }
  RouteAnswer a;
  a.Type = "image/jpeg";
  a.Body = *body;
  return a;
}

int32_t FileRoutes::RepairID(std::string_view path) {
  int32_t id = 0;
  // from_chars may have written a value before trailing text failed the parse, so a failure resets
  // to 0.
  if (!parseID(lastPart(path), id)) id = 0;
  return id;
}

RouteAnswer FileRoutes::ServeRepair(const RepairView* it, std::string_view t) {
  if (!TokenOK(t)) return text(403, "forbidden");
  if (!it || it->Out.empty()) return text(404, "404 page not found");
  std::ifstream in(u8path(it->Out), std::ios::binary);
  if (!in) return text(404, "404 page not found");
  std::ostringstream ss;
  ss << in.rdbuf();
  RouteAnswer a;
  auto dot = it->Out.rfind('.');
  // The extension after the last dot is lower-cased so "JPG" finds image/jpeg; no dot gives "" and
  // the host chooses the type.
  std::string ext = dot == std::string::npos ? "" : it->Out.substr(dot + 1);
  for (auto& c : ext) c = char(std::tolower(uint8_t(c)));
  a.Type = std::string(contentTypeOf(ext));
  a.Body = std::move(ss).str();
  a.FileName = it->Name;
  a.Ranges = true;
  return a;
}

void FileRoutes::ClearThumbs() {
  std::lock_guard lk(mu_);
  thumbs_.clear();
}

size_t FileRoutes::ThumbCount() {
  std::lock_guard lk(mu_);
  return thumbs_.size();
}

int64_t FileRoutes::ThumbsMade() {
  std::lock_guard lk(mu_);
  return made_;
}

}  // namespace kv
