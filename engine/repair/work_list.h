// The repair work list: damaged files the user adds from anywhere, the repairer each needs, the
// repaired copies staged in a private temporary folder, and the copy of the chosen results to a
// folder of the user's choice with a CSV list. Nothing is ever written next to or over a
// damaged file. One lock guards the list, the stage folder and the ID counter; it is never held
// while files are read, repaired or written, so listing and previews stay responsive during a
// long run. Every operation that gives the list gives copies, notes translated for display.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.h"

namespace kv {

struct RepairItem {
  int32_t ID = 0;
  std::string Name, OrigPath, Kind, Ext;
  int64_t OrigSize = 0, NewSize = 0;
  std::string Status;  // "pending", "repaired", "partial", "failed"
  std::string Note;    // Korean when stored; translated in the copies handed out
  int Width = 0, Height = 0;
  std::string Preview;  // "img", "video", "pdf" or empty
  std::string OutPath;  // the staged output; empty when there is none
};

struct RepairSaveResult {
  std::string Dest;
  int Total = 0, OK = 0, Fail = 0;
  std::string CSV;
  std::vector<std::string> Errors;
  // Where each copied item went (ID, target path); not part of the page's record.
  std::vector<std::pair<int32_t, std::string>> Saved;
};

// Files above this many bytes are not admitted: each is read into memory whole.
constexpr int64_t kRepairMaxSize = 536870912;

// "photo", "video", "doc" or empty for an extension (trimmed, one leading dot removed, any case).
std::string DetectRepairKind(std::string_view ext);

// Copies src to dst (created or truncated); on a failed copy dst is removed.
engErr copyFile(const std::string& src, const std::string& dst);

class RepairSession {
 public:
  RepairSession() = default;
  RepairSession(const RepairSession&) = delete;
  RepairSession& operator=(const RepairSession&) = delete;
  ~RepairSession() = default;

  std::vector<RepairItem> AddFiles(const std::vector<std::string>& paths);
  std::vector<RepairItem> List();
  std::optional<RepairItem> Get(int32_t id);
  std::vector<RepairItem> Remove(int32_t id);
  // Empties the list and deletes the stage folder with everything in it.
  void Clear();
  // Repairs the items with the given IDs (every item when none is given); refPath names the
  // sample video for rebuilding a lost video index (may be empty). progress gets (done, total).
  std::vector<RepairItem> Run(const std::vector<int32_t>& ids, const std::string& refPath,
                              const std::function<void(int, int)>& progress = nullptr);
  // Copies the repaired or partial results of the given IDs (all when none) into a new dated
  // folder under dest with the CSV list.
  engErr SaveTo(const std::vector<int32_t>& ids, const std::string& dest, RepairSaveResult& res);
  // The stage folder (empty before the first run or after Clear).
  std::string StageDir();

 private:
  std::vector<RepairItem> listLocked() const;
  std::mutex mu_;
  std::string stage_;
  std::vector<RepairItem> items_;
  int32_t lastID_ = 0;
};

}  // namespace kv
