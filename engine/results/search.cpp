// The search and scope tests. Both compare lower-cased paths; a file's folder is lower-cased
// once per run of files in the same folder, because files arrive folder by folder and a query
// walks millions of them.
#include <algorithm>

#include "engine/results/query.h"
#include "engine/base/textcase.h"

namespace kv {

namespace {

// An empty needle never matches, so an empty alt (the query had no '/') adds nothing to a test.
bool contains(std::string_view hay, std::string_view needle) { return !needle.empty() && hay.find(needle) != std::string_view::npos; }

// True only when dir is a whole leading folder of s: "c:\a" matches "c:\a\b" but neither "c:\ab"
// nor "c:\a" itself.
bool startsWithDir(std::string_view s, std::string_view dir) {
  return s.size() > dir.size() && s[dir.size()] == '\\' && s.substr(0, dir.size()) == dir;
}

}  // namespace

// Lower-cases again only when the folder differs from the last one asked for; the returned text
// holds until a call with another folder.
const std::string& lowerDirCache::of(const std::string& dir) {
  if (!valid || dir != lastDir) {
    lastDir = dir;
    low.clear();
    appendLower(low, dir);
    valid = true;
  }
  return low;
}

SearchPlan newSearchPlan(const std::string& text, const std::map<std::string, std::vector<std::string>>& dirAlias) {
  SearchPlan p;
  p.needle = lowerText(trimSpace(text));
  if (p.needle.empty()) return p;
  // alt is the needle with '/' turned into '\', so "a/b" also finds "a\b"; it stays empty
  // otherwise.
  if (p.needle.find('/') != std::string::npos) {
    p.alt = p.needle;
    std::replace(p.alt.begin(), p.alt.end(), '/', '\\');
  }
  bool pathLike = p.needle.find_first_of("\\/") != std::string::npos;
  // A folder with an alias containing the needle makes every file beneath it match. For path-like
  // queries, each alias also gives a rewrite, e.g. folder "c:\x\y" with alias "z" gives ("c:\x\y",
  // "c:\x\z").
  for (auto& [folder, aliases] : dirAlias) {
    for (auto& a : aliases) {
      std::string la = lowerText(a);
      if (contains(la, p.needle) || contains(la, p.alt)) {
        p.aliasDirs.push_back(folder);
        break;
      }
    }
    if (!pathLike) continue;
    std::string lf = lowerText(folder);
    size_t cut = lf.rfind('\\');
    // A folder without a backslash has no parent, so its alias replaces the whole path.
    std::string parent = cut == std::string::npos ? std::string() : lf.substr(0, cut + 1);
    for (auto& a : aliases) p.aliasPaths.emplace_back(lf, parent + lowerText(a));
  }
  return p;
}

bool matchSearch(const FileEntry& f, const SearchPlan& p) {
  if (p.needle.empty()) return true;
  // A scratch string kept in the plan and reused for every file, so testing a file allocates
  // nothing once it has grown.
  std::string& full = p.full;
  full.clear();
  if (!f.Dir.empty()) {
    full = p.dirs.of(f.Dir);
    full += '\\';
  }
  appendLower(full, f.Name);
  if (contains(full, p.needle) || contains(full, p.alt)) return true;
  if (f.Dir.empty()) return false;
  for (auto& a : p.aliasDirs)
    if (f.Dir == a || startsWithDir(f.Dir, a)) return true;
  for (auto& [from, to] : p.aliasPaths) {
    // Only paths under the aliased folder are rewritten: "c:\x\y\f.txt" becomes "c:\x\z\f.txt" and
    // is tested again.
    if (full != from && !startsWithDir(full, from)) continue;
    std::string r = to + full.substr(from.size());
    if (contains(r, p.needle) || contains(r, p.alt)) return true;
  }
  return false;
}

ScopePlan newScopePlan(const std::string& scope, const std::map<std::string, std::vector<std::string>>& dirAlias) {
  ScopePlan p;
  if (scope.empty()) return p;
  // Compared before trimming, so only the exact text selects the recycle scope.
  if (scope == "$RECYCLE") {
    p.kind = ScopePlan::Recycle;
    return p;
  }
  std::string s(trimSpace(scope));
  std::replace(s.begin(), s.end(), '/', '\\');
  while (!s.empty() && s.back() == '\\') s.pop_back();
  if (s.empty()) return p;
  if (s[0] != '\\') s.insert(s.begin(), '\\');
  p.kind = ScopePlan::Folder;
  p.s = lowerText(s);
  p.sSlash = p.s + '\\';
  // A folder counts when one of its aliases equals the scope name, ignoring case.
  std::string bare = p.s.substr(1);
  for (auto& [folder, aliases] : dirAlias)
    for (auto& a : aliases)
      if (lowerText(a) == bare) {
        p.aliasLower.push_back(lowerText(folder));
        break;
      }
  return p;
}

bool matchScopeDir(const FileEntry& f, const ScopePlan& p) {
  switch (p.kind) {
    case ScopePlan::None:
      return true;
    case ScopePlan::Recycle:
      return f.FromRecycle || hasRecycleSegment(f.Dir);
    case ScopePlan::Folder:
      break;
  }
  const std::string& d = p.dirs.of(f.Dir);
  std::string_view dv = d;
  // With scope "\docs", "c:\docs" matches by its end and "c:\docs\x" by containing "\docs\".
  if (dv == p.s || dv.ends_with(p.s) || dv.find(p.sSlash) != std::string_view::npos) return true;
  for (auto& lf : p.aliasLower)
    if (dv == lf || startsWithDir(dv, lf)) return true;
  return false;
}

}  // namespace kv
