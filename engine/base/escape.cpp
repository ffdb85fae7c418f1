// One escaped byte: see escape.h. No state; constant time.
#include "engine/base/escape.h"

#include <cstdio>

namespace kv {

void appendEscaped(std::string& o, unsigned char c, CtlEscape ctl) {
  switch (c) {
    case '"': o += "\\\""; return;
    case '\\': o += "\\\\"; return;
    case '\n': o += "\\n"; return;
    case '\r': o += "\\r"; return;
    case '\t': o += "\\t"; return;
  }
  if (c >= 0x20) {
    o += char(c);
    return;
  }
  char b[8];
  std::snprintf(b, sizeof b, ctl == CtlEscape::Hex2 ? "\\x%02x" : "\\u%04x", c);
  o += b;
}

}  // namespace kv
