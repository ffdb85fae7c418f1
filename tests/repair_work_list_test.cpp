// The repair work list over real files in a scratch folder: admission and its notes, the stage
// folder and its names, repeated runs, the sample-video failure, the save with its folder,
// names and CSV list, and the ID counter across Clear. Plus the command line over it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/repair_bindings.h"
#include "engine/i18n/i18n.h"
#include "engine/repair/work_list.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Writes the bytes as a new file, replacing any file already there.
void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Reads a whole file as bytes, so outputs can be compared exactly.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A real JPEG and PNG from the repair corpus's sources.
std::string corpusOrSkip() {
  if (!kvtest::have("convert") || !kvtest::have("exiftool") || !kvtest::have("qpdf")) return {};
  return kvtest::buildFixture("make_repair_corpus.sh");
}

// Restores Korean on leaving scope, even when an assertion ends the block early.
struct langGuard {
  ~langGuard() { kv::SetLang("ko"); }
};

}  // namespace

TEST(RepairWorkList, AdmissionChecksAndTheirNotes) {
  std::string d = kvtest::scratchDir("repair-admit");
  fs::create_directories(d + "/A");
  writeBytes(d + "/A/x.JPG", {0xFF, 0xD8, 0xFF, 0xE0});
  writeBytes(d + "/movie.MKV", {1, 2, 3});
  writeBytes(d + "/report.pdf", {});
  fs::create_directories(d + "/folder.zip");
  // Sparse files: the size is what is checked, nothing is read at admission.
  for (auto [name, size] : {std::pair{"max.pdf", kv::kRepairMaxSize}, std::pair{"over.pdf", kv::kRepairMaxSize + 1}}) {
    // Creates the file empty; truncate then sets its size.
    std::ofstream(d + "/" + name).close();
    ASSERT_EQ(::truncate((d + "/" + name).c_str(), size), 0);
  }
  kv::RepairSession rs;
  // Surrounding spaces are trimmed and paths compared case-insensitively after normalizing, so all
  // three spellings name one item.
  auto l = rs.AddFiles({"  " + d + "/A/x.JPG ", d + "//A/./X.jpg", d + "/a/x.jpg"});
  // The same path in another case, or spelled with redundant parts, is one item.
  ASSERT_EQ(l.size(), 1u);
  // The item keeps the first spelling, trimmed.
  EXPECT_EQ(l[0].OrigPath, d + "/A/x.JPG");
  EXPECT_EQ(l[0].Name, "x.JPG");
  EXPECT_EQ(l[0].Ext, "jpg");
  EXPECT_EQ(l[0].Kind, "photo");
  EXPECT_EQ(l[0].Status, "pending");
  // AddFiles returns the whole list, and the duplicate adds nothing.
  EXPECT_EQ(rs.AddFiles({d + "/A/X.JPG"}).size(), 1u);

  // The blank entry is ignored: 1 old item plus 6 new ones make 7.
  l = rs.AddFiles({d + "/movie.MKV", d + "/report.pdf", d + "/folder.zip", d + "/missing.png", d + "/max.pdf",
                   d + "/over.pdf", "   "});
  ASSERT_EQ(l.size(), 7u);
  struct Want {
    const char *kind, *status, *note;
    int64_t size;
  };
  // Unsupported or failed items keep their kind from the extension and their size; kRepairMaxSize
  // itself passes, one byte more fails.
  const Want want[] = {
      {"", "failed", "지원하지 않는 수리 형식입니다 (JPG·PNG·BMP / MP4·MOV / DOCX·XLSX·PPTX·HWPX·ZIP·PDF 지원)", 3},
      {"doc", "failed", "파일 크기가 0바이트입니다", 0},
      {"doc", "failed", "파일을 읽을 수 없습니다", 0},
      {"photo", "failed", "파일을 읽을 수 없습니다", 0},
      {"doc", "pending", "", kv::kRepairMaxSize},
      {"doc", "failed", "512MB를 초과하는 대용량 파일은 지원하지 않습니다", kv::kRepairMaxSize + 1},
  };
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(l[i + 1].Name);
    // Every admitted item, failed or not, takes the next ID: 2 to 7.
    EXPECT_EQ(l[i + 1].ID, int(i) + 2);
    EXPECT_EQ(l[i + 1].Kind, want[i].kind);
    EXPECT_EQ(l[i + 1].Status, want[i].status);
    EXPECT_EQ(l[i + 1].Note, want[i].note);
    EXPECT_EQ(l[i + 1].OrigSize, want[i].size);
  }
}

// Each input is a damaged fixture, except clip.mp4 (64 zero bytes) and gone.jpg, which is removed
// after admission.
TEST(RepairWorkList, RunStagesOutputsReplacesThemAndSavesWithAList) {
  std::string corpus = corpusOrSkip();
  if (corpus.empty()) GTEST_SKIP() << "needs ImageMagick, exiftool and qpdf";
  std::string d = kvtest::scratchDir("repair-run"), out = kvtest::scratchDir("repair-run-out");
  fs::copy_file(corpus + "/dmg/jpg-junk100.jpg", d + "/IMG 1.jpeg");
  fs::copy_file(corpus + "/dmg/bmp-cut.bmp", d + "/a.bmp");
  fs::copy_file(corpus + "/dmg/jpg-none.jpg", d + "/bad.jpg");
  fs::copy_file(corpus + "/dmg/docx-no-cd.docx", d + "/doc,1.docx");
  fs::copy_file(corpus + "/dmg/jpg-noeoi.jpg", d + "/gone.jpg");
  writeBytes(d + "/clip.mp4", std::vector<uint8_t>(64, 0));
  kv::RepairSession rs;
  rs.AddFiles({d + "/IMG 1.jpeg", d + "/a.bmp", d + "/bad.jpg", d + "/doc,1.docx", d + "/gone.jpg", d + "/clip.mp4"});
  fs::remove(d + "/gone.jpg");
  std::vector<std::pair<int, int>> prog;
  // Run with no IDs processes every item; the callback gets (done, total).
  auto l = rs.Run({}, d + "/no-such-sample.mp4", [&](int a, int b) { prog.emplace_back(a, b); });
  EXPECT_EQ(prog.front(), (std::pair{0, 6}));
  EXPECT_EQ(prog.back(), (std::pair{6, 6}));
  std::string stage = rs.StageDir();
  ASSERT_FALSE(stage.empty());
  // Staged outputs sit in a folder with this name prefix.
  EXPECT_EQ(fs::path(stage).filename().string().rfind("Kirovel2_Repair_", 0), 0u);

  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0].Status, "repaired");
  EXPECT_EQ(l[0].Preview, "img");
  EXPECT_EQ(l[0].Width, 640);
  // Staged names are the item ID, an underscore and the original name.
  EXPECT_EQ(rs.Get(1)->OutPath, stage + "/1_IMG 1.jpeg");
  EXPECT_EQ(l[0].NewSize, int64_t(fs::file_size(stage + "/1_IMG 1.jpeg")));
  EXPECT_EQ(l[1].Status, "partial");
  EXPECT_EQ(l[2].Status, "failed");
  // A failed item has no staged output and a new size of 0.
  EXPECT_EQ(l[2].NewSize, 0);
  EXPECT_TRUE(rs.Get(3)->OutPath.empty());
  EXPECT_EQ(l[3].Status, "repaired");
  EXPECT_EQ(l[3].Preview, "");
  EXPECT_EQ(l[4].Status, "failed");
  // The file removed after admission fails on read with the system's own message.
  EXPECT_EQ(l[4].Note, std::strerror(ENOENT));
  // Photos and documents are unaffected by the unreadable sample; the video is not.
  EXPECT_EQ(l[5].Note.rfind("정상 샘플 영상을 읽을 수 없습니다: ", 0), 0u);

  // A second run repairs everything again and replaces the staged files.
  fs::copy_file(corpus + "/dmg/jpg-intact.jpg", d + "/IMG 1.jpeg", fs::copy_options::overwrite_existing);
  // Only item 1 is run again; its intact input yields its original bytes.
  l = rs.Run({1}, "");
  EXPECT_EQ(l[0].Note, "JPEG 무결성 검증 완료 (정상 디코딩)");
  EXPECT_EQ(slurp(stage + "/1_IMG 1.jpeg"), slurp(d + "/IMG 1.jpeg"));

  kv::RepairSaveResult r;
  // A blank folder is rejected after trimming.
  EXPECT_EQ(rs.SaveTo({}, "  ", r).Error(), "저장할 폴더를 선택해 주세요");
  // Item 3 failed, so the selection holds nothing to save.
  EXPECT_EQ(rs.SaveTo({3}, out, r).Error(), "저장할 수리 완료 파일이 없습니다");
  // Saving all takes the 3 repaired or partial items (1, 2 and 4).
  ASSERT_FALSE(rs.SaveTo({}, out, r));
  EXPECT_EQ(r.Total, 3);
  EXPECT_EQ(r.OK, 3);
  EXPECT_EQ(r.Fail, 0);
  // Each save makes a new subfolder under the chosen folder.
  EXPECT_EQ(fs::path(r.Dest).parent_path().string(), out);
  EXPECT_EQ(fs::path(r.Dest).filename().string().rfind("수리_", 0), 0u);
  // Saved names add "_repaired" to the stem and keep the original extension spelling.
  EXPECT_TRUE(fs::exists(r.Dest + "/IMG 1_repaired.jpeg"));
  EXPECT_TRUE(fs::exists(r.Dest + "/a_repaired.bmp"));
  EXPECT_TRUE(fs::exists(r.Dest + "/doc,1_repaired.docx"));
  // The CSV starts with a UTF-8 byte order mark and Korean column names.
  std::string csv = slurp(r.CSV);
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF원본 파일,수리 상태,저장 위치,원본 크기,수리 후 크기,비고\n", 0), 0u);
  // Sizes are original and repaired: the BMP grows from 20054 to 30054 bytes.
  EXPECT_NE(csv.find(d + "/a.bmp,부분 복원," + r.Dest + "/a_repaired.bmp,20054,30054,잘린 BMP 하단 픽셀 영역을 보정하여 복구했습니다\n"),
            std::string::npos)
      << csv;
  // Fields holding a comma are quoted.
  EXPECT_NE(csv.find("\"" + d + "/doc,1.docx\",수리 완료,\"" + r.Dest + "/doc,1_repaired.docx\""), std::string::npos) << csv;

  // A second save in the same second gets a folder of its own.
  kv::RepairSaveResult r2;
  ASSERT_FALSE(rs.SaveTo({2}, out, r2));
  EXPECT_NE(r2.Dest, r.Dest);
  EXPECT_EQ(r2.Total, 1);

  // Notes are stored in Korean and shown in the interface language.
  {
    langGuard g;
    kv::SetLang("en");
    EXPECT_EQ(rs.Get(2)->Note, kv::L("잘린 BMP 하단 픽셀 영역을 보정하여 복구했습니다"));
    EXPECT_NE(rs.Get(2)->Note, "잘린 BMP 하단 픽셀 영역을 보정하여 복구했습니다");
    // JSON leaves out width and preview where an item has none, as for failed item 3.
    nlohmann::json j = *rs.Get(1);
    EXPECT_EQ(j["width"], 640);
    EXPECT_FALSE(nlohmann::json(*rs.Get(3)).contains("width"));
    EXPECT_FALSE(nlohmann::json(*rs.Get(3)).contains("preview"));
  }

  // Removing an item deletes its staged file.
  rs.Remove(2);
  EXPECT_FALSE(fs::exists(stage + "/2_a.bmp"));
  rs.Clear();
  EXPECT_FALSE(fs::exists(stage));
  EXPECT_TRUE(rs.List().empty());
  auto again = rs.AddFiles({d + "/a.bmp"});
  ASSERT_EQ(again.size(), 1u);
  // Clear keeps the ID counter, so the next item is 7.
  EXPECT_EQ(again[0].ID, 7);
}

// Two inputs repair, one fails, and each gets one JSON line in input order.
TEST(RepairCLI, RepairsSavesAndReportsEachFile) {
  std::string corpus = corpusOrSkip();
  if (corpus.empty()) GTEST_SKIP() << "needs ImageMagick, exiftool and qpdf";
  std::string out = kvtest::scratchDir("repair-cli");
  std::string good = corpus + "/dmg/png-nosig.png", bad = corpus + "/dmg/exif16-scrambled.jpg",
              pdf = corpus + "/dmg/pdf-dis-bad-xref-xref-zeroed.pdf";
  auto r = kvtest::runCLI("repair '" + good + "' '" + pdf + "' '" + bad + "' --out '" + out + "' --json --lang en");
  // Status 1 means at least one file failed.
  EXPECT_EQ(r.status, 1) << r.err;
  std::istringstream lines(r.out);
  std::vector<nlohmann::json> js;
  // Each line of standard output must be a JSON object of its own.
  for (std::string line; std::getline(lines, line);) js.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(js.size(), 3u) << r.out;
  EXPECT_EQ(js[0]["status"], "repaired");
  EXPECT_EQ(js[0]["note"], kv::LIn("en", "PNG 시그니처·CRC·IEND 청크 복구 완료"));
  ASSERT_TRUE(js[0].contains("saved"));
  // --out saves each success under its own repaired name.
  EXPECT_EQ(fs::path(js[0]["saved"].get<std::string>()).filename(), "png-nosig_repaired.png");
  EXPECT_EQ(kvtest::sh("identify -regard-warnings '" + js[0]["saved"].get<std::string>() + "' >/dev/null 2>&1"), 0);
  EXPECT_EQ(js[1]["preview"], "pdf");
  EXPECT_EQ(kvtest::sh("qpdf --check '" + js[1]["saved"].get<std::string>() + "' >/dev/null 2>&1"), 0);
  EXPECT_EQ(js[2]["status"], "failed");
  EXPECT_FALSE(js[2].contains("saved"));
  for (const char* k : {"id", "name", "origPath", "kind", "ext", "origSize", "newSize", "status", "note"})
    EXPECT_TRUE(js[2].contains(k)) << k;
  // The failure also goes to standard error, in the chosen language.
  EXPECT_NE(r.err.find(bad + ": " + kv::LIn("en", "실패")), std::string::npos) << r.err;

  // With every file repaired, --quiet gives status 0 and nothing on standard error.
  r = kvtest::runCLI("repair '" + good + "' --out '" + out + "' --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Status 2 when --out is missing or no files are given.
  EXPECT_EQ(kvtest::runCLI("repair '" + good + "'").status, 2);
  EXPECT_EQ(kvtest::runCLI("repair --out '" + out + "'").status, 2);
}
