// Folders, the volume of a path, keeping awake and the process's end on Windows: settings in
// %APPDATA%\Kirovel2, the drive letters as the tops of the folder tree (the chooser starts
// above them, at the list of drives), a folder's volume as its drive letter, and the console's
// control events (Ctrl-C, Ctrl-Break, the console window closed, log-off, shutdown) as the
// user's request to end.
#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "engine/base/port.h"
#include "platform/platform.h"
#include "platform/windows/device_io.h"

namespace kv::platform {

std::string SettingsDir() {
  std::string base = win::knownFolder(FOLDERID_RoamingAppData);
  if (base.empty()) base = win::envOf(L"APPDATA");
  if (base.empty()) return u8str(std::filesystem::temp_directory_path() / "Kirovel2");
  return u8str(u8path(base) / "Kirovel2");
}

std::vector<std::string> FileSystemRoots() {
  std::vector<std::string> out;
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    wchar_t root[] = {wchar_t(L'A' + i), L':', L'\\', 0};
    UINT t = GetDriveTypeW(root);
    if (t == DRIVE_UNKNOWN || t == DRIVE_NO_ROOT_DIR) continue;
    out.push_back(std::string(1, char('A' + i)) + ":\\");
  }
  return out;
}

std::string ChooserStart() { return {}; }

bool SplitDriveScope(const std::string& path0, std::string& letter, std::string& scope) {
  std::string path = path0;
  while (!path.empty() && path.front() == ' ') path.erase(0, 1);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  if (path.empty()) return false;
  std::filesystem::path p = u8path(path).lexically_normal();
  std::string root = u8str(p.root_name());
  // Only a drive letter: a share (\\server\share) or a device path names no local volume.
  if (root.size() != 2 || root[1] != ':' || !std::isalpha(static_cast<unsigned char>(root[0]))) return false;
  letter = std::string(1, char(std::toupper(static_cast<unsigned char>(root[0])))) + ":";
  scope = u8str(p.root_directory() / p.relative_path());
  for (char& c : scope)
    if (c == '/') c = '\\';
  while (!scope.empty() && scope.back() == '\\') scope.pop_back();
  return true;
}

KeepAwake::KeepAwake() { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }
KeepAwake::~KeepAwake() { SetThreadExecutionState(ES_CONTINUOUS); }

namespace {

std::atomic<bool>* g_quitFlag = nullptr;
HANDLE g_quitDone = nullptr;

BOOL WINAPI onConsoleEvent(DWORD ev) {
  if (g_quitFlag) g_quitFlag->store(true);
  // After these the system ends the process as soon as the handler returns (and after about
  // five seconds in any case): give the tasks their clean stop first.
  if (ev == CTRL_CLOSE_EVENT || ev == CTRL_LOGOFF_EVENT || ev == CTRL_SHUTDOWN_EVENT) {
    if (g_quitDone) WaitForSingleObject(g_quitDone, 4500);
  }
  return TRUE;
}

}  // namespace

void CatchQuit(std::atomic<bool>* flag) {
  g_quitFlag = flag;
  if (!g_quitDone) g_quitDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void QuitHandled() {
  if (g_quitDone) SetEvent(g_quitDone);
}

}  // namespace kv::platform
