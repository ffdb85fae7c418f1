// Building the folder tree. A tree is built from a snapshot of the file list without the
// session lock (taken only to copy the list and to publish the new tree), in time linear in the
// files.
#include "engine/session/dir_tree.h"

#include <chrono>

#include "engine/base/checked.h"

namespace kv {

namespace {

// During a scan the tree may lag the file list by this much; the page asks every few seconds.
constexpr auto kTreeThrottle = std::chrono::nanoseconds(999'999'999);

// The node of path p, creating it and any missing ancestors. Iterative, because a damaged
// volume can produce folder paths thousands of components deep.
dirNode* getOrCreate(DirTree& t, std::string_view p) {
  if (auto it = t.nodes.find(p); it != t.nodes.end()) return it->second.get();
  // Walk up to the nearest existing ancestor, remembering the missing paths.
  std::vector<std::string_view> missing;
  dirNode* parent = nullptr;
  std::string_view cur = p;
  for (;;) {
    missing.push_back(cur);
    size_t i = cur.rfind('\\');
    std::string_view up = i == std::string_view::npos ? std::string_view() : cur.substr(0, i);
    if (auto it = t.nodes.find(up); it != t.nodes.end()) {
      parent = it->second.get();
      break;
    }
    cur = up;  // the root is always present, so this ends
  }
  // missing.front() is p itself; every other missing path is a prefix of it.
  t.paths.push_back(std::make_unique<std::string>(p));
  std::string_view own = *t.paths.back();
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto n = std::make_unique<dirNode>();
    n->path = own.substr(0, it->size());
    size_t i = n->path.rfind('\\');
    n->name = i == std::string_view::npos ? n->path : n->path.substr(i + 1);
    n->parent = parent;
    dirNode* raw = n.get();
    parent->kids.push_back(raw);
    t.nodes.emplace(raw->path, std::move(n));
    parent = raw;
  }
  return parent;
}

}  // namespace

const dirNode* DirTree::find(std::string_view path) const {
  auto it = nodes.find(path);
  return it == nodes.end() ? nullptr : it->second.get();
}

DirTree buildDirTree(const std::vector<FilePtr>& files, bool deletedOnly, const std::vector<char>* deleted) {
  DirTree t;
  auto root = std::make_unique<dirNode>();
  dirNode* r = root.get();
  t.nodes.emplace(r->path, std::move(root));
  // Files of one folder usually arrive together: remember the last folder's node.
  dirNode* last = r;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileEntry& f = *files[i];
    bool del = deleted && i < deleted->size() ? (*deleted)[i] != 0 : f.Deleted;
    if (deletedOnly && !del) continue;
    if (last->path != f.Dir) last = getOrCreate(t, f.Dir);
    for (dirNode* n = last; n; n = n->parent) {
      n->count++;
      n->size = satAdd(n->size, f.Size);
    }
  }
  return t;
}

void Session::ensureTree(bool force) {
  std::vector<FilePtr> snap;
  std::vector<char> del;
  size_t n;
  {
    std::shared_lock lk(mu);
    n = Files.size();
    bool due = force || !tree || (n != treeBuiltN && std::chrono::steady_clock::now() - lastTreeAt > kTreeThrottle);
    if (!due) return;
    snap.assign(Files.begin(), Files.begin() + std::ptrdiff_t(n));
    // Deleted can be re-marked under the write lock while the build runs unlocked.
    del.resize(n);
    for (size_t i = 0; i < n; ++i) del[i] = Files[i]->Deleted;
  }
  std::shared_ptr<const DirTree> all = std::make_shared<DirTree>(buildDirTree(snap, false, &del));
  std::shared_ptr<const DirTree> delOnly = std::make_shared<DirTree>(buildDirTree(snap, true, &del));
  {
    std::unique_lock lk(mu);
    // The replaced trees are freed after the lock is released (they can be large).
    tree.swap(all);
    treeDel.swap(delOnly);
    treeBuiltN = n;
    lastTreeAt = std::chrono::steady_clock::now();
  }
}

}  // namespace kv
