// kirovel2 recover on a real NTFS volume made by ntfs-3g: plain, resident, sparse and
// compressed files deleted without being overwritten must come back byte for byte, in their
// folders, with their times, and the list must say exactly what was saved.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/base/sha256.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

struct manEntry {
  std::string path;  // \plain\big.bin
  int64_t size = 0;
  std::string sha;
  bool deleted = false;
  int64_t mtime = 0;
  std::string kind;
};

std::vector<manEntry> readManifest(const std::string& dir) {
  std::vector<manEntry> out;
  for (auto& f : kvtest::readSplit(dir + "/manifest.tsv", '\t', 6))
    out.push_back({f[0], std::stoll(f[1]), f[2], f[3] == "deleted", std::stoll(f[4]), f[5]});
  return out;
}

std::string local(const std::string& volPath) {
  std::string p = volPath;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// The list's fields here hold no quotes or line breaks, except those tested elsewhere.
std::vector<std::vector<std::string>> readCSV(const std::string& path) { return kvtest::readSplit(path, ','); }

int64_t mtimeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtime) : -1;
}

// The recovery image, or skips: it needs root for the FUSE mount.
std::string fixtureOrSkip() {
  if (::geteuid() != 0 || !kvtest::have("ntfs-3g") || !kvtest::have("mkntfs") || !kvtest::have("setfattr")) return {};
  return kvtest::buildFixture("make_recover_ntfs.sh");
}

struct dirGuard {
  std::string d;
  ~dirGuard() {
    if (!d.empty()) fs::remove_all(d);
  }
};

}  // namespace

TEST(RecoverCLI, DeletedFilesComeBackByteExactWithFoldersAndTimes) {
  std::string fx = fixtureOrSkip();
  if (fx.empty()) GTEST_SKIP() << "needs root, ntfs-3g, mkntfs and setfattr";
  std::string dest = kvtest::otherFsDir("recover-exact");
  if (dest.empty()) GTEST_SKIP() << "needs a second file system (/dev/shm)";
  dirGuard g{dest};
  auto man = readManifest(fx);
  ASSERT_FALSE(man.empty());

  auto r = kvtest::runCLI("recover " + fx + "/recover.img --out " + dest + " --lang ko");
  EXPECT_EQ(r.status, 0) << r.err;

  int deleted = 0;
  for (auto& e : man) {
    std::string p = dest + local(e.path);
    SCOPED_TRACE(e.path + " (" + e.kind + ")");
    if (!e.deleted) {
      EXPECT_FALSE(fs::exists(p)) << "live files are saved only with --all";
      continue;
    }
    ++deleted;
    ASSERT_TRUE(fs::exists(p));
    EXPECT_EQ(int64_t(fs::file_size(p)), e.size);
    EXPECT_EQ(kvtest::fileSha(p), e.sha);
    EXPECT_EQ(mtimeOf(p), e.mtime);
  }

  // One record per saved file, each pointing at the file it describes.
  auto rows = readCSV(dest + "/복구목록.csv");
  ASSERT_EQ(rows.size(), size_t(deleted + 1));
  EXPECT_EQ(rows[0][0], "\xEF\xBB\xBF원래 위치");
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 6u) << i;
    EXPECT_EQ(rows[i][4], "저장됨 (열기 미검증)") << rows[i][0];
    EXPECT_EQ(local(rows[i][0]), "/" + rows[i][1]);
    EXPECT_EQ(std::to_string(fs::file_size(dest + "/" + rows[i][1])), rows[i][2]);
  }
  EXPECT_NE(r.err.find("저장됨 (열기 미검증): " + std::to_string(deleted)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("실패: 0"), std::string::npos) << r.err;
}

TEST(RecoverCLI, AllFlatNoTimesWithAFilter) {
  std::string fx = fixtureOrSkip();
  if (fx.empty()) GTEST_SKIP() << "needs root, ntfs-3g, mkntfs and setfattr";
  std::string dest = kvtest::otherFsDir("recover-flat");
  if (dest.empty()) GTEST_SKIP() << "needs a second file system (/dev/shm)";
  dirGuard g{dest};
  std::time_t before = std::time(nullptr);
  auto r = kvtest::runCLI("recover " + fx + "/recover.img --out " + dest + " --all --flat --no-times --ext bin --lang ko -q");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // --quiet
  int want = 0;
  for (auto& e : readManifest(fx)) {
    std::string name = e.path.substr(e.path.rfind('\\') + 1);
    std::string p = dest + "/기타/" + name;
    SCOPED_TRACE(e.path);
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bin") != 0) {
      EXPECT_FALSE(fs::exists(p));
      continue;
    }
    ++want;
    ASSERT_TRUE(fs::exists(p));
    EXPECT_EQ(kvtest::fileSha(p), e.sha);
    EXPECT_GE(mtimeOf(p), int64_t(before) - 1);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dest + "/기타"), fs::directory_iterator()), want);
}

TEST(RecoverCLI, SavesBesideTheImageAndReportsAShortImage) {
  std::string fx = fixtureOrSkip();
  if (fx.empty()) GTEST_SKIP() << "needs root, ntfs-3g, mkntfs and setfattr";

  // The file system merely holding the image is not the image's volume: writing beside the image
  // cannot change it (volumes read from the image itself are refused, see source_safety_test).
  std::string same = kvtest::scratchDir("recover-same") + "/out";
  auto r = kvtest::runCLI("recover " + fx + "/recover.img --out " + same + " --lang ko");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(same));

  // An image cut 1 MiB into big.bin: its extents run past the end of the disk.
  std::string dest = kvtest::otherFsDir("recover-short");
  if (dest.empty()) GTEST_SKIP() << "needs a second file system (/dev/shm)";
  dirGuard g{dest};
  auto listing = kvtest::runCLI("scan " + fx + "/recover.img --json -q --search big.bin");
  ASSERT_EQ(listing.status, 0) << listing.err;
  auto j = nlohmann::json::parse(listing.out.substr(0, listing.out.find('\n')));
  int64_t start = j["start"];
  ASSERT_GT(start, 0);
  auto image = kvtest::readFile(fx + "/recover.img");
  std::string cut = kvtest::scratchDir("recover-cut") + "/cut.img";
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), start + (1 << 20));

  r = kvtest::runCLI("recover " + cut + " --out " + dest + " --lang ko");
  EXPECT_EQ(r.status, 1) << "failed files make the run fail";
  auto big = kvtest::readFile(dest + "/plain/big.bin");
  EXPECT_EQ(big, std::vector<uint8_t>(image.begin() + start, image.begin() + start + (1 << 20)));
  bool sawBig = false;
  for (auto& row : readCSV(dest + "/복구목록.csv")) {
    if (row.size() < 6 || row[0] == "\xEF\xBB\xBF원래 위치") continue;
    bool exists = fs::exists(dest + "/" + row[1]);
    if (row[4] == "실패") {
      EXPECT_FALSE(exists) << row[0];
      EXPECT_EQ(row[5], "unexpected EOF") << row[0];
    } else {
      EXPECT_TRUE(exists) << row[0];
    }
    if (row[0] == "\\plain\\big.bin") {
      sawBig = true;
      EXPECT_EQ(row[4], "일부 손상 가능");
      EXPECT_EQ(row[5], "일부 데이터만 저장됨");
    }
  }
  EXPECT_TRUE(sawBig);
}

namespace {

// Splits one list record; the answer-key volume's names hold no quotes, but some hold commas.
std::vector<std::string> csvRecord(const std::string& line) {
  std::vector<std::string> out(1);
  bool q = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (q && c == '"' && i + 1 < line.size() && line[i + 1] == '"') out.back() += '"', ++i;
    else if (c == '"') q = !q;
    else if (c == ',' && !q) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

}  // namespace

// The shared NTFS volume with its answer key: deleted files whose clusters were never reused
// come back byte for byte at their former paths; files whose clusters were reused are never
// reported as cleanly saved.
TEST(RecoverCLI, AnswerKeyVolumeIntactAndOverwrittenFiles) {
  if (::geteuid() != 0 || !kvtest::have("ntfs-3g") || !kvtest::have("mkntfs")) GTEST_SKIP() << "needs root and ntfs-3g";
  std::string fx = kvtest::buildFixture("make_ntfs.sh");
  ASSERT_FALSE(fx.empty());
  std::string dest = kvtest::otherFsDir("recover-key");
  if (dest.empty()) GTEST_SKIP() << "needs a second file system (/dev/shm)";
  dirGuard g{dest};
  auto r = kvtest::runCLI("recover " + fx + "/ntfs.img --out " + dest + " --lang ko -q");
  EXPECT_EQ(r.status, 0) << r.err;

  std::map<std::string, std::vector<std::vector<std::string>>> byOrigin;
  std::ifstream list(dest + "/복구목록.csv");
  std::string line;
  std::getline(list, line);
  while (std::getline(list, line)) {
    auto rec = csvRecord(line);
    ASSERT_EQ(rec.size(), 6u) << line;
    if (rec[4] != "실패") {
      EXPECT_TRUE(fs::exists(dest + "/" + rec[1])) << line;
    }
    byOrigin[rec[0]].push_back(rec);
  }

  int intact = 0, overwritten = 0;
  std::ifstream key(fx + "/manifest.tsv");
  while (std::getline(key, line)) {
    std::stringstream ss(line);
    std::string path, size, sha, state, ow, tags;
    std::getline(ss, path, '\t'), std::getline(ss, size, '\t'), std::getline(ss, sha, '\t');
    std::getline(ss, state, '\t'), std::getline(ss, ow, '\t'), std::getline(ss, tags, '\t');
    auto it = byOrigin.find(path);
    SCOPED_TRACE(line);
    if (state == "live") {
      EXPECT_EQ(it, byOrigin.end()) << "live files are saved only with --all";
      continue;
    }
    if (state != "deleted" || tags.find("orphan") != std::string::npos) continue;
    ASSERT_NE(it, byOrigin.end());
    bool same = false, clean = false;
    for (auto& rec : it->second) {
      std::string p = dest + "/" + rec[1];
      same = same || (fs::exists(p) && kvtest::fileSha(p) == sha);
      clean = clean || rec[4] == "저장됨 (열기 미검증)";
    }
    if (ow == "no") {
      ++intact;
      EXPECT_TRUE(same);
    } else {
      ++overwritten;
      EXPECT_FALSE(clean);
    }
  }
  EXPECT_GT(intact, 100);
  EXPECT_GT(overwritten, 10);
}
