/*
 * Tracks files queued for repair, runs the format repairers on them and exports the results.
 * RepairSession keeps its items, staging directory and ID counter under mu_. AddFiles validates
 * and appends items. Run snapshots eligible items under the lock, repairs them unlocked into the
 * staging directory, then merges each result back by ID. SaveTo copies finished outputs into a
 * timestamped folder with a CSV list. Notes are stored untranslated and translated only when
 * handed out, by listLocked, Get and SaveTo.
 */
#include "engine/repair/work_list.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "engine/base/csv.h"
#include "engine/base/paths.h"
#include "engine/base/port.h"
#include "engine/base/textcase.h"
#include "engine/i18n/i18n.h"
#include "engine/repair/repairers.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// Whitespace is trimmed and the path lexically normalized, so "a/./b" and "a/b" compare equal.
// Blank input gives an empty string, which AddFiles skips.
std::string cleanPath(std::string_view p) {
  std::string_view t = trimSpace(p);
  if (t.empty()) return {};
  return u8str(u8path(t).lexically_normal());
}

// An errno of 0 is reported as EIO, so a failure never reads as success.
std::string sysErr(int e) { return std::strerror(e ? e : EIO); }

// The whole file, or the system's error text.
engErr readAll(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  FILE* f = openStdio(path, "rb");
  if (!f) return engErr(sysErr(errno));
  int64_t size = 0;
  bool dir = false;
  // If fdInfo fails, size stays 0 and the file is still read. A directory that stdio managed to
  // open is rejected here.
  if (fdInfo(fileno(f), size, dir) && dir) {
    std::fclose(f);
    return engErr(sysErr(EISDIR));
  }
  // The reserve is only a hint: reading runs to end of file, so a file that changed size is read
  // as it now is.
  if (size > 0) out.reserve(size_t(size));
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  // errno is taken before fclose can overwrite it.
  int e = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (e) return engErr(sysErr(e));
  return {};
}

engErr writeAll(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = openStdio(path, "wb");
  if (!f) return engErr(sysErr(errno));
  // Empty data writes nothing but still leaves an empty file.
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  int e = ok ? 0 : errno;
  // A close failure, which can be a buffered write failing late, counts only when the write itself
  // succeeded, so the first errno is kept.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    // A failed write leaves no partial file behind.
    removeFile(path);
    return engErr(sysErr(e));
  }
  return {};
}

std::string stemOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// "photo.JPG" gives "jpg". A name with no dot, or ending in one, gives "".
std::string extOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : asciiLower(std::string_view(name).substr(dot + 1));
}

// An empty ID list selects every item.
bool wanted(const std::vector<int32_t>& ids, int32_t id) {
  return ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
}

// These repeat the kind and size checks of AddFiles. Status is not checked, so an item that
// already failed or was repaired runs again if it passes.
bool eligible(const RepairItem& it) { return !it.Kind.empty() && it.OrigSize >= 1 && it.OrigSize <= kRepairMaxSize; }

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Lower-cased and dot-stripped first, so ".M4V" is "video". An empty result marks the file
// unsupported.
std::string DetectRepairKind(std::string_view ext) {
  std::string e = repairExt(ext);
  if (e == "jpg" || e == "jpeg" || e == "png" || e == "bmp") return "photo";
  if (e == "mp4" || e == "mov" || e == "m4v" || e == "3gp") return "video";
  if (e == "docx" || e == "xlsx" || e == "pptx" || e == "hwpx" || e == "zip" || e == "pdf") return "doc";
  return "";
}

engErr copyFile(const std::string& src, const std::string& dst) {
  FILE* in = openStdio(src, "rb");
  if (!in) return engErr(sysErr(errno));
  FILE* out = openStdio(dst, "wb");
  if (!out) {
    int e = errno;
    std::fclose(in);
    return engErr(sysErr(e));
  }
  uint8_t buf[1 << 16];
  int e = 0;
  size_t n;
  // A failed read or write removes the partial destination. A close failure on the destination is
  // reported but leaves the file.
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) {
      e = errno ? errno : EIO;
      break;
    }
  if (!e && std::ferror(in)) e = errno ? errno : EIO;
  std::fclose(in);
  if (e) {
    std::fclose(out);
    removeFile(dst);
    return engErr(sysErr(e));
  }
  if (std::fclose(out) != 0) return engErr(sysErr(errno));
  return {};
}

// The caller must hold mu_. The translated notes go into the returned copies only, and items_
// keeps the stored text.
std::vector<RepairItem> RepairSession::listLocked() const {
  std::vector<RepairItem> v = items_;
  for (auto& it : v) it.Note = TranslateRepairNote(it.Note);
  return v;
}

std::vector<RepairItem> RepairSession::AddFiles(const std::vector<std::string>& paths) {
  std::lock_guard lk(mu_);
  std::unordered_set<std::string> seen;
  // Duplicates are dropped case-insensitively, both against existing items and within this call.
  for (auto& it : items_) seen.insert(lowerText(it.OrigPath));
  for (auto& raw : paths) {
    std::string p = cleanPath(raw);
    if (p.empty() || !seen.insert(lowerText(p)).second) continue;
    RepairItem it;
    it.OrigPath = p;
    it.Name = u8str(u8path(p).filename());
    // A path ending in a separator has no filename, so its last directory name is used.
    if (it.Name.empty()) it.Name = u8str(u8path(p).parent_path().filename());
    it.Ext = extOf(it.Name);
    it.Kind = DetectRepairKind(it.Ext);
    // IDs only grow; Remove and Clear never reset lastID_, so an ID is never reused.
    it.ID = ++lastID_;
    it.Status = "pending";
    std::error_code ec;
    fs::file_status st = fs::status(u8path(p), ec);
    bool readable = !ec && fs::exists(st) && !fs::is_directory(st);
    if (readable) {
      auto sz = fs::file_size(u8path(p), ec);
      if (ec) readable = false;
      else it.OrigSize = int64_t(sz);
    }
    // The first failing check sets the note. The item is still listed, and eligible keeps Run from
    // processing it.
    if (!readable) {
      it.Status = "failed";
      it.Note = "파일을 읽을 수 없습니다";
    } else if (it.Kind.empty()) {
      it.Status = "failed";
      it.Note = "지원하지 않는 수리 형식입니다 (JPG·PNG·BMP / MP4·MOV / DOCX·XLSX·PPTX·HWPX·ZIP·PDF 지원)";
    } else if (it.OrigSize < 1) {
      it.Status = "failed";
      it.Note = "파일 크기가 0바이트입니다";
    } else if (it.OrigSize > kRepairMaxSize) {
      it.Status = "failed";
      it.Note = "512MB를 초과하는 대용량 파일은 지원하지 않습니다";
    }
    items_.push_back(std::move(it));
  }
  return listLocked();
}

std::vector<RepairItem> RepairSession::List() {
  std::lock_guard lk(mu_);
  return listLocked();
}

std::optional<RepairItem> RepairSession::Get(int32_t id) {
  std::lock_guard lk(mu_);
  for (auto& it : items_)
    if (it.ID == id) {
      RepairItem c = it;
      c.Note = TranslateRepairNote(c.Note);
      return c;
    }
  return std::nullopt;
}

std::vector<RepairItem> RepairSession::Remove(int32_t id) {
  std::lock_guard lk(mu_);
  for (auto i = items_.begin(); i != items_.end(); ++i)
    if (i->ID == id) {
      // If Run is repairing this item right now, its merge step finds the item gone and deletes
      // its own output.
      if (!i->OutPath.empty()) {
        std::error_code ec;
        fs::remove(u8path(i->OutPath), ec);
      }
      items_.erase(i);
      break;
    }
  return listLocked();
}

void RepairSession::Clear() {
  std::string old;
  {
    std::lock_guard lk(mu_);
    items_.clear();
    // The staging path is taken under the lock and deleted outside it, so a slow delete blocks no
    // other call. The next Run makes a new directory because stage_ is now empty.
    old.swap(stage_);
  }
  if (!old.empty()) {
    std::error_code ec;
    fs::remove_all(u8path(old), ec);
  }
}

std::string RepairSession::StageDir() {
  std::lock_guard lk(mu_);
  return stage_;
}

std::vector<RepairItem> RepairSession::Run(const std::vector<int32_t>& ids, const std::string& refPath,
                                           const std::function<void(int, int)>& progress) {
  std::vector<RepairItem> work;
  std::string stage;
  {
    std::lock_guard lk(mu_);
    std::error_code ec;
    // The existing staging directory is reused if it exists or can be recreated. Otherwise a fresh
    // one, made with mode 0700, is named by the current time in nanoseconds. If that fails,
    // nothing is repaired and the list comes back unchanged.
    if (stage_.empty() || (fs::create_directories(u8path(stage_), ec), ec) || !fs::is_directory(u8path(stage_), ec)) {
      std::string dir = u8str(fs::temp_directory_path(ec) / ("Kirovel2_Repair_" + std::to_string(nowNanos())));
      if (ec || !makeDir(dir, 0700)) return listLocked();
      stage_ = dir;
    }
    stage = stage_;
    // work holds copies, so the repairs below run without the lock while other calls proceed.
    for (auto& it : items_)
      if (wanted(ids, it.ID) && eligible(it)) work.push_back(it);
  }

  std::vector<uint8_t> ref;
  engErr refErr;
  bool refGiven = !trimSpace(refPath).empty();
  // The reference video is read once for all items, and its error matters only to video items.
  if (refGiven) refErr = readAll(std::string(trimSpace(refPath)), ref);

  const int n = int(work.size());
  for (int k = 0; k < n; ++k) {
    // Progress runs without the lock: (k, n) before item k, and (n, n) once at the end.
    if (progress) progress(k, n);
    RepairItem& it = work[size_t(k)];
    RepairOut r;
    engErr err;
    std::vector<uint8_t> data;
    if (engErr e = readAll(it.OrigPath, data)) {
      err = e;
    } else if (it.Kind == "photo") {
      err = RepairPhoto(data, it.Ext, r);
      if (!err) it.Preview = "img";
    } else if (it.Kind == "doc") {
      err = RepairDoc(data, it.Ext, r);
      // Documents carry no picture size.
      r.Width = r.Height = 0;
      if (!err) it.Preview = it.Ext == "pdf" ? "pdf" : "";
    } else if (refGiven && refErr && ref.empty()) {
      err = engErr("정상 샘플 영상을 읽을 수 없습니다: " + refErr.Error());
    } else {
      err = RepairMP4(data, ref, r);
      if (!err) it.Preview = "video";
    }
    // The input is freed before the output is written, so only one input and one output are held
    // at a time.
    data.clear();
    data.shrink_to_fit();
    std::string outPath;
    int64_t newSize = 0;
    if (err) {
      it.Status = "failed";
      it.Note = err.Error();
      it.Width = it.Height = 0;
      it.Preview.clear();
    } else {
      it.Status = r.partial ? "partial" : "repaired";
      it.Note = r.Note;
      it.Width = r.Width;
      it.Height = r.Height;
      // A result with no bytes writes no file, and OutPath ends up empty, so SaveTo skips the
      // item.
      if (!r.data.empty()) {
        // The ID prefix keeps outputs of same-named files apart in the one staging directory.
        std::string name = Sprintf("%d_%s.%s", it.ID, safeComp(stemOf(it.Name)), it.Ext.empty() ? "bin" : it.Ext);
        std::string path = u8str(u8path(stage) / u8path(name));
        if (engErr e = writeAll(path, r.data)) {
          it.Status = "failed";
          it.Note = e.Error();
        } else {
          outPath = path;
          newSize = int64_t(r.data.size());
        }
      }
    }
    std::lock_guard lk(mu_);
    // The item is looked up again by ID, because items_ may have changed while unlocked.
    auto cur = std::find_if(items_.begin(), items_.end(), [&](const RepairItem& x) { return x.ID == it.ID; });
    if (cur == items_.end()) {
      // Removed while it was being repaired: its output has no owner.
      if (!outPath.empty()) {
        std::error_code ec;
        fs::remove(u8path(outPath), ec);
      }
      continue;
    }
    // An output from an earlier run goes unless it is this same path, which writeAll has already
    // overwritten.
    if (!cur->OutPath.empty() && cur->OutPath != outPath) {
      std::error_code ec;
      fs::remove(u8path(cur->OutPath), ec);
    }
    // Only result fields are copied back, and the fields set by AddFiles stay as they were.
    cur->Status = it.Status;
    cur->Note = it.Note;
    cur->OutPath = outPath;
    cur->NewSize = newSize;
    cur->Width = it.Width;
    cur->Height = it.Height;
    cur->Preview = it.Preview;
  }
  if (progress) progress(n, n);
  std::lock_guard lk(mu_);
  return listLocked();
}

engErr RepairSession::SaveTo(const std::vector<int32_t>& ids, const std::string& dest, RepairSaveResult& res) {
  res = RepairSaveResult{};
  std::string_view d = trimSpace(dest);
  if (d.empty()) return engErr(L("저장할 폴더를 선택해 주세요"));
  std::vector<RepairItem> picked;
  {
    std::lock_guard lk(mu_);
    for (auto& it : items_)
      if (wanted(ids, it.ID) && (it.Status == "repaired" || it.Status == "partial") && !it.OutPath.empty()) {
        picked.push_back(it);
        picked.back().Note = TranslateRepairNote(it.Note);
      }
  }
  if (picked.empty()) return engErr(L("저장할 수리 완료 파일이 없습니다"));

  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localTm(t, tm);
  char stamp[32];
  // The stamp is local time as year, month and day, then hour, minute and second, joined by an
  // underscore.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  std::string folder = uniquePath(u8str(u8path(d) / u8path(L("수리_") + stamp)));
  std::error_code ec;
  fs::create_directories(u8path(folder), ec);
  if (ec) return engErr(ec.message());
  res.Dest = folder;
  res.Total = int(picked.size());
  res.CSV = uniquePath(u8str(u8path(folder) / u8path(L("수리목록.csv"))));
  // The CSV is opened before any copy. If it cannot be opened, files are still copied and res.CSV
  // is cleared.
  FILE* csv = openStdio(res.CSV, "wb");
  std::string rows(kCsvBOM);
  rows += csvLine({L("원본 파일"), L("수리 상태"), L("저장 위치"), L("원본 크기"), L("수리 후 크기"), L("비고")}, "\n");
  for (auto& it : picked) {
    std::string target = uniquePath(u8str(u8path(folder) / u8path(safeComp(stemOf(it.Name)) + "_repaired." + it.Ext)));
    // Both paths are normalized and compared case-insensitively. A refused item counts as a
    // failure but gets no CSV row.
    if (lowerText(cleanPath(target)) == lowerText(cleanPath(it.OrigPath))) {
      ++res.Fail;
      res.Errors.push_back(it.Name + ": " + L("원본 파일을 덮어쓸 수 없습니다"));
      continue;
    }
    if (engErr e = copyFile(it.OutPath, target)) {
      ++res.Fail;
      res.Errors.push_back(it.Name + ": " + e.Error());
      rows += csvLine({it.OrigPath, L("실패"), "", std::to_string(it.OrigSize), "0", e.Error()}, "\n");
      continue;
    }
    ++res.OK;
    res.Saved.emplace_back(it.ID, target);
    rows += csvLine({it.OrigPath, it.Status == "partial" ? L("부분 복원") : L("수리 완료"), target,
                     std::to_string(it.OrigSize), std::to_string(it.NewSize), it.Note},
                    "\n");
  }
  if (csv) {
    bool ok = std::fwrite(rows.data(), 1, rows.size(), csv) == rows.size();
    // CSV write and close errors are ignored. The call returns success, and per-item failures are
    // left in res.
    ok = std::fclose(csv) == 0 && ok;
    (void)ok;
  } else {
    res.CSV.clear();
  }
  return {};
}

}  // namespace kv
