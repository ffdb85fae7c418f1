// The photo, document and video repairers over damaged files made from real writers' output
// (tests/fixtures/make_repair_corpus.sh): every case gets the status and note it should, and
// every repaired or partial output opens in an independent reader run here — ImageMagick's
// identify with warnings counted as errors for pictures, unzip -t plus an XML parse of
// [Content_Types].xml for documents, qpdf --check for PDF files, ffmpeg decoding for videos. The counts per corpus are
// printed for the record.
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/repair/repairers.h"
#include "engine/repair/work_list.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

std::string q(const std::string& p) { return "'" + p + "'"; }

// Whether the independent reader of the kind opens the file; why not in why.
bool opens(const std::string& path, const std::string& ext, const std::string& corpus, int w, int h, bool partial,
           std::string& why) {
  std::string out;
  if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "bmp") {
    int rc = kvtest::sh("identify -regard-warnings -format '%w %h' " + q(path) + " 2>&1", &out);
    if (rc != 0) return why = "identify: " + out, false;
    if (out != std::to_string(w) + " " + std::to_string(h)) return why = "identify size " + out, false;
    return true;
  }
  if (ext == "mp4" || ext == "mov") {
    // A whole file decodes without a word from ffmpeg; a partial one (cut inside its media)
    // must at least open.
    int rc = kvtest::sh("ffmpeg -nostdin -v error -i " + q(path) + (partial ? " -t 0.1" : "") + " -f null - 2>&1", &out);
    if (rc != 0 || (!partial && !out.empty())) return why = "ffmpeg: " + out.substr(0, 400), false;
    return true;
  }
  if (ext == "pdf") {
    int rc = kvtest::sh("qpdf --check " + q(path) + " 2>&1", &out);
    // The shared test files keep their own damage inside objects (bad stream lengths and the
    // like), which qpdf reports as warnings (status 3); the file itself must open.
    if (rc == 0 || (rc == 3 && corpus == "pdf-testdata")) return true;
    return why = "qpdf --check " + std::to_string(rc) + ": " + out.substr(0, 400), false;
  }
  int rc = kvtest::sh("unzip -tqq " + q(path) + " 2>&1", &out);
  if (rc != 0) return why = "unzip -t: " + out, false;
  if (ext == "zip") return true;
  rc = kvtest::sh("python3 -c 'import sys,zipfile,xml.dom.minidom as m; "
                  "d=m.parseString(zipfile.ZipFile(sys.argv[1]).read(\"[Content_Types].xml\")); "
                  "assert d.documentElement.tagName==\"Types\"' " +
                      q(path) + " 2>&1",
                  &out);
  if (rc != 0) return why = "[Content_Types].xml: " + out, false;
  return true;
}

}  // namespace

TEST(RepairCorpus, EveryOutputOpensInAnIndependentReader) {
  for (const char* tool : {"identify", "unzip", "qpdf", "python3", "ffmpeg"})
    if (!kvtest::have(tool)) GTEST_SKIP() << tool << " is missing";
  std::string dir = kvtest::buildFixture("make_repair_corpus.sh");
  ASSERT_FALSE(dir.empty());
  auto rows = kvtest::readSplit(dir + "/cases.tsv", '\t', 5);
  ASSERT_GT(rows.size(), 50u);
  std::string outDir = kvtest::scratchDir("repair-corpus");
  std::map<std::string, std::map<std::string, int>> counts;
  for (auto& r : rows) {
    const std::string &name = r[0], &ext = r[1], &corpus = r[2], &expect = r[3], &note = r[4];
    SCOPED_TRACE(name);
    auto data = kvtest::readFile(dir + "/dmg/" + name);
    kv::RepairOut out;
    const std::string kind = kv::DetectRepairKind(ext);
    kv::engErr err = kind == "photo"   ? kv::RepairPhoto(data, ext, out)
                     : kind == "video" ? kv::RepairMP4(data, {}, out)
                                       : kv::RepairDoc(data, ext, out);
    std::string status = err ? "failed" : out.partial ? "partial" : "repaired";
    ++counts[corpus][status];
    if (expect == "ok") {
      EXPECT_NE(status, "failed") << err.Error();
    } else if (expect != "any") {
      EXPECT_EQ(status, expect) << (err ? err.Error() : out.Note);
    }
    if (!note.empty()) {
      EXPECT_EQ(err ? err.Error() : out.Note, note);
    }
    if (err) continue;
    std::string path = outDir + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data.data()), std::streamsize(out.data.size()));
    std::string why;
    EXPECT_TRUE(opens(path, ext, corpus, out.Width, out.Height, out.partial, why)) << why;
  }
  for (auto& [corpus, c] : counts)
    std::printf("[ corpus   ] %-13s repaired %3d  partial %3d  failed %3d\n", corpus.c_str(), c["repaired"], c["partial"],
                c["failed"]);
}
