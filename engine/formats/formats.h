// The format records: one per file format, holding everything the engine knows about it —
// its extensions and category, the first-byte tests of the sweep and of the verify pass, its
// carver with the carver's size limit and read budget, and flags such as "movie container".
// Each family's records live in its own file (pictures.cpp, documents.cpp, media.cpp) next to
// the carvers they name; list.cpp joins them into the one list that the sweep's recognition
// order, HeadOK, CatOfExt and the save's movie check are all built from.
//
// Invariants: an extension belongs to exactly one record; the list's order is the sweep's
// recognition order (the first record whose sweep test matches a position decides, even if
// its carver then fails); a sweep test reads only the first 64 bytes of a position.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/bytes.h"
#include "engine/session/tables.h"
#include "engine/formats/window.h"

namespace kv {

// A test on a file's first bytes: `magic` at offset `at`, then `also` (when set) on the same
// bytes. `also` checks its own bounds; it is what a magic string cannot say ("a real marker
// follows", "any of these box types").
struct Sig {
  std::string_view magic = {};
  uint8_t at = 0;
  bool (*also)(Bytes) = nullptr;

  constexpr bool empty() const { return magic.empty() && !also; }
  bool match(Bytes b) const;
};

// Carves from a candidate start through a bounded window.
using CarveFn = carveResult (*)(win&);
// Carves from the sector's header bytes alone (the size is in the header); diskLeft is the
// number of bytes from the start to the disk's end.
using HeadCarveFn = carveResult (*)(Bytes head, int64_t diskLeft);

enum FormatFlag : uint8_t {
  // A saved copy gets the movie container's structural check (top-level boxes tile the file).
  FmtMovie = 1,
  // The category is given to carved files only; a file system's file with this extension
  // stays uncategorised, as it always was.
  FmtCarvedCatOnly = 2,
};

struct Format {
  std::string_view ext = {};  // main extension, lower case
  std::string_view aliases = {};  // other extensions of the same format, space-separated
  uint8_t cat = CatOther;
  uint8_t flags = 0;
  // The verify pass's test of a listed or carved file's first bytes; any one may match.
  // None means the format has no rule there.
  Sig head[2] = {};
  // The sweep's test at a sector position (stricter than `head`, so that the sweep wastes no
  // carver runs); none for formats that are only named, never carved.
  Sig sweep = {};
  // A stricter test still, that data inside another file does not pass by chance: where it
  // matches on a sector boundary, a carver that has not verified its file ends it there.
  Sig strong = {};
  CarveFn carve = nullptr;
  HeadCarveFn carveHead = nullptr;
  // Extensions other than `ext` the carver may report, space-separated; each has its record.
  std::string_view yields = {};
  int64_t limit = 0;            // largest file of the format, and the window's limit
  int64_t budget = 0;           // bytes one candidate may read
  int64_t minRead = 256 << 10;  // smallest disk read of the window

  bool carves() const { return carve || carveHead; }
};

// The whole list, in recognition order.
std::span<const Format> Formats();
// The record an extension (lower case) belongs to, or nullptr.
const Format* FindFormat(std::string_view ext);
// Calls fn(ext) for a space-separated list of extensions.
template <class F>
void eachExt(std::string_view list, F&& fn) {
  while (!list.empty()) {
    size_t sp = list.find(' ');
    std::string_view e = list.substr(0, sp);
    if (!e.empty()) fn(e);
    if (sp == std::string_view::npos) break;
    list.remove_prefix(sp + 1);
  }
}

// A successful carve reported as `ext`, with the category of ext's record.
carveResult carvedAs(int64_t size, std::string_view ext, uint8_t q = 3);

// The families' records, in their recognition order; list.cpp joins them.
std::span<const Format> pictureFormats();
std::span<const Format> documentFormats();
std::span<const Format> mediaFormats();

// Carvers, named here for the tests and fuzz targets; the sweep reaches them through the list.
carveResult carveJPEG(win& w);
carveResult carvePNG(win& w);
carveResult carveGIF(win& w);
carveResult carveBMP(Bytes b);
carveResult carvePDF(win& w);
carveResult carveZIP(win& w);
carveResult carveOLE(win& w);
carveResult carveBMFF(win& w);
carveResult carveRIFF(win& w);
carveResult carveMP3(win& w);
carveResult carveMKV(win& w);
// A 7z archive from its signature header alone; diskLeft = bytes from the start to the disk end.
carveResult carve7z(Bytes b, int64_t diskLeft);
// The same, then the header's checksums: whole only when both agree.
carveResult carve7zChecked(win& w);

struct exifFacts {
  int64_t time = 0;  // local wall-clock seconds, 0 = none
  std::string model;
};
exifFacts exifInfo(Bytes app1);

struct vintVal {
  int64_t value = 0;  // -1 for the reserved all-ones (unknown size)
  int len = 0;
  bool ok = false;
};
vintVal vint(Bytes b);

}  // namespace kv
