// The result browser's two trees as the page sees them: a folder's subfolders (from the folder
// tree of engine/session/dir_tree.h) and the type tree, which groups files by category and
// extension and is counted afresh on every request.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/session/dir_tree.h"
#include "engine/session/session.h"
#include "engine/results/query.h"

namespace kv {

// One subfolder as the page sees it.
struct TreeItem {
  std::string Name;   // "n", display name
  std::string Path;   // "p"
  std::string Alias;  // "a", first desktop.ini alias, omitted when empty
  int Count = 0;      // "c", files in the folder and below
  int64_t Size = 0;   // "s"
  int Kids = 0;       // "k", direct subfolders
};

struct ExtItem {
  std::string Ext;  // "e"; "__NONE__" for files without extension
  int Count = 0;    // "c"
  int64_t Size = 0; // "s"
};

struct TypeGroup {
  uint8_t Cat = 0;            // "cat"
  std::string Name;           // "name", translated
  int Count = 0;              // "c"
  int64_t Size = 0;           // "s"
  std::vector<ExtItem> Exts;  // "exts"
};

}  // namespace kv
