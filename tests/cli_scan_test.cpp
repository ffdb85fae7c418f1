// The kirovel2 command line, run as a user would: real images, real exit statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

using kvtest::runCLI;

namespace {

// Plain substring test used on stdout and stderr text.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(CLIScan, PartitionTablesInEnglish) {
  std::string dir = kvtest::buildFixture("make_disks.sh");
  ASSERT_FALSE(dir.empty());

  // The partition report is checked on stderr, not stdout.
  auto mbr = runCLI("scan " + dir + "/mbr.img --lang en");
  EXPECT_EQ(mbr.status, 0) << mbr.err;
  EXPECT_TRUE(contains(mbr.err, "Partition style: MBR")) << mbr.err;
  EXPECT_TRUE(contains(mbr.err, "Recognized as a whole-disk image (MBR, 4 partitions)")) << mbr.err;
  // Both partition numbers, the type bytes and the file system names of the four MBR entries must
  // all appear.
  for (auto want : {"Partition 1", "Partition 4", "0x07", "0x06", "0x01", "NTFS", "exFAT", "FAT"})
    EXPECT_TRUE(contains(mbr.err, want)) << want << "\n" << mbr.err;

  auto gpt = runCLI("scan " + dir + "/gpt.img --lang en");
  EXPECT_EQ(gpt.status, 0) << gpt.err;
  EXPECT_TRUE(contains(gpt.err, "Partition style: GPT")) << gpt.err;
  // Stored GPT partition names are shown in quotes as written; "Other" covers a type the report
  // does not name.
  for (auto want : {"Basic data", "EFI system", "Other", "\"a:b\"", "\"DATA\"", "FAT32", "exFAT"})
    EXPECT_TRUE(contains(gpt.err, want)) << want << "\n" << gpt.err;
  // The Korean type name must not appear in the English report, while the ko run below shows it.
  EXPECT_FALSE(contains(gpt.err, "기본 데이터")) << gpt.err;

  // In Korean the stored names show as they are.
  auto ko = runCLI("scan " + dir + "/gpt.img --lang ko");
  EXPECT_TRUE(contains(ko.err, "기본 데이터")) << ko.err;
  EXPECT_TRUE(contains(ko.err, "파티션 방식: GPT")) << ko.err;
}

TEST(CLIScan, EmptyImageAndQuiet) {
  std::string dir = kvtest::scratchDir("cli-zeros");
  std::string img = dir + "/zeros.img";
  // Creates a 2 GiB file that reads as all zeros.
  ASSERT_EQ(kvtest::sh("truncate -s 2G " + img), 0);
  auto r = runCLI("scan " + img + " --lang en --json");
  EXPECT_EQ(r.status, 0) << r.err;
  // Even with --json, a volume not recognised lists nothing on stdout.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "File system not recognized (RAW)")) << r.err;
  EXPECT_FALSE(contains(r.err, "Partition 1")) << r.err;
  EXPECT_TRUE(contains(r.err, "Bad sectors: 0")) << r.err;

  // --quiet empties stderr as well, the run still exiting 0.
  auto q = runCLI("scan " + img + " --quiet");
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.err, "");
  std::filesystem::remove_all(dir);
}

TEST(CLIScan, ErrorsAndUsage) {
  // Status 1 is a run failure such as a missing source; status 2 is a usage error, and errHas is
  // text the message must quote, often the bad option or value itself.
  struct Case {
    std::string args;
    int status;
    std::string errHas;
  } cases[] = {
      {"scan /nonexistent/disk.img --lang en", 1, "No such file"},
      {"scan", 2, "SOURCE"},
      {"scan /dev/null --bogus", 2, "bogus"},
      {"scan /dev/null --lang xx", 2, "--lang"},
      {"scan /dev/null --cats photos,nothing", 2, "nothing"},
      {"scan /dev/null --json --csv", 2, "csv"},
      {"nosuchcommand", 2, "nosuchcommand"},
  };
  for (auto& c : cases) {
    auto r = runCLI(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.errHas)) << c.args << "\n" << r.err;
  }
  // Help exits 0 and goes to stdout.
  auto h = runCLI("--help");
  EXPECT_EQ(h.status, 0);
  EXPECT_TRUE(contains(h.out, "scan"));
  auto sh = runCLI("scan --help");
  EXPECT_EQ(sh.status, 0);
  for (auto opt : {"--deep", "--free-only", "--deleted-only", "--cats", "--offset", "--size", "--json", "--csv", "--lang", "--quiet"})
    EXPECT_TRUE(contains(sh.out, opt)) << opt;
}

TEST(CLIScan, CSVHeaderIsTheResultList) {
  std::string dir = kvtest::scratchDir("cli-csv");
  ASSERT_EQ(kvtest::sh("truncate -s 1M " + dir + "/z.img"), 0);
  auto r = runCLI("scan " + dir + "/z.img --csv --quiet --lang ko");
  EXPECT_EQ(r.status, 0);
  // With --quiet and nothing found, the CSV output is only the byte order mark and the Korean
  // header ending in CRLF, the same columns as the result list.
  EXPECT_EQ(r.out, "\xEF\xBB\xBF폴더,이름,크기,수정 날짜,분류,상태,찾은 방법,비고\r\n");
  std::filesystem::remove_all(dir);
}
