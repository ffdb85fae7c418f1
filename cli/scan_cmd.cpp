// kirovel2 scan SOURCE: opens an image file or block device, runs one scan and prints the
// found files (JSON Lines, the CSV result list or one line each) on stdout, filtered and
// ordered by the result query, and the summary on stderr.

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/devices.h"
#include "app/record_json.h"
#include "app/row_writer.h"
#include "engine/base/outbuf.h"
#include "engine/base/port.h"
#include "engine/results/listing.h"
#include "cli/commands.h"
#include "engine/base/textcase.h"
#include "engine/results/result_list.h"
#include "engine/scan/scan_driver.h"
#include "engine/session/folder_paths.h"

namespace kv::cli {

namespace {

// One listing line: deleted mark, quality, size right-aligned in 12, time (or "-") left-aligned
// in 16, the path as shown.
void listLine(OutBuf& out, TreePathCache& dirs, const FileEntry& f) {
  std::string& o = out.str();
  o += f.Deleted ? "* " : "- ";
  out.num(f.Q);
  o += ' ';
  size_t at = o.size();
  out.num(f.Size);
  if (size_t w = o.size() - at; w < 12) o.insert(at, 12 - w, ' ');
  o += "  ";
  at = o.size();
  appendWallText(o, f.MTime);
  if (o.size() == at) o += '-';
  if (size_t w = o.size() - at; w < 16) out.fill(16 - w, ' ');
  o += "  ";
  o += dirs.of(f.Dir);
  o += '\\';
  o += f.Name;
  o += '\n';
  out.maybeFlush();
}

// A count of bytes: decimal digits only, so "-5" or "1e3" is refused with its own text.
CLI::Validator byteCount() {
  return CLI::Validator(
      [](std::string& v) {
        bool ok = !v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string::npos;
        return ok ? std::string() : "must be a whole number of bytes, 0 or more: " + v;
      },
      "BYTES");
}

// SOURCE names something that cannot hold a volume: a folder that is no mount point, or a file
// shorter than one sector. The reason is printed; false when the source may be opened.
bool unusableSource(const std::string& path, const platform::PathStat& st) {
  if (st.dir && platform::DeviceOfMountPoint(path).empty()) {
    printError(Lf("%s: 폴더입니다. 디스크, 파티션, 디스크 이미지 또는 마운트된 볼륨을 지정하세요", path));
    return true;
  }
  if (st.file && st.size < 512) {
    printError(Lf("%s: 파일이 너무 작아 볼륨을 담을 수 없습니다 (%d바이트)", path, st.size));
    return true;
  }
  return false;
}

}  // namespace

void addScanOptions(CLI::App* sub, ScanCLI& o) {
  sub->add_option("SOURCE", o.source, "disk image file (raw or fixed VHD), block device, or mount point of a volume");
  sub->add_flag("--deep", o.deep, "also sweep every sector for file signatures");
  sub->add_flag("--free-only", o.freeOnly, "deep scan of an NTFS volume: only its free clusters");
  sub->add_flag("--deleted-only", o.deletedOnly, "keep only deleted files");
  sub->add_option("--cats", o.cats, "categories to keep: photos,documents,videos,music,archives,other")->delimiter(',');
  sub->add_option("--offset", o.offset, "byte offset of the volume on the source")->check(byteCount());
  sub->add_option("--size", o.size, "byte length of the volume (default: to the end)")->check(byteCount());
}

int openScanSource(const std::string& path, opened& op, bool& wholeDisk, source& desc) {
  platform::PathStat st = platform::StatPath(path);
  if (!st.exists) {
    printError(path + ": " + std::strerror(st.err));
    return kExitError;
  }
  if (unusableSource(path, st)) return kExitError;
  source src;
  if (st.dir) {
    src.Kind = "vol";
    src.Letter = path;
  } else if (st.device) {
    src.Kind = "disk";
    src.Path = path;
  } else {
    src.Kind = "image";
    src.Path = path;
  }
  wholeDisk = false;
  if (src.Kind == "disk") {
    // A partition device is a single volume; a whole disk is read through its table.
    platform::RawSource raw;
    if (engErr e = platform::OpenRaw(path, raw)) {
      printError(e.Error());
      return kExitError;
    }
    wholeDisk = !raw.partition;
    op = opened{};
    op.D = std::make_shared<Disk>(raw.reader, raw.size, raw.sector, raw.name);
    op.Name = raw.name;
    op.DevPath = path;
  } else if (engErr e = openSource(src, op)) {
    printError(e.Error());
    return kExitError;
  }
  desc = source{};
  desc.Kind = src.Kind;
  desc.Letter = src.Letter;
  desc.Path = src.Kind == "vol" ? "" : u8str(std::filesystem::absolute(u8path(path)));
  return kExitOK;
}

int prepareScan(const ScanCLI& o, PreparedScan& p) {
  ScanOpts& so = p.so;
  so = ScanOpts{};
  for (auto& c : o.cats) {
    int i = catOfKey(c);
    if (i < 0) {
      printError(Sprintf("--cats: %s", c));
      return kExitUsage;
    }
    so.Cats[size_t(i)] = true;
  }
  if (int rc = openScanSource(o.source, p.op, p.wholeDisk, p.src)) return rc;
  if (o.offset > 0 && o.offset >= p.op.D->Size()) {
    printError(Sprintf("--offset %d: past the end of the source (%d bytes)", o.offset, p.op.D->Size()));
    return kExitUsage;
  }
  so.Deep = o.deep;
  so.FreeOnly = o.freeOnly;
  so.SkipLive = o.deletedOnly;
  so.Base = o.offset;
  so.Size = o.size;
  // A whole-disk device is read through its partition table; a partition, a volume, an image
  // file or an explicit range is a single volume (the driver still recognises whole-disk images).
  so.Physical = p.wholeDisk && o.offset == 0 && o.size == 0;
  p.src.Off = o.offset;
  return kExitOK;
}

engErr runScan(Tasks& t, PreparedScan p, bool quiet) {
  if (engErr e = t.startScanOpened(std::move(p.op), p.src, p.wholeDisk, p.so)) return e;
  {
    ProgressLine pl(
        !quiet,
        [&t] {
          ProgResp r = t.progress();
          return r.Scan ? scanProgressText(*r.Scan, r.Eta) : std::string();
        },
        [&t] { t.stopTask(); }, std::chrono::milliseconds(200));
    t.wait();
  }
  ProgResp r = t.progress();
  return r.Err.empty() ? engErr() : engErr(r.Err);
}

void printFiles(Session& s, const QueryCLI& q, ListMode mode) {
  if (mode == ListMode::None) return;
  auto list = QueryList(s, toQuery(q));
  const std::vector<FilePtr>& files = *list;
  {
    OutBuf out(std::cout);
    if (mode == ListMode::JSON) {
      FoundFileJSONWriter w(out);
      for (auto& f : files) w.write(*f);
    } else if (mode == ListMode::CSV) {
      writeResultListCSV(out, files);
    } else {
      TreePathCache dirs;
      for (auto& f : files) listLine(out, dirs, *f);
    }
  }
  errno = 0;
  std::cout.flush();
  if (!std::cout && !g_stdoutErrno) g_stdoutErrno = errno;
}

void addScanCommand(CLI::App& app) {
  auto* sub = app.add_subcommand("scan", "scan a disk, partition or disk image for live and deleted files");
  auto o = std::make_shared<ScanCLI>();
  auto qo = std::make_shared<QueryCLI>();
  auto list = std::make_shared<bool>(false);
  auto session = std::make_shared<std::string>();
  addScanOptions(sub, *o);
  sub->add_option("--session", *session, "also save the results to a scan-session file (.kv2scan)");
  addQueryOptions(sub, *qo);
  auto* fj = sub->add_flag("--json", o->json, "print one JSON object per found file (JSON Lines)");
  auto* fc = sub->add_flag("--csv", o->csv, "print the result list as CSV");
  auto* fl = sub->add_flag("--list", *list, "print one line per found file: deleted mark, quality, size, time, path");
  fj->excludes(fc);
  fj->excludes(fl);
  fc->excludes(fl);
  addCommon(sub, o->common);
  sub->callback([o, qo, list, session] {
    if (o->source.empty()) throw CLI::RequiredError("SOURCE");
    if (!applyLang(o->common)) throw langError(o->common.lang);
    PreparedScan p;
    if (int rc = prepareScan(*o, p)) throw CLI::RuntimeError(rc);
    const ScanOpts so = p.so;
    installStopHandler();
    Tasks tasks;
    engErr err = runScan(tasks, std::move(p), o->common.quiet);
    std::shared_ptr<Session> s = tasks.session();
    bool stopped = noteIfStopped(*s);
    printFiles(*s, *qo, o->json ? ListMode::JSON : o->csv ? ListMode::CSV : *list ? ListMode::Lines : ListMode::None);
    if (!session->empty()) {
      if (engErr e = tasks.saveSnapshot(*session)) {
        printError(e.Error());
        throw CLI::RuntimeError(kExitError);
      }
    }
    if (!o->common.quiet) printSummary(*s);
    if (!o->common.quiet && quickFoundNoFS(*s, so)) std::cerr << L("파일 시스템을 찾지 못했습니다. --deep으로 전체 섹터를 검색해 보세요") << "\n";
    if (stopped) {
      printError(L("중지됨"));
      throw CLI::RuntimeError(kExitError);
    }
    if (err) {
      printError(err.Error());
      throw CLI::RuntimeError(kExitError);
    }
  });
}

}  // namespace kv::cli
