// The folder tree of a session's files. It adds up every found file into its own folder and
// each ancestor, so a folder's count covers everything below it; it is rebuilt in the
// background of a scan and published whole, never edited in place. It lives with the session
// because the scan publishes it when it ends.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/session/session.h"

namespace kv {

// One folder of a folder tree. `path` is exactly the Dir of the files in it; "" is the root.
// Both views point into the owning tree's storage.
struct dirNode {
  std::string_view name;
  std::string_view path;
  dirNode* parent = nullptr;
  // Direct subfolders. A node is created once per path, so a plain list never holds a name
  // twice and needs no lookup by name.
  std::vector<dirNode*> kids;
  int count = 0;
  int64_t size = 0;
};

// Full path → node; every node reachable from the root is here. A chain of new folders shares
// one copy of its deepest path (the others are prefixes of it), so a path thousands of folders
// deep costs its length once, not once per folder.
struct DirTree {
  std::unordered_map<std::string_view, std::unique_ptr<dirNode>> nodes;
  std::vector<std::unique_ptr<std::string>> paths;
  const dirNode* find(std::string_view path) const;
  const dirNode* root() const { return find(""); }
};

// Builds a folder tree over files (only the deleted ones when deletedOnly). `deleted`, when
// given, holds each file's Deleted flag as read under the session lock, because the flag can
// change while the build runs without a lock.
DirTree buildDirTree(const std::vector<FilePtr>& files, bool deletedOnly, const std::vector<char>* deleted = nullptr);

}  // namespace kv
