// Binary and XML property lists. The binary reader follows object references from the offset
// table; depth is limited to 64 so that a container that refers to itself ends with an error,
// and a work budget bounds a small file whose objects share children many times over (a chain
// of arrays each listing the next twice would otherwise be expanded 2^64 times).
#include "engine/backup/plist.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/base/bytes.h"
#include "engine/base/textcase.h"
#include "engine/base/utf16.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {

// The trailer's object count must not exceed this. The offset table is then at most 5,000,000
// entries of 8 bytes each, and every ref checked in object() stays below the count.
constexpr uint64_t kMaxObjects = 5000000;
// count() rejects any larger count. Multiplied by a refSize of at most 8, or by 2 for UTF-16, the
// product stays far below 2^64, so the range checks in object() cannot wrap.
constexpr uint64_t kMaxCount = 1ULL << 30;
constexpr int kMaxDepth = 64;
// Objects read (at least 100,000, twice the objects the list holds) and bytes of content
// copied (twice the input plus 64 MiB): a real list reads each object about once.
constexpr uint64_t kMinObjectReads = 100000;
constexpr uint64_t kExtraBytes = 64ULL << 20;

// Big-endian unsigned read of n bytes, with n from 0 to 8. For example, {0x01, 0x02} with n = 2
// gives 0x0102 = 258; n = 0 gives 0.
uint64_t beN(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

struct bplistReader {
  const std::vector<uint8_t>& in;
  size_t offSize = 0, refSize = 0;
  uint64_t numObjects = 0;
  std::vector<uint64_t> offsets;
  uint64_t reads = 0, bytes = 0;

  explicit bplistReader(const std::vector<uint8_t>& b) : in(b) {}

  // The limit is the larger of 100,000 and twice the object count. A 10-object list may make
  // 100,000 reads; a list of 1,000,000 objects may make 2,000,000.
  bool spendRead() { return ++reads <= std::max(kMinObjectReads, 2 * numObjects); }
  bool spendBytes(uint64_t n) {
    bytes += n;
    // For a 1,000-byte input, the budget is 2,000 bytes plus 64 MiB of copied content, counted
    // across the whole parse.
    return bytes <= 2 * uint64_t(in.size()) + kExtraBytes;
  }

  // The count of a container or string at off (marker at off): the low nibble, or an integer
  // object after the marker when the nibble is 15. start receives where the content begins.
  bool count(size_t off, uint8_t nib, uint64_t& n, size_t& start) {
    start = off + 1;
    if (nib != 15) {
      n = nib;
      return true;
    }
    // With nibble 15, the count follows as an integer object. For example, marker 0x5F at offset
    // 100 and 0x11 at 101 mean a 2-byte count read from 102..103, and start becomes 104.
    if (start >= in.size()) return false;
    uint8_t m = in[start];
    if ((m >> 4) != 1) return false;
    size_t bytes = size_t(1) << (m & 0x0F);
    if (bytes > 8 || start + 1 + bytes > in.size()) return false;
    n = beN(&in[start + 1], bytes);
    start += 1 + bytes;
    return n <= kMaxCount;
  }

  engErr object(uint64_t ref, int depth, PlistValue& out) {
    // Depth, unknown refs and an exhausted read budget all return this same error, which ends the
    // whole parse.
    if (depth > kMaxDepth || ref >= numObjects || !spendRead()) return engErr(L("bplist 중첩 한도를 초과했습니다"));
    uint64_t off = offsets[ref];
    // An object must lie after the 8-byte header and before the 32-byte trailer. parseBinary
    // guarantees at least 40 bytes, so the subtraction cannot wrap.
    if (off <= 7 || off >= in.size() - 32) return engErr(L("잘못된 bplist 객체 오프셋"));
    uint8_t marker = in[off];
    // Markers 0xE0 and above leave out as monostate and are not treated as errors.
    if (marker >= 0xE0) return {};
    uint8_t kind = marker >> 4, nib = marker & 0x0F;
    // These are the bytes left after the marker. Each scalar case below reads only when enough
    // bytes remain; otherwise it stores the zero value of its kind.
    const size_t avail = in.size() - (off + 1);
    const uint8_t* p = &in[off + 1];
    switch (kind) {
      case 0x0:
        // Other nibbles, null included, leave out as monostate.
        if (nib == 8) out.v = false;
        else if (nib == 9) out.v = true;
        return {};
      case 0x1: {
        int64_t v = 0;
        // Sizes 1, 2 and 4 read as unsigned, so a 1-byte 0xFF is 255. A 16-byte integer keeps only
        // its low 8 bytes.
        size_t n = nib < 6 ? size_t(1) << nib : 0;  // larger sizes read as 0
        if (n && n <= avail) {
          if (n <= 4) v = int64_t(beN(p, n));
          else if (n == 8) v = int64_t(beN(p, 8));
          else if (n == 16) v = int64_t(beN(p + 8, 8));
        }
        out.v = v;
        return {};
      }
      case 0x2: {
        double d = 0;
        if (nib == 2 && avail >= 4) {
          uint32_t u = uint32_t(beN(p, 4));
          float f;
          std::memcpy(&f, &u, 4);
          d = f;
        } else if (nib == 3 && avail >= 8) {
          uint64_t u = beN(p, 8);
          std::memcpy(&d, &u, 8);
        }
        out.v = d;
        return {};
      }
      // A date is an 8-byte big-endian double of Apple-epoch seconds. When fewer bytes remain, it
      // stays a default BTime.
      case 0x3: {
        BTime t;
        if (avail >= 8) {
          uint64_t u = beN(p, 8);
          double d;
          std::memcpy(&d, &u, 8);
          t = appleSecondsToTime(d);
        }
        out.v = t;
        return {};
      }
      case 0x4:
      case 0x5:
      case 0x6: {
        uint64_t n;
        size_t start;
        bool ok = count(off, nib, n, start);
        // Kind 0x6 is UTF-16BE at two bytes per unit. n is at most 2^30, so the doubling cannot
        // overflow.
        uint64_t bytes = kind == 0x6 ? n * 2 : n;
        ok = ok && start <= in.size() && bytes <= in.size() - start;
        // Only a range that fits is charged to the byte budget. A count or range that does not fit
        // gives an empty value of the same kind, not an error.
        if (ok && !spendBytes(bytes)) return engErr(L("bplist 중첩 한도를 초과했습니다"));
        if (kind == 0x4) {
          out.v = ok ? std::vector<uint8_t>(in.begin() + start, in.begin() + start + bytes) : std::vector<uint8_t>();
        } else if (kind == 0x5) {
          out.v = ok ? std::string(in.begin() + start, in.begin() + start + bytes) : std::string();
        } else {
          out.v = ok ? utf16beToUTF8(std::span<const uint8_t>(in.data() + start, bytes)) : std::string();
        }
        return {};
      }
      case 0x8: {
        uint64_t v = 0;
        // A UID stores nib + 1 bytes, from 1 to 8.
        if (nib < 8 && size_t(nib) + 1 <= avail) v = beN(p, nib + 1);
        out.v = PlistUID{v};
        return {};
      }
      case 0xA: {
        out.v = PlistArray();
        uint64_t n;
        size_t start;
        // A count that runs past the input yields an empty array, and the parse goes on.
        if (!count(off, nib, n, start) || start > in.size() || n * refSize > in.size() - start) return {};
        auto& arr = std::get<PlistArray>(out.v);
        for (uint64_t i = 0; i < n; ++i) {
          PlistValue el;
          // Each element ref is refSize bytes. The check above keeps start + n * refSize inside
          // the input.
          engErr e = object(beN(&in[start + i * refSize], refSize), depth + 1, el);
          if (e) return e;
          arr.push_back(std::move(el));
        }
        return {};
      }
      case 0xD: {
        out.v = PlistDict();
        uint64_t n;
        size_t start;
        // A dictionary stores n key refs followed by n value refs, so 2 * n * refSize bytes must
        // fit.
        if (!count(off, nib, n, start) || start > in.size() || n * 2 * refSize > in.size() - start) return {};
        auto& dict = std::get<PlistDict>(out.v);
        for (uint64_t i = 0; i < n; ++i) {
          PlistValue k, v;
          engErr ke = object(beN(&in[start + i * refSize], refSize), depth + 1, k);
          (void)ke;  // an unreadable key is stored as ""
          engErr ve = object(beN(&in[start + (n + i) * refSize], refSize), depth + 1, v);
          auto* ks = std::get_if<std::string>(&k.v);
          std::string key = ks ? *ks : std::string();
          // On an error in a value, the entries already stored stay in out.
          if (ve) return ve;
          // With a repeated key, the later value replaces the earlier one. Keys that are not
          // strings all fall on "".
          dict[key] = std::move(v);
        }
        return {};
      }
      default:
        return {};
    }
  }
};

engErr parseBinary(const std::vector<uint8_t>& in, PlistValue& out) {
  // The input needs an 8-byte header and a 32-byte trailer.
  if (in.size() < 40) return engErr(L("손상된 바이너리 Plist입니다"));
  bplistReader r(in);
  const size_t t = in.size() - 32;
  // Trailer layout: byte 6 is the offset size, byte 7 the ref size, then 8-byte fields for the
  // object count (8), the top ref (16) and the table offset (24).
  r.offSize = in[t + 6];
  r.refSize = in[t + 7];
  r.numObjects = beN(&in[t + 8], 8);
  uint64_t top = beN(&in[t + 16], 8), table = beN(&in[t + 24], 8);
  if (r.offSize < 1 || r.offSize > 8 || r.refSize < 1 || r.refSize > 8 || r.numObjects < 1 ||
      r.numObjects > kMaxObjects)
    return engErr(L("유효하지 않은 bplist 트레일러입니다"));
  // The offset table must end at or before the trailer. Its entries themselves are checked only
  // when object() reaches them.
  if (table > t || r.offSize * r.numObjects > t - table || top >= r.numObjects)
    return engErr(L("bplist 오프셋 테이블 범위를 벗어났습니다"));
  r.offsets.resize(r.numObjects);
  for (uint64_t i = 0; i < r.numObjects; ++i) r.offsets[i] = beN(&in[table + i * r.offSize], r.offSize);
  return r.object(top, 0, out);
}

// ---- XML ----

std::string nodeText(xmlNode* n) {
  // libxml2 returns the concatenated text of all descendants in a buffer the caller frees with
  // xmlFree.
  xmlChar* c = xmlNodeGetContent(n);
  if (!c) return "";
  std::string s(reinterpret_cast<const char*>(c));
  xmlFree(c);
  return s;
}

bool isElem(xmlNode* n, const char* name = nullptr) {
  // Null-safe. With no name given, any element matches.
  return n && n->type == XML_ELEMENT_NODE && (!name || std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0);
}

xmlNode* nextElem(xmlNode* n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

// Standard Base64 that keeps the bytes decoded before the first fault.
std::vector<uint8_t> base64Lenient(std::string_view s) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else break;  // padding or a fault: what was whole is kept
    // Each character adds 6 bits, and a byte is emitted once 8 are held. For "TWE=", T (19) and W
    // (22) give 1238 over 12 bits, which emits 77 and keeps 6. E (4) gives 388 over 10 bits, which
    // emits 97. Then '=' stops, leaving {77, 97}.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

engErr xmlValue(xmlNode* n, PlistValue& out) {
  std::string name = reinterpret_cast<const char*>(n->name);
  if (name == "dict") {
    out.v = PlistDict();
    auto& d = std::get<PlistDict>(out.v);
    for (xmlNode* c = nextElem(n->children); c; c = nextElem(c->next)) {
      if (isElem(c, "key")) {
        std::string key = nodeText(c);
        xmlNode* val = nextElem(c->next);
        // A trailing key with no value element ends the dictionary.
        if (!val) break;
        PlistValue v;
        engErr e = xmlValue(val, v);
        if (e) return e;
        d[key] = std::move(v);
        // Advancing to the value makes the loop continue after it.
        c = val;
      } else {
        PlistValue drop;
        // Stray elements between entries are still parsed, so their errors propagate, but they are
        // not kept.
        engErr e = xmlValue(c, drop);
        if (e) return e;
      }
    }
  } else if (name == "array") {
    out.v = PlistArray();
    auto& a = std::get<PlistArray>(out.v);
    for (xmlNode* c = nextElem(n->children); c; c = nextElem(c->next)) {
      PlistValue v;
      engErr e = xmlValue(c, v);
      if (e) return e;
      a.push_back(std::move(v));
    }
  } else if (name == "string") {
    out.v = nodeText(n);
  } else if (name == "integer") {
    std::string t(trimSpace(nodeText(n)));
    std::string_view s = t;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) neg = s[0] == '-', s.remove_prefix(1);
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
    int64_t v = 0;
    // Text that is empty or not wholly digits gives 0. For example, "12abc" stops before "abc" and
    // reads 0.
    if (s.empty() || p != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      v = 0;
    } else if (ec == std::errc::result_out_of_range || (!neg && u > uint64_t(INT64_MAX)) ||
               (neg && u > uint64_t(INT64_MAX) + 1)) {
      // Out-of-range values saturate. "99999999999999999999" reads INT64_MAX, and
      // "-9223372036854775808" (u = INT64_MAX + 1) falls through to 0 - u, which gives INT64_MIN.
      v = neg ? INT64_MIN : INT64_MAX;
    } else {
      v = neg ? int64_t(0 - u) : int64_t(u);
    }
    out.v = v;
  } else if (name == "real") {
    std::string t(trimSpace(nodeText(n)));
    double d = 0;
    if (!t.empty()) {
      char* end = nullptr;
      double x = std::strtod(t.c_str(), &end);
      // strtod must consume the whole trimmed text. "1.5x" reads 0.
      if (end == t.c_str() + t.size()) d = x;
    }
    out.v = d;
  } else if (name == "true" || name == "false") {
    out.v = name == "true";
  } else if (name == "date") {
    std::string t(trimSpace(nodeText(n)));
    BTime tm;
    // A date that does not parse is kept as its text, which PlistTime tries again in a second
    // form.
    if (parseRFC3339(t, tm)) out.v = tm;
    else out.v = t;
  } else if (name == "data") {
    std::string t = nodeText(n), clean;
    for (char c : t)
      if (static_cast<unsigned char>(c) > 0x20) clean += c;
    out.v = base64Lenient(clean);
  } else {
    // An unknown element reads as its text.
    out.v = nodeText(n);
  }
  return {};
}

engErr parseXML(const std::vector<uint8_t>& in, PlistValue& out) {
  static std::once_flag once;
  // Parser setup runs once across all threads.
  std::call_once(once, [] { xmlInitParser(); });
  // xmlReadMemory takes an int length, so larger inputs are refused.
  if (in.size() > size_t(INT32_MAX)) return engErr(L("지원하지 않는 Plist 형식입니다"));
  // Recover mode passes unclosed tags and unknown entities; no entity expansion, no network.
  xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(in.data()), int(in.size()), nullptr, nullptr,
                              XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    std::string msg = e && e->message ? std::string(trimSpace(e->message)) : "XML syntax error";
    return engErr(msg);
  }
  engErr err;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root) {
    err = engErr::EndOfFile();
  } else if (isElem(root, "plist")) {
    xmlNode* first = nextElem(root->children);
    if (!first) err = engErr::EndOfFile();
    else err = xmlValue(first, out);
  } else {
    // A document whose root is not plist is read as a value itself.
    err = xmlValue(root, out);
  }
  xmlFreeDoc(doc);
  return err;
}

}  // namespace

engErr ParsePlist(const std::vector<uint8_t>& bytes, PlistValue& out) {
  // out is reset before anything else, so every early error leaves it as monostate.
  out = PlistValue();
  if (bytes.empty()) return engErr(L("빈 Plist 데이터입니다"));
  // The 7-byte magic needs at least 7 bytes.
  if (bytes.size() > 6 && std::memcmp(bytes.data(), "bplist0", 7) == 0) return parseBinary(bytes, out);
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string_view t = trimSpace(s);
  // Leading whitespace is dropped and the rest is copied, so the XML parser starts at '<'.
  if (!t.empty() && t[0] == '<') return parseXML(std::vector<uint8_t>(t.begin(), t.end()), out);
  return engErr(L("지원하지 않는 Plist 형식입니다"));
}

namespace {
// Returns null for a null d, a value that is not a dictionary, or a missing key.
const PlistValue* entry(const PlistValue* d, const std::string& key) {
  if (!d) return nullptr;
  auto* m = std::get_if<PlistDict>(&d->v);
  if (!m) return nullptr;
  auto it = m->find(key);
  return it == m->end() ? nullptr : &it->second;
}
}  // namespace

std::string PlistString(const PlistValue* d, const std::string& key) {
  const PlistValue* v = entry(d, key);
  if (!v) return "";
  if (auto* s = std::get_if<std::string>(&v->v)) return *s;
  if (auto* i = std::get_if<int64_t>(&v->v)) return std::to_string(*i);
  if (auto* t = std::get_if<BTime>(&v->v)) return formatUTCDefault(*t);
  // Booleans, reals, data, UIDs and containers read as "".
  return "";
}

BTime PlistTime(const PlistValue* d, const std::string& key) {
  const PlistValue* v = entry(d, key);
  if (!v) return {};
  if (auto* t = std::get_if<BTime>(&v->v)) return *t;
  if (auto* s = std::get_if<std::string>(&v->v)) {
    BTime t;
    // The RFC 3339 form is tried first, then the space-separated date-time form.
    if (parseRFC3339(*s, t) || parseSpaceDateTime(*s, t)) return t;
  }
  return {};
}

}  // namespace kv
