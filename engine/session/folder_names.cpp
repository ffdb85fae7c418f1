// The folder names the scan makes up itself ("[RAW 검색]", "파티션2 ...", "[찾은 파티션1] (NTFS)")
// are stored in Korean so that paths stay stable; this turns one of them into the current
// language for display, leaving every other name as found.
#include "engine/i18n/i18n.h"
#include "engine/session/tables.h"

namespace kv {

std::string TranslateTreeName(const std::string& name, const std::string& path) {
  if (name == "[RAW 검색]" || name == "[위치 모름]" || name == "[포맷 전 파일]") return L(name);
  if (path.rfind("\\[RAW 검색]\\", 0) == 0)
    for (auto c : kCatNames)
      if (name == c) return L(name);
  std::string_view nv = name;
  const std::string_view part = "파티션";
  if (nv.substr(0, part.size()) == part) {
    size_t pos = part.size();
    int64_t n;
    if (readDecimal(nv, pos, n) && (pos == nv.size() || nv[pos] == ' ')) {
      std::string t = Lf("\\파티션%d", n);
      if (!t.empty() && t[0] == '\\') t.erase(0, 1);
      return t + std::string(nv.substr(pos));
    }
  }
  const std::string_view found = "[찾은 파티션";
  if (nv.substr(0, found.size()) == found && !nv.empty() && nv.back() == ')') {
    size_t pos = found.size();
    int64_t n;
    if (readDecimal(nv, pos, n) && nv.substr(pos, 3) == "] (") {
      std::string_view fs = nv.substr(pos + 3, nv.size() - pos - 4);
      std::string t = Lf("\\[찾은 파티션%d] (%s)", n, fs);
      if (!t.empty() && t[0] == '\\') t.erase(0, 1);
      return t;
    }
  }
  return name;
}

}  // namespace kv
