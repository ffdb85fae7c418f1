// Checks that keep a source safe and a result honest: the medium's fingerprint recorded in a
// scan-session file and compared when the session is reconnected to a source; a scan stopped by
// the user recorded as stopped.
#include <mutex>
#include <shared_mutex>

#include "cli/commands.h"
#include "engine/i18n/i18n.h"
#include "engine/results/fingerprint.h"

namespace kv::cli {

std::string sessionFingerprint(Session& s, int64_t base) {
  std::vector<Part> parts;
  {
    std::shared_lock lk(s.mu);
    parts = s.Parts;
  }
  return s.D ? MediumFingerprint(*s.D, parts, base) : std::string();
}

bool sameMedium(Disk& d, const ScanSnapshot& snap, const std::string& path) {
  if (snap.Source.Fingerprint.empty()) {
    // Older session files recorded only the size; a card of the same model passes that test.
    printError(Lf("%s: 세션 파일에 매체 지문이 없어 크기만 비교했습니다", path));
    return true;
  }
  if (MediumFingerprint(d, snap.Parts, snap.Source.Off) == snap.Source.Fingerprint) return true;
  printError(Lf("%s: 스캔한 매체와 다른 매체입니다 (지문 불일치). 오프라인으로 엽니다", path));
  return false;
}

bool noteIfStopped(Session& s) {
  if (!g_interrupted.load() && !s.Stop.load()) return false;
  s.logLine(L("스캔이 중지되었습니다. 그때까지 찾은 파일은 유지됩니다"));
  return true;
}

}  // namespace kv::cli
