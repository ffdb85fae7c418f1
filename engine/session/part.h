// One partition as a scan records it and the device list shows it. The volume system fills it;
// the session keeps the list it was scanned with. Type is a Korean name, translated when shown.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

struct Part {
  int Index = 0;         // 1-based, in the order found
  int64_t Off = 0;       // byte offset on the disk
  int64_t Size = 0;      // bytes
  std::string FS;        // "NTFS", "FAT", "FAT32", "exFAT", "ReFS", "BitLocker" or empty
  std::string Label;     // GPT partition name
  std::string Type;      // Korean type name, translated when shown
  bool Lost = false;     // found by the deep scan, listed in no table
  std::string Letter;    // mount point of the partition, filled by the device list
};

}  // namespace kv
