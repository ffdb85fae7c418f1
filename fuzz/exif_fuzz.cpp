// EXIF capture time and camera model from an APP1 segment.
#include "engine/carve/carve.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(exif) { kv::exifInfo(kv::Bytes(data, size)); }
