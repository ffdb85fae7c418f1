// What the user can scan — disks with their partitions, mounted volumes, a few well-known
// folders — and opening a chosen source as a Disk. On Linux a "drive letter" is a mounted
// volume: Letter holds its mount point.
#pragma once
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/io/disk.h"
#include "engine/base/errors.h"
#include "engine/vs/partitions.h"
#include "platform/platform.h"

namespace kv {

struct volInfo {
  std::string Letter;  // mount point
  std::string Label;
  std::string FS;      // "RAW" when none
  int64_t Size = 0;
  int64_t Free = 0;
  int Disk = -1;
  int64_t Off = 0;
  std::string Type;    // "이동식" for removable drives, translated
};

struct diskInfo {
  int Num = 0;
  std::string Dev;     // /dev/<name>
  std::string Model, Serial;
  int64_t Size = 0;
  std::string Bus;     // translated
  bool Removable = false;
  int SSD = -1;
  int Sector = 512;
  std::string Style;
  std::vector<Part> Parts;
  std::string Backing;  // a loop device's backing file
};

struct devList {
  std::vector<diskInfo> Disks;
  std::vector<volInfo> Vols;
};

struct QuickLoc {
  std::string ID, Name, FullPath, Letter, ScopeDir;
};

struct source {
  std::string Kind;    // "vol", "disk" or "image"
  std::string Letter;  // a volume's mount point
  int Disk = 0;
  std::string Path;    // image file, or a disk's /dev path
  int64_t Off = 0, Size = 0;
  std::string ScopeDir, ScopeLabel;
};

struct opened {
  std::shared_ptr<kv::Disk> D;
  std::string Name;
  int DiskNum = -1;
  std::string Letter;   // the volume (mount point) holding an image file, or the volume itself
  std::string DevPath;  // what was opened: the image file or block device
  std::string Format;   // images: "RAW 이미지" or "VHD(고정)"
};

devList devices();
std::vector<QuickLoc> quickLocations();
engErr openSource(const source& s, opened& out);
// Splits an absolute path into the volume (mount point) holding it and the folder inside that
// volume with backslashes, as result folders are written ("" for the volume's root).
// The number a disk is shown and opened by: the system's own where it has one, else its place
// in the list.
int diskNumber(const std::vector<platform::SysDisk>& disks, size_t i);
// The place in the list of the disk with that number, or -1.
int diskIndex(const std::vector<platform::SysDisk>& disks, int num);

bool splitDriveScope(const std::string& path, std::string& letter, std::string& scope);

nlohmann::ordered_json toJSON(const devList& l);
nlohmann::ordered_json toJSON(const QuickLoc& q);

}  // namespace kv
