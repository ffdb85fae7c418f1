/*
 * Implements the shared test helpers: an in-memory reader whose chosen sectors fail, disks built
 * over it or over image files, shell runners, and fixtures and DFTT images unpacked once under the
 * build tree. It also provides hashing, tab-separated manifest parsing, and matching of a scan's
 * files against a manifest. Fixture builds take a per-script file lock and are skipped when a
 * stamp of the script's hash matches. Manifests go through readSplit, whose padding lets readers
 * index every expected column.
 */
#include "test_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace kvtest {

// Every call is counted, including reads that start past the end.
kv::IOResult MemReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
  {
    std::lock_guard lk(mu_);
    ++calls_;
  }
  // An offset at or past the end yields zero bytes and EndOfFile.
  if (off >= int64_t(data_.size())) return {0, kv::engErr::EndOfFile()};
  int64_t n = std::min<int64_t>(int64_t(buf.size()), int64_t(data_.size()) - off);
  // p steps once per sector: the start offset, then each following sector boundary. With sector
  // 512, off 700 and n 1000, p is 700, 1024, 1536, which checks sectors 1, 2 and 3. If sector 2 is
  // bad, the first 324 bytes are returned with the error.
  for (int64_t p = off; p < off + n; p = (p / sector_ + 1) * sector_) {
    if (failAll || bad.count(p / sector_)) {
      int64_t good = p - off;
      std::copy_n(data_.begin() + off, good, buf.begin());
      return {good, kv::engErr("I/O error")};
    }
  }
  std::copy_n(data_.begin() + off, n, buf.begin());
  // A read cut short by the end of the data returns what it got together with EndOfFile.
  if (n < int64_t(buf.size())) return {n, kv::engErr::EndOfFile()};
  return {n, {}};
}

// The disk always gets sector size 512, the same as the reader's default. keep lets a test mark
// bad sectors or read the call count after building the disk.
std::shared_ptr<kv::Disk> memDisk(std::vector<uint8_t> data, std::shared_ptr<MemReader>* keep) {
  auto r = std::make_shared<MemReader>(std::move(data));
  int64_t size = int64_t(r->data().size());
  if (keep) *keep = r;
  return std::make_shared<kv::Disk>(r, size, 512, "mem");
}

std::shared_ptr<kv::Disk> openImageDisk(const std::string& path) {
  kv::platform::RawSource src;
  // A non-null result from OpenRaw means it failed, so the caller gets null.
  if (kv::platform::OpenRaw(path, src)) return nullptr;
  return std::make_shared<kv::Disk>(src.reader, src.size, src.sector, src.name);
}

std::vector<uint8_t> entryBytes(kv::Disk& d, const kv::FileEntry& f) {
  std::vector<uint8_t> out;
  for (auto& r : f.Runs) {
    // Each run adds at most what is left of Size, so the last run's slack is dropped. With Size
    // 1000 and two 512-byte runs, the reads are 512 and 488 bytes.
    int64_t n = std::min<int64_t>(r.Len, f.Size - int64_t(out.size()));
    if (n <= 0) break;
    auto b = d.Read(r.Off, n);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

int sh(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.append(buf, n);
  int st = pclose(p);
  if (out) *out = o;
  // Returns -1 when popen fails or the command ended by a signal rather than by exiting.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have(const std::string& prog) { return sh("command -v " + prog + " >/dev/null 2>&1") == 0; }

std::string otherFsDir(const std::string& name) {
  struct stat a{}, b{};
  // Returns empty when either stat fails or /dev/shm lies on the build tree's device.
  if (::stat(KV_BINARY_DIR, &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return {};
  std::string d = "/dev/shm/kv-" + name + "-" + std::to_string(::getpid());
  fs::remove_all(d);
  return d;
}

std::string scratchDir(const std::string& name) {
  fs::path p = fs::path(KV_BINARY_DIR) / "scratch" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string();
}

std::string sharedTestdata() { return (fs::path(KV_SOURCE_DIR) / ".." / "shared" / "testdata").lexically_normal().string(); }

std::string dfttDir(const std::string& name) {
  fs::path dst = fs::path(KV_BINARY_DIR) / "dftt" / name;
  // The .done marker is written only after a successful unzip. An interrupted or failed extract
  // therefore leaves no marker and is redone next time.
  if (!fs::exists(dst / ".done")) {
    fs::remove_all(dst);
    fs::create_directories(dst);
    std::string zip = sharedTestdata() + "/dftt/" + name + ".zip";
    if (sh("unzip -q -o '" + zip + "' -d '" + dst.string() + "'") != 0) return {};
    std::ofstream(dst / ".done") << "ok";
  }
  return dst.string();
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string buildFixture(const std::string& script) {
  // Test processes run in parallel: a file lock keeps them from building one fixture twice.
  fs::create_directories(fs::path(KV_BINARY_DIR) / "fixtures");
  std::string lockPath = (fs::path(KV_BINARY_DIR) / "fixtures" / (script + ".lock")).string();
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // If the lock file cannot be opened, the build proceeds unlocked. Unlock closes the fd on every
  // return, which releases the lock.
  if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) ::close(fd);
    }
  } unlock{lockFd};
  fs::path src = fs::path(KV_SOURCE_DIR) / "tests" / "fixtures" / script;
  auto body = readFile(src.string());
  // The stamp depends only on the script's bytes, so editing the script forces a rebuild. It is
  // written last, so a failed build is retried.
  std::string stamp = std::to_string(std::hash<std::string>{}(std::string(body.begin(), body.end())));
  fs::path out = fs::path(KV_BINARY_DIR) / "fixtures" / fs::path(script).stem();
  std::ifstream st(out / ".stamp");
  std::string have;
  std::getline(st, have);
  if (have == stamp) return out.string();
  fs::remove_all(out);
  fs::create_directories(out);
  std::string log;
  int rc = sh("bash '" + src.string() + "' '" + out.string() + "' 2>&1", &log);
  if (rc != 0) {
    std::fprintf(stderr, "fixture %s failed (%d):\n%s\n", script.c_str(), rc, log.c_str());
    return {};
  }
  std::ofstream(out / ".stamp") << stamp;
  return out.string();
}

CLIResult runCLI(const std::string& args) {
  CLIResult r;
  // The pid plus rand() keeps concurrent CLI runs in separate folders.
  std::string dir = scratchDir("cli-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::string cmd = std::string(KV_CLI) + " " + args + " >" + dir + "/out 2>" + dir + "/err";
  r.status = sh(cmd);
  std::ifstream o(dir + "/out"), e(dir + "/err");
  std::stringstream so, se;
  so << o.rdbuf();
  se << e.rdbuf();
  r.out = so.str();
  r.err = se.str();
  fs::remove_all(dir);
  return r;
}

std::string hex(std::span<const uint8_t> b) {
  static const char x[] = "0123456789abcdef";
  std::string o;
  o.reserve(b.size() * 2);
  // Each byte yields its high nibble first, then its low nibble.
  for (uint8_t c : b) o += x[c >> 4], o += x[c & 15];
  return o;
}

std::string digest(const EVP_MD* md, std::span<const uint8_t> b) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(b.data(), b.size(), out, &n, md, nullptr);
  return hex({out, n});
}

std::string fileSha(const std::string& path) { return digest(EVP_sha256(), readFile(path)); }

void box(std::vector<uint8_t>& v, const char* type, uint32_t payload, int64_t declared) {
  // The size is written big-endian. For payload 4 with no declared size, it is 12. declared lets a
  // test write a size that disagrees with the payload.
  uint32_t sz = declared >= 0 ? uint32_t(declared) : payload + 8;
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(sz >> s));
  v.insert(v.end(), type, type + 4);
  v.insert(v.end(), payload, 0x11);
}

std::vector<std::vector<std::string>> readSplit(const std::string& path, char sep, size_t columns) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, sep);) f.push_back(c);
    // getline drops a trailing empty field, so "a\tb\t" would give only two fields without this
    // line.
    if (!line.empty() && line.back() == sep) f.emplace_back();
    if (f.size() < columns) f.resize(columns);
    rows.push_back(std::move(f));
  }
  return rows;
}

std::map<std::string, ManEntry> readManifest(const std::string& path) {
  std::map<std::string, ManEntry> m;
  for (auto& f : readSplit(path, '\t', 5)) {
    // size stays 0 until after the path check, because stoll throws on the empty field of a padded
    // blank line. A duplicate path replaces the earlier entry.
    ManEntry e{f[0], f[1], 0, f[3], f[4]};
    if (e.path.empty()) continue;
    e.size = std::stoll(f[2]);
    for (char& c : e.path)
      if (c == '/') c = '\\';
    m[e.path] = e;
  }
  return m;
}

std::vector<NtfsManLine> readNtfsManifest(const std::string& dir) {
  std::vector<NtfsManLine> out;
  for (auto& f : readSplit(dir + "/manifest.tsv", '\t', 6)) out.push_back({f[0], f[2], f[3], f[4], f[5], std::stoll(f[1])});
  return out;
}

void matchManifest(const kv::Session& s, const std::map<std::string, ManEntry>& man,
                   const std::function<std::string(const kv::FileEntry&)>& path,
                   const std::function<void(const kv::FileEntry&, const ManEntry&)>& check,
                   std::map<std::string, kv::FilePtr>& found) {
  for (auto& f : s.Files) {
    std::string p = path(*f);
    // A duplicate path keeps the first file and fails the expectation.
    EXPECT_TRUE(found.emplace(p, f).second) << "listed twice: " << p;
    EXPECT_TRUE(man.count(p)) << "not on the volume: " << p;
  }
  for (auto& [p, m] : man) {
    SCOPED_TRACE(p);
    auto it = found.find(p);
    // ASSERT_NE returns from matchManifest, so entries after the first missing one go unchecked.
    ASSERT_NE(it, found.end()) << "missing";
    auto& f = *it->second;
    EXPECT_EQ(f.Size, m.size);
    EXPECT_EQ(f.Deleted, m.state == "deleted");
    EXPECT_GT(f.MTime, 0);
    check(f, m);
  }
}

}  // namespace kvtest
