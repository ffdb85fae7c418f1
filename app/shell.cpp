#include "app/shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/devices.h"
#include "engine/i18n/i18n.h"

extern char** environ;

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
  fs::path p = fs::absolute(path, ec).lexically_normal();
  std::string ps = p.string();
  while (ps.size() > 1 && ps.back() == '/') ps.pop_back();
  struct stat st{};
  if (::stat(ps.c_str(), &st) != 0) return engErr(ps + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return engErr(ps + ": " + std::strerror(ENOTDIR));
  fs::directory_iterator it(ps, fs::directory_options::skip_permission_denied, ec);
  if (ec) return engErr(ps + ": " + ec.message());
  out.Path = ps;
  out.Parent = ps == "/" ? "" : fs::path(ps).parent_path().string();
  size_t n = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (++n > kMaxDirEntries) {
      out.Truncated = true;
      break;
    }
    std::string name = it->path().filename().string();
    struct stat es{};
    if (::stat(it->path().c_str(), &es) != 0) continue;
    if (S_ISDIR(es.st_mode)) out.Dirs.push_back(name);
    else if (S_ISREG(es.st_mode) || S_ISBLK(es.st_mode)) out.Files.push_back({name, int64_t(es.st_size), int64_t(es.st_mtime)});
  }
  std::sort(out.Dirs.begin(), out.Dirs.end());
  std::sort(out.Files.begin(), out.Files.end(), [](const DirFile& a, const DirFile& b) { return a.Name < b.Name; });
  return {};
}

engErr folderScope(const std::string& path, FolderScope& out) {
  out = FolderScope{};
  struct stat st{};
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      !splitDriveScope(path, out.Letter, out.ScopeDir))
    return engErr(L("로컬 또는 외장 드라이브 폴더만 선택할 수 있습니다"));
  out.Path = fs::path(path).lexically_normal().string();
  while (out.Path.size() > 1 && out.Path.back() == '/') out.Path.pop_back();
  out.Name = fs::path(out.Path).filename().string();
  if (out.Name.empty()) out.Name = out.Path;
  return {};
}

engErr spawnDetached(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ);
  if (rc != 0) return engErr(argv[0] + ": " + std::strerror(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

engErr openPath(const std::string& path) {
  struct stat st{};
  // A file manager cannot be asked portably to select a file: open the folder that holds it.
  std::string target = path;
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) target = fs::path(path).parent_path().string();
  return spawnDetached({"xdg-open", target});
}

}  // namespace kv
