// What the Windows layer's files share: text conversions, environment variables and known
// folders, the system's text for an error code; device handles and the storage queries (opening
// a physical drive or a volume for reading only, its length, sector size and disk extents, the
// volume GUID path that names a volume however it is reached).
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::platform::win {

std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& w);
// The system's message for a Win32 error code, one line, in UTF-8.
std::string sysMessage(DWORD code);
// An environment variable in UTF-8, "" when unset.
std::string envOf(const wchar_t* name);
// A known folder's path (SHGetKnownFolderPath), "" when the system cannot say.
std::string knownFolder(const KNOWNFOLDERID& id);

// "\\.\X:", "\\?\X:", "//./X:" and the like: the device namespace prefix.
bool devicePrefix(const std::string& p);
// The drive letter (upper case) a \\.\X: path names, or 0.
char volumeLetterOf(const std::string& devPath);
// N of \\.\PhysicalDriveN, or -1.
int physicalDriveOf(const std::string& devPath);
// "C:", "c:", "C:\", "C:/" → 'C'; anything else 0.
char driveLetterOf(const std::string& path);

// Closes the handle when it goes out of scope.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (ok()) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  HANDLE release() {
    HANDLE v = h;
    h = INVALID_HANDLE_VALUE;
    return v;
  }
};

// Opens a device path with read access only, sharing read and write with the system (a mounted
// volume stays in use by its file system). INVALID_HANDLE_VALUE and GetLastError on failure.
HANDLE openDeviceRead(const std::string& devPath);
// The same without any access: enough for the storage and volume queries, and allowed to users
// without administrator rights.
HANDLE openDeviceQuery(const std::string& devPath);

// Length in bytes; 0 when it cannot be read (a card reader without a card).
int64_t deviceLength(HANDLE h);
// Bytes per logical sector when the device reports 512..4096, else 512.
int deviceSector(HANDLE h);

struct DiskExtent {
  uint32_t disk = 0;
  int64_t start = 0, len = 0;
};
// A volume's pieces on physical disks, in the order the system gives them (a spanned or
// striped volume has several); empty when they cannot be read.
std::vector<DiskExtent> volumeExtents(HANDLE h);

// The volume GUID path ("\\?\Volume{...}\") of a drive letter, or "".
std::string volumeGuidOfLetter(char letter);
// The volume GUID path of the volume holding path, following folder mount points; the path need
// not exist (its nearest existing parent is asked). "" when none can be found.
std::string volumeGuidOfPath(const std::string& path);

// RAII for the "insert a disk" dialog a drive without media would otherwise raise.
struct QuietErrors {
  DWORD old = 0;
  QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old); }
  ~QuietErrors() { SetThreadErrorMode(old, nullptr); }
};

}  // namespace kv::platform::win
