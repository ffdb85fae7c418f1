// Result queries over a scan session: the filter, the search and scope tests, the sort keys and
// the records the page receives. The session keeps one sorted result per query (its query
// cache) so that scrolling through a long list costs only the paging.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/session.h"

namespace kv {

// What the page asks for. In JSON every key is optional and a missing one reads as zero (so a
// missing "cat" is category 0); here Cat defaults to -1 so that code asking for "everything"
// need not remember it.
struct Query {
  bool DelOnly = false;      // "delOnly"
  int Cat = -1;              // "cat": 0..5, negative = all
  std::string Ext;           // "ext": "" = all, "__NONE__" = only files without extension
  std::string Dir;           // "dir": "" = the root
  std::string ScopeDir;      // "scopeDir": a scope folder, "$RECYCLE", or "" = none
  bool Sub = false;          // "sub": include the subfolders of Dir
  std::string Search;        // "search"
  int MinQ = 0;              // "minQ"
  int64_t MinSize = 0;       // "minSize": 0 = no bound
  int64_t MaxSize = 0;       // "maxSize": <= 0 = no bound
  int64_t DateFrom = 0;      // "dateFrom": local wall-clock seconds, 0 = no bound
  int64_t DateTo = 0;        // "dateTo"
  std::string Sort;          // "sort": size, time, q, ext, dir; anything else = name
  bool Desc = false;         // "desc"
  int Offset = 0;            // "offset"
  int Limit = 0;             // "limit": below 1 = 200
  int Src = 0;               // "src": 1..5, 0 = all
  bool operator==(const Query&) const = default;
};

// The extension filter and type-tree key for files without an extension.
inline constexpr std::string_view kNoExt = "__NONE__";

// The whole result in one page: what exports and command-line listings ask for.
constexpr int kAllRows = 1 << 30;
constexpr int kDefaultLimit = 200;

struct Row {
  int32_t ID = 0;      // "id"
  std::string Name;    // "n"
  std::string Dir;     // "d"
  int64_t Size = 0;    // "s"
  int64_t MTime = 0;   // "t"
  uint8_t Cat = 0;     // "c"
  std::string Ext;     // "e"
  uint8_t Q = 0;       // "q"
  bool Del = false;    // "x"
  uint8_t Src = 0;     // "o"
  std::string Note;    // "note", translated, omitted when empty
  bool Sel = false;    // "sel"
};

// A found file as a row, its note translated into the current language; Sel is left false (the
// selection is the session's, read under its lock by the caller that knows it).
Row rowOf(const FileEntry& f);

struct Page {
  int Total = 0;        // "total"
  int64_t Size = 0;     // "size"
  std::vector<Row> Rows;
  int SelCount = 0;     // "selCount"
  int64_t SelSize = 0;  // "selSize"
};

struct LiveDelPage {
  int Total = 0;
  std::vector<RecentFile> Rows;
};

struct Summary {
  int Total = 0;
  int Deleted = 0;
  std::array<int, kCats> ByCat{};
  std::array<int, kCats> DelByCat{};
  std::array<int, kQualityNames.size()> ByQ{};  // by Quality
  int64_t DelSize = 0;
  std::array<int, 6> BySrc{};
  std::vector<Part> Parts;                   // Type translated
  std::map<std::string, std::string> Info;   // translated volume facts
  std::vector<std::string> Log;
  int64_t Bad = 0;
};

// The lower-cased form of the last folder seen; files of one folder come in runs.
struct lowerDirCache {
  std::string lastDir, low;
  bool valid = false;
  const std::string& of(const std::string& dir);
};

// A search text prepared once per query: the lower-cased needle, its form with "/" read as a
// backslash, and the folders whose desktop.ini aliases make them match.
struct SearchPlan {
  std::string needle;
  std::string alt;                                          // "" when the needle has no "/"
  std::vector<std::string> aliasDirs;                       // folders with a matching alias
  std::vector<std::pair<std::string, std::string>> aliasPaths;  // lower(F) → F with its last component read as the alias
  // Scratch space: a plan is used by one thread at a time.
  mutable lowerDirCache dirs;
  mutable std::string full;
};

// The scope folder prepared once per query.
struct ScopePlan {
  enum Kind { None, Recycle, Folder } kind = None;
  std::string s;                        // "\" + lower-cased scope, no trailing backslash
  std::string sSlash;                   // s + "\"
  std::vector<std::string> aliasLower;  // lower-cased folders having an alias equal to the scope
  mutable lowerDirCache dirs;
};

// These read the session's dirAlias: the caller holds the session's lock.
SearchPlan newSearchPlan(const std::string& text, const std::map<std::string, std::vector<std::string>>& dirAlias);
ScopePlan newScopePlan(const std::string& scope, const std::map<std::string, std::vector<std::string>>& dirAlias);
bool matchSearch(const FileEntry& f, const SearchPlan& p);
bool matchScopeDir(const FileEntry& f, const ScopePlan& p);

// Everything one filter pass needs, built once per query.
struct QueryPlan {
  const Query* q = nullptr;
  bool anyExt = true;
  bool noExt = false;
  std::string ext;  // lower-cased, trimmed, leading dot dropped
  SearchPlan search;
  ScopePlan scope;
};
QueryPlan newQueryPlan(const Query& q, const std::map<std::string, std::vector<std::string>>& dirAlias);
bool match(const QueryPlan& p, const FileEntry& f);

// Stable sort by the query's key; Desc swaps the operands so equal keys keep their order.
void sortFiles(std::vector<FilePtr>& files, const std::string& key, bool desc);
// True when key names a sort order of its own ("" and unknown keys sort by name).
bool isSortKey(const std::string& key);

}  // namespace kv
