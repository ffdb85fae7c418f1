// Just enough of H.264 and H.265 to tell coded frames from other bytes: parameter sets, slice
// headers up to the picture order count, and the rules a real slice header keeps. Every read
// is bounded: at most the first few hundred bytes of a unit are unescaped, and the exp-Golomb
// reader fails rather than reading past them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/base/bytes.h"

namespace kv {

// The payload bytes of a NAL unit with emulation-prevention bytes removed, at most max bytes.
std::vector<uint8_t> unescapeRBSP(Bytes nal, size_t max);

struct bitReader {
  const uint8_t* p = nullptr;
  size_t bits = 0, pos = 0;
  bool bad = false;
  explicit bitReader(Bytes b, size_t fromByte = 0);
  uint32_t u(int n);
  uint32_t ue();
  int32_t se();
  void skip(size_t n);
};

struct h264SPS {
  int chroma = 1;
  bool sepColour = false;
  int log2MaxFrameNum = 4, pocType = 0, log2MaxPocLsb = 4;
  bool frameMbsOnly = true, gapsAllowed = false;
  int mbs = 0;  // macroblocks per frame
  int width = 0, height = 0;
};
struct h264PPS {
  int sps = 0;
};
struct h265SPS {
  bool sepColour = false;
  int log2MaxPocLsb = 4, maxSubLayers = 1;
  int ctbs = 0;  // coding tree blocks per picture
  int width = 0, height = 0;
};
struct h265PPS {
  int sps = 0;
  bool dependentSlices = false, outputFlag = false;
  int extraBits = 0;
};

// The parameter sets in force, by id.
struct naluParams {
  bool h265 = false;
  std::array<std::optional<h264SPS>, 32> sps4;
  std::array<std::optional<h264PPS>, 256> pps4;
  std::array<std::optional<h265SPS>, 16> sps5;
  std::array<std::optional<h265PPS>, 64> pps5;
  bool any() const;
  // Parses a parameter-set unit (header included) into the table; false when it is not one
  // or does not parse.
  bool add(Bytes nal);
  // The picture size of the first sequence parameter set, 0 by 0 when none.
  std::pair<int, int> size() const;
};

// The parameter sets of an avcC or hvcC body.
void paramsFromConfig(Bytes cfg, bool h265, naluParams& out);

struct sliceHdr {
  bool ok = false;
  bool firstInPic = false;
  int frameNum = -1;  // H.264
  bool ref = false;   // a reference picture (H.264 nal_ref_idc, H.265 not sub-layer non-reference)
  bool idr = false;   // starts a new coded sequence
  bool cra = false;   // H.265 clean random access
  int pocLsb = 0, log2MaxPocLsb = 0;
  int pocType = 0;  // H.264; 2 means output order is decoding order
  int tid = 0;      // H.265 temporal id
  int type = 0;     // NAL unit type
  bool gapsAllowed = false;
  int log2MaxFrameNum = 0;
};

// The slice header of the VCL unit nal (header included) checked against the parameter sets.
sliceHdr parseSliceHeader(Bytes nal, const naluParams& ps);

// Whether a non-picture unit has the shape its type demands (SEI messages that end on their
// trailing bits, a delimiter of the right length, a parameter set that parses).
bool plausibleNonVCL(Bytes nal, bool h265);

}  // namespace kv
