// kirovel2 recover SOURCE --out DIR: scans the source, picks the deleted files (or, with
// --all, every file) and saves them into DIR with the recovery list. A destination on the
// source's own volume, or on the disk being read as a whole, is refused before anything is
// read: writing there could overwrite the very data being recovered.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>


#include "cli/commands.h"
#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "engine/results/save.h"

namespace kv::cli {

namespace {

struct RecoverCLI {
  ScanCLI scan;
  QueryCLI query;
  std::string out;
  bool all = false, flat = false, noTimes = false;
  std::string fromSession;
};

// The files to save: those the filters match, deleted ones only unless all, by ID ascending
// (the order a selection is saved in).
std::vector<FilePtr> pickFiles(Session& s, const QueryCLI& filters, bool all) {
  Query q = toQuery(filters);
  q.DelOnly = q.DelOnly || !all;
  std::vector<FilePtr> out = s.QueryFiles(q);
  std::sort(out.begin(), out.end(), [](const FilePtr& a, const FilePtr& b) { return a->ID < b->ID; });
  return out;
}

std::string mb(int64_t n) { return Sprintf("%.1f MB", double(n) / 1e6); }

std::string saveProgressText(const ProgResp& p) {
  if (!p.Save) return {};
  const SaveResult& r = *p.Save;
  return Sprintf("%d/%d  %s  %s / %s  (%s)", r.Done, r.Total, r.Cur, mb(r.CurrentBytes), mb(r.CurrentSize),
                 mb(r.Bytes + r.CurrentBytes)) +
         etaText(p.Eta);
}

void printSaveSummary(const SaveResult& r) {
  auto& e = std::cerr;
  e << (r.Stopped ? L("중지됨") : L("저장 완료")) << ": " << u8str(std::filesystem::absolute(u8path(r.Dest)).lexically_normal())
    << "\n";
  e << "  " << L("저장됨 (열기 미검증)") << ": " << r.OK << "\n";
  e << "  " << L("일부 손상 가능") << ": " << r.Partial << "\n";
  e << "  " << L("실패") << ": " << r.Fail << "\n";
  for (auto& line : r.Errors) e << "    " << line << "\n";
  if (!r.List.empty()) e << L("저장했습니다: ") << r.List << "\n";
}

bool refuseDest(const std::string& devPath, bool wholeDisk, const std::string& out) {
  if (!platform::destBlocked(platform::destConflict(devPath, out), wholeDisk)) return false;
  printError(L("원본 드라이브에는 저장할 수 없습니다. 복구할 데이터를 덮어쓸 수 있습니다"));
  return true;
}

// Loads a saved session and reconnects it to SOURCE (or the source it records) when that opens,
// has the recorded size and, for files that record one, the recorded medium fingerprint;
// otherwise the session is offline.
int loadSession(const RecoverCLI& o, Tasks& tasks) {
  ScanSnapshot snap;
  if (engErr e = ImportSnapshot(o.fromSession, snap)) {
    printError(e.Error());
    return kExitError;
  }
  std::string path = o.scan.source;
  if (path.empty()) path = snap.Source.Kind == "vol" ? snap.Source.Letter : snap.Source.Path;
  opened keep;
  source desc;
  bool wholeDisk = false;
  if (!path.empty()) {
    opened op;
    if (platform::StatPath(path).exists && openScanSource(path, op, wholeDisk, desc) == kExitOK &&
        (snap.Source.Size <= 0 || snap.Source.Size == op.D->Size()) && sameMedium(*op.D, snap, path)) {
      if (refuseDest(op.DevPath, wholeDisk, o.out)) return kExitError;
      keep = op;
    }
  }
  auto s = NewSessionFromSnapshot(keep.D, snap);
  tasks.adopt(s, keep, desc, wholeDisk, snap.Source.SrcName);
  return kExitOK;
}

int runRecover(const RecoverCLI& o) {
  Tasks tasks;
  engErr err;
  installStopHandler();
  if (!o.fromSession.empty()) {
    if (int rc = loadSession(o, tasks)) return rc;
    if (int rc = checkOutDir(o.out)) return rc;
  } else {
    if (o.scan.source.empty()) {
      printError("SOURCE is required (or --from-session)");
      return kExitUsage;
    }
    // Refuse the destination before a long scan, not after it.
    {
      opened op;
      bool wholeDisk = false;
      source desc;
      if (int rc = openScanSource(o.scan.source, op, wholeDisk, desc)) return rc;
      if (refuseDest(op.DevPath, wholeDisk, o.out)) return kExitError;
    }
    if (int rc = checkOutDir(o.out)) return rc;
    PreparedScan p;
    if (int rc = prepareScan(o.scan, p)) return rc;
    err = runScan(tasks, std::move(p), o.scan.common.quiet);
    if (g_interrupted.load()) {
      printError(L("중지됨"));
      return kExitError;
    }
    if (err) {
      // A failed scan may still have found files; save what there is, but say why it is short.
      printError(err.Error());
    }
  }
  std::shared_ptr<Session> s = tasks.session();
  std::vector<FilePtr> files = pickFiles(*s, o.query, o.all);
  if (files.empty()) {
    printError(L("복구할 파일을 선택해 주세요"));
    return kExitError;
  }
  if (s->IsOffline())
    for (auto& f : files)
      if (f->Res.empty()) {
        printError(L("오프라인 스캔 세션입니다. 원본 드라이브 또는 디스크 이미지를 연결해 다시 열어 주세요"));
        return kExitError;
      }

  SaveOpts so;
  so.KeepDirs = !o.flat;
  so.SetTime = !o.noTimes;
  if (engErr e = tasks.startSaveFiles(files, o.out, so)) {
    printError(e.Error());
    return kExitError;
  }
  {
    ProgressLine pl(
        !o.scan.common.quiet, [&tasks] { return saveProgressText(tasks.progress()); }, [&tasks] { tasks.stopTask(); },
        std::chrono::milliseconds(250));
    tasks.wait();
  }
  const SaveResult res = tasks.saveResult();
  if (std::string fault = tasks.progress().Err; !fault.empty()) printError(fault);
  if (!o.scan.common.quiet) printSaveSummary(res);
  if (!res.ListError.empty()) printError(Lf("복구 목록을 끝까지 쓰지 못했습니다: %s", res.ListError));
  return res.Fail > 0 || res.Stopped || err || !res.ListError.empty() ? kExitError : kExitOK;
}

}  // namespace

void addRecoverCommand(CLI::App& app) {
  auto* sub = app.add_subcommand("recover", "scan a source and save its deleted files into a folder on another drive");
  auto o = std::make_shared<RecoverCLI>();
  addScanOptions(sub, o->scan);
  addQueryOptions(sub, o->query);
  sub->add_option("--out", o->out, "folder to save into (created when missing; not on the source's drive)")->required();
  sub->add_flag("--all", o->all, "save every found file, live ones too");
  sub->add_flag("--flat", o->flat, "sort into one folder per category instead of the found folders");
  sub->add_flag("--no-times", o->noTimes, "do not give saved files their found modification times");
  sub->add_option("--from-session", o->fromSession,
                  "recover from a saved scan session instead of scanning; SOURCE (default: the recorded source) "
                  "is reconnected when its size matches, else only files kept inside the session can be saved");
  addCommon(sub, o->scan.common);
  sub->callback([o] {
    if (!applyLang(o->scan.common)) throw langError(o->scan.common.lang);
    if (int rc = runRecover(*o)) throw CLI::RuntimeError(rc);
  });
}

}  // namespace kv::cli
