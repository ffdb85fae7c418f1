// The one list of format records, joined from the families in recognition order, and what is
// looked up in it by extension. Lookups are hash-map finds built once; nothing here reads data.
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/formats/formats.h"

namespace kv {

namespace {

// Pictures first: a JPEG or BMP whose bytes 4..7 read "ftyp" stays a picture, because the
// first record whose sweep test matches decides.
const std::vector<Format>& all() {
  static const std::vector<Format> v = [] {
    std::vector<Format> o;
    for (auto fam : {pictureFormats(), documentFormats(), mediaFormats()}) o.insert(o.end(), fam.begin(), fam.end());
    return o;
  }();
  return v;
}

const std::unordered_map<std::string_view, const Format*>& byExt() {
  static const std::unordered_map<std::string_view, const Format*> m = [] {
    std::unordered_map<std::string_view, const Format*> t;
    for (const Format& f : all()) {
      t.emplace(f.ext, &f);
      eachExt(f.aliases, [&](std::string_view e) { t.emplace(e, &f); });
    }
    return t;
  }();
  return m;
}

// Strong tests by a position's first byte; those that start past the first byte are few and
// tried on every position.
struct strongTable {
  std::array<std::vector<const Sig*>, 256> byFirst;
  std::vector<const Sig*> later;
};

const strongTable& strongs() {
  static const strongTable t = [] {
    strongTable o;
    for (const Format& f : all()) {
      if (f.strong.empty()) continue;
      if (f.strong.at == 0 && !f.strong.magic.empty()) o.byFirst[uint8_t(f.strong.magic[0])].push_back(&f.strong);
      else o.later.push_back(&f.strong);
    }
    return o;
  }();
  return t;
}

}  // namespace

bool strongStart(Bytes b) {
  if (b.size() < 16) return false;
  const strongTable& t = strongs();
  for (const Sig* s : t.byFirst[b[0]])
    if (s->match(b)) return true;
  for (const Sig* s : t.later)
    if (s->match(b)) return true;
  return false;
}

bool Sig::match(Bytes b) const {
  if (size_t(at) + magic.size() > b.size()) return false;
  if (!magic.empty() && std::memcmp(b.data() + at, magic.data(), magic.size()) != 0) return false;
  return !also || also(b);
}

std::span<const Format> Formats() { return all(); }

const Format* FindFormat(std::string_view ext) {
  auto it = byExt().find(ext);
  return it == byExt().end() ? nullptr : it->second;
}

carveResult carvedAs(int64_t size, std::string_view ext, uint8_t q) {
  const Format* f = FindFormat(ext);
  return carveOK(size, std::string(ext), f ? f->cat : uint8_t(CatOther), q);
}

uint8_t CatOfExt(std::string_view ext) {
  const Format* f = FindFormat(ext);
  if (!f || (f->flags & FmtCarvedCatOnly)) return CatOther;
  return f->cat;
}

}  // namespace kv
