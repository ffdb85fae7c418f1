// Linux and Windows sides of engine/base/port.h. On Windows every path goes through toWide
// (UTF-8 → UTF-16) before it reaches the OS, descriptors come from _wopen with _O_BINARY and
// _O_NOINHERIT, positioned I/O is ReadFile/WriteFile with an offset in the OVERLAPPED record,
// and SHA-256, random bytes and CP949 come from the system (BCrypt, MultiByteToWideChar); on
// Linux SHA-256 is libcrypto's.
#include "engine/base/port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/base/sha256.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <iconv.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace kv {

#ifdef _WIN32

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first asks only for the length in UTF-16 units, the
// second fills a string of exactly that size. Empty input returns before any call, and a length of
// zero or less from the first call gives an empty string rather than a failure.
std::wstring toWide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// Mirror of toWide, from UTF-16 to UTF-8: the first call sizes the result in bytes, the second
// writes it, and a failed sizing gives an empty string.
std::string fromWide(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Turns the Windows error codes the wrappers below meet into errno values, so callers test one set
// on both systems. End of file maps to 0, and any code not listed becomes EIO.
int errnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_HANDLE_EOF: return 0;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
  }
}

// Seconds since 1970 in 100 ns units since 1601, as Windows file times count.
FILETIME fileTimeOf(int64_t utc) {
  // The 1601-to-1970 gap in seconds is added, then scaled to 100 ns units. For example, utc 0
  // gives 11644473600 × 10^7 = 116444736000000000, which is split into its low and high 32-bit
  // halves.
  uint64_t v = uint64_t(utc + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(v);
  ft.dwHighDateTime = DWORD(v >> 32);
  return ft;
}

}  // namespace

// Built from UTF-16 so that non-ASCII names reach the file system intact; u8str converts back.
std::filesystem::path u8path(std::string_view utf8) { return std::filesystem::path(toWide(utf8)); }
std::string u8str(const std::filesystem::path& p) { return fromWide(p.native()); }

int openFd(const std::string& path, int flags, int mode) {
  // The mode is cut to the read and write bits, the only ones _wopen takes. _O_BINARY stops
  // newline translation and _O_NOINHERIT keeps child processes from receiving the descriptor.
  return ::_wopen(toWide(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, mode & (_S_IREAD | _S_IWRITE));
}

// The descriptor's handle and an OVERLAPPED record naming offset off, which makes a ReadFile or
// WriteFile positioned; false (errno EBADF) for a descriptor without a handle.
static bool positioned(int fd, int64_t off, HANDLE& h, OVERLAPPED& ov) {
  h = HANDLE(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  ov = OVERLAPPED{};
  // The 64-bit offset is split into the two 32-bit halves OVERLAPPED holds.
  ov.Offset = DWORD(uint64_t(off));
  ov.OffsetHigh = DWORD(uint64_t(off) >> 32);
  return true;
}

int64_t preadFd(int fd, void* buf, size_t n, int64_t off) {
  HANDLE h;
  OVERLAPPED ov;
  if (!positioned(fd, off, h, ov)) return -1;
  DWORD got = 0;
  // A request is capped at 1 GiB so it fits a DWORD; the caller sees a short count and reads on.
  DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
  if (!ReadFile(h, buf, want, &got, &ov)) {
    DWORD e = GetLastError();
    // Reading at or past the end reports this error, and 0 is returned, as pread does there.
    if (e == ERROR_HANDLE_EOF) return 0;
    errno = errnoOf(e);
    return -1;
  }
  return int64_t(got);
}

int64_t pwriteFd(int fd, const void* buf, size_t n, int64_t off) {
  HANDLE h;
  OVERLAPPED ov;
  if (!positioned(fd, off, h, ov)) return -1;
  DWORD put = 0;
  // Same 1 GiB cap as preadFd; a larger write comes back short.
  DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
  if (!WriteFile(h, buf, want, &put, &ov)) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  return int64_t(put);
}

// _read and _write take an unsigned count, so both cap at 1 GiB and may return less than asked.
int64_t readFd(int fd, void* buf, size_t n) { return ::_read(fd, buf, unsigned(n > 0x40000000 ? 0x40000000 : n)); }
int64_t writeFd(int fd, const void* buf, size_t n) { return ::_write(fd, buf, unsigned(n > 0x40000000 ? 0x40000000 : n)); }
int closeFd(int fd) { return ::_close(fd); }
int removeFile(const std::string& path) { return ::_wunlink(toWide(path).c_str()); }

bool fdInfo(int fd, int64_t& size, bool& isDir) {
  struct _stat64 st;
  if (::_fstat64(fd, &st) != 0) return false;
  size = int64_t(st.st_size);
  isDir = (st.st_mode & _S_IFMT) == _S_IFDIR;
  return true;
}

std::FILE* openStdio(const std::string& path, const char* mode) {
  std::string m = mode;
  // Binary mode is added unless the caller gave it, so no newline translation happens.
  if (m.find('b') == std::string::npos) m += 'b';
  m += 'N';  // not inherited
  return ::_wfopen(toWide(path).c_str(), toWide(m).c_str());
}

// Any attribute result means something exists at the path. The Linux side uses lstat, so a
// symbolic link counts even when its target is gone.
bool pathExists(const std::string& path) {
  return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns 0 when nothing is there, 1 for a file and 2 for a directory; only the Linux side also
// returns 3, for other kinds such as devices.
int pathKind(const std::string& path, int64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &a)) return 0;
  if (size) *size = int64_t((uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
  return (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}

bool makeDir(const std::string& path, int) {
  if (CreateDirectoryW(toWide(path).c_str(), nullptr)) return true;
  DWORD e = GetLastError();
  // An existing entry becomes EEXIST so callers can tell it from a real failure; the mode argument
  // plays no part on Windows.
  errno = e == ERROR_ALREADY_EXISTS ? EEXIST : errnoOf(e);
  return false;
}

bool setFileTimes(const std::string& path, int64_t utc) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened as well as a file.
  HANDLE h = CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME ft = fileTimeOf(utc);
  // Last access and last write both take the time; the creation time is left as it is.
  bool ok = SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
  return ok;
}

int64_t freeBytes(const std::string& path) {
  ULARGE_INTEGER avail;
  // Counts the bytes available to the calling user, which can be fewer than the volume's total
  // free space; -1 on failure.
  if (!GetDiskFreeSpaceExW(toWide(path).c_str(), &avail, nullptr, nullptr)) return -1;
  return int64_t(avail.QuadPart);
}

bool localTm(std::time_t t, std::tm& out) { return ::localtime_s(&out, &t) == 0; }
bool utcTm(std::time_t t, std::tm& out) { return ::gmtime_s(&out, &t) == 0; }

int64_t utcSeconds(const std::tm& tm) {
  // Days from the civil date (proleptic Gregorian), months carried into years first.
  int64_t y = int64_t(tm.tm_year) + 1900, m = tm.tm_mon;
  // Months outside 0..11 are carried into the year first. tm_mon 13 gives year + 1 and month 1;
  // tm_mon -1 gives y -= 12/12 = 1, then m = -1 + 12 = 11.
  y += m >= 0 ? m / 12 : -((11 - m) / 12);
  m -= (y - (int64_t(tm.tm_year) + 1900)) * 12;
  int64_t mm = m + 1;  // 1..12
  int64_t yy = mm <= 2 ? y - 1 : y;
  // Years count from March, so February's leap day ends a year, and 400-year eras of 146097 days
  // hold the leap rule. tm_year 70, tm_mon 0, tm_mday 1 gives yy 1969, era 4, yoe 369, doy 306,
  // doe 135080, and days 584388 + 135080 - 719468 = 0.
  int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  int64_t yoe = yy - era * 400;
  int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + int64_t(tm.tm_mday) - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + int64_t(tm.tm_hour) * 3600 + int64_t(tm.tm_min) * 60 + tm.tm_sec;
}

bool localOffset(std::time_t t, long& off) {
  std::tm tm{};
  if (!localTm(t, tm)) return false;
  // The local wall time read as if it were UTC, minus the true instant, is the offset east of UTC.
  // At nine hours ahead, utcSeconds gives t + 32400, so off is 32400.
  off = long(utcSeconds(tm) - int64_t(t));
  return true;
}

bool randomBytes(void* buf, size_t n) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::optional<std::string> cp949ToUTF8(std::string_view s) {
  if (s.empty()) return std::string();
  // MB_ERR_INVALID_CHARS makes a bad byte sequence fail the call, so the caller gets nothing
  // instead of replacement characters.
  int n = MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), w.data(), n);
  return fromWide(w);
}

// Nothing to do on Windows; on Linux malloc_trim hands freed heap memory back to the system.
void trimHeap() {}

#else  // Linux

void trimHeap() { malloc_trim(0); }

std::filesystem::path u8path(std::string_view utf8) { return std::filesystem::path(utf8); }
std::string u8str(const std::filesystem::path& p) { return p.native(); }

int openFd(const std::string& path, int flags, int mode) { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }
int64_t preadFd(int fd, void* buf, size_t n, int64_t off) { return ::pread(fd, buf, n, off); }
int64_t pwriteFd(int fd, const void* buf, size_t n, int64_t off) { return ::pwrite(fd, buf, n, off); }
int64_t readFd(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
int64_t writeFd(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int closeFd(int fd) { return ::close(fd); }
int removeFile(const std::string& path) { return ::unlink(path.c_str()); }

bool fdInfo(int fd, int64_t& size, bool& isDir) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  size = int64_t(st.st_size);
  isDir = S_ISDIR(st.st_mode);
  return true;
}

std::FILE* openStdio(const std::string& path, const char* mode) {
  std::string m = mode;
  m += 'e';  // O_CLOEXEC
  return std::fopen(path.c_str(), m.c_str());
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int pathKind(const std::string& path, int64_t* size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (size) *size = int64_t(st.st_size);
  // stat follows symbolic links, so a link reports the kind and size of its target.
  return S_ISREG(st.st_mode) ? 1 : S_ISDIR(st.st_mode) ? 2 : 3;
}

bool makeDir(const std::string& path, int mode) { return ::mkdir(path.c_str(), mode_t(mode)) == 0; }

bool setFileTimes(const std::string& path, int64_t utc) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = std::time_t(utc);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  // Flags 0 follows a symbolic link and sets its target's access and modification times, both to
  // whole seconds.
  return ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

int64_t freeBytes(const std::string& path) {
  struct statvfs v{};
  if (::statvfs(path.c_str(), &v) != 0) return -1;
  // f_bavail counts the blocks open to unprivileged users, and f_frsize is their size.
  return int64_t(v.f_bavail) * int64_t(v.f_frsize);
}

bool localTm(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }
bool utcTm(std::time_t t, std::tm& out) { return ::gmtime_r(&t, &out) != nullptr; }
int64_t utcSeconds(const std::tm& tm) {
  std::tm c = tm;
  return int64_t(::timegm(&c));
}

bool localOffset(std::time_t t, long& off) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return false;
  off = tm.tm_gmtoff;
  return true;
}

bool randomBytes(void* buf, size_t n) {
  auto* b = static_cast<unsigned char*>(buf);
  size_t got = 0;
  // getrandom may return fewer bytes than asked, or be interrupted by a signal, so it is called
  // until n bytes are filled. A return of 0 or any other error gives false.
  while (got < n) {
    ssize_t k = ::getrandom(b + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += size_t(k);
  }
  return true;
}

std::optional<std::string> cp949ToUTF8(std::string_view s) {
  iconv_t cd = iconv_open("UTF-8", "CP949");
  if (cd == iconv_t(-1)) return std::nullopt;
  // Three output bytes per input byte is more than enough: a double-byte CP949 character becomes
  // at most three UTF-8 bytes, and an ASCII byte stays one.
  std::string out(s.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(s.data());
  size_t inLeft = s.size(), outLeft = out.size();
  char* o = out.data();
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  // An invalid or cut-off sequence fails the whole conversion; on success the string is trimmed to
  // the bytes written.
  if (r == size_t(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

#endif

const void* memFind(const void* hay, size_t n, const void* needle, size_t m) {
#ifndef _WIN32
  return ::memmem(hay, n, needle, m);
#else
  // Without memmem, memchr finds each candidate first byte and memcmp checks the rest. An empty
  // needle matches at the start, as memmem does; end is one past the last start where m bytes
  // still fit, so n 5 and m 2 try starts 0 to 3.
  if (m == 0) return hay;
  if (m > n) return nullptr;
  const auto* h = static_cast<const unsigned char*>(hay);
  const auto* p = static_cast<const unsigned char*>(needle);
  const unsigned char* end = h + (n - m) + 1;
  for (const unsigned char* at = h; at < end;) {
    at = static_cast<const unsigned char*>(std::memchr(at, p[0], size_t(end - at)));
    if (!at) return nullptr;
    if (std::memcmp(at, p, m) == 0) return at;
    ++at;
  }
  return nullptr;
#endif
}

// The differences of all n bytes are ORed together with no early exit, so the time taken depends
// only on n. volatile keeps the compiler from adding a shortcut.
bool equalConstTime(const void* a, const void* b, size_t n) {
  const volatile unsigned char* x = static_cast<const unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const unsigned char*>(b);
  unsigned char d = 0;
  for (size_t i = 0; i < n; ++i) d |= x[i] ^ y[i];
  return d == 0;
}

// --- SHA-256 (sha256.h) ------------------------------------------------------------------------
// A context that cannot be made leaves the hasher inert (its digest is all zeros) rather than
// failing the caller; one Sha256 object per thread.

#ifdef _WIN32

struct Sha256::Impl {
  // A null handle marks an inert hasher: Update skips its input and Final gives zeros.
  BCRYPT_HASH_HANDLE h = nullptr;
};

namespace {
// One provider for the process, opened on first use (thread-safe static) and never closed.
BCRYPT_ALG_HANDLE sha256Provider() {
  // Stays null when the provider cannot be opened; each Sha256 made afterwards is then inert.
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE a = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) a = nullptr;
    return a;
  }();
  return alg;
}
}  // namespace

Sha256::Sha256() : p_(std::make_unique<Impl>()) {
  BCRYPT_ALG_HANDLE alg = sha256Provider();
  if (!alg || !BCRYPT_SUCCESS(BCryptCreateHash(alg, &p_->h, nullptr, 0, nullptr, 0, 0))) p_->h = nullptr;
}

Sha256::~Sha256() {
  if (p_->h) BCryptDestroyHash(p_->h);
}

void Sha256::Update(Bytes b) {
  // BCrypt takes a 32-bit length: larger buffers go through in pieces.
  for (size_t at = 0; p_->h && at < b.size();) {
    // Pieces of at most 1 GiB, so each length fits a ULONG.
    ULONG n = ULONG(std::min<size_t>(b.size() - at, 1u << 30));
    BCryptHashData(p_->h, const_cast<PUCHAR>(b.data() + at), n, 0);
    at += n;
  }
}

Digest256 Sha256::Final() {
  Digest256 d{};
  // A failed finish gives the all-zero digest, as an inert hasher does.
  if (p_->h && !BCRYPT_SUCCESS(BCryptFinishHash(p_->h, d.data(), ULONG(d.size()), 0))) d = {};
  return d;
}

#else

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : p_(std::make_unique<Impl>()) {
  p_->ctx = EVP_MD_CTX_new();
  // When the context cannot be made, ctx stays null and Update and Final skip it.
  if (p_->ctx) EVP_DigestInit_ex(p_->ctx, EVP_sha256(), nullptr);
}

// EVP_MD_CTX_free accepts a null context.
Sha256::~Sha256() { EVP_MD_CTX_free(p_->ctx); }

void Sha256::Update(Bytes b) {
  if (p_->ctx && !b.empty()) EVP_DigestUpdate(p_->ctx, b.data(), b.size());
}

Digest256 Sha256::Final() {
  Digest256 d{};
  unsigned int n = 0;
  if (p_->ctx) EVP_DigestFinal_ex(p_->ctx, d.data(), &n);
  return d;
}

#endif

}  // namespace kv
