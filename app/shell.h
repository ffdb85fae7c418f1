// Shell services: the read-only folder listing behind the page's own file and folder chooser
// (names, sizes and times only, never contents), the scope of a folder chosen to scan, and
// opening a path in the desktop's file manager (through the platform layer).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"

namespace kv {

struct DirFile {
  std::string Name;
  int64_t Size = 0;
  int64_t MTime = 0;  // seconds since 1970 (UTC)
};
struct DirListing {
  std::string Path, Parent;  // Parent is "" at a root; Path is "" for the list of drives
  bool Up = false;           // there is a level above: a parent folder, or the list of drives
  std::vector<std::string> Dirs;
  std::vector<DirFile> Files;
  bool Truncated = false;  // more than kMaxDirEntries entries: the rest are left out
};
constexpr size_t kMaxDirEntries = 20'000;

// An empty path lists where the chooser starts: the home folder, or the list of drives. Entries are sorted by name; entries that cannot be
// examined (vanished, no permission) are left out.
engErr listDir(const std::string& path, DirListing& out);

struct FolderScope {
  std::string Path, Letter, ScopeDir, Name;
};
// The volume holding a chosen folder and the folder inside it; refused with "로컬 또는 외장
// 드라이브 폴더만 선택할 수 있습니다" when no mounted local volume holds it.
engErr folderScope(const std::string& path, FolderScope& out);

// Opens a folder, or the folder holding a file, in the desktop's file manager. The program is
// started and not waited for; the error is the one of starting it.
engErr openPath(const std::string& path);

}  // namespace kv
