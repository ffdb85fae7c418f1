// Disks from /sys/block and volumes from the mount table. Everything is read from text files
// the kernel keeps; a device that vanishes or cannot be read is simply left out or left bare.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/base/bytes.h"
#include "platform/platform.h"

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

// Reads the whole file (up to a NUL byte, not just one line), then trims trailing newlines, spaces
// and tabs and leading spaces and tabs. A missing file gives "", and " 512\n" gives "512".
std::string readText(const fs::path& p) {
  std::ifstream f(p);
  std::string s;
  std::getline(f, s, '\0');
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a);
}

// Empty text gives dflt, and so does text stoll cannot read. Text with a numeric start is read up
// to the first non-digit, so "12abc" gives 12.
int64_t readInt(const fs::path& p, int64_t dflt = 0) {
  std::string s = readText(p);
  if (s.empty()) return dflt;
  try {
    return std::stoll(s);
  } catch (...) {
    return dflt;
  }
}

// The checks run in order and the first match wins. A device whose sysfs path holds both "/usb"
// and "/host" is reported as USB, not SCSI, and a loop device is virtual before its path is even
// looked at. The labels are the values SysDisk::bus documents.
std::string busOf(const std::string& name, const std::string& devPath) {
  auto has = [&](const char* w) { return devPath.find(w) != std::string::npos; };
  if (name.rfind("loop", 0) == 0) return "가상";
  if (has("/usb")) return "USB";
  if (name.rfind("nvme", 0) == 0 || has("/nvme")) return "NVMe";
  if (name.rfind("mmcblk", 0) == 0 || has("/mmc")) return "SD";
  if (has("virtio") || name.rfind("vd", 0) == 0 || name.rfind("xvd", 0) == 0) return "가상";
  if (has("/ata")) return "SATA";
  if (has("/host") || has("/target")) return "SCSI";
  return "기타";
}

// Kernel names of devices that are not disks a user recovers from.
bool skipped(const std::string& n) {
  // Prefix match on the kernel name, so "sr0", "md127", "dm-3" and "zram0" are all dropped.
  for (const char* p : {"ram", "zram", "sr", "fd", "md", "dm-", "nbd"})
    if (n.rfind(p, 0) == 0) return true;
  return false;
}

// The whole disk and the partition's start for a block device number.
bool diskOfDev(dev_t dev, std::string& disk, int64_t& offset) {
  // The /sys/dev/block/MAJ:MIN link resolves to the device's sysfs folder. A partition's folder
  // has a "partition" file and sits inside its disk's folder. "start" counts 512-byte units, so a
  // start of 2048 gives an offset of 1048576.
  std::error_code ec;
  fs::path p = fs::canonical(fs::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev))), ec);
  if (ec) return false;
  if (fs::exists(p / "partition", ec)) {
    disk = p.parent_path().filename().string();
    offset = readInt(p / "start") * 512;
  } else {
    disk = p.filename().string();
    offset = 0;
  }
  return true;
}

// Turns mountinfo's backslash-plus-three-octal-digits escapes back into bytes, so
// "/mnt/my\040disk" becomes "/mnt/my disk". Any other character is copied as it is.
std::string unescapeMount(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1])) {
      o += char(std::stoi(s.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      o += s[i];
    }
  }
  return o;
}

// A label for file systems the /dev/disk/by-label links do not cover here: ext2/3/4 keep it in
// the superblock.
std::string labelFromDevice(const std::string& dev) {
  // First tries the by-label links: a link whose canonical target equals dev names the label in
  // its own file name.
  std::error_code ec;
  fs::path byLabel("/dev/disk/by-label");
  if (fs::is_directory(byLabel, ec)) {
    for (auto& e : fs::directory_iterator(byLabel, ec)) {
      auto target = fs::canonical(e.path(), ec);
      if (!ec && target == fs::path(dev)) return unescapeMount(e.path().filename().string());
    }
  }
  // The fallback reads the ext superblock at byte 1024. A short read or a wrong magic at offset 56
  // gives "". The 16-byte name at offset 120 is NUL-padded, so it is cut at the first NUL.
  std::ifstream f(dev, std::ios::binary);
  uint8_t sb[1024 + 136] = {};
  if (!f.read(reinterpret_cast<char*>(sb), sizeof sb)) return {};
  if (le16(sb, 1024 + 56) != 0xEF53) return {};
  std::string l(reinterpret_cast<char*>(sb + 1024 + 120), 16);
  return l.substr(0, l.find('\0'));
}

}  // namespace

std::vector<SysDisk> ListDisks() {
  std::vector<SysDisk> out;
  std::error_code ec;
  // An unreadable /sys/block leaves ec set and the loop empty, so the result is an empty list
  // rather than an error.
  for (auto& e : fs::directory_iterator("/sys/block", ec)) {
    std::string name = e.path().filename().string();
    if (skipped(name)) continue;
    fs::path sys = e.path();
    SysDisk d;
    d.name = name;
    d.dev = "/dev/" + name;
    if (name.rfind("loop", 0) == 0) {
      d.backingFile = readText(sys / "loop" / "backing_file");
      // A loop device with no attached file is not listed.
      if (d.backingFile.empty()) continue;
    }
    // sysfs sizes are in 512-byte units whatever the logical sector size.
    d.size = readInt(sys / "size") * 512;
    d.removable = readInt(sys / "removable") == 1;
    int64_t rot = readInt(sys / "queue" / "rotational", -1);
    // The default of -1 survives only when the file cannot be read; otherwise any non-zero value
    // becomes 1.
    d.rotational = rot < 0 ? -1 : int(rot != 0);
    int64_t ss = readInt(sys / "queue" / "logical_block_size", 512);
    // A size outside 512..4096, or unreadable, falls back to 512.
    d.sector = ss >= 512 && ss <= 4096 ? int(ss) : 512;
    // Virtio and some bridges put a PCI id here instead of a name; that tells the user nothing.
    auto name_ = [](std::string v) { return v.rfind("0x", 0) == 0 ? std::string() : v; };
    std::string vendor = name_(readText(sys / "device" / "vendor")), model = name_(readText(sys / "device" / "model"));
    // Vendor and model are joined with a space when both exist; otherwise whichever one is present
    // is used.
    d.model = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
    if (d.model.empty() && !d.backingFile.empty()) d.model = d.backingFile;
    d.serial = readText(sys / "device" / "serial");
    if (d.serial.empty()) d.serial = readText(sys / "serial");
    d.bus = busOf(name, fs::canonical(sys, ec).string());
    // Partitions are the subfolders holding a "partition" file. They are sorted by start
    // afterwards because directory order is unspecified.
    for (auto& pe : fs::directory_iterator(sys, ec)) {
      if (!fs::exists(pe.path() / "partition")) continue;
      SysPart p;
      p.name = pe.path().filename().string();
      p.start = readInt(pe.path() / "start") * 512;
      p.size = readInt(pe.path() / "size") * 512;
      d.parts.push_back(p);
    }
    std::sort(d.parts.begin(), d.parts.end(), [](const SysPart& a, const SysPart& b) { return a.start < b.start; });
    out.push_back(std::move(d));
  }
  // Sorting by name gives a stable order, e.g. "loop0", "nvme0n1", "sda".
  std::sort(out.begin(), out.end(), [](const SysDisk& a, const SysDisk& b) { return a.name < b.name; });
  return out;
}

std::vector<SysMount> ListMounts() {
  std::vector<SysMount> out;
  std::ifstream f("/proc/self/mountinfo");
  std::string line;
  std::map<dev_t, bool> seen;
  while (std::getline(f, line)) {
    // id parent major:minor root mountpoint options [optional fields] - fstype source superopts
    std::istringstream in(line);
    std::string id, parent, mm, root, mp;
    in >> id >> parent >> mm >> root >> mp;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string fstype, source;
    tail >> fstype >> source;
    unsigned ma = 0, mi = 0;
    // Major 0 is an anonymous device with no block device behind it (tmpfs, FUSE), so it is
    // skipped.
    if (std::sscanf(mm.c_str(), "%u:%u", &ma, &mi) != 2 || ma == 0) continue;
    dev_t dev = makedev(ma, mi);
    // Only the first mount of each device is kept. A mount whose root is a subfolder (a bind mount
    // of part of a volume) is dropped.
    if (seen[dev] || root != "/") continue;  // bind mounts show a volume a second time
    SysMount m;
    // A device is marked seen only once its disk has been found, so a later line for the same
    // device can still be used.
    if (!diskOfDev(dev, m.diskName, m.offset)) continue;
    seen[dev] = true;
    m.mountPoint = unescapeMount(mp);
    m.folder = m.mountPoint;
    m.device = source.rfind("/dev/", 0) == 0 ? source : "";
    m.fsType = fstype;
    if (m.diskName.rfind("loop", 0) == 0 && readText(fs::path("/sys/block") / m.diskName / "loop" / "backing_file").empty()) continue;
    struct statvfs sv{};
    // statvfs supplies the free space. The size is then replaced by the block device's length when
    // sysfs knows it. A 100 GiB partition thus reports 100 GiB even if its file system reports
    // less.
    if (::statvfs(m.mountPoint.c_str(), &sv) == 0) {
      m.size = int64_t(sv.f_blocks) * int64_t(sv.f_frsize);
      m.free = int64_t(sv.f_bfree) * int64_t(sv.f_frsize);
    }
    std::error_code ec;
    fs::path sysdev = fs::canonical(fs::path("/sys/dev/block") / (std::to_string(ma) + ":" + std::to_string(mi)), ec);
    if (!ec) {
      int64_t len = readInt(sysdev / "size") * 512;
      if (len > 0) m.size = len;
      // When the source is not a /dev path, the device is named from its sysfs folder.
      if (m.device.empty()) m.device = "/dev/" + sysdev.filename().string();
    }
    m.removable = readInt(fs::path("/sys/block") / m.diskName / "removable") == 1;
    m.label = labelFromDevice(m.device);
    out.push_back(std::move(m));
  }
  return out;
}

// Compares canonical paths, so a symlink to a mount point matches but a folder below one does not.
// Gives "" when no mount matches or the folder cannot be resolved.
std::string DeviceOfMountPoint(const std::string& folder) {
  std::error_code ec;
  fs::path want = fs::canonical(folder, ec);
  if (ec) return {};
  for (auto& m : ListMounts()) {
    fs::path mp = fs::canonical(m.mountPoint, ec);
    if (!ec && mp == want) return m.device;
  }
  return {};
}

std::string UserDir(const std::string& key) {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  // XDG_CONFIG_HOME is used as given whenever it is set.
  std::string cfg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : h + "/.config";
  std::ifstream f(cfg + "/user-dirs.dirs");
  std::string line, want = "XDG_" + key + "_DIR=";
  while (std::getline(f, line)) {
    if (line.rfind(want, 0) != 0) continue;
    std::string v = line.substr(want.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // A line such as XDG_DOCUMENTS_DIR="$HOME/Docs" becomes HOME + "/Docs". The first matching
    // line wins.
    if (v.rfind("$HOME", 0) == 0) v = h + v.substr(5);
    return v;
  }
  // The built-in fallbacks cover only DESKTOP, DOCUMENTS and DOWNLOAD, and need HOME.
  if (h.empty()) return {};
  if (key == "DESKTOP") return h + "/Desktop";
  if (key == "DOCUMENTS") return h + "/Documents";
  if (key == "DOWNLOAD") return h + "/Downloads";
  return {};
}

std::vector<TrashLoc> TrashLocations() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string dir;
  // Each variable counts only when it holds an absolute path; otherwise the next choice is tried.
  if (data && data[0] == '/') dir = std::string(data) + "/Trash";
  else if (home && home[0] == '/') dir = std::string(home) + "/.local/share/Trash";
  // Offered even before the desktop has made it, as the recycle bin always is: the deleted
  // files of an emptied trash are what a user looks for there.
  if (dir.empty()) return {};
  return {{dir, ""}};
}

}  // namespace kv::platform
