// The verify pass's first-bytes test, from the format records' `head` tests. It looks at the
// given bytes only (a few at fixed offsets) and never reads.
#include "engine/formats/headok.h"

#include "engine/formats/formats.h"

namespace kv {

HeadCheck HeadOK(std::string_view ext, Bytes h) {
  const Format* f = FindFormat(ext);
  if (!f || f->head[0].empty()) return {false, false};
  for (const Sig& s : f->head)
    if (!s.empty() && s.match(h)) return {true, true};
  return {true, false};
}

}  // namespace kv
