// The recovery save's loop: one output file at a time, each read through WriteFile into a
// buffered file sink, then judged and written to the recovery list. The session lock is taken
// only to read a preview fingerprint, never while reading the source or writing a copy.
#include "engine/results/save.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "engine/session/folder_paths.h"
#include "engine/formats/movie_check.h"
#include "engine/formats/headok.h"
#include "engine/i18n/i18n.h"
#include "engine/results/file_reader.h"
#include "engine/results/preview_hash.h"
#include "engine/results/result_list.h"
#include "engine/base/csv.h"
#include "engine/base/paths.h"
#include "engine/base/port.h"
#include "engine/base/sha256.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFileBuf = 1 << 20;
constexpr size_t kListBuf = 4096;
constexpr size_t kHeadLen = 64;
constexpr auto kReportEvery = std::chrono::nanoseconds(250000000);

std::string sysErr(const char* op, const std::string& path, int e) {
  return std::string(op) + " " + path + ": " + std::strerror(e);
}

// Writes all of b to fd, retrying short writes; answers the error text or "".
std::string writeAll(int fd, const std::string& path, const uint8_t* b, size_t n) {
  while (n > 0) {
    int64_t w = writeFd(fd, b, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysErr("write", path, errno);
    }
    b += w;
    n -= size_t(w);
  }
  return {};
}

// The copy being written: a 1 MiB buffer over the output file, and, for previewed files, a
// SHA-256 of the same bytes computed on the fly.
class fileSink : public Sink {
 public:
  fileSink(int fd, std::string path, bool hash) : fd_(fd), path_(std::move(path)) {
    buf_.reserve(kFileBuf);
    if (hash) hash_.emplace();
  }
  IOResult Write(Bytes b) override {
    if (!err_.empty()) return {0, engErr(err_)};
    if (hash_) hash_->Update(b);
    const size_t n = b.size();
    while (!b.empty() && err_.empty()) {
      if (buf_.empty() && b.size() >= kFileBuf) {
        // Whole megabytes from the reader go straight out, without a copy.
        err_ = writeAll(fd_, path_, b.data(), b.size());
        break;
      }
      size_t take = std::min(kFileBuf - buf_.size(), b.size());
      buf_.insert(buf_.end(), b.begin(), b.begin() + ptrdiff_t(take));
      b = b.subspan(take);
      if (buf_.size() == kFileBuf) err_ = flushBuf();
    }
    if (!err_.empty()) return {0, engErr(err_)};
    return {int64_t(n), {}};
  }
  engErr Flush() {
    if (err_.empty()) err_ = flushBuf();
    return err_.empty() ? engErr() : engErr(err_);
  }
  std::optional<Digest256> Digest() { return hash_ ? std::optional<Digest256>(hash_->Final()) : std::nullopt; }

 private:
  std::string flushBuf() {
    std::string e = writeAll(fd_, path_, buf_.data(), buf_.size());
    buf_.clear();
    return e;
  }
  int fd_;
  std::string path_;
  std::vector<uint8_t> buf_;
  std::optional<Sha256> hash_;
  std::string err_;
};

// Sends a copy of the result to update at most every 250 ms.
struct reporter {
  const SaveUpdate& update;
  SaveResult& res;
  Clock::time_point last{};
  bool hasLast = false;
  void maybe() {
    if (!update) return;
    auto now = Clock::now();
    if (hasLast && now - last < kReportEvery) return;
    last = now;
    hasLast = true;
    update(SaveResult(res));
  }
};

// Every byte of a saved file passes here: it watches the stop flag, keeps the first 64 bytes
// for the signature test and keeps the live byte count.
class saveWriter : public Sink {
 public:
  saveWriter(Sink& w, SaveResult& res, const std::atomic<bool>& stop, reporter& rep)
      : w_(w), res_(res), stop_(stop), rep_(rep) {}
  IOResult Write(Bytes b) override {
    if (stop_.load()) return {0, engErr(L("중지됨"))};
    IOResult r = w_.Write(b);
    size_t n = size_t(std::max<int64_t>(r.n, 0));
    if (head.size() < kHeadLen) {
      size_t take = std::min({kHeadLen - head.size(), n, b.size()});
      head.insert(head.end(), b.begin(), b.begin() + ptrdiff_t(take));
    }
    res_.CurrentBytes += int64_t(n);
    rep_.maybe();
    return r;
  }
  std::vector<uint8_t> head;

 private:
  Sink& w_;
  SaveResult& res_;
  const std::atomic<bool>& stop_;
  reporter& rep_;
};

// The recovery list, written through a 4 KiB buffer. A list that cannot be written does not
// stop the save.
class listFile {
 public:
  explicit listFile(const std::string& path) {
    f_ = openStdio(path, "wb");
    if (!f_) return;
    std::setvbuf(f_, nullptr, _IOFBF, kListBuf);
    std::fwrite(kCsvBOM.data(), 1, kCsvBOM.size(), f_);
  }
  ~listFile() { Close(); }
  bool ok() const { return f_ != nullptr; }
  void Record(const std::vector<std::string>& fields) {
    if (!f_) return;
    std::string line = csvLine(fields, "\n");
    if (std::fwrite(line.data(), 1, line.size(), f_) != line.size() && !err_) err_ = errno ? errno : EIO;
  }
  void Close() {
    if (f_ && std::fclose(f_) != 0 && !err_) err_ = errno ? errno : EIO;
    f_ = nullptr;
  }
  // The first write error, 0 when every byte reached the file.
  int err() const { return err_; }

 private:
  std::FILE* f_ = nullptr;
  int err_ = 0;
};

// Sets access and modification time to the local date and time whose calendar reading is
// that of wall (local wall-clock seconds stored as if they were UTC).
void setWallTime(const std::string& path, int64_t wall) {
  std::time_t t = std::time_t(wall);
  std::tm tm{};
  if (!utcTm(t, tm)) return;
  tm.tm_isdst = -1;
  std::time_t local = std::mktime(&tm);
  if (local == std::time_t(-1)) return;
  setFileTimes(path, int64_t(local));
}

std::string relTo(const std::string& dest, const std::string& path) {
  fs::path r = u8path(path).lexically_relative(u8path(dest));
  if (r.empty()) return path;
  // The list names saved files with "/" on every system, so that it reads the same everywhere;
  // safeComp has taken any "\" out of the names themselves.
  std::string s = u8str(r);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool isMovieExt(const std::string& e) { return isMovieFormat(e); }

}  // namespace

void Save(Session& s, const std::vector<FilePtr>& files, const std::string& dest, bool keepDirs, bool setTime,
          SaveResult& res, const std::atomic<bool>& stop, const SaveUpdate& update) {
  const auto t0 = Clock::now();
  auto secs = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  reporter rep{update, res};
  res.Dest = dest;
  res.Total = int(files.size());
  std::error_code ec;
  fs::create_directories(u8path(dest), ec);

  std::string listPath = uniquePath(u8str(u8path(dest) / u8path(L("복구목록.csv"))));
  errno = 0;
  listFile list(listPath);
  if (!list.ok()) res.ListError = listPath + ": " + std::strerror(errno ? errno : EIO);
  if (list.ok()) {
    res.List = listPath;
    list.Record({L("원래 위치"), L("저장 위치"), L("크기"), L("수정 날짜"), L("결과"), L("비고")});
  }
  const std::string okText = L("저장됨 (열기 미검증)"), partText = L("일부 손상 가능"), failText = L("실패");

  for (const FilePtr& fp : files) {
    if (stop.load()) break;
    const FileEntry& f = *fp;
    const int cat = f.Cat < kCats ? f.Cat : 0;

    fs::path folder = u8path(dest);
    if (keepDirs) {
      size_t i = 0;
      const std::string d = TranslateTreePath(f.Dir);  // the folders a person opens, in their language
      while (i < d.size()) {
        size_t j = d.find('\\', i);
        if (j == std::string::npos) j = d.size();
        if (j > i) folder /= u8path(safeComp(d.substr(i, j - i)));
        i = j + 1;
      }
    } else {
      folder /= u8path(safeComp(L(kCatNames[size_t(cat)])));
    }
    fs::create_directories(folder, ec);
    const std::string out = uniquePath(u8str(folder / u8path(safeComp(f.Name))));

    res.Cur = f.Name;
    res.CurrentBytes = 0;
    res.CurrentSize = f.Size;
    rep.maybe();

    const int64_t bad0 = s.D ? s.D->BadCount() : 0;
    std::string result = okText, note = L(f.Note);
    int64_t n = 0;
    bool failed = false;
    auto fail = [&](const std::string& why) {
      failed = true;
      ++res.Fail;
      result = failText;
      note = why;
      if (res.Errors.size() < kMaxSaveErrors) res.Errors.push_back(f.Name + ": " + why);
    };

    int fd = openFd(out, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      fail(sysErr("open", out, errno));
    } else {
      const std::optional<Digest256> want = PreviewHash(s, f.ID);
      const bool hashed = want.has_value();
      fileSink file(fd, out, hashed);
      saveWriter sw(file, res, stop, rep);
      IOResult wr = WriteFile(s, f, sw, 0);
      n = wr.n;
      engErr err = wr.err;
      bool doubtful = false;

      if (isUnexpectedEOF(err) || (!err && n < f.Size)) {
        if (n < 1) {
          err = unexpectedEOF();
        } else {
          err = engErr();
          note = L("일부 데이터만 저장됨");
          doubtful = true;
        }
      }
      const std::string ext = f.Ext.empty() ? ExtOf(f.Name) : f.Ext.str();
      HeadCheck hc = HeadOK(ext, sw.head);
      if (hc.known && !hc.ok) {
        note = L("파일 형식 불일치");
        doubtful = true;
      }
      if (hashed) {
        auto got = file.Digest();
        if (got && *got != *want) {
          note = L("미리보기와 저장 데이터가 다름");
          doubtful = true;
        }
      }
      engErr ferr = file.Flush();
      if (!err && !ferr && !doubtful && isMovieExt(ext)) {
        auto rd = [fd](std::span<uint8_t> b, int64_t off) -> IOResult {
          int64_t k = preadFd(fd, b.data(), b.size(), off);
          if (k < 0) return {0, engErr(std::strerror(errno))};
          return {int64_t(k), size_t(k) < b.size() ? engErr::EndOfFile() : engErr()};
        };
        if (!movieContainerOK(rd, n)) {
          note = L("영상 컨테이너 구조 불완전");
          doubtful = true;
        }
      }
      engErr cerr;
      if (closeFd(fd) != 0) cerr = engErr(sysErr("close", out, errno));

      engErr first = err ? err : ferr ? ferr : cerr;
      if (first) {
        fail(first.Error());
        removeFile(out);
      } else {
        bool badChanged = s.D && s.D->BadCount() != bad0;
        if (badChanged || f.Q == QPoor || doubtful) {
          ++res.Partial;
          result = partText;
          if (badChanged) note = L("읽을 수 없는 섹터 포함");
        } else {
          ++res.OK;
        }
      }
    }

    if (!failed) {
      res.Bytes += n;
      ++res.ByCat[size_t(cat)];
      res.BySize[size_t(cat)] += n;
      if (setTime && f.MTime > 0) setWallTime(out, f.MTime);
    }
    list.Record({TranslateTreePath(f.Dir) + "\\" + f.Name, relTo(dest, out), std::to_string(f.Size),
                 f.MTime > 0 ? wallText(f.MTime) : std::string(), result, note});
    ++res.Done;
    res.Secs = secs();
  }

  res.Cur.clear();
  res.Secs = secs();
  res.Stopped = stop.load();
  list.Close();
  if (list.err()) {
    // A list cut short must not be reported as saved.
    res.ListError = listPath + ": " + std::strerror(list.err());
    res.List.clear();
  }
  if (update) update(SaveResult(res));
}

}  // namespace kv
