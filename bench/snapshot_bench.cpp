// Scan-session files at scale: saves and loads a session of N found files (default 1,000,000,
// shaped like an NTFS scan: names, folders, two extents, some resident data) and prints the
// time of each step, the file size and the peak memory.
// Usage: snapshot_bench [FILES] [DIR]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/results/snapshot.h"

using namespace kv;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
// Processor seconds used so far: on a shared machine wall time also counts other programs' turns.
double cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
long peakMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::string dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  std::string path = dir + "/bench.kv2scan";

  double t0 = now(), c0 = cpu();
  auto s = NewSession(nullptr);
  std::vector<FolderPath> folders;
  for (int i = 0; i < 500; ++i) folders.emplace_back("\\Users\\user\\Pictures\\2024\\" + std::to_string(i));
  for (int i = 0; i < n; ++i) {
    auto f = std::make_shared<FileEntry>();
    f->Name = "IMG_" + std::to_string(i) + ".jpg";
    f->Dir = folders[size_t(i % 500)];  // a scan keeps one copy of each folder's path
    f->Size = 1000 + i;
    f->MTime = 1700000000 + i;
    f->CTime = 1600000000 + i;
    f->Deleted = i % 3 == 0;
    f->Src = SrcNTFS;
    f->Q = uint8_t(i % 4);
    f->Runs = {{int64_t(i) * 4096, 4096}, {int64_t(i) * 8192 + 65536, 8192}};
    if (i % 10 == 0) f->Res.assign(200, uint8_t(i));
    f->CS = 4096;
    s->add(f);
  }
  double t1 = now(), c1 = cpu();
  long memBuilt = peakMiB();
  if (engErr e = ExportSnapshot(s.get(), path, {"image", "", 0, "/x.img", 0, 1 << 30, "", "", "x.img", ""})) {
    std::fprintf(stderr, "save: %s\n", e.Error().c_str());
    return 1;
  }
  double t2 = now(), c2 = cpu();
  long memSaved = peakMiB();
  s.reset();  // freeing a million records is no part of the load
  double t2b = now(), c2b = cpu();
  ScanSnapshot snap;
  if (engErr e = ImportSnapshot(path, snap)) {
    std::fprintf(stderr, "load: %s\n", e.Error().c_str());
    return 1;
  }
  double t3 = now(), c3 = cpu();
  auto t = NewSessionFromSnapshot(nullptr, snap);
  double t4 = now(), c4 = cpu();
  std::printf("files                %d\n", n);
  std::printf("build session        %.2f s, cpu %.2f s (peak %ld MiB)\n", t1 - t0, c1 - c0, memBuilt);
  std::printf("save                 %.2f s, cpu %.2f s (peak %ld MiB)\n", t2 - t1, c2 - c1, memSaved);
  std::printf("file size            %.1f MB\n", double(std::filesystem::file_size(path)) / 1e6);
  std::printf("free session         %.2f s, cpu %.2f s\n", t2b - t2, c2b - c2);
  std::printf("read file            %.2f s, cpu %.2f s\n", t3 - t2b, c3 - c2b);
  std::printf("rebuild session      %.2f s, cpu %.2f s (trees included)\n", t4 - t3, c4 - c3);
  std::printf("load total           %.2f s, cpu %.2f s\n", t4 - t2b, c4 - c2b);
  std::printf("peak memory          %ld MiB\n", peakMiB());
  std::printf("files kept           %zu\n", t->Files.size());
  std::filesystem::remove(path);
  return 0;
}
