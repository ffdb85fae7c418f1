// Video repair internals shared by the index rewrite and the rebuild from a sample video: the
// box list of a byte range (through the one ISO-media walker of engine/formats), box headers,
// and the video sample description.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"

namespace kv {

struct mp4Box {
  std::string typ;
  int64_t off = 0;  // from the caller's base
  int hdrSize = 8;
  int64_t size = 0;  // whole box
};

// The boxes one after another from d's first byte; with acceptCut a last top-level box that
// runs past the end is listed with the bytes that remain.
std::vector<mp4Box> parseMP4Boxes(Bytes d, int64_t base, bool acceptCut);
// Where the box sequence starts in d, or -1.
int64_t findFirstMP4Box(Bytes d);
std::vector<uint8_t> defaultFtypBox();
bool hasMoovVideoOrAudioTrack(Bytes moovBody);
// A box of the type around body (16-byte header past 4 GiB); a body under 8 bytes is given back
// bare.
std::vector<uint8_t> patchBoxSizes(Bytes body, const char* type);

struct picFacts {
  int Width = 0, Height = 0;
  uint64_t maxChunk = 0;  // the largest chunk offset written
};
engErr rewriteMoovTreeOffsets(Bytes body, int64_t shift, picFacts& facts, std::vector<uint8_t>& out);
engErr rebuildMP4WithExistingMoov(Bytes ftyp, Bytes moovBody, Bytes mdatBody, int64_t mdatStart, picFacts& facts,
                                  std::vector<uint8_t>& out);
bool verifyMP4Layout(Bytes file);

struct videoStsd {
  int Width = 0, Height = 0;
  std::string codec;  // "h264" or "h265"
  int nalLen = 0;
  bool found = false;
};
videoStsd parseVideoStsd(Bytes stsdBody);

}  // namespace kv
