// The translation tables and the lookup behind every message: the tables themselves (verbs,
// placeholders, coverage of every Korean text the system shows, every L()/Lf() literal in the
// sources), the fallback rules, the translators for stored Korean texts, and one scan printed
// in another language end to end.
#include "engine/i18n/i18n.h"
#include "engine/session/tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "tests/test_util.h"

namespace fs = std::filesystem;
using kv::L;
using kv::LIn;

namespace {

const fs::path kLangDir = fs::path(KV_SOURCE_DIR) / "engine" / "lang";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The reviewed key list: one JSON-escaped key a line; "#@ all" starts the one section.
struct KeyList {
  std::vector<std::string> all;
};

const KeyList& keyList() {
  static const KeyList kl = [] {
    KeyList k;
    std::ifstream in(kLangDir / "texts.txt");
    EXPECT_TRUE(in) << "engine/lang/texts.txt is missing";
    std::string line;
    std::vector<std::string>* cur = &k.all;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      if (line.rfind("#@", 0) == 0) {
        std::string sec = line.substr(2);
        sec.erase(0, sec.find_first_not_of(' '));
        // Every text is translated in every table: there is no English-only section any more.
        EXPECT_EQ(sec, "all") << "texts.txt:" << n << ": unknown section " << sec;
        continue;
      }
      if (line.empty() || line[0] == '#') continue;
      auto j = nlohmann::json::parse("\"" + line + "\"", nullptr, false);
      if (j.is_discarded() || !j.is_string()) {
        ADD_FAILURE() << "texts.txt:" << n << ": not a JSON string body: " << line;
        continue;
      }
      cur->push_back(j.get<std::string>());
    }
    return k;
  }();
  return kl;
}

// Every table file present, parsed straight from the source tree.
std::map<std::string, nlohmann::json> tableFiles() {
  std::map<std::string, nlohmann::json> t;
  for (auto& e : fs::directory_iterator(kLangDir)) {
    if (e.path().extension() != ".json") continue;
    t[e.path().stem().string()] = nlohmann::json::parse(slurp(e.path()), nullptr, false);
  }
  return t;
}

// printf verbs in order (flags, width, precision and the verb letter); "%%" is not a verb.
std::vector<std::string> verbs(const std::string& s) {
  static const std::regex re(R"(%[-+ #0]*(\d+|\*)?(\.(\d+|\*))?[a-zA-Z%])");
  std::vector<std::string> v;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    if (it->str() != "%%") v.push_back(it->str());
  return v;
}

std::multiset<std::string> placeholders(const std::string& s) {
  static const std::regex re(R"(\{[a-z]+\})");
  std::multiset<std::string> m;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) m.insert(it->str());
  return m;
}

bool hasHangul(const std::string& s) {
  // Hangul syllables U+AC00..U+D7A3 are EA B0 80 .. ED 9E A3 in UTF-8; jamo U+3131..U+318E
  // are E3 84 B1 .. E3 86 8E.
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    unsigned a = uint8_t(s[i]), b = uint8_t(s[i + 1]), c = uint8_t(s[i + 2]);
    unsigned cp = ((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F);
    if ((a & 0xF0) == 0xE0 && (b & 0xC0) == 0x80 && (c & 0xC0) == 0x80 &&
        ((cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x3131 && cp <= 0x318E)))
      return true;
  }
  return false;
}

size_t count(const std::string& s, char c) { return size_t(std::count(s.begin(), s.end(), c)); }

bool endsWith(const std::string& s, const std::string& t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Each test leaves the process language as it found it ("ko").
class I18n : public ::testing::Test {
 protected:
  void TearDown() override { kv::SetLang("ko"); }
};

}  // namespace

TEST(LangTables, EveryValueKeepsTheShapeOfItsKey) {
  auto files = tableFiles();
  ASSERT_TRUE(files.count("en"));
  for (auto& [code, j] : files) {
    SCOPED_TRACE("table " + code);
    ASSERT_FALSE(j.is_discarded()) << code << ".json is not valid JSON";
    ASSERT_TRUE(j.is_object());
    ASSERT_TRUE(kv::IsLangCode(code) && code != "ko") << "no interface language uses " << code << ".json";
    // What the program embedded must be what the file says: a table the loader drops or
    // truncates would silently turn a language into English.
    EXPECT_EQ(kv::Table(code).size(), j.size());
    for (auto& [k, jv] : j.items()) {
      SCOPED_TRACE("key " + k);
      ASSERT_TRUE(jv.is_string());
      std::string v = jv.get<std::string>();
      EXPECT_FALSE(v.empty());
      EXPECT_EQ(verbs(v), verbs(k)) << v;
      EXPECT_EQ(placeholders(v), placeholders(k)) << v;
      // Folder-name formats are shown without their leading backslash, which the translator
      // strips; affixes joined to other text keep their outer spaces.
      EXPECT_EQ(!k.empty() && k[0] == '\\', !v.empty() && v[0] == '\\') << v;
      EXPECT_EQ(!k.empty() && k.front() == ' ', !v.empty() && v.front() == ' ') << v;
      EXPECT_EQ(!k.empty() && k.back() == ' ', !v.empty() && v.back() == ' ') << v;
      // Dialog filters are "label|pattern|…" pairs and the CSV header is one record: their
      // separators are structure, not prose.
      if (count(k, '|') > 0) {
        EXPECT_EQ(count(v, '|'), count(k, '|')) << v;
      }
      if (k.rfind("폴더,이름,", 0) == 0) {
        EXPECT_EQ(count(v, ','), count(k, ',')) << v;
      }
      // Translated file names and name prefixes must stay one valid path component with the
      // same extension.
      bool fileName = false;
      for (std::string ext : {".csv", ".vcf", ".txt"})
        if (endsWith(k, ext)) {
          fileName = true;
          EXPECT_TRUE(endsWith(v, ext)) << v;
        }
      if (fileName || endsWith(k, "_")) {
        EXPECT_EQ(v.find_first_of("\\/:*?\"<>|"), std::string::npos) << v;
      }
      if (code != "en") {
        EXPECT_FALSE(hasHangul(v)) << "untranslated Korean: " << v;
      }
    }
  }
}

TEST(LangTables, CoverEveryTextTheSystemShows) {
  const auto& kl = keyList();
  ASSERT_FALSE(kl.all.empty());
  std::set<std::string> known(kl.all.begin(), kl.all.end());
  EXPECT_EQ(known.size(), kl.all.size()) << "texts.txt repeats a key";

  auto files = tableFiles();
  for (auto& lang : kv::Langs()) {
    if (lang.Code == "ko") continue;
    SCOPED_TRACE("table " + lang.Code);
    auto it = files.find(lang.Code);
    ASSERT_TRUE(it != files.end()) << "engine/lang/" << lang.Code << ".json is missing";
    const auto& j = it->second;
    ASSERT_TRUE(j.is_object());
    for (auto& k : kl.all) {
      auto v = j.find(k);
      EXPECT_TRUE(v != j.end() && v->is_string() && !v->get<std::string>().empty()) << "missing: " << k;
    }
    // A key nobody looks up is usually a typo of one that is looked up.
    for (auto& [k, v] : j.items()) EXPECT_TRUE(known.count(k)) << "not in texts.txt: " << k;
  }
}

// Every Korean literal handed to L()/Lf() in the program must be a key, so a new message
// cannot ship without translations; so must the Korean texts stored in the session and
// translated only when shown (phases, notes, volume-fact labels, partition types).
TEST(LangTables, EveryLiteralInTheSourcesIsAKey) {
  const auto& en = kv::Table("en");
  static const std::regex call(
      R"re((?:\bLf?\(|\bsetPhase\(|\bNote\s*=|\bVolInfo\[|\bsetVolFact\(|\bType\s*=)\s*"((?:[^"\\]|\\.)*)")re");
  int seen = 0;
  for (std::string top : {"engine", "cli", "platform", "app"}) {
    fs::path root = fs::path(KV_SOURCE_DIR) / top;
    if (!fs::exists(root)) continue;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      auto ext = e.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      std::string src = slurp(e.path());
      for (auto it = std::sregex_iterator(src.begin(), src.end(), call); it != std::sregex_iterator(); ++it) {
        // C++ escapes in these literals are \\, \" and \n; JSON reads them the same way.
        auto j = nlohmann::json::parse("\"" + (*it)[1].str() + "\"", nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << e.path() << ": " << (*it)[1].str();
        std::string key = j.get<std::string>();
        if (!hasHangul(key)) continue;
        ++seen;
        EXPECT_TRUE(en.count(key)) << fs::relative(e.path(), KV_SOURCE_DIR).string() << ": no translation for \"" << key
                                   << "\"";
      }
    }
  }
  EXPECT_GT(seen, 0) << "the source scan found no L() calls at all";
}

namespace {

// The string literals of a script ('…', "…", `…`), comments skipped; escapes are kept as written.
std::vector<std::string> scriptLiterals(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "//") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) break;
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
    } else if (s[i] == '\'' || s[i] == '"' || s[i] == '`') {
      char q = s[i];
      std::string lit;
      for (++i; i < s.size() && s[i] != q; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) lit += s[i++];
        lit += s[i];
      }
      out.push_back(lit);
    }
  }
  return out;
}

// Attribute values and text between tags of a page document.
std::vector<std::string> markupTexts(const std::string& s) {
  std::vector<std::string> out;
  bool inTag = false;
  std::string cur;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!inTag && c == '<') {
      out.push_back(cur), cur.clear(), inTag = true;
    } else if (inTag && c == '>') {
      inTag = false;
    } else if (inTag && c == '"') {
      size_t e = s.find('"', i + 1);
      if (e == std::string::npos) break;
      out.push_back(s.substr(i + 1, e - i - 1));
      i = e;
    } else if (!inTag) {
      cur += c;
    }
  }
  for (auto& t : out) {
    t.erase(0, t.find_first_not_of(" \n\t"));
    t.erase(t.find_last_not_of(" \n\t") + 1);
  }
  return out;
}

}  // namespace

// The page shows its Korean texts through the dictionary, so each one must be a key that
// every table translates.
TEST(LangTables, EveryKoreanTextOfThePageIsAKey) {
  const auto& en = kv::Table("en");
  int seen = 0;
  for (auto& e : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "app" / "page")) {
    auto ext = e.path().extension();
    std::string src = slurp(e.path());
    std::vector<std::string> texts = ext == ".js" ? scriptLiterals(src) : ext == ".html" ? markupTexts(src) : std::vector<std::string>{};
    for (auto& t : texts) {
      if (!hasHangul(t)) continue;
      ++seen;
      EXPECT_TRUE(en.count(t)) << e.path().filename().string() << ": not a key: \"" << t << "\"";
    }
  }
  EXPECT_GT(seen, 100) << "the page's texts were not found";
}

TEST_F(I18n, LookupFallsBackToEnglishThenToTheKey) {
  EXPECT_EQ(kv::CurrentLang(), "ko");
  EXPECT_TRUE(kv::Dict().empty());
  EXPECT_EQ(L("MFT를 읽을 수 없습니다"), "MFT를 읽을 수 없습니다");

  struct Case {
    const char *lang, *key, *want;
  } cases[] = {
      {"en", "MFT를 읽을 수 없습니다", "Cannot read the MFT"},
      {"ja", "MFT를 읽을 수 없습니다", "MFTを読み込めません"},
      {"zh-TW", "부재중", "未接"},
      {"de", "좋음 (추정)", "Gut (geschätzt)"},
      {"ja", "좋음 (추정)", "良好（推定）"},
      {"ja", "아직 없는 문장", "아직 없는 문장"},  // no entry anywhere: the Korean itself
      {"ko", "부재중", "부재중"},
  };
  for (auto& c : cases) EXPECT_EQ(LIn(c.lang, c.key), c.want) << c.lang << " " << c.key;

  EXPECT_FALSE(kv::SetLang("xx"));
  EXPECT_EQ(kv::CurrentLang(), "ko");

  ASSERT_TRUE(kv::SetLang("de"));
  EXPECT_EQ(L("일부 손상 가능"), "Möglicherweise teilweise beschädigt");
  auto d = kv::Dict();
  EXPECT_EQ(d["좋음 (추정)"], "Gut (geschätzt)");
  EXPECT_EQ(d.size(), kv::Table("en").size()) << "the page dictionary must hold every English key";

  ASSERT_TRUE(kv::SetLang("ja"));
  d = kv::Dict();
  EXPECT_EQ(d["부재중"], "不在着信");
  EXPECT_EQ(d["저장됨 (열기 미검증)"], "保存済み（開けるか未確認）");
  EXPECT_EQ(kv::Lf("잃어버린 파티션 발견: %s, 위치 %.1fGB, 크기 %.1fGB", "NTFS", 1.25, 64.0),
            "失われたパーティションを検出: NTFS、位置 1.2GB、サイズ 64.0GB");
}

TEST_F(I18n, VolumeFactsAreReformatted) {
  struct Case {
    const char *lang, *in, *want;
  } cases[] = {
      {"en", "512바이트", "512 bytes"},
      {"en", "1234567개", "1234567"},
      {"ja", "4096바이트", "4096 バイト"},
      {"en", "NTFS", "NTFS"},
      {"en", "GPT", "GPT"},
      {"en", "바이트", "바이트"},          // no number in front
      {"en", "-5바이트", "-5바이트"},      // not a plain decimal
      {"en", "1 2바이트", "1 2바이트"},
      {"en", "99999999999999999999바이트", "99999999999999999999바이트"},  // does not fit
      {"en", "없음", "None"},
      {"ko", "512바이트", "512바이트"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(kv::SetLang(c.lang));
    EXPECT_EQ(kv::translateVolVal(c.in), c.want) << c.lang << " " << c.in;
  }
  ASSERT_TRUE(kv::SetLang("en"));
  auto out = kv::TranslateVolInfo({{"파일시스템", "NTFS"}, {"클러스터", "4096바이트"}, {"MFT 레코드", "77개"}});
  EXPECT_EQ(out, (std::map<std::string, std::string>{{"File system", "NTFS"}, {"Cluster size", "4096 bytes"}, {"MFT records", "77"}}));
}

TEST_F(I18n, FolderNodesShowTranslatedNames) {
  struct Case {
    const char *lang, *name, *path, *want;
  } cases[] = {
      {"en", "파티션2 DATA (NTFS)", "\\파티션2 DATA (NTFS)", "Partition 2 DATA (NTFS)"},
      {"en", "파티션12", "\\파티션12", "Partition 12"},
      {"ja", "파티션1 (FAT32)", "\\파티션1 (FAT32)", "パーティション1 (FAT32)"},
      {"en", "[찾은 파티션3] (FAT32)", "\\[찾은 파티션3] (FAT32)", "[Found partition 3] (FAT32)"},
      {"zh-CN", "[찾은 파티션3] (exFAT)", "\\[찾은 파티션3] (exFAT)", "[找到的分区3] (exFAT)"},
      {"en", "사진", "\\[RAW 검색]\\사진", "Photos"},
      {"en", "사진", "\\Users\\사진", "사진"},  // a user's own folder keeps its name
      {"en", "[RAW 검색]", "\\[RAW 검색]", "[RAW search]"},
      {"en", "[위치 모름]", "\\파티션1\\[위치 모름]", "[Unknown location]"},
      {"en", "[포맷 전 파일]", "\\[포맷 전 파일]", "[Pre-format files]"},
      {"en", "파티션", "\\파티션", "파티션"},
      {"en", "파티션2x", "\\파티션2x", "파티션2x"},
      {"en", "파티션99999999999999999999", "", "파티션99999999999999999999"},
      {"en", "[찾은 파티션] (NTFS)", "", "[찾은 파티션] (NTFS)"},
      {"en", "[찾은 파티션3", "", "[찾은 파티션3"},
      {"ko", "파티션2 DATA (NTFS)", "", "파티션2 DATA (NTFS)"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(kv::SetLang(c.lang));
    EXPECT_EQ(kv::TranslateTreeName(c.name, c.path), c.want) << c.lang << " " << c.name << " in " << c.path;
  }
}

TEST_F(I18n, RepairNotesAreTranslatedWithTheirValues) {
  struct Case {
    const char *lang, *note, *want;
  } cases[] = {
      {"en", "", ""},
      {"en", "문서/ZIP 부분 복구 완료 (17개 항목, 일부 엔트리 손상)", "Document/ZIP partly recovered (17 entries; some entries damaged)"},
      {"en", "PDF xref·트레일러 재구축 완료 (3개 객체)", "PDF xref table and trailer rebuilt (3 objects)"},
      {"en", "샘플 영상 참조로 비디오 트랙(120프레임) 복구 완료 (오디오 트랙은 재구성 제외)",
       "Video track (120 frames) recovered using the sample video (audio track not rebuilt)"},
      {"ja", "샘플 영상 참조로 비디오 트랙(120프레임) 복구 완료", "サンプル動画を参照してビデオトラック(120 フレーム)を復元しました"},
      {"en", "샘플 영상 참조로 비디오 트랙(75프레임) 복구 완료 · 3.0초, 오디오 2.9초",
       "Video track (75 frames) recovered using the sample video · 3.0 s, audio 2.9 s"},
      {"en", "샘플 영상 참조로 비디오 트랙(75프레임) 복구 완료 (오디오 트랙은 재구성 제외) · 3.0초",
       "Video track (75 frames) recovered using the sample video (audio track not rebuilt) · 3.0 s"},
      {"en", "정상 샘플 영상과 손상 파일의 코덱이 다릅니다 (샘플: H.264, 손상 파일: H.265). 같은 기기·같은 설정으로 녹화된 샘플 영상을 선택해 주세요",
       "The sample video and the damaged file use different codecs (sample: H.264, damaged file: H.265). Choose a sample video "
       "recorded on the same device with the same settings"},
      {"ja", "정상 샘플 영상의 해상도(320x240)가 손상 파일의 해상도(640x480)와 다릅니다. 같은 기기·같은 설정으로 녹화된 샘플 영상을 선택해 주세요",
       "サンプル動画の解像度 (320x240) が破損ファイルの解像度 (640x480) と異なります。同じ機器・同じ設定で録画したサンプル動画を選択してください"},
      {"en", "샘플 영상 참조로 비디오 트랙(7프레임) 복구 완료 · 1초", "샘플 영상 참조로 비디오 트랙(7프레임) 복구 완료 · 1초"},
      {"en", "JPEG 세그먼트 재조립 복구 완료", "JPEG repaired by reassembling its segments"},
      {"en", "정상 샘플 영상을 읽을 수 없습니다: open ref.mp4: no such file", "Cannot read the sample video: open ref.mp4: no such file"},
      {"zh-CN", "BMP 이미지 디코딩에 실패했습니다: short read", "BMP 图像解码失败: short read"},
      {"en", "문서/ZIP 부분 복구 완료 (x개 항목, 일부 엔트리 손상)", "문서/ZIP 부분 복구 완료 (x개 항목, 일부 엔트리 손상)"},
      {"en", "unexpected EOF", "unexpected EOF"},
      {"ko", "문서/ZIP 부분 복구 완료 (17개 항목, 일부 엔트리 손상)", "문서/ZIP 부분 복구 완료 (17개 항목, 일부 엔트리 손상)"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(kv::SetLang(c.lang));
    EXPECT_EQ(kv::TranslateRepairNote(c.note), c.want) << c.lang << " " << c.note;
  }
}

// A scan run with --lang ja prints its summary and log in Japanese, with no Korean left over.
TEST(I18nCLI, ScanSummaryInJapanese) {
  std::string dir = kvtest::buildFixture("make_lang_disk.sh");
  ASSERT_FALSE(dir.empty());
  std::string img = dir + "/mbr_fat.img";

  auto ja = kvtest::runCLI("scan --lang ja " + img);
  ASSERT_EQ(ja.status, 0) << ja.err;
  EXPECT_NE(ja.err.find("パーティション形式: MBR"), std::string::npos) << ja.err;
  EXPECT_NE(ja.err.find("パーティション1"), std::string::npos) << ja.err;
  EXPECT_NE(ja.err.find("すべてのファイル: "), std::string::npos) << ja.err;
  EXPECT_NE(ja.err.find("不良セクター: 0"), std::string::npos) << ja.err;
  // The scan log is made in the language of the moment.
  EXPECT_NE(ja.err.find("ディスク全体のイメージとして認識しました(MBR、パーティション 1 個)"), std::string::npos) << ja.err;
  EXPECT_FALSE(hasHangul(ja.err)) << ja.err;

  auto ko = kvtest::runCLI("scan --lang ko " + img);
  ASSERT_EQ(ko.status, 0) << ko.err;
  EXPECT_NE(ko.err.find("전체 파일: "), std::string::npos) << ko.err;

  auto unknown = kvtest::runCLI("scan --lang xx " + img);
  EXPECT_NE(unknown.status, 0);
}
