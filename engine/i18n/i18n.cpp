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

namespace {

// Matches a stored note against a format with %d, %.1f and %s verbs and gives the values; a
// %s takes the shortest text up to the literal that follows it.
bool matchNote(std::string_view note, std::string_view pat, std::vector<FmtArg>& args, std::vector<std::string>& strs) {
  args.clear();
  strs.clear();
  strs.reserve(8);
  size_t n = 0, p = 0;
  auto digits = [&](size_t& i) {
    size_t st = i;
    while (i < note.size() && note[i] >= '0' && note[i] <= '9') ++i;
    return i > st;
  };
  while (p < pat.size()) {
    if (pat[p] != '%') {
      if (n >= note.size() || note[n] != pat[p]) return false;
      ++n, ++p;
      continue;
    }
    std::string_view rest = pat.substr(p);
    if (rest.rfind("%d", 0) == 0) {
      int64_t v;
      if (!readDecimal(note, n, v)) return false;
      args.emplace_back(v);
      p += 2;
    } else if (rest.rfind("%.1f", 0) == 0) {
      size_t st = n;
      if (!digits(n) || n >= note.size() || note[n] != '.') return false;
      ++n;
      if (!digits(n)) return false;
      args.emplace_back(std::stod(std::string(note.substr(st, n - st))));
      p += 4;
    } else if (rest.rfind("%s", 0) == 0) {
      p += 2;
      size_t litEnd = pat.find('%', p);
      std::string_view lit = pat.substr(p, litEnd == std::string_view::npos ? std::string_view::npos : litEnd - p);
      size_t at = lit.empty() ? note.size() : note.find(lit, n + 1);
      if (at == std::string_view::npos || at <= n) return false;
      strs.emplace_back(note.substr(n, at - n));
      args.emplace_back(strs.back());
      n = at;
    } else {
      return false;
    }
  }
  return n == note.size();
}

}  // namespace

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
      "샘플 영상 참조로 비디오 트랙(%d프레임) 복구 완료 · %.1f초",
      "샘플 영상 참조로 비디오 트랙(%d프레임) 복구 완료 · %.1f초, 오디오 %.1f초",
      "샘플 영상 참조로 비디오 트랙(%d프레임) 복구 완료 (오디오 트랙은 재구성 제외) · %.1f초",
      "정상 샘플 영상과 손상 파일의 코덱이 다릅니다 (샘플: %s, 손상 파일: %s). 같은 기기·같은 설정으로 녹화된 샘플 영상을 선택해 주세요",
      "정상 샘플 영상의 해상도(%dx%d)가 손상 파일의 해상도(%dx%d)와 다릅니다. 같은 기기·같은 설정으로 녹화된 샘플 영상을 선택해 주세요",
  };
  std::vector<FmtArg> args;
  std::vector<std::string> strs;
  for (const char* p : patterns)
    if (matchNote(note, p, args, strs)) return vformat(L(p), args);
  return L(note);
}

}  // namespace kv
