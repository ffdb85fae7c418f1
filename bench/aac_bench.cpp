// Raw AAC frame walking speed: how fast the sound of a media box is measured frame by frame,
// and how fast bytes that are not sound (random data) get refused at every offset, which is
// what a walk over a gap that holds no frame costs. Also prints how often random bytes pass
// for a frame.
//
// Makes a stereo 48 kHz stream of SECONDS seconds with ffmpeg's encoder (256 kbit/s, so frames
// are long and full of escape codes), takes its frames from the file's own index (ffprobe),
// then walks them ROUNDS times. Best round counts.
//
// Usage: aac_bench [WORKDIR] [SECONDS] [ROUNDS]   (default /tmp/kv-aac-bench 60 5)
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/repair/aac_frames.h"

namespace fs = std::filesystem;
using namespace kvbench;

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kv-aac-bench";
  int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  fs::create_directories(dir);
  std::string mp4 = dir + "/sound.mp4", idx = dir + "/frames.txt";
  std::string src = "aevalsrc='0.3*sin(2*PI*440*t)+0.3*(random(0)-0.5)|0.3*sin(2*PI*660*t)+0.3*(random(1)-0.5)':s=48000:d=" +
                    std::to_string(seconds);
  if (run("ffmpeg -nostdin -v error -y -f lavfi -i \"" + src + "\" -c:a aac -b:a 256k -f mp4 '" + mp4 + "'") != 0 ||
      run("ffprobe -v error -select_streams a -show_entries packet=pos,size -of csv=p=0 '" + mp4 +
          "' | awk -F, '$1 != \"\" && $2 != \"\" {print $2, $1}' >'" + idx + "'") != 0) {
    std::fprintf(stderr, "aac_bench: ffmpeg/ffprobe failed\n");
    return 1;
  }
  std::ifstream in(mp4, std::ios::binary);
  std::vector<uint8_t> d(std::istreambuf_iterator<char>(in), {});
  std::vector<std::pair<int64_t, int64_t>> frames;
  std::ifstream fi(idx);
  for (int64_t p, s; fi >> p >> s;) frames.push_back({p, s});
  kv::aacConfig cfg;
  const uint8_t asc[] = {0x11, 0x90};  // LC, 48 kHz, stereo
  kv::parseAudioSpecificConfig(asc, cfg);

  double best = 1e9;
  int64_t bytes = 0, bad = 0;
  for (int r = 0; r < rounds; r++) {
    auto t0 = Clock::now();
    bytes = 0, bad = 0;
    for (auto [p, s] : frames) {
      int64_t n = kv::aacRawFrameLength(kv::Bytes(d.data() + p, d.size() - size_t(p)), cfg);
      bad += n != s;
      bytes += s;
    }
    best = std::min(best, since(t0));
  }
  std::printf("frames   %zu (%lld bytes, %lld mismatched): %.1f MB/s, %.2f us/frame\n", frames.size(),
              (long long)bytes, (long long)bad, bytes / best / 1e6, best * 1e6 / double(frames.size()));

  // Every offset of random bytes, as a walk over a gap without sound would try.
  std::vector<uint8_t> noise(1 << 20);
  std::mt19937_64 rng(1);
  for (auto& b : noise) b = uint8_t(rng());
  best = 1e9;
  int64_t passed = 0;
  for (int r = 0; r < rounds; r++) {
    auto t0 = Clock::now();
    passed = 0;
    for (size_t o = 0; o < noise.size(); o++) passed += kv::aacRawFrameLength(kv::Bytes(noise).subspan(o), cfg) >= 0;
    best = std::min(best, since(t0));
  }
  std::printf("random   %zu offsets: %.1f M offsets/s, %lld taken for a frame (%.5f%%)\n", noise.size(),
              double(noise.size()) / best / 1e6, (long long)passed, 100.0 * double(passed) / double(noise.size()));
  return 0;
}
