// The repairers of damaged files: photos (JPEG, PNG, BMP), ZIP-based documents and PDF files,
// and videos. Each takes the whole file in memory (the work list admits at most 512 MiB) and
// never changes it: every change is made on a copy. A repairer gives either a result or an
// error; both carry Korean texts that are stored on the repair item and translated when shown
// (TranslateRepairNote), so they are the exact texts of the translation tables, untranslated.
// Every length, offset and count read from the damaged bytes is checked against the data before
// use, and every decompression is bounded, so hostile input costs bounded time and memory.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"

namespace kv {

struct RepairOut {
  std::vector<uint8_t> data;
  int Width = 0, Height = 0;
  bool partial = false;
  std::string Note;  // Korean, untranslated
};

// The error a repairer gives: the Korean text as it is stored on the item.
inline engErr repairErr(std::string ko) { return engErr(std::move(ko)); }

// Photos: "jpg"/"jpeg", "png", "bmp" (trimmed, one leading dot removed, any case).
engErr RepairPhoto(Bytes data, std::string_view ext, RepairOut& out);
engErr repairJPEG(Bytes data, RepairOut& out);
engErr repairPNG(Bytes data, RepairOut& out);
engErr repairBMP(Bytes data, RepairOut& out);
// The first embedded JPEG picture of at least 32 by 32 pixels in r (its size in w, h).
std::optional<std::vector<uint8_t>> findEmbeddedJPEGThumb(Bytes r, int* w, int* h);

// Documents: "pdf" and the ZIP family ("zip", "docx", "xlsx", "pptx", "hwpx").
engErr RepairDoc(Bytes data, std::string_view ext, RepairOut& out);
engErr repairZIPDoc(Bytes data, RepairOut& out);
engErr repairPDF(Bytes data, RepairOut& out);
// Raw DEFLATE (no header) of in, at most limit bytes: intact when the stream ended cleanly within
// the limit; a cut or corrupt stream gives what came out before the fault, not intact.
std::vector<uint8_t> readFlateBounded(Bytes in, size_t limit, bool& intact);
// A ZIP entry name made a safe relative path: backslashes become slashes, empty, "." and ".."
// elements go. Empty when nothing is left.
std::string sanitizeZIPName(std::string_view name);
// Seconds since 1970 (UTC) of MS-DOS date and time words; 0 when they are not a valid time.
int64_t dosDateTimeToTime(uint16_t date, uint16_t time);

// Videos (MP4/MOV); with a reference video's bytes it rebuilds a lost index from it.
engErr RepairMP4(Bytes data, Bytes ref, RepairOut& out);

// The extension as the dispatchers compare it: trimmed, one leading dot removed, lower case.
std::string repairExt(std::string_view ext);

}  // namespace kv
