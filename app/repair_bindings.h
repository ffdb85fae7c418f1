// The page's repair functions over the one repair work list the host holds: each takes the
// JSON array of the call's arguments and gives the JSON answer or an error text (already
// translated), so the RPC table only looks them up by name. Also the JSON forms of the repair
// records (keys exactly as the page reads them) and what the "/repair-file/" route serves.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/repair/work_list.h"

namespace kv {

template <class J>
void to_json(J& j, const RepairItem& it) {
  j = J::object();
  j["id"] = it.ID;
  j["name"] = it.Name;
  j["origPath"] = it.OrigPath;
  j["kind"] = it.Kind;
  j["ext"] = it.Ext;
  j["origSize"] = it.OrigSize;
  j["newSize"] = it.NewSize;
  j["status"] = it.Status;
  j["note"] = it.Note;
  if (it.Width != 0) j["width"] = it.Width;
  if (it.Height != 0) j["height"] = it.Height;
  if (!it.Preview.empty()) j["preview"] = it.Preview;
}

template <class J>
void to_json(J& j, const RepairSaveResult& r) {
  j = J::object();
  j["dest"] = r.Dest;
  j["total"] = r.Total;
  j["ok"] = r.OK;
  j["fail"] = r.Fail;
  j["csv"] = r.CSV;
  if (!r.Errors.empty()) j["errors"] = r.Errors;
}

struct RepairRPC {
  nlohmann::json value;
  std::string error;  // non-empty: the call failed with this text
};

// repairAddFiles([paths]) → list; repairList() → list; repairRemove([id]) → list;
// repairClear() → null; repairRun([ids, refPath]) → list; repairSave([ids, folder]) → result or
// error; repairPreview([id]) → the preview answer (kind, url, text, hex, headOK, info) or error.
RepairRPC repairAddFilesRPC(RepairSession& rs, const nlohmann::json& args);
RepairRPC repairListRPC(RepairSession& rs, const nlohmann::json& args);
RepairRPC repairRemoveRPC(RepairSession& rs, const nlohmann::json& args);
RepairRPC repairClearRPC(RepairSession& rs, const nlohmann::json& args);
RepairRPC repairRunRPC(RepairSession& rs, const nlohmann::json& args);
RepairRPC repairSaveRPC(RepairSession& rs, const nlohmann::json& args);
RepairRPC repairPreviewRPC(RepairSession& rs, const nlohmann::json& args, const std::string& token);

// The "/repair-file/<id>" route: the staged file of an item that has one (status repaired or
// partial), its download name and content type ("" when the extension has none). Nothing when
// the route must answer 404.
struct RepairFileServe {
  std::string path, name, contentType;
};
std::optional<RepairFileServe> repairFileFor(RepairSession& rs, int32_t id);

}  // namespace kv
