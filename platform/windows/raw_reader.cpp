// Opening a source for raw reading on Windows. Image files open read-only through the base
// layer's descriptors (wide path, binary, shared read and write) and are read through the shared
// descriptor reader (positioned reads that never move a shared offset).
//
// Physical drives (\\.\PhysicalDriveN) and volumes (\\.\X:) open with read access only, never
// write, sharing read and write with the system. Every read names its offset in an OVERLAPPED
// record on the synchronous handle, so several threads may read at once: the system serialises
// the calls on the handle and no shared file pointer is involved. Devices accept only whole
// sectors at sector offsets into sector-aligned memory; a request that is not so is read
// through an aligned buffer of our own and copied out.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "engine/io/fd_reader.h"
#include "engine/io/image_kind.h"
#include "platform/platform.h"
#include "platform/windows/device_io.h"

namespace kv::platform {

namespace {

// Pages from VirtualAlloc: aligned for every sector size a device may have (512..4096).
struct AlignedBuf {
  uint8_t* p = nullptr;
  explicit AlignedBuf(size_t n) : p(static_cast<uint8_t*>(VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  ~AlignedBuf() {
    if (p) VirtualFree(p, 0, MEM_RELEASE);
  }
  AlignedBuf(const AlignedBuf&) = delete;
  AlignedBuf& operator=(const AlignedBuf&) = delete;
};

class DevReader : public RawReader {
 public:
  DevReader(HANDLE h, int64_t size, int sector, std::string name) : h_(h), size_(size), s_(sector), name_(std::move(name)) {}
  ~DevReader() override { CloseHandle(h_); }

  IOResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
    if (off < 0) return {0, engErr(L("음수 위치"))};
    if (off >= size_) return {0, engErr::EndOfFile()};
    const int64_t want = std::min<int64_t>(int64_t(buf.size()), size_ - off);
    const bool cut = want < int64_t(buf.size());
    if (want == 0) return {0, {}};
    int64_t got = 0;
    engErr err;
    if (off % s_ == 0 && want % s_ == 0 && reinterpret_cast<uintptr_t>(buf.data()) % uintptr_t(s_) == 0) {
      err = readDirect(buf.data(), want, off, got);
    } else {
      err = readBounced(buf.data(), want, off, got);
    }
    if (err) return {got, err};
    return {got, cut ? engErr::EndOfFile() : engErr()};
  }

 private:
  // Biggest single ReadFile: large enough for any read the engine makes in one go, small
  // enough that a bounce buffer of this size is cheap.
  static constexpr int64_t kChunk = 1 << 20;

  // "C: <text>", "PhysicalDrive0: <text>": a drive letter already ends in a colon.
  engErr failure(DWORD code) const { return engErr(name_ + (name_.back() == ':' ? " " : ": ") + win::sysMessage(code)); }

  // One positioned read of aligned memory; the count read, or -1 with err set.
  int64_t readOnce(uint8_t* p, int64_t len, int64_t off, engErr& err) {
    OVERLAPPED ov{};
    ov.Offset = DWORD(uint64_t(off));
    ov.OffsetHigh = DWORD(uint64_t(off) >> 32);
    DWORD n = 0;
    if (ReadFile(h_, p, DWORD(len), &n, &ov)) return int64_t(n);
    DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF) return int64_t(n);
    err = failure(e);
    return -1;
  }

  engErr readDirect(uint8_t* p, int64_t len, int64_t off, int64_t& got) {
    while (got < len) {
      engErr err;
      int64_t n = readOnce(p + got, std::min(kChunk, len - got), off + got, err);
      if (n < 0) return err;
      if (n == 0) return engErr::EndOfFile();
      got += n;
    }
    return {};
  }

  engErr readBounced(uint8_t* dst, int64_t len, int64_t off, int64_t& got) {
    // The device's end rounded up to a sector: a device whose length is not a whole number of
    // sectors still reads its last partial one as a whole sector.
    const int64_t devEnd = (size_ + s_ - 1) / s_ * s_;
    const int64_t window = std::min(kChunk, ((off % s_) + len + s_ - 1) / s_ * s_);
    AlignedBuf b(static_cast<size_t>(window));
    if (!b.p) return failure(GetLastError());
    while (got < len) {
      int64_t pos = off + got;
      int64_t start = pos / s_ * s_, lead = pos - start;
      int64_t aLen = std::min({window, (lead + (len - got) + s_ - 1) / s_ * s_, devEnd - start});
      engErr err;
      int64_t n = readOnce(b.p, aLen, start, err);
      if (n < 0) return err;
      if (n <= lead) return engErr::EndOfFile();
      int64_t take = std::min(n - lead, len - got);
      std::memcpy(dst + got, b.p + lead, size_t(take));
      got += take;
      if (n < aLen && got < len) return engErr::EndOfFile();
    }
    return {};
  }

  HANDLE h_;
  int64_t size_;
  int64_t s_;
  std::string name_;
};

engErr openDevice(const std::string& path, RawSource& out) {
  char letter = win::volumeLetterOf(path);
  int disk = win::physicalDriveOf(path);
  if (!letter && disk < 0) return engErr(L("알 수 없는 원본"));
  std::string name = letter ? std::string(1, letter) + ":" : "PhysicalDrive" + std::to_string(disk);
  win::QuietErrors quiet;
  win::Handle h(win::openDeviceRead(path));
  if (!h.ok()) return engErr(path + (path.back() == ':' ? " " : ": ") + win::sysMessage(GetLastError()));
  // Lets reads reach a volume's last sectors, which its file system may not cover; refused by
  // some volumes, which then read as far as they allow.
  if (letter) {
    DWORD n = 0;
    DeviceIoControl(h.h, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &n, nullptr);
  }
  out = RawSource{};
  out.size = win::deviceLength(h.h);
  out.sector = win::deviceSector(h.h);
  out.blockDevice = true;
  out.partition = letter != 0;
  out.name = name;
  out.reader = std::make_shared<DevReader>(h.release(), out.size, out.sector, name);
  return {};
}

}  // namespace

engErr OpenRaw(const std::string& path, RawSource& out) {
  if (win::devicePrefix(path)) return openDevice(path, out);
  PathStat st = StatPath(path);
  if (st.exists && !st.file) return engErr(L("알 수 없는 원본"));
  int fd = openFd(path, O_RDONLY);
  if (fd < 0) return engErr(path + ": " + std::strerror(errno));
  out = RawSource{};
  out.name = u8str(u8path(path).filename());
  ImageKind k = ImageSize(fd);
  if (k.size <= 0) {
    closeFd(fd);
    return engErr(Lf("%s 형식은 지원하지 않습니다 (RAW/DD, 고정 크기 VHD 지원)", L(k.format)));
  }
  out.size = k.size;
  out.format = k.format;
  out.sector = 512;
  out.reader = std::make_shared<FdReader>(fd);
  return {};
}

}  // namespace kv::platform
