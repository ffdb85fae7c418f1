// Video repair internals shared by the index rewrite and the rebuild from a sample video: the
// box list of a byte range (through the one ISO-media walker of engine/formats), box headers,
// and the video sample description.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/repair/h26x.h"
#include "engine/repair/repairers.h"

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
// x as `bytes` big-endian bytes appended to v.
void putBE(std::vector<uint8_t>& v, uint64_t x, int bytes);
// The header of a box whose body is bodyLen bytes: 8 bytes, 16 with a 64-bit size past 4 GiB.
std::vector<uint8_t> boxHeader(uint64_t bodyLen, const char* type);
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

// What a healthy sample video from the same device tells about a recording whose index was
// lost: the codec setup and the timing of its video track.
struct refVideoProfile {
  std::vector<uint8_t> ftyp = defaultFtypBox();  // the sample's whole first "ftyp" box
  std::vector<uint8_t> stsd;                     // the video track's "stsd" body, verbatim
  uint32_t timescale = 30000;
  uint32_t defDur = 1000;  // every frame's duration in timescale units
  int width = 0, height = 0;
  std::string codec;  // "h264" or "h265"
  int nalLenSize = 4;
  bool hadAudio = false;
  naluParams params;  // the parameter sets of the sample's avcC/hvcC
  // The sound track, when it is AAC: its "stsd" body verbatim, time scale, frame duration and
  // AudioSpecificConfig.
  std::vector<uint8_t> audioStsd, asc;
  uint32_t audioTimescale = 0, audioDelta = 1024;
  // Encoder priming the sample's sound track skips through its edit list (audio units).
  uint32_t audioSkip = 0;
  // Tracks besides the video and the AAC sound (other sound, timed metadata): their bytes may
  // lie between the frames too.
  int otherTracks = 0;
};

// A rebuilt sound track: frame sizes and chunks (start in the media, frame count).
struct audioTrack {
  std::vector<uint32_t> sizes;
  std::vector<std::pair<int64_t, uint32_t>> chunks;
};

// One frame found in the damaged media.
struct mp4Sample {
  int64_t relOff = 0;  // from the start of the media
  uint32_t size = 0;
  bool sync = false;
  // Picture order within its coded sequence; a sequence starts at an IDR picture (newSeq).
  int64_t poc = 0;
  bool pocKnown = false, newSeq = false;
};

// What the frame walk saw besides the frames.
struct scanReport {
  int64_t units = 0;            // NAL units taken
  int inbandW = 0, inbandH = 0; // picture size of the first parameter set met in the media
};

struct naluInfo {
  int64_t len = 0;      // the unit's length, prefix excluded
  bool ok = false;      // a unit this codec allows, lying wholly in the data
  bool vcl = false;     // a coded picture (slice)
  bool sync = false;    // a picture decodable on its own
  bool leading = false; // a parameter set, delimiter or SEI that goes in front of a picture
  int type = -1;
};

engErr extractRefVideoProfile(Bytes ref, refVideoProfile& out);
naluInfo inspectNALU(Bytes d, int64_t p, int lenSize, std::string_view codec);
// With parameter sets (the sample's, updated by those met in the media) every unit is checked
// against them, the walk resynchronises after foreign bytes (interleaved sound) on the next
// slice that starts a picture, and the slices of one picture make one frame.
// A slice is taken only where what follows it makes sense too: another unit, the end of the
// data, or (when other tracks share the media box) bytes that foreignAt accepts as theirs.
// Without foreignAt nothing but video is expected between the frames.
std::vector<mp4Sample> scanNALUSamples(Bytes d, int lenSize, std::string_view codec, const naluParams* ps = nullptr,
                                       scanReport* rep = nullptr,
                                       const std::function<bool(Bytes)>* foreignAt = nullptr);
// A full box: header (16 bytes past 4 GiB), version, 24-bit flags, body.
std::vector<uint8_t> fullBox(const char* type, uint8_t version, uint32_t flags, Bytes body);
// The complete "moov" box indexing the samples, whose media begin at file offset mediaOff; with
// a sound track when audio holds frames. Pictures presented out of decoding order get
// composition offsets and an edit list that shows the first picture at time 0.
std::vector<uint8_t> buildReconstructedMoov(const refVideoProfile& prof, const std::vector<mp4Sample>& samples,
                                            int64_t mediaOff, bool offsets64, const audioTrack* audio = nullptr);
// Composition offsets in frames (all 0 without reordering) and the delay that keeps them
// non-negative.
std::vector<int64_t> compositionOffsets(const std::vector<mp4Sample>& samples, int64_t& delay);
// The AAC frames filling the gaps between the video frames; a gap counts only when its frames
// fill it exactly.
audioTrack findAudioFrames(Bytes media, const std::vector<mp4Sample>& video, Bytes asc);
engErr repairMP4WithRef(Bytes ftyp, Bytes media, Bytes ref, RepairOut& out);

}  // namespace kv
