// What a path names, and where a file's bytes live, on Windows. A store is a volume (its serial
// number) and a file on it (its file index), so the same file reached by two spellings, a short
// name or a link compares equal. Volumes and disks have no extents until device access is
// written: a save beside an image file is never a conflict, which is the rule for image sources
// (writing beside a file cannot change it).
#include <windows.h>

#include <cerrno>
#include <filesystem>

#include "engine/base/port.h"
#include "platform/platform.h"

namespace kv::platform {

namespace {

std::wstring wide(const std::string& s) { return u8path(s).native(); }

bool devicePath(const std::string& p) {
  return p.size() >= 4 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/') && (p[2] == '.' || p[2] == '?') &&
         (p[3] == '\\' || p[3] == '/');
}

int64_t unixSeconds(const FILETIME& ft) {
  uint64_t v = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return int64_t(v / 10000000ULL) - 11644473600LL;
}

}  // namespace

PathStat StatPath(const std::string& path) {
  PathStat r;
  if (devicePath(path)) {
    r.exists = r.device = true;
    return r;
  }
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a)) {
    DWORD e = GetLastError();
    r.err = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME) ? ENOENT
            : e == ERROR_ACCESS_DENIED                                                          ? EACCES
                                                                                                : EIO;
    return r;
  }
  r.exists = true;
  r.dir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  r.file = !r.dir;
  r.size = int64_t((uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
  r.mtime = unixSeconds(a.ftLastWriteTime);
  return r;
}

bool BlockExtent(uint64_t, StoreExtent&) { return false; }

bool FileExtent(const std::string& path, StoreExtent& out) {
  if (path.empty() || devicePath(path)) return false;
  HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION fi;
  bool ok = GetFileInformationByHandle(h, &fi);
  CloseHandle(h);
  if (!ok || (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  out = StoreExtent{};
  out.file = true;
  out.dev = fi.dwVolumeSerialNumber;
  out.ino = (uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  return true;
}

bool VolumeExtent(uint64_t, StoreExtent&) { return false; }

DestConflict destConflict(const std::string&, const std::string&) { return {}; }

}  // namespace kv::platform
