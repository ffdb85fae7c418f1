// Disks, volumes and known folders on Windows. Disks are \\.\PhysicalDrive0..31, asked through
// their storage I/O controls; volumes are the drive letters of local drives, tied to their disk
// by their first disk extent. A device that is missing, busy or refused is left out or left
// bare, never an error: listing must work for a user without administrator rights too, whose
// only loss is what needs read access (a volume's device length).
#include <windows.h>
#include <winioctl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>

#include "engine/base/bytes.h"
#include "engine/base/port.h"
#include "platform/platform.h"
#include "platform/windows/device_io.h"

namespace kv::platform {

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a);
}

// A text of the device descriptor: from its offset to the next NUL, within the answer.
std::string descText(Bytes b, uint32_t at) {
  if (at == 0 || at >= b.size()) return {};
  std::string s;
  for (size_t i = at; i < b.size() && b[i]; ++i) s += b[i] >= 0x20 && b[i] < 0x7F ? char(b[i]) : '?';
  return trimmed(s);
}

std::string busName(uint32_t t) {
  switch (t) {
    case 1: return "SCSI";
    case 3: return "ATA";
    case 7: return "USB";
    case 8: return "RAID";
    case 10: return "SAS";
    case 11: return "SATA";
    case 12: return "SD";
    case 13: return "MMC";
    case 14:
    case 15: return "가상";
    case 16: return "저장소 공간";
    case 17: return "NVMe";
    default: return "기타";
  }
}

void describe(HANDLE h, SysDisk& d) {
  uint8_t q[12] = {};  // property id 0 (device), standard query
  uint8_t out[1024] = {};
  DWORD got = 0;
  if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, q, sizeof q, out, sizeof out, &got, nullptr) && got >= 32) {
    Bytes b(out, got);
    d.removable = b[10] != 0;
    std::string vendor = descText(b, le32(b, 12)), product = descText(b, le32(b, 16));
    d.model = trimmed(vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product);
    d.serial = descText(b, le32(b, 24));
    d.bus = busName(le32(b, 28));
  } else {
    d.bus = busName(0);
  }
  q[0] = 7;  // seek penalty
  uint8_t sp[12] = {};
  if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, q, sizeof q, sp, sizeof sp, &got, nullptr) && got >= 9)
    d.rotational = sp[8] ? 1 : 0;
}

// The partitions the system knows, for when the table cannot be read directly (no read access).
void layout(HANDLE h, SysDisk& d) {
  std::vector<uint8_t> out(48 + 144 * 128);
  DWORD got = 0;
  if (!DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, out.data(), DWORD(out.size()), &got, nullptr) || got < 48)
    return;
  Bytes b(out.data(), got);
  uint32_t n = le32(b, 4);
  for (uint32_t i = 0; i < n && 48 + 144 * (i + 1) <= got; ++i) {
    size_t e = 48 + 144 * i;
    int64_t start = int64_t(le64(b, e + 8)), len = int64_t(le64(b, e + 16));
    uint32_t num = le32(b, e + 24);
    // Unused MBR slots and extended-partition containers have no number.
    if (num == 0 || len <= 0) continue;
    d.parts.push_back({"Partition" + std::to_string(num), start, len});
  }
  std::sort(d.parts.begin(), d.parts.end(), [](const SysPart& a, const SysPart& c) { return a.start < c.start; });
}

bool listedType(UINT t) { return t == DRIVE_REMOVABLE || t == DRIVE_FIXED || t == DRIVE_RAMDISK; }

char systemDrive() {
  std::string s = win::envOf(L"SystemDrive");
  char c = s.size() == 2 ? win::driveLetterOf(s) : 0;
  return c ? c : 'C';
}

}  // namespace

std::vector<SysDisk> ListDisks() {
  std::vector<SysDisk> out;
  win::QuietErrors quiet;
  for (int n = 0; n < 32; ++n) {
    std::string dev = "\\\\.\\PhysicalDrive" + std::to_string(n);
    win::Handle h(win::openDeviceRead(dev));
    if (!h.ok()) h.h = win::openDeviceQuery(dev);
    if (!h.ok()) continue;
    SysDisk d;
    d.name = "PhysicalDrive" + std::to_string(n);
    d.num = n;
    d.dev = dev;
    d.size = win::deviceLength(h.h);
    d.sector = win::deviceSector(h.h);
    describe(h.h, d);
    if (d.size > 0) layout(h.h, d);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<SysMount> ListMounts() {
  std::vector<SysMount> out;
  win::QuietErrors quiet;
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    char letter = char('A' + i);
    wchar_t root[] = {wchar_t(L'A' + i), L':', L'\\', 0};
    UINT type = GetDriveTypeW(root);
    if (!listedType(type)) continue;
    SysMount m;
    m.mountPoint = std::string(1, letter) + ":";
    m.device = "\\\\.\\" + m.mountPoint;
    m.folder = m.mountPoint + "\\";
    m.removable = type == DRIVE_REMOVABLE;
    wchar_t label[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
    if (GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, fs, MAX_PATH + 1)) {
      m.label = win::narrow(label);
      m.fsType = win::narrow(fs);
    }
    ULARGE_INTEGER total{}, totalFree{};
    if (GetDiskFreeSpaceExW(root, nullptr, &total, &totalFree)) {
      m.size = int64_t(total.QuadPart);
      m.free = int64_t(totalFree.QuadPart);
    }
    {
      win::Handle h(win::openDeviceRead(m.device));
      if (h.ok()) {
        int64_t len = win::deviceLength(h.h);
        if (len > 0) m.size = len;
      } else {
        h.h = win::openDeviceQuery(m.device);
      }
      if (h.ok()) {
        auto ext = win::volumeExtents(h.h);
        if (!ext.empty()) {
          m.diskName = "PhysicalDrive" + std::to_string(ext[0].disk);
          m.offset = ext[0].start;
        }
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::string DeviceOfMountPoint(const std::string& folder) {
  std::string f = trimmed(folder);
  char letter = win::driveLetterOf(f);
  if (!letter) return {};
  wchar_t root[] = {wchar_t(letter), L':', L'\\', 0};
  if (!(GetLogicalDrives() & (1u << (letter - 'A'))) || !listedType(GetDriveTypeW(root))) return {};
  return std::string("\\\\.\\") + letter + ":";
}

engErr DeviceSupport() { return {}; }

std::string UserDir(const std::string& key) {
  const KNOWNFOLDERID* id = key == "DESKTOP" ? &FOLDERID_Desktop
                            : key == "DOCUMENTS" ? &FOLDERID_Documents
                            : key == "DOWNLOAD" ? &FOLDERID_Downloads
                                                : nullptr;
  if (!id) return {};
  std::string out = win::knownFolder(*id);
  if (!out.empty()) return out;
  std::string profile = win::envOf(L"USERPROFILE");
  if (profile.empty()) return {};
  const char* leaf = key == "DESKTOP" ? "Desktop" : key == "DOCUMENTS" ? "Documents" : "Downloads";
  return u8str(u8path(profile) / leaf);
}

std::vector<TrashLoc> TrashLocations() {
  // Every fixed drive keeps a recycle bin of its own; the system drive's comes first, as the
  // one a user means by "the" recycle bin.
  std::vector<TrashLoc> out;
  char sys = systemDrive();
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    wchar_t root[] = {wchar_t(L'A' + i), L':', L'\\', 0};
    if (!(mask & (1u << i)) || GetDriveTypeW(root) != DRIVE_FIXED) continue;
    char letter = char('A' + i);
    TrashLoc t{std::string(1, letter) + ":\\$Recycle.Bin", "$RECYCLE"};
    if (letter == sys) out.insert(out.begin(), t);
    else out.push_back(t);
  }
  if (out.empty() || out[0].path[0] != sys) out.insert(out.begin(), {std::string(1, sys) + ":\\$Recycle.Bin", "$RECYCLE"});
  return out;
}

}  // namespace kv::platform
