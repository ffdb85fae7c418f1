// Folders, volumes of a path, and the process's end on Linux: settings under the XDG config
// folder, one root "/", a folder's volume as the longest mount point holding it, and SIGINT /
// SIGTERM as the user's request to end.
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"

namespace kv::platform {

namespace fs = std::filesystem;

std::string SettingsDir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x == '/') return (fs::path(x) / "Kirovel2").string();
  const char* home = std::getenv("HOME");
  if (home && *home) return (fs::path(home) / ".config" / "Kirovel2").string();
  return (fs::temp_directory_path() / "Kirovel2").string();
}

std::vector<std::string> FileSystemRoots() { return {"/"}; }

std::string ChooserStart() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

bool SplitDriveScope(const std::string& path0, std::string& letter, std::string& scope) {
  std::string path = path0;
  while (!path.empty() && path.front() == ' ') path.erase(0, 1);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  if (path.empty() || path[0] != '/') return false;
  std::string ps = fs::path(path).lexically_normal().string();
  while (ps.size() > 1 && ps.back() == '/') ps.pop_back();
  std::string best;
  for (auto& m : ListMounts()) {
    const std::string& mp = m.mountPoint;
    bool under = mp == "/" || ps == mp || (ps.size() > mp.size() && ps.compare(0, mp.size(), mp) == 0 && ps[mp.size()] == '/');
    if (under && mp.size() > best.size()) best = mp;
  }
  if (best.empty()) return false;
  letter = best;
  std::string rest = best == "/" ? ps : ps.substr(best.size());
  scope.clear();
  for (char c : rest) scope += c == '/' ? '\\' : c;
  while (!scope.empty() && scope.back() == '\\') scope.pop_back();
  return true;
}

// A desktop session may hold its own inhibitors; a recovery run from a terminal has none to ask.
KeepAwake::KeepAwake() = default;
KeepAwake::~KeepAwake() = default;

namespace {
std::atomic<bool>* g_quitFlag = nullptr;
void onQuitSignal(int) {
  if (g_quitFlag) g_quitFlag->store(true);
}
}  // namespace

void CatchQuit(std::atomic<bool>* flag) {
  g_quitFlag = flag;
  std::signal(SIGINT, onQuitSignal);
  std::signal(SIGTERM, onQuitSignal);
}

void QuitHandled() {}

}  // namespace kv::platform
