// Checks that keep a source safe and a result honest: the medium's fingerprint recorded in a
// scan-session file and compared when the session is reconnected to a source; a scan stopped by
// the user recorded as stopped; a save folder that cannot take the files, found before the scan.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "cli/commands.h"
#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "engine/results/fingerprint.h"

namespace kv::cli {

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

int checkOutDir(const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = kv::u8path(out);
  if (fs::exists(p, ec) && !fs::is_directory(p, ec)) {
    printError(Lf("%s: 폴더가 아닙니다", out));
    return kExitError;
  }
  // Folders made only for this test are taken away again: a scan that saves nothing leaves none.
  fs::path made;
  for (fs::path a = fs::absolute(p, ec).lexically_normal(); !a.empty() && fs::symlink_status(a, ec).type() == fs::file_type::not_found;
       a = a.parent_path()) {
    made = a;
    if (a == a.parent_path()) break;
  }
  struct unmake {
    fs::path p;
    ~unmake() {
      std::error_code ec;
      if (!p.empty()) fs::remove_all(p, ec);
    }
  } undo{made};
  if (!fs::create_directories(p, ec) && ec) {
    printError(out + ": " + ec.message());
    return kExitError;
  }
  // Permission bits do not tell a read-only mount or an ACL apart: try a file.
  std::string probe = kv::u8str(p / ".kirovel2-write-test");
  int fd = kv::openFd(probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno != EEXIST) {
    printError(out + ": " + std::strerror(errno));
    return kExitError;
  }
  if (fd >= 0) {
    kv::closeFd(fd);
    kv::removeFile(probe);
  }
  return kExitOK;
}

bool quickFoundNoFS(Session& s, const ScanOpts& so) {
  if (so.Deep) return false;
  std::shared_lock lk(s.mu);
  // A single volume without a file system is swept anyway; a disk whose partitions hold none
  // that a reader knows is not.
  return s.VolInfo.count("파티션 방식") && !s.VolInfo.count("파일시스템");
}

bool noteIfStopped(Session& s) {
  if (!g_interrupted.load() && !s.Stop.load()) return false;
  s.logLine(L("스캔이 중지되었습니다. 그때까지 찾은 파일은 유지됩니다"));
  return true;
}

}  // namespace kv::cli
