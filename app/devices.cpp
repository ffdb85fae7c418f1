// Listing disks and volumes and opening a source, over the platform layer. Each call asks the
// system afresh (nothing is cached), so a list costs a walk of /sys and the mount table plus a
// partition-table read per readable disk; it takes no lock and may run on any thread.
#include "app/devices.h"

#include <filesystem>

#include "app/record_json.h"
#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

}  // namespace

// A disk without a system number (num < 0) is numbered by its place in the list: the third disk,
// with num -1, gets 2.
int diskNumber(const std::vector<platform::SysDisk>& disks, size_t i) { return disks[i].num >= 0 ? disks[i].num : int(i); }

// Scans with diskNumber, so it finds disks numbered either way; with a repeated number the first
// in the list wins.
int diskIndex(const std::vector<platform::SysDisk>& disks, int num) {
  for (size_t i = 0; i < disks.size(); ++i)
    if (diskNumber(disks, i) == num) return int(i);
  return -1;
}

namespace {

// Makes one volInfo per mount: a mount with no filesystem type shows as "RAW", and Disk stays -1
// unless a disk's name matches the mount's disk name (the last match wins). Type stays empty
// unless the volume is removable.
std::vector<volInfo> listVolumes(const std::vector<platform::SysDisk>& disks) {
  std::vector<volInfo> out;
  for (auto& m : platform::ListMounts()) {
    volInfo v;
    v.Letter = m.mountPoint;
    v.Label = m.label;
    v.FS = m.fsType.empty() ? "RAW" : m.fsType;
    v.Size = m.size;
    v.Free = m.free;
    for (size_t i = 0; i < disks.size(); ++i)
      if (disks[i].name == m.diskName) v.Disk = diskNumber(disks, i);
    v.Off = m.offset;
    if (m.removable) v.Type = L("이동식");
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

devList devices() {
  devList l;
  auto disks = platform::ListDisks();
  l.Vols = listVolumes(disks);
  for (size_t i = 0; i < disks.size(); ++i) {
    auto& sd = disks[i];
    diskInfo d;
    d.Num = diskNumber(disks, i);
    d.Dev = sd.dev;
    d.Model = sd.model;
    d.Serial = sd.serial;
    d.Size = sd.size;
    d.Bus = L(sd.bus);
    d.Removable = sd.removable;
    // rotational 0 means no spinning disk, so SSD is 1; rotational 1 gives 0; any other value
    // leaves -1 for unknown.
    d.SSD = sd.rotational == 0 ? 1 : sd.rotational == 1 ? 0 : -1;
    d.Sector = sd.sector;
    d.Backing = sd.backingFile;
    d.Style = "NONE";
    platform::RawSource raw;
    // OpenRaw returns an error value that is false on success, so the partition table is read only
    // for a non-empty disk that opened. Otherwise Style stays "NONE".
    if (d.Size > 0 && !platform::OpenRaw(sd.dev, raw)) {
      Disk disk(raw.reader, raw.size, raw.sector, sd.name);
      auto [style, parts] = Partitions(disk);
      d.Style = style;
      d.Parts = parts;
    } else {
      // Without read access the kernel's own view still tells where the partitions are.
      int idx = 0;
      // These partitions carry only an index, an offset and a size, numbered from 1 in the
      // kernel's order.
      for (auto& p : sd.parts) {
        Part q;
        q.Index = ++idx;
        q.Off = p.start;
        q.Size = p.size;
        d.Parts.push_back(q);
      }
    }
    // Each partition takes the mount point, label and filesystem of the volume on the same disk
    // number at the same byte offset. A volume's label replaces only an empty or generic partition
    // label, and "RAW" never replaces a filesystem name.
    for (auto& p : d.Parts) {
      p.Type = L(p.Type);
      for (auto& v : l.Vols) {
        if (v.Disk != d.Num || v.Off != p.Off) continue;
        p.Letter = v.Letter;
        if (p.Label.empty() || p.Label == "Basic data partition") p.Label = v.Label;
        if (p.FS.empty() && !v.FS.empty() && v.FS != "RAW") p.FS = v.FS;
      }
    }
    l.Disks.push_back(std::move(d));
  }
  return l;
}

bool splitDriveScope(const std::string& path, std::string& letter, std::string& scope) {
  return platform::SplitDriveScope(path, letter, scope);
}

// The list runs desktop, then each trash location, then documents and downloads. A folder that is
// missing, is not a directory, or cannot be split into volume and scope is left out; a trash
// location's own scope, when given, replaces the one split from its path.
std::vector<QuickLoc> quickLocations() {
  std::vector<QuickLoc> out;
  auto known = [&](const char* id, const char* name, const char* key) {
    std::string p = platform::UserDir(key);
    std::error_code ec;
    if (p.empty() || !fs::is_directory(u8path(p), ec)) return;
    QuickLoc q{id, L(name), p, "", ""};
    if (!splitDriveScope(p, q.Letter, q.ScopeDir)) return;
    out.push_back(q);
  };
  known("desktop", "바탕화면", "DESKTOP");
  for (const auto& t : platform::TrashLocations()) {
    QuickLoc q{"recycle", L("휴지통"), t.path, "", ""};
    if (!splitDriveScope(t.path, q.Letter, q.ScopeDir)) continue;
    if (!t.scope.empty()) q.ScopeDir = t.scope;
    out.push_back(q);
  }
  known("docs", "문서", "DOCUMENTS");
  known("downloads", "다운로드", "DOWNLOAD");
  return out;
}

engErr openSource(const source& s, opened& out) {
  // The result is reset first, so a failed open leaves DiskNum at -1 and no Disk behind.
  out = opened{};
  platform::RawSource raw;
  if (s.Kind == "disk") {
    std::string dev = s.Path;
    // A disk is opened by its /dev path when one is given, else by looking up its number in a
    // fresh disk list. It must be a block device, so a regular file is refused here.
    if (dev.empty()) {
      auto disks = platform::ListDisks();
      if (int at = diskIndex(disks, s.Disk); at >= 0) dev = disks[size_t(at)].dev;
    }
    engErr e = dev.empty() ? engErr("no such disk") : platform::OpenRaw(dev, raw);
    if (e || !raw.blockDevice) {
      if (!e) e = engErr(dev + ": not a block device");
      return engErr(Lf("디스크 %d를 열 수 없습니다 (관리자 권한 필요): %v", s.Disk, e));
    }
    out.Name = Lf("디스크 %d", s.Disk);
    out.DiskNum = s.Disk;
    out.DevPath = dev;
    out.D = std::make_shared<Disk>(raw.reader, raw.size, raw.sector, out.Name);
    return {};
  }
  if (s.Kind == "vol") {
    std::string dev = platform::DeviceOfMountPoint(s.Letter);
    engErr e = dev.empty() ? engErr(s.Letter + ": not a mounted volume") : platform::OpenRaw(dev, raw);
    if (e) return engErr(Lf("%s 드라이브를 열 수 없습니다 (관리자 권한 필요): %v", s.Letter, e));
    // A zero size would give an empty Disk, so it is refused with its own message.
    if (raw.size <= 0) return engErr(Lf("%s 드라이브 크기를 읽을 수 없습니다", s.Letter));
    out.Name = s.Letter + L(" 드라이브");
    out.Letter = s.Letter;
    out.DevPath = dev;
    auto disks = platform::ListDisks();
    // DiskNum is found by matching the opened device to its mount and that mount's disk name; it
    // stays -1 when nothing matches.
    for (auto& m : platform::ListMounts())
      if (m.device == dev)
        for (size_t i = 0; i < disks.size(); ++i)
          if (disks[i].name == m.diskName) out.DiskNum = diskNumber(disks, i);
    out.D = std::make_shared<Disk>(raw.reader, raw.size, raw.sector, s.Letter);
    return {};
  }
  if (s.Kind == "image") {
    if (engErr e = platform::OpenRaw(s.Path, raw)) return e;
    out.Name = raw.name;
    out.DevPath = s.Path;
    out.Format = raw.format;
    std::string scope;
    // Only the volume holding the image is kept, in Letter: the scope is discarded, and a failed
    // split is not an error. Images always use 512-byte sectors.
    splitDriveScope(u8str(fs::absolute(u8path(s.Path))), out.Letter, scope);
    out.D = std::make_shared<Disk>(raw.reader, raw.size, 512, raw.name);
    return {};
  }
  return engErr(L("알 수 없는 원본"));
}

// ordered_json keeps the keys in the order written: "dev" follows the parts, and "backing" appears
// only for a disk with a backing file.
nlohmann::ordered_json toJSON(const devList& l) {
  nlohmann::ordered_json j;
  j["disks"] = nlohmann::ordered_json::array();
  for (auto& d : l.Disks) {
    nlohmann::ordered_json o{{"num", d.Num},       {"model", d.Model},   {"serial", d.Serial}, {"size", d.Size},
                             {"bus", d.Bus},       {"removable", d.Removable}, {"ssd", d.SSD}, {"sector", d.Sector},
                             {"style", d.Style}};
    o["parts"] = nlohmann::ordered_json::array();
    for (auto& p : d.Parts) o["parts"].push_back(nlohmann::ordered_json(p));
    o["dev"] = d.Dev;
    if (!d.Backing.empty()) o["backing"] = d.Backing;
    j["disks"].push_back(o);
  }
  j["vols"] = nlohmann::ordered_json::array();
  for (auto& v : l.Vols)
    j["vols"].push_back({{"letter", v.Letter}, {"label", v.Label}, {"fs", v.FS},     {"size", v.Size},
                         {"free", v.Free},     {"disk", v.Disk},   {"off", v.Off},   {"type", v.Type}});
  return j;
}

nlohmann::ordered_json toJSON(const QuickLoc& q) {
  return {{"id", q.ID}, {"name", q.Name}, {"fullPath", q.FullPath}, {"letter", q.Letter}, {"scopeDir", q.ScopeDir}};
}

}  // namespace kv
