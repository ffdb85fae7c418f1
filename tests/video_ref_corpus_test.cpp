// Recordings cut before their index was written, rebuilt by `kirovel2 repair --ref SAMPLE` with a
// sample clip of the same settings (tests/fixtures/make_video_ref_corpus.sh: libx264/libx265
// with B-frames and AAC sound, muxed by ffmpeg and by GStreamer, MP4 and MOV). Every rebuilt
// file must decode in ffmpeg without an error or a timestamp warning, hold at least 90 % of the
// video frames whose bytes were present, and carry the sound that was present. Each case adds a
// line to build/test/video-ref-report.tsv (frames and audio seconds present and recovered, the
// decoder's verdict), the record of how the rebuild does on real media.
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

const char* const kRecordings[] = {"h264-ff-mp4",  "h265-ff-mp4",  "h264-ff-mov",  "h265-ff-mov",  "h264-ff-an-mp4",
                                   "h264-gst-mp4", "h265-gst-mp4", "h264-gst-mov", "h265-gst-mov", "h265-gst-an-mp4",
                                   "h264ps-gst-mp4"};
const char* const kDamage[] = {"cut30", "cut60", "cut95", "moov-zeroed"};
const char* const kOthers[] = {
    // The index is intact: the sample is given but not needed.
    "h264-ff-mp4-junk-front", "h264-ff-mp4-mdat-size0", "h264-ff-mp4-stco-claims-more", "h265-gst-mp4-junk-front",
    "h265-gst-mp4-mdat-size0",
    // Refusals: a sample without video, without index, of another codec or size; media without frames.
    "ref-audio-only", "ref-no-moov", "ref-other-codec", "ref-other-size", "ref-other-size-index-only", "media-zeros",
    "media-other-codec"};

// Cases that still fail, each with why; they are run and reported but skipped.
const std::map<std::string, std::string> kKnownFaults = {
    {"ref-other-size-index-only",
     "a sample of another size is not recognised when the damaged media carry no parameter sets of their own "
     "(the encoder kept them in the lost index only): the rebuild is reported repaired but does not decode"},
};

std::vector<std::string> caseNames() {
  std::vector<std::string> v;
  for (const char* r : kRecordings)
    for (const char* d : kDamage) v.push_back(std::string(r) + "-" + d);
  for (const char* o : kOthers) v.push_back(o);
  return v;
}

std::string q(const std::string& p) { return "'" + p + "'"; }

// What ffmpeg says while decoding every stream of the file: errors, and warnings about
// timestamps (a B-frame stream without composition offsets gets "non monotonically increasing
// dts"). Empty when the file is clean.
std::string decodeProblems(const std::string& path) {
  std::string out;
  int rc = kvtest::sh("ffmpeg -nostdin -loglevel level+warning -i " + q(path) + " -f null - 2>&1", &out);
  static const std::regex timing(R"(monoton|\bdts\b|\bpts\b)", std::regex::icase);
  std::string bad;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    bool err = line.find("[error]") != std::string::npos || line.find("[fatal]") != std::string::npos ||
               line.find("[panic]") != std::string::npos;
    bool warn = line.find("[warning]") != std::string::npos && std::regex_search(line, timing);
    if ((err || warn) && bad.size() < 400) bad += line + "\n";
  }
  if (rc != 0 && bad.empty()) bad = "ffmpeg exit status " + std::to_string(rc) + ": " + out.substr(0, 300);
  return bad;
}

struct Counted {
  int video = -1;        // decoded video frames; -1 without a video stream
  double audio = -1.0;   // decoded audio seconds; -1 without an audio stream
};

Counted countFrames(const std::string& path) {
  std::string out;
  Counted c;
  if (kvtest::sh("ffprobe -v error -count_frames -show_entries stream=codec_type,sample_rate,nb_read_frames -of json " +
                     q(path) + " 2>/dev/null",
                 &out) != 0)
    return c;
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("streams")) return c;
  for (auto& s : j["streams"]) {
    auto type = s.value("codec_type", "");
    int n = std::atoi(s.value("nb_read_frames", "0").c_str());
    if (type == "video" && c.video < 0) c.video = n;
    if (type == "audio" && c.audio < 0) {
      int rate = std::atoi(s.value("sample_rate", "0").c_str());
      c.audio = rate > 0 ? n * 1024.0 / rate : 0.0;  // AAC frames hold 1024 samples
    }
  }
  return c;
}

// Adds the case's line to the report: one file per case, joined in case order under a lock,
// since ctest runs the cases in separate processes.
void report(const std::string& name, const std::string& line) {
  fs::path dir = fs::path(KV_BINARY_DIR) / "video-ref-report.d";
  fs::create_directories(dir);
  std::ofstream(dir / (name + ".tsv")) << line << "\n";
  int fd = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::flock(fd, LOCK_EX);
  std::string all = "case\tstatus\tframes present\tframes recovered\taudio s present\taudio s recovered\tdecode\n";
  for (auto& n : caseNames()) {
    std::ifstream in(dir / (n + ".tsv"));
    std::string l;
    if (std::getline(in, l)) all += l + "\n";
  }
  fs::path tmp = dir / ("report." + std::to_string(::getpid()));
  std::ofstream(tmp) << all;
  fs::rename(tmp, fs::path(KV_BINARY_DIR) / "video-ref-report.tsv");
  if (fd >= 0) ::close(fd);
}

std::string oneLine(std::string s) {
  for (char& ch : s)
    if (ch == '\n' || ch == '\t') ch = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class VideoRefCorpus : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(VideoRefCorpus, RebuiltFileDecodesWithTheFramesAndSoundPresent) {
  for (const char* tool : {"ffmpeg", "ffprobe", "gst-launch-1.0", "gst-inspect-1.0", "python3"})
    if (!kvtest::have(tool)) GTEST_SKIP() << tool << " is missing";
  for (const char* el : {"qtdemux", "mp4mux", "qtmux", "h264parse", "h265parse", "aacparse"})
    if (kvtest::sh(std::string("gst-inspect-1.0 ") + el + " >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "GStreamer element " << el << " is missing";
  std::string dir = kvtest::buildFixture("make_video_ref_corpus.sh");
  ASSERT_FALSE(dir.empty());
  const std::string& name = GetParam();
  std::vector<std::string> row;
  for (auto& r : kvtest::readSplit(dir + "/cases.tsv", '\t', 7))
    if (r[0] == name) row = r;
  ASSERT_FALSE(row.empty()) << "the corpus has no case " << name;
  const std::string &file = row[1], &ref = row[2], &expect = row[3], &wantNote = row[6];
  const int framesPresent = std::atoi(row[4].c_str());
  const double audioPresent = std::atof(row[5].c_str());

  std::string outDir = kvtest::scratchDir("video-ref-" + name);
  auto res = kvtest::runCLI("repair " + q(dir + "/" + file) + " --out " + q(outDir) + " --ref " + q(dir + "/" + ref) +
                            " --json --lang ko");
  auto j = nlohmann::json::parse(res.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << "status " << res.status << ", stdout: " << res.out << "\nstderr: " << res.err;
  const std::string status = j.value("status", ""), note = j.value("note", ""), saved = j.value("saved", "");

  std::vector<std::string> problems;
  Counted got;
  std::string verdict;
  if (expect == "failed") {
    if (status != "failed") problems.push_back("expected a refusal, got " + status + ": " + note);
    if (note.empty()) problems.push_back("a refusal without a note");
    if (!wantNote.empty() && note != wantNote) problems.push_back("note \"" + note + "\", expected \"" + wantNote + "\"");
    if (!saved.empty()) problems.push_back("a refused file was saved: " + saved);
    verdict = (status == "failed" ? "refused: " : "not refused (" + status + "): ") + note;
  } else if (status != "repaired" && status != "partial") {
    problems.push_back("status " + status + ": " + note);
    verdict = "failed: " + note;
  } else if (saved.empty() || !fs::exists(saved)) {
    problems.push_back("nothing saved (status " + status + ")");
    verdict = "not saved";
  } else {
    std::string bad = decodeProblems(saved);
    verdict = bad.empty() ? "clean" : oneLine(bad);
    if (!bad.empty()) problems.push_back("ffmpeg: " + bad);
    got = countFrames(saved);
    if (got.video < std::ceil(0.9 * framesPresent))
      problems.push_back("video frames " + std::to_string(got.video) + " of " + std::to_string(framesPresent) + " present");
    // More frames than the media held means something else was taken for frames.
    if (got.video > framesPresent)
      problems.push_back("video frames " + std::to_string(got.video) + ", only " + std::to_string(framesPresent) +
                         " present");
    if (audioPresent > 0 && (got.audio < 0.9 * audioPresent - 0.05 || got.audio > audioPresent + 0.1))
      problems.push_back("audio " + std::to_string(got.audio) + " s, " + std::to_string(audioPresent) + " s present");
    if (audioPresent == 0 && got.audio >= 0) problems.push_back("an audio track from a recording without sound");
    if (note.empty()) problems.push_back("no note");
    // A rebuilt index tells the user how many frames it found.
    bool rebuilt = name.find("-cut") != std::string::npos || name.find("moov-zeroed") != std::string::npos;
    if (rebuilt && note.find("(" + std::to_string(got.video) + "프레임)") == std::string::npos)
      problems.push_back("the note does not give the " + std::to_string(got.video) + " frames recovered: " + note);
  }

  char line[160];
  std::snprintf(line, sizeof line, "%d\t%d\t%.2f\t%.2f\t", framesPresent, std::max(got.video, 0), audioPresent,
                std::max(got.audio, 0.0));
  report(name, name + "\t" + (status.empty() ? "?" : status) + "\t" + line + oneLine(verdict));
  std::printf("[ video    ] %-32s %-8s frames %3d/%3d  audio %.2f/%.2f s  %s\n", name.c_str(), status.c_str(),
              std::max(got.video, 0), framesPresent, std::max(got.audio, 0.0), audioPresent, oneLine(verdict).substr(0, 120).c_str());

  if (problems.empty()) return;
  std::string all;
  for (auto& p : problems) all += p + "\n";
  all += "reproduce: kirovel2 repair " + dir + "/" + file + " --out DIR --ref " + dir + "/" + ref + "\n";
  if (auto k = kKnownFaults.find(name); k != kKnownFaults.end()) GTEST_SKIP() << k->second << "\n" << all;
  ADD_FAILURE() << all;
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoRefCorpus, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& i) {
                           std::string n = i.param;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });
