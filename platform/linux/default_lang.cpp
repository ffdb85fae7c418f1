// The interface language of the user's environment. The first of LC_ALL, LC_MESSAGES and LANG
// that is set decides, as POSIX orders them; its language (and for Chinese its region: Taiwan,
// Hong Kong and Macau write traditional characters) picks one of the supported codes.
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace kv::platform {

std::string DefaultLang() {
  const char* v = nullptr;
  for (const char* k : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    v = std::getenv(k);
    if (v && *v) break;
    v = nullptr;
  }
  if (!v) return "en";
  std::string s(v);
  if (s.rfind("ko", 0) == 0) return "ko";
  if (s.rfind("zh_TW", 0) == 0 || s.rfind("zh_HK", 0) == 0 || s.rfind("zh_MO", 0) == 0) return "zh-TW";
  if (s.rfind("zh", 0) == 0) return "zh-CN";
  for (const char* c : {"ja", "es", "fr", "de", "vi", "ru", "en"})
    if (s.rfind(c, 0) == 0) return c;
  return "en";
}

}  // namespace kv::platform
