// The command line's listing of found files as JSON Lines, written straight into a buffer: the
// same bytes foundFileJSON<ordered_json> dumps (compact, keys in its order, invalid UTF-8 as
// U+FFFD), without building a JSON value per file. A million rows a second is the aim, so a
// folder's shown form and a note's translation are worked out once per run of equal values.
#pragma once
#include <string>
#include <string_view>

#include "engine/base/outbuf.h"
#include "engine/results/listing.h"
#include "engine/session/records.h"

namespace kv {

// s as a JSON string (quotes included), escaped as nlohmann's dump with ensure_ascii off and
// error_handler_t::replace escapes it.
void appendJSONString(std::string& o, std::string_view s);

class FoundFileJSONWriter {
 public:
  explicit FoundFileJSONWriter(OutBuf& out) : out_(out) {}
  // One line: the object and a line feed.
  void write(const FileEntry& f);

 private:
  OutBuf& out_;
  TreePathCache dirs_;
  std::string noteKey_, note_;
};

}  // namespace kv
