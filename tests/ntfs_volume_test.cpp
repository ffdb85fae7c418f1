// The NTFS scan on volumes made by real tools: the make_ntfs.sh fixture (checked against the
// manifest the script writes) and the DFTT NTFS undelete image (checked against its answer key).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/fs/ntfs/ntfs.h"
#include "engine/session/session.h"
#include "test_util.h"

using namespace kv;
using kvtest::digest;

namespace {

// The file's bytes as its entry describes them: resident contents, or its runs in order with
// holes as zeros, cut to its size.
std::vector<uint8_t> contents(Disk& d, const FileEntry& f) {
  if (!f.Res.empty()) return f.Res;
  std::vector<uint8_t> out;
  for (auto& r : f.Runs) {
    if (int64_t(out.size()) >= f.Size) break;
    size_t at = out.size();
    out.resize(at + size_t(r.Len), 0);
    if (r.Off >= 0) d.ReadAt(out.data() + at, r.Len, r.Off);
  }
  if (int64_t(out.size()) > f.Size) out.resize(size_t(f.Size));
  return out;
}

struct Volume {
  std::shared_ptr<Session> s;
  std::map<std::string, FilePtr> at;
};

Volume scanImage(const std::string& path) {
  Volume v;
  auto img = kvtest::readFile(path);
  int64_t size = int64_t(img.size());
  v.s = NewSession(kvtest::memDisk(std::move(img)));
  auto r = ScanNTFS(*v.s->D, 0, size, "", *v.s);
  EXPECT_FALSE(r.err) << r.err.Error();
  for (auto& f : v.s->Files) EXPECT_TRUE(v.at.emplace(f->Dir + "\\" + f->Name, f).second) << "listed twice: " << f->Name;
  return v;
}

std::string ntfsFixture() {
  if (::getuid() != 0 || !kvtest::have("mkntfs") || !kvtest::have("ntfs-3g")) return {};
  return kvtest::buildFixture("make_ntfs.sh");
}

}  // namespace

TEST(NTFSVolume, RealVolumeMatchesManifest) {
  std::string dir = ntfsFixture();
  if (dir.empty()) GTEST_SKIP() << "needs root, mkntfs and ntfs-3g";
  auto man = kvtest::readNtfsManifest(dir);
  ASSERT_GT(man.size(), 2000u);
  auto v = scanImage(dir + "/ntfs.img");
  Disk& d = *v.s->D;

  int deleted = 0, overwritten = 0, recycled = 0;
  std::set<std::string> expected;
  for (auto& m : man) {
    if (m.state == "gone") continue;
    std::string path = m.path;
    if (m.tags.find("orphan") != std::string::npos) path = "\\[위치 모름]" + path.substr(path.rfind('\\'));
    expected.insert(path);
    auto it = v.at.find(path);
    if (it == v.at.end()) {
      ADD_FAILURE() << "not found: " << path << " (" << m.state << ")";
      continue;
    }
    const FileEntry& f = *it->second;
    EXPECT_EQ(f.Deleted, m.state == "deleted") << path;
    EXPECT_EQ(f.Size, m.size) << path;
    if (m.overwritten == "no") {
      EXPECT_EQ(f.Q, 3) << path;
      EXPECT_EQ(digest(EVP_sha256(), contents(d, f)), m.sha) << path;
    } else {
      ++overwritten;
      EXPECT_EQ(f.Q, m.overwritten == "partly" ? 2 : 1) << path;
      EXPECT_EQ(f.Note, m.overwritten == "partly" ? "일부 영역을 다른 파일이 사용 중" : "대부분 다른 파일로 덮어씀") << path;
    }
    if (m.state == "deleted") ++deleted;
    bool inBin = m.path.find("$Recycle.Bin") != std::string::npos;
    bool restored = !inBin && (m.tags.find("recycled") != std::string::npos || m.tags.find("in-recycled-folder") != std::string::npos);
    EXPECT_EQ(f.FromRecycle, inBin || restored) << path;
    recycled += restored;
  }
  // Nothing is listed that was never written (system files and folders stay out).
  for (auto& [p, f] : v.at) EXPECT_TRUE(expected.count(p)) << "unexpected: " << p;
  EXPECT_GT(deleted, 500);
  EXPECT_GT(overwritten, 0);
  EXPECT_GE(recycled, 4);  // document, photo, memo and the recycled folder's files
}

TEST(NTFSVolume, DFTTUndeleteImage) {
  std::string dir = kvtest::dfttDir("7-undel-ntfs");
  ASSERT_FALSE(dir.empty());
  auto v = scanImage(dir + "/7-undel-ntfs/7-ntfs-undel.dd");
  // From the image's answer key. dir3's record was reused by res1.dat, so sing2.dat has no
  // folder any more; the alternate data stream of mult1.dat is not a file of its own.
  struct Want {
    std::string path;
    int64_t size;
    std::string md5;
  } want[] = {
      {"\\res1.dat", 101, "9036637712b491904cd0bfbdbe648453"},
      {"\\sing1.dat", 780, "59b20779f69ff9f0ac5fcd2c38835a79"},
      {"\\mult1.dat", 3801, "ffd27bd782bdce67750b6b9ee069d2ef"},
      {"\\frag1.dat", 1584, "7a3bc5b763bef201202108f4ba128149"},
      {"\\frag2.dat", 3873, "0e80ab84ef0087e60dfc67b88a1cf13e"},
      {"\\dir1\\mult2.dat", 1715, "59cf0e9cd107bc1e75afb7374f6e05bb"},
      {"\\dir1\\dir2\\frag3.dat", 2027, "21121699487f3fbbdb9a4b3391b6d3e0"},
      {"\\[위치 모름]\\sing2.dat", 1005, "c229626f6a71b167ad7e50c4f2fccdb1"},
  };
  for (auto& w : want) {
    auto it = v.at.find(w.path);
    if (it == v.at.end()) {
      ADD_FAILURE() << "not found: " << w.path;
      continue;
    }
    EXPECT_TRUE(it->second->Deleted) << w.path;
    EXPECT_EQ(it->second->Size, w.size) << w.path;
    EXPECT_EQ(it->second->Q, 3) << w.path;
    EXPECT_EQ(digest(EVP_md5(), contents(*v.s->D, *it->second)), w.md5) << w.path;
  }
  EXPECT_EQ(v.at.size(), std::size(want) + 1);  // plus the live tracking.log of the system folder
  // 2004-02-29 20:05:37 UTC: the leap day survives the time conversion.
  EXPECT_EQ(v.at["\\res1.dat"]->MTime, localWall(1078085137));
  EXPECT_EQ(v.s->VolInfo["클러스터"], "1024바이트");
}

TEST(NTFSVolume, ScanCommandListsRecycledFileUnderItsFormerName) {
  std::string dir = ntfsFixture();
  if (dir.empty()) GTEST_SKIP() << "needs root, mkntfs and ntfs-3g";
  auto r = kvtest::runCLI("scan '" + dir + "/ntfs.img' --json --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  bool docx = false, korean = false;
  int lines = 0;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    ++lines;
    if (j["n"] == "보고서.docx" && j["d"] == "\\문서" && j["x"] == true && j["s"] == 15004) docx = true;
    if (j["n"] == "결산 보고서.txt" && j["d"] == "\\문서\\보고서\\2024" && j["x"] == false) korean = true;
  }
  EXPECT_TRUE(docx);
  EXPECT_TRUE(korean);
  EXPECT_GT(lines, 2000);
}
