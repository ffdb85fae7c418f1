// Runs inputs through the fuzz targets without libFuzzer, and makes seeds for volume targets.
//   kv_fuzz_replay TARGET PATH...            every file under each PATH through TARGET
//   kv_fuzz_replay --list                    the targets
//   kv_fuzz_replay --seed TARGET IMAGE OUT [MAXKB [OFFSET SIZE]]
//       runs a volume target over the volume at OFFSET of IMAGE and writes the sectors it read
//       (non-zero ones, in the order first read, at most MAXKB KiB) as a sparse image.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>

#include "fuzz/fuzz.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reads a window of an image file and remembers which sectors were asked for, in order.
class RecordingReader : public kv::RawReader {
 public:
  RecordingReader(int fd, int64_t off, int64_t size) : fd_(fd), off_(off), size_(size) {}
  kv::IOResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
    if (off < 0 || off >= size_) return {0, kv::engErr::EndOfFile()};
    int64_t n = std::min<int64_t>(int64_t(buf.size()), size_ - off);
    ssize_t got = pread(fd_, buf.data(), size_t(n), off_ + off);
    if (got < 0) got = 0;
    std::lock_guard lk(mu_);
    for (int64_t s = off / 512; s * 512 < off + got && order_.size() < kMaxSectors; ++s)
      if (seen_.insert(s).second) order_.push_back(s);
    if (got < int64_t(buf.size())) return {got, kv::engErr::EndOfFile()};
    return {got, {}};
  }
  std::vector<int64_t> order_;

 private:
  static constexpr size_t kMaxSectors = 1 << 20;
  int fd_;
  int64_t off_, size_;
  std::mutex mu_;
  std::set<int64_t> seen_;
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

int makeSeed(int argc, char** argv) {
  if (argc < 5) return 2;
  auto& reg = kvfuzz::registry();
  auto it = reg.find(argv[2]);
  if (it == reg.end() || !it->second.disk) {
    std::cerr << "not a volume target: " << argv[2] << "\n";
    return 2;
  }
  int64_t maxBytes = (argc > 5 ? std::stoll(argv[5]) : 512) * 1024;
  int fd = open(argv[3], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[3]);
    return 1;
  }
  int64_t off = argc > 7 ? std::stoll(argv[6]) : 0;
  int64_t size = argc > 7 ? std::stoll(argv[7]) : int64_t(lseek(fd, 0, SEEK_END));
  auto rec = std::make_shared<RecordingReader>(fd, off, size);
  it->second.disk(std::make_shared<kv::Disk>(rec, size, 512, "seed"));

  std::vector<uint8_t> out;
  put32(out, uint32_t(std::min<int64_t>(size / 512, UINT32_MAX)));
  std::vector<uint8_t> sec(512);
  for (int64_t s : rec->order_) {
    if (int64_t(out.size()) + 516 > maxBytes) break;
    std::fill(sec.begin(), sec.end(), 0);
    if (pread(fd, sec.data(), 512, off + s * 512) <= 0) continue;
    if (std::all_of(sec.begin(), sec.end(), [](uint8_t b) { return b == 0; })) continue;
    put32(out, uint32_t(s));
    out.insert(out.end(), sec.begin(), sec.end());
  }
  close(fd);
  std::ofstream(argv[4], std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto& reg = kvfuzz::registry();
  if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
    for (auto& [name, t] : reg) std::cout << name << (t.disk ? " volume" : "") << "\n";
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--seed") == 0) return makeSeed(argc, argv);
  if (argc < 3) {
    std::cerr << "usage: kv_fuzz_replay TARGET PATH... | --list | --seed TARGET IMAGE OUT [MAXKB [OFFSET SIZE]]\n";
    return 2;
  }
  auto it = reg.find(argv[1]);
  if (it == reg.end()) {
    std::cerr << "unknown target " << argv[1] << "\n";
    return 2;
  }
  int n = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i])) {
      for (auto& e : fs::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
    } else if (fs::exists(argv[i])) {
      files.push_back(argv[i]);
    }
    for (auto& p : files) {
      auto b = slurp(p);
      std::cout << "replay " << argv[1] << " " << p.filename().string() << " (" << b.size() << " bytes)" << std::endl;
      it->second.entry(b.data(), b.size());
      ++n;
    }
  }
  std::cout << n << " inputs replayed through " << argv[1] << "\n";
  return 0;
}
