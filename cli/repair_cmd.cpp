// kirovel2 repair FILE... --out DIR: adds the files to a repair work list, repairs them all and
// saves every repaired or partial result into a dated folder under DIR with the repair list.
// The damaged files are only read. One line per file on stderr (status and note) unless
// --quiet; --json prints one object per file on stdout. Exit status 0 when every file was
// repaired or partly restored, 1 when any failed.
#include <filesystem>
#include <iostream>
#include <map>

#include "app/repair_bindings.h"
#include "cli/commands.h"
#include "engine/base/port.h"
#include "engine/i18n/i18n.h"

namespace kv::cli {

namespace {

struct RepairCLI {
  std::vector<std::string> files;
  std::string out, ref;
  bool json = false;
  CommonOpts common;
};

std::string statusText(const std::string& s) {
  if (s == "repaired") return L("수리 완료");
  if (s == "partial") return L("부분 복원");
  if (s == "failed") return L("실패");
  return L("대기");
}

int runRepair(const RepairCLI& o) {
  RepairSession rs;
  std::vector<RepairItem> items = rs.AddFiles(o.files);
  items = rs.Run({}, o.ref);
  std::map<int32_t, std::string> saved;
  RepairSaveResult res;
  bool anyOK = false;
  for (auto& it : items) anyOK = anyOK || it.Status == "repaired" || it.Status == "partial";
  engErr saveErr;
  if (anyOK) {
    saveErr = rs.SaveTo({}, o.out, res);
    for (auto& [id, path] : res.Saved) saved[id] = u8str(std::filesystem::absolute(u8path(path)).lexically_normal());
  }
  rs.Clear();

  bool failed = false;
  for (auto& it : items) {
    bool ok = it.Status == "repaired" || it.Status == "partial";
    failed = failed || !ok;
    if (!o.common.quiet) {
      std::cerr << it.OrigPath << ": " << statusText(it.Status);
      if (!it.Note.empty()) std::cerr << " — " << it.Note;
      std::cerr << "\n";
    }
    if (o.json) {
      nlohmann::ordered_json j = it;
      if (auto s = saved.find(it.ID); s != saved.end()) j["saved"] = s->second;
      std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
  }
  if (saveErr) {
    printError(saveErr.Error());
    return kExitError;
  }
  for (auto& line : res.Errors) printError(line);
  if (!o.common.quiet && !res.CSV.empty())
    std::cerr << L("저장했습니다: ") << u8str(std::filesystem::absolute(u8path(res.CSV)).lexically_normal()) << "\n";
  return failed || res.Fail > 0 ? kExitError : kExitOK;
}

}  // namespace

void addRepairCommand(CLI::App& app) {
  auto* sub = app.add_subcommand("repair", "repair damaged photos (JPEG, PNG, BMP), documents (DOCX, XLSX, PPTX, "
                                           "HWPX, ZIP, PDF) and videos (MP4, MOV) into a new folder");
  auto o = std::make_shared<RepairCLI>();
  sub->add_option("FILE", o->files, "damaged files (they are only read)")->required();
  sub->add_option("--out", o->out, "folder to save the repaired copies into (a dated folder is made inside)")
      ->required();
  sub->add_option("--ref", o->ref, "an intact sample video from the same device, for videos whose index is lost");
  sub->add_flag("--json", o->json, "one JSON object per file on stdout");
  addCommon(sub, o->common);
  sub->callback([o] {
    if (!applyLang(o->common)) throw langError(o->common.lang);
    if (int rc = runRepair(*o)) throw CLI::RuntimeError(rc);
  });
}

}  // namespace kv::cli
