// Interface language. Every user-visible text is Korean in the code and is itself the key of
// the translation tables (engine/lang/<code>.json, built into the binary). Messages are
// translated when made; texts stored in Korean (notes, folder names, volume facts, repair
// notes) are translated when shown, through the special translators below.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/format.h"

namespace kv {

struct LangInfo {
  std::string Code, Name;
};

// The ten interface languages in display order; "ko" is the base language and has no table.
const std::vector<LangInfo>& Langs();
bool IsLangCode(std::string_view code);

// The process-wide interface language ("ko" until set). Unknown codes are refused (false).
bool SetLang(std::string_view code);
std::string CurrentLang();

// The translation of a Korean text in the current language, else English, else the text.
std::string L(std::string_view ko);
// The same lookup for an explicit language.
std::string LIn(std::string_view lang, std::string_view ko);
// Translates the format string, then fills it: the way every message with values is made.
template <class... A>
std::string Lf(std::string_view ko, const A&... a) {
  return Sprintf(L(ko), a...);
}

// The merged dictionary the page translates its labels with: English overlaid with the
// current language; empty for Korean.
std::map<std::string, std::string> Dict();
// One table as loaded (empty when the language has none).
const std::map<std::string, std::string>& Table(std::string_view lang);

std::string translateVolVal(const std::string& v);
std::map<std::string, std::string> TranslateVolInfo(const std::map<std::string, std::string>& info);
// Reads the decimal digits at pos (advancing it); false when there are none or they overflow.
bool readDecimal(std::string_view text, size_t& pos, int64_t& v);
// True when text is prefix + a decimal integer + suffix; the integer goes to out.
bool parseWrappedInt(std::string_view text, std::string_view prefix, std::string_view suffix, int64_t& out);
std::string TranslateRepairNote(const std::string& note);

}  // namespace kv
