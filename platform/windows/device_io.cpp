// Device handles and storage queries on Windows. Answers of the I/O controls are read at the
// byte offsets their documented layouts give, from buffers of our own, so a short or odd answer
// from a driver is checked against the size it returned before anything is taken from it.
#include "platform/windows/device_io.h"

#include <winioctl.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "engine/base/bytes.h"
#include "engine/base/port.h"

namespace kv::platform::win {

// Converts by way of std::filesystem::path: u8path reads the UTF-8 text and native() gives the
// wide form; narrow below goes the opposite way.
std::wstring wide(const std::string& utf8) { return u8path(utf8).native(); }
std::string narrow(const std::wstring& w) { return u8str(std::filesystem::path(w)); }

std::string sysMessage(DWORD code) {
  wchar_t* buf = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
  // through &buf, hence the cast; n is its length in wide characters.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
  LocalFree(buf);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  if (w.empty()) return "error " + std::to_string(code);
  return narrow(w);
}

std::string envOf(const wchar_t* name) {
  // _wgetenv gives null when the variable is unset, which maps to "".
  const wchar_t* v = _wgetenv(name);
  return v ? narrow(v) : std::string();
}

std::string knownFolder(const KNOWNFOLDERID& id) {
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) out = narrow(p);
  // Called on every path, whether or not SHGetKnownFolderPath succeeded.
  CoTaskMemFree(p);
  return out;
}

namespace {

bool sep(char c) { return c == '\\' || c == '/'; }

// The path after the device namespace prefix ("PhysicalDrive0", "C:"), or "" without one.
std::string afterPrefix(const std::string& p) { return devicePrefix(p) ? p.substr(4) : std::string(); }

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The device path in the form CreateFileW wants: backslashes only.
std::wstring deviceWide(const std::string& p) {
  // Works on a copy, so "//./C:" becomes "\\.\C:" while the caller's string is untouched.
  std::string s = p;
  for (char& c : s)
    if (c == '/') c = '\\';
  return wide(s);
}

// got is zeroed first so a failed call reports 0 bytes; the const_cast is needed because
// DeviceIoControl takes a non-const input pointer.
bool ioctl(HANDLE h, DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen, DWORD& got) {
  got = 0;
  return DeviceIoControl(h, code, const_cast<void*>(in), inLen, out, outLen, &got, nullptr) != 0;
}

}  // namespace

bool devicePrefix(const std::string& p) {
  // Accepts "\\.\", "\\?\" and any mix of slash kinds such as "//./"; strings shorter than 4
  // characters are rejected.
  return p.size() >= 4 && sep(p[0]) && sep(p[1]) && (p[2] == '.' || p[2] == '?') && sep(p[3]);
}

char volumeLetterOf(const std::string& devPath) {
  std::string rest = afterPrefix(devPath);
  // "\\.\C:\" leaves "C:\"; the trailing separator is dropped, and the size check below then
  // refuses anything but the bare "X:" form.
  if (rest.size() == 3 && sep(rest[2])) rest.pop_back();
  return driveLetterOf(rest) && rest.size() == 2 ? upper(rest[0]) : 0;
}

int physicalDriveOf(const std::string& devPath) {
  std::string rest = afterPrefix(devPath);
  static const char kName[] = "physicaldrive";
  const size_t n = sizeof kName - 1;
  // Only 1 to 3 digits may follow the name, so "PhysicalDrive12" (15 characters, 13 in the name)
  // yields 12, while "PhysicalDrive" alone or four digits yields -1. The name matches in any case.
  if (rest.size() <= n || rest.size() > n + 3) return -1;
  for (size_t i = 0; i < n; ++i)
    if (char(std::tolower((unsigned char)rest[i])) != kName[i]) return -1;
  int v = 0;
  for (size_t i = n; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return -1;
    v = v * 10 + (rest[i] - '0');
  }
  return v;
}

char driveLetterOf(const std::string& path) {
  // "c:/" gives 'C'; "C:x", "1:" and "C:\x" give 0.
  if (path.size() < 2 || path.size() > 3 || path[1] != ':') return 0;
  char c = upper(path[0]);
  if (c < 'A' || c > 'Z') return 0;
  if (path.size() == 3 && !sep(path[2])) return 0;
  return c;
}

HANDLE openDeviceRead(const std::string& devPath) {
  return CreateFileW(deviceWide(devPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE openDeviceQuery(const std::string& devPath) {
  return CreateFileW(deviceWide(devPath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

int64_t deviceLength(HANDLE h) {
  uint8_t out[8] = {};
  DWORD got = 0;
  // The answer is one little-endian 64-bit length; zero or negative values fall through to the
  // geometry query.
  if (ioctl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, out, sizeof out, got) && got >= 8) {
    int64_t v = int64_t(le64(out, 0));
    if (v > 0) return v;
  }
  // Without read access the length query is refused; the geometry (any access) still knows the
  // disk's size. Volumes answer neither, which leaves them at 0.
  uint8_t g[256] = {};
  // The disk size sits at offset 24, right after the 24-byte geometry block, so got must reach 32
  // before it is read.
  if (ioctl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, g, sizeof g, got) && got >= 32) {
    int64_t v = int64_t(le64(g, 24));
    if (v > 0) return v;
  }
  return 0;
}

int deviceSector(HANDLE h) {
  uint8_t g[256] = {};
  DWORD got = 0;
  // Bytes per sector sits at offset 20 of the geometry block. Values such as 0 or 8192 fall back
  // to 512.
  if (!ioctl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, g, sizeof g, got) || got < 24) return 512;
  uint32_t s = le32(g, 20);
  return s >= 512 && s <= 4096 ? int(s) : 512;
}

std::vector<DiskExtent> volumeExtents(HANDLE h) {
  // Room for 32 extents: a volume spanning more disks than that keeps its first ones.
  constexpr DWORD kMax = 32;
  // An 8-byte header holding the count is followed by 24-byte entries (disk number at +0, start at
  // +8, length at +16): 776 bytes for 32 entries.
  std::vector<uint8_t> out(8 + 24 * kMax);
  DWORD got = 0;
  std::vector<DiskExtent> r;
  if (!ioctl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out.data(), DWORD(out.size()), got)) {
    // With ERROR_MORE_DATA the buffer holds only the entries that fit, so the whole buffer is
    // taken as the answer.
    if (GetLastError() != ERROR_MORE_DATA) return r;
    got = DWORD(out.size());
  }
  if (got < 8) return r;
  Bytes b(out.data(), got);
  uint32_t n = le32(b, 0);
  // Only whole entries within got are read: if the count says 40 with 776 bytes, 32 are kept.
  for (uint32_t i = 0; i < n && 8 + 24 * (i + 1) <= got; ++i) {
    size_t e = 8 + 24 * i;
    r.push_back({le32(b, e), int64_t(le64(b, e + 8)), int64_t(le64(b, e + 16))});
  }
  return r;
}

std::string volumeGuidOfLetter(char letter) {
  wchar_t root[] = {wchar_t(letter), L':', L'\\', 0};
  wchar_t buf[MAX_PATH] = {};
  if (!GetVolumeNameForVolumeMountPointW(root, buf, MAX_PATH)) return {};
  return narrow(buf);
}

std::string volumeGuidOfPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(u8path(path), ec);
  if (ec) return {};
  p = p.lexically_normal();
  // Climbs to the nearest existing ancestor and stops at the root, where parent_path returns the
  // same path.
  for (;;) {
    DWORD attr = GetFileAttributesW(p.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) break;
    std::filesystem::path up = p.parent_path();
    if (up == p || up.empty()) break;
    p = up;
  }
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened; no access rights are asked for.
  Handle h(CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.ok()) {
    std::wstring buf(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h.h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_GUID);
    // A result of size or more is the required length including the terminator, so one retry is
    // made at that size.
    if (n >= buf.size()) {
      buf.assign(n + 1, L'\0');
      n = GetFinalPathNameByHandleW(h.h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_GUID);
    }
    if (n > 0 && n < buf.size()) {
      buf.resize(n);
      // "\\?\Volume{...}\dir\f" is cut to "\\?\Volume{...}\".
      size_t cut = buf.find(L"}\\");
      if (cut != std::wstring::npos) return narrow(buf.substr(0, cut + 2));
    }
  }
  // If the handle query fails, the drive letter of the nearest existing path is asked instead.
  std::string s = u8str(p);
  char letter = s.size() >= 2 ? driveLetterOf(s.substr(0, 2)) : 0;
  return letter ? volumeGuidOfLetter(letter) : std::string();
}

}  // namespace kv::platform::win
