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

// The interface language of the user's environment (LC_ALL, LC_MESSAGES, LANG), as one of
// the supported codes; "en" when none fits.
std::string DefaultLang();

}  // namespace kv::platform
