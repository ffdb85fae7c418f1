// JSON Lines of found files; see row_writer.h. Strings are copied through in one piece when
// they are well-formed UTF-8 (the common case); a string with a broken sequence goes through
// nlohmann's own serializer, so its replacement characters fall exactly where dump puts them.
#include "app/row_writer.h"

#include <nlohmann/json.hpp>

#include "engine/i18n/i18n.h"

namespace kv {

namespace {

// Whether s is well-formed UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF), the
// set nlohmann's decoder accepts.
bool validUTF8(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

void field(std::string& o, std::string_view key) {
  o += ",\"";
  o.append(key);
  o += "\":";
}

}  // namespace

void appendJSONString(std::string& o, std::string_view s) {
  size_t i = 0;
  for (; i < s.size(); ++i)
    if ((unsigned char)s[i] >= 0x80) break;
  if (i < s.size() && !validUTF8(s, i)) {
    o += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  o += '"';
  size_t from = 0;
  for (i = 0; i < s.size(); ++i) {
    unsigned char c = (unsigned char)s[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    o.append(s.substr(from, i - from));
    from = i + 1;
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\b': o += "\\b"; break;
      case '\f': o += "\\f"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        o += "\\u00";
        o += kHex[c >> 4];
        o += kHex[c & 15];
    }
  }
  o.append(s.substr(from));
  o += '"';
}

void FoundFileJSONWriter::write(const FileEntry& f) {
  std::string& o = out_.str();
  o += "{\"id\":";
  out_.num(f.ID);
  field(o, "n");
  appendJSONString(o, f.Name);
  field(o, "d");
  appendJSONString(o, f.Dir);
  const std::string& dl = dirs_.of(f.Dir);
  if (dl != f.Dir) field(o, "dl"), appendJSONString(o, dl);
  field(o, "s");
  out_.num(f.Size);
  field(o, "t");
  out_.num(f.MTime);
  field(o, "c");
  out_.num(f.Cat);
  field(o, "e");
  appendJSONString(o, f.Ext);
  field(o, "q");
  out_.num(f.Q);
  o += f.Deleted ? ",\"x\":true" : ",\"x\":false";
  field(o, "o");
  out_.num(f.Src);
  if (!f.Note.empty()) {
    // Notes are stored in Korean and shown in the language of the moment.
    if (f.Note != noteKey_) noteKey_ = f.Note, note_ = L(f.Note);
    if (!note_.empty()) field(o, "note"), appendJSONString(o, note_);
  }
  if (f.FromRecycle) o += ",\"fr\":true";
  field(o, "start");
  out_.num(f.Start());
  o += "}\n";
  out_.maybeFlush();
}

}  // namespace kv
