// The phone's own databases read into plain records. Each reader reads whole tables, joins
// them in memory by row id and never fails: a database that cannot be opened or a missing main
// table gives no records, a missing secondary table leaves the joined fields empty.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>

#include "engine/backup/backup.h"
#include "engine/backup/sqlite.h"
#include "engine/base/textcase.h"
#include "engine/base/utf16.h"

namespace kv {

namespace {

constexpr size_t kMaxNoteBody = 4u << 20;

const char* kDateSec = "%Y-%m-%d %H:%M:%S";
const char* kDateMin = "%Y-%m-%d %H:%M";

BTime timeOf(const sqlValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return appleTimestampToTime(*i);
  if (auto* d = std::get_if<double>(&v)) return appleTimestampToTime(*d);
  return {};
}

std::string txt(const SQLiteRow& r, const char* col) { return sqlText(sqlCol(r, col)); }
int64_t num(const SQLiteRow& r, const char* col) { return sqlInt(sqlCol(r, col)); }
int64_t rowID(const SQLiteRow& r, const char* key) {
  int64_t v = num(r, key);
  return v ? v : r.RowID;
}

// Where a reader takes a table's rows from. For the live records, each table's live rows. For
// the deleted records of a list, its main table gives the records recovered from the file, and
// every other table its live rows followed by its recovered ones, so that a deleted message
// still finds its deleted chat.
struct rowSource {
  const SQLiteDB& db;
  const char* deletedOf = nullptr;
};

bool readTable(const rowSource& src, const char* name, std::vector<SQLiteRow>& rows) {
  if (!src.deletedOf) return !src.db.ReadTable(name, rows);
  if (asciiLower(name) == asciiLower(src.deletedOf)) return !src.db.RecoverDeleted(name, rows);
  if (src.db.ReadTable(name, rows)) return false;
  std::vector<SQLiteRow> del;
  src.db.RecoverDeleted(name, del);
  rows.insert(rows.end(), std::make_move_iterator(del.begin()), std::make_move_iterator(del.end()));
  return true;
}

// Opens the database once for both lists: the live records, and (when asked) the deleted
// records of the main table, marked as deleted.
template <class T>
std::vector<T> readDB(const std::string& path, std::vector<T>* deleted, const std::string& wal, const char* main,
                      std::vector<T> (*from)(const rowSource&)) {
  if (deleted) deleted->clear();
  SQLiteDB db;
  if (OpenSQLiteFile(path, db, wal)) return {};
  if (deleted) {
    *deleted = from(rowSource{db, main});
    for (auto& x : *deleted) x.Deleted = true;
  }
  return from(rowSource{db});
}

std::string trimmed(const std::string& s) { return std::string(trimSpace(s)); }

// Gzip (or zlib) data inflated up to the cap; false when the stream is damaged before any
// output could be trusted.
bool gunzipCapped(const std::vector<uint8_t>& in, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(std::min<size_t>(in.size(), UINT32_MAX));
  out.clear();
  char buf[1 << 15];
  int rc = Z_OK;
  while (out.size() < kMaxNoteBody) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    size_t got = sizeof buf - z.avail_out;
    out.append(buf, std::min(got, kMaxNoteBody - out.size()));
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
    if (got == 0 && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return rc == Z_OK || rc == Z_STREAM_END;
}

// Printable for the note scan: letters, marks, numbers, punctuation and symbols, and the ASCII
// space. Without a Unicode table at hand, the code points that are not printable are listed:
// controls, the other spaces, the format and separator characters, surrogates, private use and
// non-characters.
bool printableRune(uint32_t c) {
  if (c == 0x20) return true;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
      (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || c == 0xAD || c == 0x61C || c == 0x180E)
    return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  if (c >= 0xE0000 && c <= 0xE007F) return false;
  return true;
}

}  // namespace

std::string extractNoteBodyText(const std::vector<uint8_t>& b) {
  if (b.empty()) return "";
  std::string data;
  if (b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B) {
    if (!gunzipCapped(b, data)) data.assign(b.begin(), b.end());
  } else {
    data.assign(b.begin(), b.end());
  }
  std::string best, cur;
  size_t curChars = 0;
  auto endRun = [&] {
    if (curChars >= 2) {
      std::string_view t = trimSpace(cur);
      if (!t.empty() && t.size() > best.size()) best = std::string(t);
    }
    cur.clear();
    curChars = 0;
  };
  for (size_t i = 0; i < data.size();) {
    size_t n;
    uint32_t c = decodeUTF8(data, i, n);
    if (n == 0) {
      endRun();
      ++i;
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t' || printableRune(c)) {
      cur.append(data, i, n);
      ++curChars;
    } else {
      endRun();
    }
    i += n;
  }
  endRun();
  return best;
}

namespace {

std::vector<BackupMessage> parseSMSDBFrom(const rowSource& db) {
  std::vector<BackupMessage> out;
  std::vector<SQLiteRow> rows;
  std::unordered_map<int64_t, std::string> handles, chats, msgChat;
  if (readTable(db, "handle", rows))
    for (auto& r : rows)
      if (auto a = txt(r, "id"); !a.empty()) handles[rowID(r, "rowid")] = a;
  if (readTable(db, "chat", rows))
    for (auto& r : rows) {
      std::string n = txt(r, "display_name");
      if (n.empty()) n = txt(r, "chat_identifier");
      if (!n.empty()) chats[rowID(r, "rowid")] = n;
    }
  if (readTable(db, "chat_message_join", rows))
    for (auto& r : rows) {
      int64_t c = num(r, "chat_id"), m = num(r, "message_id");
      auto it = chats.find(c);
      if (it != chats.end() && m != 0) msgChat[m] = it->second;
    }
  if (!readTable(db, "message", rows)) return out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    BackupMessage m;
    m.ID = rowID(r, "rowid");
    m.Text = txt(r, "text");
    int64_t h = num(r, "handle_id");
    m.FromMe = num(r, "is_from_me") != 0;
    auto hi = handles.find(h);
    std::string addr = hi == handles.end() ? "" : hi->second;
    m.Sender = m.FromMe ? kSenderMe : addr.empty() ? kSenderOther : addr;
    auto ci = msgChat.find(m.ID);
    m.Chat = ci != msgChat.end() ? ci->second : addr;
    BTime t = timeOf(sqlCol(r, "date"));
    m.Date = formatLocal(t, kDateSec);
    m.DateUnix = t.set ? t.sec : 0;
    m.Service = txt(r, "service");
    out.push_back(std::move(m));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const BackupMessage& a, const BackupMessage& b) { return a.DateUnix > b.DateUnix; });
  return out;
}

}  // namespace

std::vector<BackupMessage> parseSMSDB(const std::string& path, std::vector<BackupMessage>* deleted, const std::string& wal) {
  return readDB(path, deleted, wal, "message", parseSMSDBFrom);
}

namespace {

std::vector<BackupContact> parseAddressBookDBFrom(const rowSource& db) {
  std::vector<BackupContact> out;
  std::vector<SQLiteRow> rows;
  if (!readTable(db, "ABPerson", rows)) return out;
  std::unordered_map<int64_t, size_t> byID;
  for (auto& r : rows) {
    BackupContact c;
    c.ID = rowID(r, "rowid");
    std::string first = trimmed(txt(r, "first")), middle = trimmed(txt(r, "middle")), last = trimmed(txt(r, "last"));
    c.Org = trimmed(txt(r, "organization"));
    c.Note = trimmed(txt(r, "note"));
    for (auto* p : {&last, &middle, &first})
      if (!p->empty()) c.Name += (c.Name.empty() ? "" : " ") + *p;
    if (c.Name.empty()) c.Name = c.Org;
    byID.emplace(c.ID, out.size());
    out.push_back(std::move(c));
  }
  if (readTable(db, "ABMultiValue", rows))
    for (auto& r : rows) {
      auto it = byID.find(num(r, "record_id"));
      if (it == byID.end()) continue;
      std::string v = trimmed(txt(r, "value"));
      if (v.empty()) continue;
      int64_t prop = num(r, "property");
      if (prop == 3) out[it->second].Phones.push_back(v);
      else if (prop == 4) out[it->second].Emails.push_back(v);
    }
  std::erase_if(out, [](const BackupContact& c) { return c.Name.empty() && c.Phones.empty() && c.Emails.empty(); });
  return out;
}

}  // namespace

std::vector<BackupContact> parseAddressBookDB(const std::string& path, std::vector<BackupContact>* deleted, const std::string& wal) {
  return readDB(path, deleted, wal, "ABPerson", parseAddressBookDBFrom);
}

namespace {

std::vector<BackupNote> parseNoteStoreDBFrom(const rowSource& db) {
  std::vector<BackupNote> out;
  std::vector<SQLiteRow> rows;
  std::unordered_map<int64_t, std::string> bodies;
  // ZICCLOUDSYNCINGOBJECT holds notes, folders, accounts and attachments side by side; Core
  // Data names each row's entity in Z_PRIMARYKEY.
  std::unordered_map<int64_t, std::string> entity;
  if (readTable(db, "Z_PRIMARYKEY", rows))
    for (auto& r : rows) entity[num(r, "z_ent")] = txt(r, "z_name");
  if (readTable(db, "ZICNOTEDATA", rows))
    for (auto& r : rows) {
      auto* b = std::get_if<std::vector<uint8_t>>(&sqlCol(r, "zdata"));
      if (!b || b->empty()) continue;
      if (auto t = extractNoteBodyText(*b); !t.empty()) bodies[rowID(r, "z_pk")] = std::move(t);
    }
  if (!readTable(db, "ZICCLOUDSYNCINGOBJECT", rows)) return out;
  for (auto& r : rows) {
    std::string title = txt(r, "ztitle1");
    if (title.empty()) title = txt(r, "ztitle2");
    std::string snippet = txt(r, "zsnippet");
    int64_t dataRef = num(r, "znotedata");
    auto bi = bodies.find(dataRef);
    std::string body = bi == bodies.end() ? "" : bi->second;
    if (title.empty() && body.empty() && snippet.empty()) continue;
    // A folder ("Notes", "Recently Deleted") has a title of its own (ztitle2) and no note
    // data, snippet or note title; with the entity table at hand, only note rows count.
    if (auto e = entity.find(num(r, "z_ent")); e != entity.end() && !e->second.empty()) {
      if (e->second.find("Note") == std::string::npos) continue;
    } else if (txt(r, "ztitle1").empty() && snippet.empty() && dataRef == 0) {
      continue;
    }
    BackupNote n;
    n.ID = rowID(r, "z_pk");
    n.Title = title;
    n.Snippet = snippet;
    n.Body = body.empty() ? snippet : body;
    BTime t = timeOf(sqlCol(r, "zmodificationdate1"));
    if (!t.set) t = timeOf(sqlCol(r, "zcreationdate1"));
    n.Date = formatLocal(t, kDateMin);
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

std::vector<BackupNote> parseNoteStoreDB(const std::string& path, std::vector<BackupNote>* deleted, const std::string& wal) {
  return readDB(path, deleted, wal, "ZICCLOUDSYNCINGOBJECT", parseNoteStoreDBFrom);
}

namespace {

std::vector<BackupNote> parseLegacyNotesDBFrom(const rowSource& db) {
  std::vector<BackupNote> out;
  std::vector<SQLiteRow> rows;
  std::unordered_map<int64_t, std::string> content;
  if (readTable(db, "ZNOTEBODY", rows))
    for (auto& r : rows) content[rowID(r, "z_pk")] = txt(r, "zcontent");
  if (!readTable(db, "ZNOTE", rows)) return out;
  for (auto& r : rows) {
    BackupNote n;
    n.ID = rowID(r, "z_pk");
    n.Title = txt(r, "ztitle");
    n.Snippet = txt(r, "zsummary");
    if (n.Snippet.empty()) n.Snippet = txt(r, "zsnippet");
    auto ci = content.find(num(r, "zbody"));
    if (ci != content.end()) n.Body = noteHTMLToText(ci->second);
    // A row with no title, summary or text has nothing to show or recover.
    if (n.Title.empty() && n.Snippet.empty() && n.Body.empty()) continue;
    n.Date = formatLocal(timeOf(sqlCol(r, "zmodificationdate")), kDateMin);
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

std::vector<BackupNote> parseLegacyNotesDB(const std::string& path, std::vector<BackupNote>* deleted, const std::string& wal) {
  return readDB(path, deleted, wal, "ZNOTE", parseLegacyNotesDBFrom);
}

namespace {

// A named or numeric character reference at s[i] ('&'); its UTF-8 text and length, or false.
bool charRef(const std::string& s, size_t i, std::string& out, size_t& len) {
  size_t semi = s.find(';', i);
  if (semi == std::string::npos || semi - i > 10) return false;
  std::string name = s.substr(i + 1, semi - i - 1);
  static const std::unordered_map<std::string, const char*> named = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  if (auto it = named.find(asciiLower(name)); it != named.end()) {
    out = it->second;
  } else if (name.size() > 1 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    uint32_t c = 0;
    size_t digits = 0;
    for (size_t k = hex ? 2 : 1; k < name.size(); ++k, ++digits) {
      int d = std::isdigit(uint8_t(name[k])) ? name[k] - '0' : hex && std::isxdigit(uint8_t(name[k])) ? (std::tolower(name[k]) - 'a' + 10) : -1;
      if (d < 0 || c > 0x10FFFF) return false;
      c = c * (hex ? 16 : 10) + uint32_t(d);
    }
    if (digits == 0 || c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out.clear();
    appendUTF8(out, c == 0xA0 ? ' ' : c);
  } else {
    return false;
  }
  len = semi - i + 1;
  return true;
}

std::string squeezedSpace(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool sp = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (sp) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string noteHTMLToText(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    char c = html[i];
    if (c == '<' && i + 1 < html.size() && (std::isalpha(uint8_t(html[i + 1])) || html[i + 1] == '/' || html[i + 1] == '!')) {
      size_t end = html.find('>', i);
      if (end == std::string::npos) {
        out.append(html, i, std::string::npos);
        break;
      }
      std::string tag = asciiLower(html.substr(i + 1, end - i - 1));
      bool closing = !tag.empty() && tag[0] == '/';
      std::string name = tag.substr(closing ? 1 : 0, tag.find_first_of(" \t\r\n/>", closing ? 1 : 0) - (closing ? 1 : 0));
      // Style and script blocks hold no note text.
      if (!closing && (name == "style" || name == "script" || name == "head")) {
        size_t close = asciiLower(html).find("</" + name, end);
        i = close == std::string::npos ? html.size() : html.find('>', close) + 1;
        if (i == 0) i = html.size();
        continue;
      }
      static const char* blocks[] = {"div", "p", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "table", "blockquote"};
      bool brk = name == "br" || (closing && std::find_if(std::begin(blocks), std::end(blocks), [&](const char* b) { return name == b; }) != std::end(blocks));
      if (brk) out += '\n';
      i = end + 1;
    } else if (c == '&') {
      std::string t;
      size_t len;
      if (charRef(html, i, t, len)) {
        out += t;
        i += len;
      } else {
        out += c;
        ++i;
      }
    } else {
      // Line feeds in the markup are layout, not text; a run of white space reads as one blank.
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      if (!(c == ' ' && !out.empty() && (out.back() == ' ' || out.back() == '\n'))) out += c;
      ++i;
    }
  }
  // Trim each line and keep at most one empty line between paragraphs.
  std::string text, line;
  int blank = 0;
  auto flush = [&] {
    std::string_view t = trimSpace(line);
    if (t.empty()) {
      if (!text.empty() && ++blank == 1) text += '\n';
    } else {
      blank = 0;
      text += std::string(t) + '\n';
    }
    line.clear();
  };
  for (char ch : out) {
    if (ch == '\n') flush();
    else line += ch;
  }
  flush();
  return std::string(trimSpace(text));
}

void dropRepeatedNotes(std::vector<BackupNote>& notes) {
  std::set<std::pair<std::string, std::string>> byText, byTime;
  std::vector<BackupNote> kept;
  kept.reserve(notes.size());
  for (auto& n : notes) {
    std::string title = squeezedSpace(n.Title), body = squeezedSpace(n.Body);
    // The current store's text starts with the title line; the old store's may not.
    if (!title.empty() && body.rfind(title, 0) == 0) body = std::string(trimSpace(std::string_view(body).substr(title.size())));
    bool seen = byText.count({title, body}) || (!title.empty() && !n.Date.empty() && byTime.count({title, n.Date}));
    if (seen && !(title.empty() && body.empty())) continue;
    byText.insert({title, body});
    if (!title.empty() && !n.Date.empty()) byTime.insert({title, n.Date});
    kept.push_back(std::move(n));
  }
  notes = std::move(kept);
}

namespace {

std::vector<BackupCall> parseCallHistoryDBFrom(const rowSource& db) {
  std::vector<BackupCall> out;
  std::vector<SQLiteRow> rows;
  if (!readTable(db, "ZCALLRECORD", rows)) return out;
  for (auto& r : rows) {
    BackupCall c;
    c.ID = rowID(r, "z_pk");
    c.Address = txt(r, "zaddress");
    c.Name = txt(r, "zname");
    c.Duration = sqlInt(sqlCol(r, "zduration"));
    bool originated = num(r, "zoriginated") != 0;
    c.Answered = num(r, "zanswered") != 0;
    c.Date = formatLocal(timeOf(sqlCol(r, "zdate")), kDateSec);
    c.Direction = originated ? kDirOut : c.Answered ? kDirIn : kDirMissed;
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const BackupCall& a, const BackupCall& b) { return a.Date > b.Date; });
  return out;
}

}  // namespace

std::vector<BackupCall> parseCallHistoryDB(const std::string& path, std::vector<BackupCall>* deleted, const std::string& wal) {
  return readDB(path, deleted, wal, "ZCALLRECORD", parseCallHistoryDBFrom);
}

}  // namespace kv
