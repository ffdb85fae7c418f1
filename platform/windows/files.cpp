// What a path names, and where a file's or a device's bytes live, on Windows. A file's store is
// its volume (serial number) and its file index, so the same file reached by two spellings, a
// short name or a link compares equal; a device's store is its physical disk, at the volume's
// first extent for a drive letter.
//
// Same volume and same disk are decided by volume GUID paths, which name a volume however it is
// reached (a drive letter, a folder mount point, a path that went through a junction), and by
// the disk extents of the volumes. An image file's volume is the file itself: a folder is on it
// only when the folder's volume is read from that very file (a virtual disk attached by Windows).
#include <windows.h>

#include <cerrno>
#include <filesystem>

#include "engine/base/port.h"
#include "platform/platform.h"
#include "platform/windows/device_io.h"

namespace kv::platform {

namespace {

using win::wide;

bool devicePath(const std::string& p) { return win::devicePrefix(p); }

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

// Device numbers of the Linux kind do not exist here: a device is named by its path.
bool BlockExtent(uint64_t, StoreExtent&) { return false; }
bool VolumeExtent(uint64_t, StoreExtent&) { return false; }

namespace {

bool sameText(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CompareStringOrdinal(wide(a).c_str(), -1, wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The extents of the volume a GUID path ("\\?\Volume{...}\") names.
std::vector<win::DiskExtent> extentsOfGuid(const std::string& guid) {
  std::string dev = guid;
  if (!dev.empty() && dev.back() == '\\') dev.pop_back();
  win::Handle h(win::openDeviceQuery(dev));
  return h.ok() ? win::volumeExtents(h.h) : std::vector<win::DiskExtent>{};
}

// The files a volume is read from, when it is a virtual disk attached by Windows (nested ones
// included), each as host volume + path on it. Asked of virtdisk.dll, loaded on first use so
// that a system without it still runs.
struct DepEntry2 {
  DWORD flags, providerFlags;
  DWORD deviceId;
  GUID vendorId;
  ULONG ancestorLevel;
  PWSTR dependencyDeviceName, hostVolumeName, dependentVolumeName, dependentVolumeRelativePath;
};
struct DepInfo2 {
  DWORD version;
  ULONG count;
  DepEntry2 entries[1];
};
using GetDepFn = DWORD(WINAPI*)(HANDLE, DWORD, ULONG, void*, ULONG*);

std::vector<std::string> backingFilesOf(const std::string& guid) {
  static GetDepFn fn = [] {
    HMODULE m = LoadLibraryExW(L"virtdisk.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m ? reinterpret_cast<GetDepFn>(reinterpret_cast<void*>(GetProcAddress(m, "GetStorageDependencyInformation"))) : nullptr;
  }();
  std::vector<std::string> out;
  if (!fn) return out;
  // The volume's root folder serves as well as the volume and opens without administrator
  // rights; the volume device is the fallback.
  win::Handle h(CreateFileW(wide(guid).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) {
    std::string dev = guid;
    if (!dev.empty() && dev.back() == '\\') dev.pop_back();
    h.h = win::openDeviceQuery(dev);
  }
  if (!h.ok()) return out;
  constexpr DWORD kHostVolumes = 0x1;  // every level of nesting, with its host volume
  std::vector<uint64_t> buf(1024);
  ULONG used = 0;
  for (int tries = 0; tries < 2; ++tries) {
    ULONG size = ULONG(buf.size() * sizeof(uint64_t));
    auto* info = reinterpret_cast<DepInfo2*>(buf.data());
    info->version = 2;
    DWORD rc = fn(h.h, kHostVolumes, size, info, &used);
    if (rc == ERROR_INSUFFICIENT_BUFFER && used > size) {
      buf.assign(used / sizeof(uint64_t) + 1, 0);
      continue;
    }
    if (rc != ERROR_SUCCESS) return out;
    for (ULONG i = 0; i < info->count; ++i) {
      const DepEntry2& e = info->entries[i];
      if (!e.hostVolumeName || !e.dependentVolumeRelativePath) continue;
      std::wstring host = e.hostVolumeName, rel = e.dependentVolumeRelativePath;
      if (!host.empty() && host.back() == L'\\' && !rel.empty() && rel.front() == L'\\') host.pop_back();
      out.push_back(win::narrow(host + rel));
    }
    break;
  }
  return out;
}

}  // namespace

bool FileExtent(const std::string& path, StoreExtent& out) {
  if (path.empty()) return false;
  if (devicePath(path)) {
    int disk = win::physicalDriveOf(path);
    if (disk >= 0) {
      out = StoreExtent{};
      out.dev = uint64_t(disk);
      return true;
    }
    if (!win::volumeLetterOf(path)) return false;
    win::Handle h(win::openDeviceQuery(path));
    auto ext = h.ok() ? win::volumeExtents(h.h) : std::vector<win::DiskExtent>{};
    if (ext.empty()) return false;
    out = StoreExtent{};
    out.dev = ext[0].disk;
    out.start = ext[0].start;
    out.len = ext[0].len;
    return true;
  }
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

DestConflict destConflict(const std::string& sourcePath, const std::string& folder) {
  DestConflict c;
  const char srcLetter = win::volumeLetterOf(sourcePath);
  const int srcDisk = win::physicalDriveOf(sourcePath);
  std::error_code ec;
  std::string abs = u8str(std::filesystem::absolute(u8path(folder), ec));
  const char dstLetter = !ec && abs.size() >= 2 ? win::driveLetterOf(abs.substr(0, 2)) : 0;

  std::string dstVol = win::volumeGuidOfPath(folder);
  if (dstVol.empty()) {
    // Without a GUID path only the drive letter is left to compare.
    if (srcLetter && srcLetter == dstLetter) c.sameVol = c.sameDisk = true;
    return c;
  }

  if (!devicePath(sourcePath)) {
    // An image file: writing beside it cannot change it, unless the folder's volume is read
    // from that very file.
    StoreExtent src, host;
    if (!FileExtent(sourcePath, src)) return c;
    for (const auto& f : backingFilesOf(dstVol))
      if (FileExtent(f, host) && host.sameStore(src)) c.sameVol = c.sameDisk = true;
    return c;
  }

  if (srcLetter) {
    std::string srcVol = win::volumeGuidOfLetter(srcLetter);
    if (srcVol.empty() ? srcLetter == dstLetter : sameText(srcVol, dstVol)) {
      c.sameVol = c.sameDisk = true;
      return c;
    }
  }
  // A spanned or striped volume lies on several disks: any disk both touch is a shared one, as
  // writing to the folder may land on any of its volume's pieces.
  auto dst = extentsOfGuid(dstVol);
  if (srcDisk >= 0) {
    for (auto& e : dst)
      if (int(e.disk) == srcDisk) c.sameVol = c.sameDisk = true;
    return c;
  }
  win::Handle h(win::openDeviceQuery(sourcePath));
  auto src = h.ok() ? win::volumeExtents(h.h) : std::vector<win::DiskExtent>{};
  for (auto& a : src)
    for (auto& b : dst) {
      if (a.disk != b.disk) continue;
      c.sameDisk = true;
      if (a.start < b.start + b.len && b.start < a.start + a.len) c.sameVol = true;
    }
  return c;
}

}  // namespace kv::platform
