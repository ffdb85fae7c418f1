/*
 * Turns the page's JSON argument arrays into RepairSession calls and wraps each result as a
 * RepairRPC of a JSON value and an error text, empty on success. The argument helpers check
 * position and type, and any mismatch answers "invalid arguments" before the session is touched.
 * Calls that change or run items answer with the item list the session returns. repairPreviewRPC
 * builds the same keys as PrevResp's to_json. repairFileFor names a file to serve only under the
 * same conditions that give a preview URL.
 */
#include "app/repair_bindings.h"

#include "app/preview.h"

#include <chrono>

#include "engine/base/format.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {

using json = nlohmann::json;

json listJSON(const std::vector<RepairItem>& v) {
  json a = json::array();
  for (auto& it : v) a.push_back(json(it));
  return a;
}

// The i-th argument as a list of IDs; a missing or null argument is the empty list (every item).
bool idsArg(const json& args, size_t i, std::vector<int32_t>& ids) {
  ids.clear();
  if (!args.is_array() || args.size() <= i || args[i].is_null()) return true;
  if (!args[i].is_array()) return false;
  for (auto& v : args[i]) {
    // One non-integer element, as in [1, "2"], rejects the whole list.
    if (!v.is_number_integer()) return false;
    ids.push_back(v.get<int32_t>());
  }
  return true;
}

bool strArg(const json& args, size_t i, std::string& s) {
  s.clear();
  if (!args.is_array() || args.size() <= i || args[i].is_null()) return true;
  if (!args[i].is_string()) return false;
  s = args[i].get<std::string>();
  return true;
}

bool idArg(const json& args, size_t i, int32_t& id) {
  // Unlike lists and strings, an ID has no default: missing or null is invalid.
  if (!args.is_array() || args.size() <= i || !args[i].is_number_integer()) return false;
  id = args[i].get<int32_t>();
  return true;
}

RepairRPC badArgs() { return {json(), "invalid arguments"}; }

// Unknown statuses are shown as stored.
std::string statusShown(const std::string& s) {
  if (s == "repaired") return L("수리 완료");
  if (s == "partial") return L("부분 복원");
  if (s == "pending") return L("대기");
  if (s == "failed") return L("실패");
  return s;
}

}  // namespace

RepairRPC repairAddFilesRPC(RepairSession& rs, const json& args) {
  // Expects [["path", ...]]; an empty inner list is accepted.
  if (!args.is_array() || args.empty() || !args[0].is_array()) return badArgs();
  std::vector<std::string> paths;
  for (auto& p : args[0]) {
    if (!p.is_string()) return badArgs();
    paths.push_back(p.get<std::string>());
  }
  return {listJSON(rs.AddFiles(paths)), ""};
}

RepairRPC repairListRPC(RepairSession& rs, const json&) { return {listJSON(rs.List()), ""}; }

RepairRPC repairRemoveRPC(RepairSession& rs, const json& args) {
  int32_t id;
  if (!idArg(args, 0, id)) return badArgs();
  return {listJSON(rs.Remove(id)), ""};
}

RepairRPC repairClearRPC(RepairSession& rs, const json&) {
  rs.Clear();
  return {json(), ""};
}

RepairRPC repairRunRPC(RepairSession& rs, const json& args) {
  std::vector<int32_t> ids;
  std::string ref;
  if (!idsArg(args, 0, ids) || !strArg(args, 1, ref)) return badArgs();
  return {listJSON(rs.Run(ids, ref)), ""};
}

RepairRPC repairSaveRPC(RepairSession& rs, const json& args) {
  std::vector<int32_t> ids;
  std::string dest;
  if (!idsArg(args, 0, ids) || !strArg(args, 1, dest)) return badArgs();
  RepairSaveResult r;
  if (engErr e = rs.SaveTo(ids, dest, r)) return {json(), e.Error()};
  return {json(r), ""};
}

RepairRPC repairPreviewRPC(RepairSession& rs, const json& args, const std::string& token) {
  int32_t id;
  if (!idArg(args, 0, id)) return badArgs();
  auto it = rs.Get(id);
  if (!it) return {json(), L("수리 항목을 찾을 수 없습니다")};
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info[L("원본 파일")] = it->OrigPath;
  info[L("수리 상태")] = statusShown(it->Status);
  info[L("비고")] = it->Note;
  if (it->Width > 0 && it->Height > 0) info[L("해상도")] = Sprintf("%d × %d", it->Width, it->Height);
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["kind"] = "none";
  r["url"] = "";
  r["text"] = "";
  r["hex"] = "";
  r["headOK"] = -1;
  if (!it->OutPath.empty() && (it->Status == "repaired" || it->Status == "partial")) {
    r["kind"] = it->Preview.empty() ? "none" : it->Preview;
    // Wall-clock nanoseconds give each preview call a distinct URL.
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    r["url"] = Sprintf("/repair-file/%d?t=%s&v=%d", id, token, ns);
  }
  r["info"] = info;
  // Round-trips through text with error_handler_t::replace, so paths or notes that are not valid
  // UTF-8 become U+FFFD instead of throwing at a later strict dump.
  return {json::parse(r.dump(-1, ' ', false, json::error_handler_t::replace)), ""};
}

std::optional<RepairFileServe> repairFileFor(RepairSession& rs, int32_t id) {
  auto it = rs.Get(id);
  // Same status and output checks as the preview URL, so only files that were offered can be
  // fetched.
  if (!it || it->OutPath.empty() || (it->Status != "repaired" && it->Status != "partial")) return std::nullopt;
  return RepairFileServe{it->OutPath, it->Name, std::string(contentTypeOf(it->Ext))};
}

}  // namespace kv
