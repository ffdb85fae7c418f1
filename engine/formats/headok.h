// The first-bytes signature test per extension, used by the verify pass and the preview;
// built from the format records' `head` tests (engine/formats/formats.h).
#pragma once
#include <string_view>

#include "engine/base/bytes.h"

namespace kv {

struct HeadCheck {
  bool known = false;  // a rule exists for the extension
  bool ok = false;     // the bytes satisfy it
};
HeadCheck HeadOK(std::string_view ext, Bytes head);

}  // namespace kv
