// Disks, volumes and known folders on Windows. Listing and opening physical drives and volumes
// is not written yet: the lists are empty and DeviceSupport says so, in the user's language.
#include <windows.h>
#include <shlobj.h>

#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"

namespace kv::platform {

std::vector<SysDisk> ListDisks() { return {}; }
std::vector<SysMount> ListMounts() { return {}; }
std::string DeviceOfMountPoint(const std::string&) { return {}; }

engErr DeviceSupport() { return engErr(L("이 기능은 Windows에서 아직 지원하지 않습니다")); }

std::string UserDir(const std::string& key) {
  const KNOWNFOLDERID* id = key == "DESKTOP" ? &FOLDERID_Desktop
                            : key == "DOCUMENTS" ? &FOLDERID_Documents
                            : key == "DOWNLOAD" ? &FOLDERID_Downloads
                                                : nullptr;
  if (!id) return {};
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(*id, 0, nullptr, &p)) && p) out = u8str(std::filesystem::path(p));
  CoTaskMemFree(p);
  return out;
}

// The recycle bins come with the volume list; until then none is offered.
std::vector<TrashLoc> TrashLocations() { return {}; }

}  // namespace kv::platform
