// Linux side of the process and shell services: standard streams as they are, programs started
// by argument vector (posix_spawnp, no shell) and reaped by a thread of ours, the window as a
// Chromium app window (else xdg-open).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

engErr spawnDetached(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ);
  if (rc != 0) return engErr(argv[0] + ": " + std::strerror(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::string findOnPath(const char* prog) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t a = 0;
  while (a <= p.size()) {
    size_t b = p.find(':', a);
    if (b == std::string::npos) b = p.size();
    std::string cand = p.substr(a, b - a) + "/" + prog;
    if (b > a && ::access(cand.c_str(), X_OK) == 0) return cand;
    a = b + 1;
  }
  return {};
}

// The window's browser data lives in a folder of its own that no earlier run's state survives in.
std::string browserDataDir() {
  const char* c = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base = c && *c == '/' ? fs::path(c) : fs::path(home && *home ? home : "/tmp") / ".cache";
  fs::path d = base / "Kirovel2" / "window";
  std::error_code ec;
  fs::remove_all(d, ec);
  fs::create_directories(d, ec);
  return d.string();
}

}  // namespace

PathStat StatPath(const std::string& path) {
  PathStat r;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    r.err = errno;
    return r;
  }
  r.exists = true;
  r.dir = S_ISDIR(st.st_mode);
  r.file = S_ISREG(st.st_mode);
  r.device = S_ISBLK(st.st_mode);
  r.size = int64_t(st.st_size);
  r.mtime = int64_t(st.st_mtime);
  return r;
}

std::vector<std::string> ProcessArgs(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO); }

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

bool IsElevated() { return ::geteuid() == 0; }

engErr DeviceSupport() { return {}; }

engErr OpenInFileManager(const std::string& path) {
  struct stat st{};
  // A file manager cannot be asked portably to select a file: open the folder that holds it.
  std::string target = path;
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) target = fs::path(path).parent_path().string();
  return spawnDetached({"xdg-open", target});
}

engErr OpenAppWindow(const std::string& url) {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome-stable", "google-chrome"}) {
    std::string bin = findOnPath(name);
    if (bin.empty()) continue;
    std::vector<std::string> argv{bin, "--app=" + url, "--user-data-dir=" + browserDataDir(), "--no-first-run",
                                  "--no-default-browser-check", "--window-size=1380,860"};
    // Chromium refuses to start its sandbox as root.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    if (!spawnDetached(argv)) return {};
  }
  return spawnDetached({"xdg-open", url});
}

engErr AppWindowSupport() { return {}; }

}  // namespace kv::platform
