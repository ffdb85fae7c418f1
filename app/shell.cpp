#include "app/shell.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/devices.h"
#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// An absolute, normal form of a path the user gave: "." and ".." resolved, no trailing separator
// unless it is a root (/, or C:\ on Windows).
fs::path normalFolder(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(u8path(path), ec).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

engErr listDir(const std::string& path0, DirListing& out) {
  out = DirListing{};
  std::string path = path0.empty() ? platform::ChooserStart() : path0;
  auto roots = platform::FileSystemRoots();
  if (path.empty()) {
    // Above the drives: each of them, as a folder to go into.
    out.Dirs = roots;
    return {};
  }
  fs::path p = normalFolder(path);
  std::string ps = u8str(p);
  platform::PathStat st = platform::StatPath(ps);
  if (!st.exists) return engErr(ps + ": " + std::strerror(st.err));
  if (!st.dir) return engErr(ps + ": " + std::strerror(ENOTDIR));
  std::error_code ec;
  fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
  if (ec) return engErr(ps + ": " + ec.message());
  out.Path = ps;
  bool top = !p.has_relative_path();
  out.Parent = top ? "" : u8str(p.parent_path());
  // A drive's root has the list of drives above it; the one root of a single tree has nothing.
  out.Up = !top || roots.size() > 1 || (roots.size() == 1 && roots[0] != ps);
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
  // Only a path from a root, such as /home or C:\Users (on Windows, \Users lies on the current drive).
  fs::path p = path.empty() || !u8path(path).has_root_directory() ? fs::path() : normalFolder(path);
  out.Path = u8str(p);
  if (out.Path.empty() || !platform::StatPath(out.Path).dir || !splitDriveScope(out.Path, out.Letter, out.ScopeDir)) {
    out = FolderScope{};
    return engErr(L("로컬 또는 외장 드라이브 폴더만 선택할 수 있습니다"));
  }
  out.Name = u8str(p.filename());
  if (out.Name.empty()) out.Name = out.Path;
  return {};
}

engErr openPath(const std::string& path) { return platform::OpenInFileManager(path); }

}  // namespace kv
