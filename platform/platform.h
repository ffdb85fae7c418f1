// The OS layer: small interfaces the engine and the front ends rely on, one implementation
// per OS (platform/linux, platform/windows). Paths are UTF-8 on every system.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/disk.h"
#include "engine/base/errors.h"

namespace kv::platform {

// A source opened for raw reading: never opened for writing.
struct RawSource {
  std::shared_ptr<RawReader> reader;
  int64_t size = 0;
  int sector = 512;        // the device's logical sector size; 512 for image files
  bool blockDevice = false;
  bool partition = false;  // a block device that is a partition of a whole disk
  std::string name;        // display label: the file's base name or the device name
  std::string format;      // image files: "RAW 이미지" or "VHD(고정)" (Korean, translated when shown)
};

// Opens an image file or a block device read-only. An image file is recognised first: a fixed
// VHD is read without its footer; a dynamic VHD or an empty file is refused.
engErr OpenRaw(const std::string& path, RawSource& out);

// The bytes a volume or source occupies on the store that really holds them: a whole disk
// (dev = its device number) or a file (dev and inode; loop devices over it, their partitions and
// mounts of it all map here). len < 0 runs to the end.
struct StoreExtent {
  bool file = false;
  uint64_t dev = 0, ino = 0;
  int64_t start = 0, len = -1;
  bool sameStore(const StoreExtent& o) const { return file == o.file && dev == o.dev && ino == o.ino; }
  bool overlaps(const StoreExtent& o) const {
    if (!sameStore(o)) return false;
    int64_t aEnd = len < 0 ? INT64_MAX : start + len, bEnd = o.len < 0 ? INT64_MAX : o.start + o.len;
    return start < bEnd && o.start < aEnd;
  }
};
// A block device's extent: partitions map into their disk, loop devices into their file.
bool BlockExtent(uint64_t blockDev, StoreExtent& out);
// A path's extent: an image file is the whole file, a block device as BlockExtent.
bool FileExtent(const std::string& path, StoreExtent& out);
// The extent of the mounted file system with device number volDev (a stat's st_dev), through
// the mount table's source when the number is an anonymous one (FUSE).
bool VolumeExtent(uint64_t volDev, StoreExtent& out);

// Whether a destination folder lies on the source's volume or on its physical disk; the folder
// need not exist yet (its nearest existing parent is asked). For an image file the "volume" is
// the file itself: a destination on any volume read from that file (a loop device over it at any
// offset, its partitions, a mount of it) is the same volume, while the file system merely
// holding the image is not, since writing beside a file cannot change it. For a block device,
// the same volume is any volume whose bytes overlap the source's (the device, its partitions, a
// loop device over the same file) and the same disk is any volume on the same store.
struct DestConflict {
  bool sameVol = false;
  bool sameDisk = false;
};
DestConflict destConflict(const std::string& sourcePath, const std::string& folder);

// A save destination that could overwrite the data being recovered: the source's own volume,
// or any volume of the disk when a whole disk is being read.
inline bool destBlocked(const DestConflict& c, bool wholeDisk) { return c.sameVol || (c.sameDisk && wholeDisk); }

// One partition of a block device as the kernel sees it.
struct SysPart {
  std::string name;       // e.g. sda1
  int64_t start = 0;      // byte offset on the disk
  int64_t size = 0;
};

// A disk the machine has: physical disks, and loop devices backed by a file. RAM disks,
// compressed swap, optical drives and unattached loop devices are left out.
struct SysDisk {
  std::string name;       // e.g. sda, nvme0n1, loop3; PhysicalDrive0 on Windows
  int num = -1;           // the system's own disk number (N of PhysicalDriveN); -1: none, the
                          // disk is numbered by its place in the list
  std::string dev;        // /dev/<name>; \\.\<name> on Windows
  std::string model, serial;
  std::string bus;        // "USB", "NVMe", "SATA", "ATA", "SCSI", "SAS", "RAID", "SD", "MMC", "가상",
                          // "저장소 공간" (Storage Spaces), "기타"; the Korean ones are translated when shown
  int64_t size = 0;
  bool removable = false;
  int rotational = -1;    // 1 rotating, 0 solid state, -1 unknown
  int sector = 512;
  std::string backingFile;  // loop devices only
  std::vector<SysPart> parts;
};
std::vector<SysDisk> ListDisks();

// A mounted file system that lives on a block device.
struct SysMount {
  std::string mountPoint, device, fsType, label;  // mountPoint: what the user calls it ("/mnt/x", "C:")
  std::string folder;  // its root as a folder to list or save into ("/mnt/x", "C:\\")
  int64_t size = 0, free = 0;
  std::string diskName;   // the whole disk holding it ("" when unknown)
  int64_t offset = 0;     // byte offset of the volume on that disk
  bool removable = false;
};
std::vector<SysMount> ListMounts();

// The block device mounted at a folder that is itself a mount point, or "".
std::string DeviceOfMountPoint(const std::string& folder);

// The user's Desktop, Documents and Downloads folders (XDG user dirs), "" when unknown.
std::string UserDir(const std::string& xdgKey);

// Where deleted files wait on this system, as quick locations offer them: each entry is the
// folder and the scope marker the result filters read ("" for the folder itself as a scope).
// On Linux, the user's trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash), whose files/
// and info/ (the .trashinfo files naming each one's original path) both lie in the scope,
// whether or not it exists yet; nothing without a home folder. On Windows, each fixed drive's
// recycle bin ("$RECYCLE").
struct TrashLoc {
  std::string path;
  std::string scope;
};
std::vector<TrashLoc> TrashLocations();

// The interface language of the user's environment (LC_ALL, LC_MESSAGES, LANG; the user's UI
// language on Windows), as one of the supported codes; "en" when none fits.
std::string DefaultLang();

// What a path names, links followed. device: a block device (Linux) or a \\.\ device path
// (Windows); size: a file's length.
struct PathStat {
  bool exists = false, dir = false, file = false, device = false;
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970 (UTC)
  int err = 0;  // errno when it does not exist or cannot be asked
};
PathStat StatPath(const std::string& path);

// Readies the standard streams (binary on Windows, so that every output byte is the same on
// every system) and answers the command-line arguments as UTF-8.
std::vector<std::string> ProcessArgs(int argc, char** argv);
bool StderrIsTerminal();
// Makes a write to a closed pipe or socket an error, not the end of the process.
void IgnoreBrokenPipe();
// Whether the process runs with administrator rights (root on Linux).
bool IsElevated();

// Raw disks, volumes and mounts: an error saying they are not supported yet where this build
// cannot list or open them, nothing where it can.
engErr DeviceSupport();
// Opens a folder, or the folder holding a file, in the desktop's file manager. The program is
// started and not waited for; the error is the one of starting it.
engErr OpenInFileManager(const std::string& path);
// Shows the page at url in the application's window (a browser in app mode with a data folder
// of its own, emptied first; else the default browser). Not waited for.
engErr OpenAppWindow(const std::string& url);
// Whether this build can show the application's window at all (an error saying why not).
engErr AppWindowSupport();

// Where the settings ("lang.txt", "theme.txt") live: $XDG_CONFIG_HOME/Kirovel2 (else
// ~/.config/Kirovel2) on Linux, %APPDATA%\Kirovel2 on Windows.
std::string SettingsDir();

// The tops of the folder tree: "/" on Linux, each drive letter's root (C:\ …) on Windows.
std::vector<std::string> FileSystemRoots();
// Where the folder chooser starts when no folder was used before: the home folder on Linux;
// "" on Windows, meaning the list of drives ("This PC").
std::string ChooserStart();

// The volume holding a folder and the folder inside it, with backslash separators and no trailing
// one ("" for the volume's root): on Linux the longest mount point holding the path, on Windows
// the path's drive letter (upper-cased, with colon). False when no local volume holds it
// (a relative path, a network share).
bool SplitDriveScope(const std::string& path, std::string& letter, std::string& scope);

// Keeps the system from sleeping while a task runs on the calling thread; released when the
// guard goes. Best effort: nothing where the system offers no such request.
class KeepAwake {
 public:
  KeepAwake();
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;
};

// Sets *flag when the user asks the process to end (Ctrl-C, SIGTERM; on Windows also the
// console window closed, log-off and shutdown). Where the system ends the process as soon as
// the request has been seen (a closed console window), it first waits, a few seconds at most,
// for QuitHandled(): call it once the tasks are stopped and the host is down.
void CatchQuit(std::atomic<bool>* flag);
void QuitHandled();

}  // namespace kv::platform
