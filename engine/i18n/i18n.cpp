// The translation tables, parsed once from the embedded JSON on first use (a function-local
// static, so the first use from any thread is safe), and the current language as an atomic
// index, so that L() may run on any thread while the language changes. A lookup is one map
// find per text; the translators of stored Korean texts only parse numbers they have bounded.
#include "engine/i18n/i18n.h"

#include <atomic>
#include <nlohmann/json.hpp>


namespace kv {

const std::vector<std::pair<std::string_view, std::string_view>>& embeddedLangTables();

namespace {

using Table_t = std::map<std::string, std::string, std::less<>>;

struct Tables {
  std::map<std::string, std::map<std::string, std::string>, std::less<>> byLang;
  Tables() {
    for (auto& [code, text] : embeddedLangTables()) {
      // A table that cannot be parsed is left out without a message.
      auto j = nlohmann::json::parse(text, nullptr, false);
      if (j.is_discarded() || !j.is_object()) continue;
      auto& t = byLang[std::string(code)];
      for (auto& [k, v] : j.items())
        if (v.is_string()) t[k] = v.get<std::string>();
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

std::atomic<int> g_lang{0};  // index into Langs()

const std::map<std::string, std::string> kEmpty;

bool lookup(std::string_view lang, std::string_view ko, std::string& out) {
  const auto& t = Table(lang);
  auto it = t.find(std::string(ko));
  if (it == t.end() || it->second.empty()) return false;
  out = it->second;
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits at text[pos]; false when there is none or it overflows.
}  // namespace

bool readDecimal(std::string_view text, size_t& pos, int64_t& v) {
  size_t st = pos;
  v = 0;
  while (pos < text.size() && isDigit(text[pos])) {
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (text[pos++] - '0');
  }
  return pos > st;
}

const std::vector<LangInfo>& Langs() {
  static const std::vector<LangInfo> l = {
      {"ko", "한국어"},     {"en", "English"}, {"ja", "日本語"},   {"zh-CN", "简体中文"},  {"zh-TW", "繁體中文"},
      {"es", "Español"},  {"fr", "Français"}, {"de", "Deutsch"}, {"vi", "Tiếng Việt"}, {"ru", "Русский"},
  };
  return l;
}

bool IsLangCode(std::string_view code) {
  for (auto& l : Langs())
    if (l.Code == code) return true;
  return false;
}

bool SetLang(std::string_view code) {
  const auto& ls = Langs();
  for (size_t i = 0; i < ls.size(); ++i)
    if (ls[i].Code == code) {
      g_lang.store(int(i));
      return true;
    }
  return false;
}

std::string CurrentLang() { return Langs()[size_t(g_lang.load())].Code; }

const std::map<std::string, std::string>& Table(std::string_view lang) {
  const auto& t = tables().byLang;
  auto it = t.find(lang);
  return it == t.end() ? kEmpty : it->second;
}

std::string LIn(std::string_view lang, std::string_view ko) {
  if (lang == "ko") return std::string(ko);
  std::string out;
  if (lookup(lang, ko, out)) return out;
  if (lookup("en", ko, out)) return out;
  return std::string(ko);
}

std::string L(std::string_view ko) { return LIn(CurrentLang(), ko); }

std::map<std::string, std::string> Dict() {
  std::string lang = CurrentLang();
  if (lang == "ko") return {};
  std::map<std::string, std::string> d;
  for (auto& [k, v] : Table("en"))
    if (!v.empty()) d[k] = v;
  if (lang != "en")
    for (auto& [k, v] : Table(lang))
      if (!v.empty()) d[k] = v;
  return d;
}

bool parseWrappedInt(std::string_view text, std::string_view prefix, std::string_view suffix, int64_t& out) {
  if (text.size() < prefix.size() + suffix.size() + 1) return false;
  if (text.substr(0, prefix.size()) != prefix || text.substr(text.size() - suffix.size()) != suffix) return false;
  std::string_view mid = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  size_t pos = 0;
  int64_t v;
  if (!readDecimal(mid, pos, v) || pos != mid.size()) return false;
  out = v;
  return true;
}

std::string translateVolVal(const std::string& v) {
  int64_t n;
  if (parseWrappedInt(v, "", "바이트", n)) return Lf("%d바이트", n);
  if (parseWrappedInt(v, "", "개", n)) return Lf("%d개", n);
  return L(v);
}

std::map<std::string, std::string> TranslateVolInfo(const std::map<std::string, std::string>& info) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : info) out[L(k)] = translateVolVal(v);
  return out;
}

std::string TranslateRepairNote(const std::string& note) {
  if (note.empty()) return note;
  std::string t = L(note);
  if (t != note) return t;
  for (std::string_view pre : {std::string_view("정상 샘플 영상을 읽을 수 없습니다: "), std::string_view("BMP 이미지 디코딩에 실패했습니다: ")})
    if (note.rfind(pre, 0) == 0) return L(pre) + note.substr(pre.size());
  static const char* const patterns[] = {
      "문서/ZIP 중앙 디렉터리 재구축 완료 (%d개 항목 복구)",
      "문서/ZIP 부분 복구 완료 (%d개 항목, 일부 엔트리 손상)",
      "PDF xref·트레일러 재구축 완료 (%d개 객체)",
      "샘플 영상 참조로 비디오 트랙(%d프레임) 복구 완료 (오디오 트랙은 재구성 제외)",
      "샘플 영상 참조로 비디오 트랙(%d프레임) 복구 완료",
  };
  for (const char* p : patterns) {
    std::string_view pv = p;
    size_t at = pv.find("%d");
    int64_t n;
    if (parseWrappedInt(note, pv.substr(0, at), pv.substr(at + 2), n)) return Lf(p, n);
  }
  return L(note);
}

}  // namespace kv
