// The command line behaves as users of command-line tools expect: usage errors and their exit
// status, errors prefixed with the program's name, a bad save folder found before the scan,
// listings in the reader's language and paths, CSV cells that a spreadsheet cannot run.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "test_util.h"

namespace fs = std::filesystem;
using kvtest::runCLI;

namespace {

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string langDisk() {
  std::string dir = kvtest::buildFixture("make_lang_disk.sh");
  return dir.empty() ? dir : dir + "/mbr_fat.img";
}

}  // namespace

TEST(CLIConventions, UsageErrorsAndExitStatuses) {
  std::string d = kvtest::scratchDir("conventions");
  std::string img = langDisk();
  ASSERT_FALSE(img.empty());
  std::ofstream(d + "/empty.img").flush();
  std::ofstream(d + "/one.img") << "x";
  fs::create_directories(d + "/folder");

  struct cliCase {
    std::string args;
    int status;
    std::string errHas;
  };
  std::vector<cliCase> cases = {
      {"scan " + img + " --lang XX", 2, "use one of: ko, en, ja, zh-CN, zh-TW, es, fr, de, vi, ru"},
      {"scan " + img + " --offset -5 --lang en", 2, "whole number of bytes"},
      {"scan " + img + " --size 12x --lang en", 2, "whole number of bytes"},
      {"scan " + d + "/folder --lang en", 1, "is a folder"},
      {"scan " + d + "/empty.img --lang en", 1, "too small to hold a volume"},
      {"scan " + d + "/one.img --lang en", 1, "too small to hold a volume"},
      {"scan " + d + "/missing.img --lang en", 1, "No such file"},
      {"scan " + img + " --bogus", 2, "bogus"},
  };
  for (auto& c : cases) {
    auto r = runCLI(c.args);
    SCOPED_TRACE(c.args + "\n" + r.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(contains(r.err, c.errHas));
    EXPECT_LT(r.err.size(), 300u);
    for (auto& l : linesOf(r.err)) EXPECT_EQ(l.rfind("kirovel2: ", 0), 0u) << l;
  }

  auto v = runCLI("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("kirovel2 ", 0), 0u) << v.out;

  // The language code in any case.
  auto upper = runCLI("scan " + img + " --lang EN --list");
  EXPECT_EQ(upper.status, 0) << upper.err;
  EXPECT_TRUE(contains(upper.err, "Partition style")) << upper.err;

  // A listing that cannot be written is a failure.
  std::string err;
  int rc = kvtest::sh(std::string(KV_CLI) + " scan " + img + " --list -q 2>&1 >/dev/full", &err);
  EXPECT_EQ(rc, 1) << err;
  EXPECT_TRUE(contains(err, "kirovel2: ")) << err;
}

// --size scans a range: files whose data starts past it are not listed.
TEST(CLIConventions, SizeLimitsTheListing) {
  std::string img = langDisk();
  ASSERT_FALSE(img.empty());
  // The partition starts at 1 MiB; a.txt's data lies before _.txt's.
  auto all = runCLI("scan " + img + " --offset 1048576 --json -q");
  ASSERT_EQ(all.status, 0) << all.err;
  int64_t aStart = -1, bStart = -1;
  for (auto& l : linesOf(all.out)) {
    auto j = nlohmann::json::parse(l);
    (j["n"] == "a.txt" ? aStart : bStart) = j["start"].get<int64_t>();
  }
  ASSERT_GT(aStart, 0);
  ASSERT_GT(bStart, aStart);
  auto cut = runCLI("scan " + img + " --offset 1048576 --size " + std::to_string(bStart - 1048576) + " --json -q");
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_TRUE(contains(cut.out, "\"a.txt\"")) << cut.out;
  EXPECT_FALSE(contains(cut.out, "\"_.txt\"")) << cut.out;
}

// The folders the scan names itself are shown in the reader's language in every listing and in
// the folders recover makes; the stored form stays in JSON's d (with dl beside it) and in --dir.
TEST(CLIConventions, MadeUpFolderNamesAreTranslatedWhereRead) {
  std::string img = langDisk();
  ASSERT_FALSE(img.empty());

  auto j = runCLI("scan " + img + " --json --lang en -q");
  ASSERT_EQ(j.status, 0) << j.err;
  for (auto& l : linesOf(j.out)) {
    auto row = nlohmann::json::parse(l);
    EXPECT_EQ(row["d"].get<std::string>().rfind("\\파티션1 (FAT)", 0), 0u) << l;
    ASSERT_TRUE(row.contains("dl")) << l;
    EXPECT_EQ(row["dl"].get<std::string>().rfind("\\Partition 1 (FAT)", 0), 0u) << l;
  }
  auto ko = runCLI("scan " + img + " --json --lang ko -q");
  EXPECT_FALSE(contains(ko.out, "\"dl\"")) << ko.out;

  auto list = runCLI("scan " + img + " --list --lang en -q");
  EXPECT_TRUE(contains(list.out, "  \\Partition 1 (FAT)\\docs\\a.txt\n")) << list.out;
  auto csv = runCLI("scan " + img + " --csv --lang en -q");
  EXPECT_TRUE(contains(csv.out, "Partition 1 (FAT)")) << csv.out;
  for (auto* r : {&list, &csv}) EXPECT_FALSE(contains(r->out, "파티션")) << r->out;

  // --dir takes the stored form, with or without the leading separator; --deleted filters.
  for (std::string dir : {"'\\파티션1 (FAT)\\docs'", "'파티션1 (FAT)/docs'"}) {
    auto r = runCLI("scan " + img + " --list -q --dir " + dir);
    EXPECT_EQ(linesOf(r.out).size(), 1u) << dir << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "a.txt")) << dir;
  }
  auto del = runCLI("scan " + img + " --list -q --deleted --lang en");
  ASSERT_EQ(linesOf(del.out).size(), 1u) << del.out;
  EXPECT_EQ(del.out.rfind("* ", 0), 0u) << del.out;

  std::string out = kvtest::scratchDir("translated-folders") + "/rec";
  auto rec = runCLI("recover " + img + " --all --out " + out + " --lang en -q");
  EXPECT_EQ(rec.status, 0) << rec.err;
  EXPECT_TRUE(fs::exists(out + "/Partition 1 (FAT)/docs/a.txt"));
  std::string listCSV = slurp(out + "/RecoveryList.csv");
  EXPECT_TRUE(contains(listCSV, "\\Partition 1 (FAT)\\docs\\a.txt")) << listCSV;
  EXPECT_FALSE(contains(listCSV, "파티션")) << listCSV;
}

// A save folder that cannot take the files is refused before the scan, with the real reason;
// nothing is left behind for a folder that had to be made only to test it.
TEST(CLIConventions, BadSaveFolderIsFoundFirst) {
  std::string img = langDisk();
  ASSERT_FALSE(img.empty());
  std::string d = kvtest::scratchDir("bad-out");
  std::ofstream(d + "/file.txt") << "x";
  struct outCase {
    std::string out, errHas;
  };
  for (auto& c : std::vector<outCase>{{d + "/file.txt", "not a folder"}, {d + "/file.txt/sub", "Not a directory"}}) {
    auto r = runCLI("recover " + img + " --all --out " + c.out + " --lang en");
    SCOPED_TRACE(c.out + "\n" + r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, c.errHas));
    EXPECT_EQ(linesOf(r.err).size(), 1u);  // before the scan: no summary
  }
  // A folder to be made that then receives nothing is not left behind.
  auto none = runCLI("recover " + img + " --out " + d + "/new/deeper --ext nosuch --lang en");
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(fs::exists(d + "/new")) << none.err;

  if (::geteuid() != 0 || kvtest::sh("command -v mount >/dev/null") != 0) GTEST_SKIP() << "the full-disk case needs root";
  // A full file system: the recovery list cannot be written and is not reported as saved.
  std::string full = d + "/full";
  fs::create_directories(full);
  if (kvtest::sh("mount -t tmpfs -o size=64k tmpfs '" + full + "'") != 0) GTEST_SKIP() << "cannot mount tmpfs";
  kvtest::sh("head -c 10M /dev/zero > '" + full + "/filler' 2>/dev/null");
  auto r = runCLI("recover " + img + " --all --out " + full + " --lang en");
  kvtest::sh("umount '" + full + "'");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "could not be written in full")) << r.err;
  EXPECT_FALSE(contains(r.err, "Saved: ")) << r.err;
}

// Names a spreadsheet would run as formulas reach every CSV neutralised; numbers stay numbers.
TEST(CLIConventions, CSVCellsCannotRunAsFormulas) {
  if (!kvtest::have("mkfs.fat") || !kvtest::have("mcopy")) GTEST_SKIP() << "needs dosfstools and mtools";
  std::string d = kvtest::scratchDir("csv-formulas");
  std::string img = d + "/f.img";
  ASSERT_EQ(kvtest::sh("truncate -s 4M '" + img + "' && mkfs.fat '" + img + "' >/dev/null && echo hi > '" + d +
                       "/x' && for n in '=SUM(A1).txt' '+1.txt' '-x.txt' '@cmd.txt' 'plain.txt'; do MTOOLS_SKIP_CHECK=1 "
                       "mcopy -i '" + img + "' '" + d + "/x' \"::/$n\" || exit 1; done"),
            0);
  auto csv = runCLI("scan " + img + " --csv --lang en -q");
  ASSERT_EQ(csv.status, 0) << csv.err;
  for (auto want : {"\"'=SUM(A1).txt\"", "\"'+1.txt\"", "\"'-x.txt\"", "\"'@cmd.txt\"", "\"plain.txt\""})
    EXPECT_TRUE(contains(csv.out, want)) << want << "\n" << csv.out;

  auto rec = runCLI("recover " + img + " --all --out " + d + "/rec --lang en -q");
  ASSERT_EQ(rec.status, 0) << rec.err;
  std::string list = slurp(d + "/rec/RecoveryList.csv");
  for (auto want : {"\\=SUM(A1).txt,'=SUM(A1).txt,3,", "\\@cmd.txt,'@cmd.txt,3,", "\\plain.txt,plain.txt,3,"})
    EXPECT_TRUE(contains(list, want)) << want << "\n" << list;
}
