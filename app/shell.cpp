#include "app/shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/devices.h"
#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

engErr listDir(const std::string& path0, DirListing& out) {
  out = DirListing{};
  std::string path = path0;
  if (path.empty()) {
    const char* home = std::getenv("HOME");
    path = home && *home ? home : "/";
  }
  std::error_code ec;
  fs::path p = fs::absolute(u8path(path), ec).lexically_normal();
  std::string ps = u8str(p);
  while (ps.size() > 1 && ps.back() == '/') ps.pop_back();
  platform::PathStat st = platform::StatPath(ps);
  if (!st.exists) return engErr(ps + ": " + std::strerror(st.err));
  if (!st.dir) return engErr(ps + ": " + std::strerror(ENOTDIR));
  fs::directory_iterator it(u8path(ps), fs::directory_options::skip_permission_denied, ec);
  if (ec) return engErr(ps + ": " + ec.message());
  out.Path = ps;
  out.Parent = ps == "/" ? "" : u8str(u8path(ps).parent_path());
  size_t n = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (++n > kMaxDirEntries) {
      out.Truncated = true;
      break;
    }
    std::string name = u8str(it->path().filename());
    platform::PathStat es = platform::StatPath(u8str(it->path()));
    if (!es.exists) continue;
    if (es.dir) out.Dirs.push_back(name);
    else if (es.file || es.device) out.Files.push_back({name, es.size, es.mtime});
  }
  std::sort(out.Dirs.begin(), out.Dirs.end());
  std::sort(out.Files.begin(), out.Files.end(), [](const DirFile& a, const DirFile& b) { return a.Name < b.Name; });
  return {};
}

engErr folderScope(const std::string& path, FolderScope& out) {
  out = FolderScope{};
  if (path.empty() || !u8path(path).is_absolute() || !platform::StatPath(path).dir || !splitDriveScope(path, out.Letter, out.ScopeDir))
    return engErr(L("로컬 또는 외장 드라이브 폴더만 선택할 수 있습니다"));
  fs::path norm = u8path(path).lexically_normal();
  while (norm.has_relative_path() && !norm.has_filename()) norm = norm.parent_path();
  out.Path = u8str(norm);
  out.Name = u8str(u8path(out.Path).filename());
  if (out.Name.empty()) out.Name = out.Path;
  return {};
}

engErr openPath(const std::string& path) { return platform::OpenInFileManager(path); }

}  // namespace kv
