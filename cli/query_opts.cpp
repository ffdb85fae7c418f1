// The listing filters of the command line, mapped onto the engine's result query.
#include <algorithm>

#include "cli/commands.h"

namespace kv::cli {

namespace {
// Category names in index order: a name's position is the number it maps to, so "other" is 0 and
// "photos" is 1.
const char* const kCatKeys[kCats] = {"other", "photos", "documents", "videos", "music", "archives"};
}  // namespace

// Returns the index of a category name or of a single digit below kCats, else -1; "videos" gives
// 3, "4" gives 4, and "Photos" gives -1 because the match is case-sensitive.
int catOfKey(const std::string& key) {
  for (int i = 0; i < kCats; ++i)
    if (key == kCatKeys[i]) return i;
  if (key.size() == 1 && key[0] >= '0' && key[0] < char('0' + kCats)) return key[0] - '0';
  return -1;
}

// The --dir callback captures o by reference, so o must outlive parsing.
void addQueryOptions(CLI::App* sub, QueryCLI& o) {
  sub->add_option("--cat", o.cat, "list one category: photos, documents, videos, music, archives, other (or 0-5)")
      ->check(CLI::Validator(
          [](std::string& v) { return catOfKey(v) < 0 ? "unknown category: " + v : std::string(); }, "CATEGORY"));
  sub->add_option("--ext", o.ext, "list one extension (jpg, .JPG); __NONE__ = files without one");
  // A callback rather than a plain option, so hasDir records that --dir was given even when its
  // value is empty.
  sub->add_option_function<std::string>(
         "--dir",
         [&o](const std::string& v) {
           o.dir = v;
           o.hasDir = true;
         },
         "list one folder (exact, as in the listing's paths; / may stand for \\)")
      ->type_name("FOLDER");
  sub->add_flag("--sub", o.sub, "with --dir: include its subfolders");
  sub->add_flag("--deleted", o.deleted, "list deleted files only");
  sub->add_option("--search", o.search, "list files whose path contains this text (case ignored)");
  sub->add_option("--min-q", o.minQ, "lowest quality: 0 not checked, 1 poor, 2 fair, 3 good")->check(CLI::Range(int(QUnverified), int(QGood)));
  sub->add_option("--sort", o.sort, "order by name, size, time, q, ext or dir (default name)")
      ->check(CLI::IsMember({"name", "size", "time", "q", "ext", "dir"}));
  sub->add_flag("--desc", o.desc, "descending order");
}

Query toQuery(const QueryCLI& o) {
  Query q;
  // No --cat gives -1, which places no category limit; an unknown key was already refused by the
  // --cat validator.
  q.Cat = o.cat.empty() ? -1 : catOfKey(o.cat);
  q.Ext = o.ext;
  // With --dir, "data/x/" becomes "\data\x". Without it, every folder is listed, so Sub is forced
  // true.
  if (o.hasDir) {
    q.Dir = o.dir;
    std::replace(q.Dir.begin(), q.Dir.end(), '/', '\\');
    while (!q.Dir.empty() && q.Dir.back() == '\\') q.Dir.pop_back();
    // Listing paths start at the root separator; a folder typed without it means the same.
    if (!q.Dir.empty() && q.Dir[0] != '\\') q.Dir.insert(0, 1, '\\');
    q.Sub = o.sub;
  } else {
    q.Sub = true;
  }
  q.Search = o.search;
  q.DelOnly = o.deleted;
  q.MinQ = o.minQ;
  q.Sort = o.sort;
  q.Desc = o.desc;
  q.Limit = kAllRows;
  return q;
}

}  // namespace kv::cli
