// The OS layer: small interfaces the engine and the front ends rely on, one implementation
// per OS (platform/linux here).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/disk.h"
#include "engine/core/errors.h"

namespace kv::platform {

// A source opened for raw reading: never opened for writing.
struct RawSource {
  std::shared_ptr<RawReader> reader;
  int64_t size = 0;
  int sector = 512;        // the device's logical sector size; 512 for image files
  bool blockDevice = false;
  bool partition = false;  // a block device that is a partition of a whole disk
  std::string name;        // display label: the file's base name or the device name
};

// Opens an image file or a block device read-only.
engErr OpenRaw(const std::string& path, RawSource& out);

// Whether a destination folder lies on the source's volume or on its physical disk. The source
// is an image file (its volume is the file system holding it) or a block device (the volume
// mounted from it); the folder need not exist yet (its nearest existing parent is asked).
// Same volume = same device number; same disk = same parent block device in /sys.
struct DestConflict {
  bool sameVol = false;
  bool sameDisk = false;
};
DestConflict destConflict(const std::string& sourcePath, const std::string& folder);

// A save destination that could overwrite the data being recovered: the source's own volume,
// or any volume of the disk when a whole disk is being read.
inline bool destBlocked(const DestConflict& c, bool wholeDisk) { return c.sameVol || (c.sameDisk && wholeDisk); }

// The interface language of the user's environment (LC_ALL, LC_MESSAGES, LANG), as one of
// the supported codes; "en" when none fits.
std::string DefaultLang();

}  // namespace kv::platform
