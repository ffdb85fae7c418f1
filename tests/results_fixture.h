// Sessions filled by hand for the result-browser tests: no disk, files added the way readers
// add them.
#pragma once
#include <string>

#include "engine/session/session.h"
#include "engine/i18n/i18n.h"

namespace kvtest {

struct F {
  std::string dir, name;
  int64_t size = 0;
  bool del = false;
  uint8_t q = 0;
  int64_t t = 0;
  uint8_t src = 1;
  std::string note = {};
  bool fr = false;
  uint8_t cat = 0;  // 0: from the extension
  std::string ext = {};  // "": from the name
};

inline kv::FilePtr entry(const F& f) {
  auto e = std::make_shared<kv::FileEntry>();
  e->Dir = f.dir;
  e->Name = f.name;
  e->Size = f.size;
  e->Deleted = f.del;
  e->Q = f.q;
  e->MTime = f.t;
  e->Src = f.src;
  e->Note = f.note;
  e->FromRecycle = f.fr;
  e->Cat = f.cat;
  e->Ext = f.ext;
  return e;
}

inline std::shared_ptr<kv::Session> sessionOf(std::initializer_list<F> files) {
  auto s = kv::NewSession(nullptr);
  for (auto& f : files) s->add(entry(f));
  return s;
}

// Sets the interface language for one test and puts Korean back afterwards.
struct LangScope {
  explicit LangScope(const char* code) { kv::SetLang(code); }
  ~LangScope() { kv::SetLang("ko"); }
};

}  // namespace kvtest
