// Long listings of found files, written line by line through one buffer (engine/base/outbuf.h)
// rather than built whole: the CSV result list, the shown form of folders, the wall-clock text
// and the query result shared with the session's cache instead of copied. Each costs a few
// passes over a line's bytes and no allocation per file beyond the buffer's growth.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/base/outbuf.h"
#include "engine/results/query.h"
#include "engine/session/folder_paths.h"
#include "engine/session/session.h"

namespace kv {

// TranslateTreePath of the last folder asked for, kept: listings meet a folder's files in a run,
// so a long list translates each folder about once.
struct TreePathCache {
  const std::string& of(const std::string& dir) {
    if (!valid_ || dir != dir_) {
      dir_ = dir;
      shown_ = TranslateTreePath(dir);
      valid_ = true;
    }
    return shown_;
  }

 private:
  std::string dir_, shown_;
  bool valid_ = false;
};

// wallText(wall) appended to o, by arithmetic for the years 1970..9999.
void appendWallText(std::string& o, int64_t wall);
// The exported result list (resultListCSV's bytes) written through out, line by line.
void writeResultListCSV(OutBuf& out, const std::vector<FilePtr>& files);
// Session::QueryFiles, shared with the query cache instead of copied when the window is the
// whole result: a listing of millions costs no second list.
std::shared_ptr<const std::vector<FilePtr>> QueryList(Session& s, const Query& q);

}  // namespace kv
