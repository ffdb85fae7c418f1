// Serving the folder and type trees: a request reads the published folder tree under a shared
// lock and sorts only the asked folder's children.
#include "engine/results/tree.h"

#include <algorithm>
#include <unordered_map>

#include "engine/base/textcase.h"
#include "engine/base/checked.h"

namespace kv {

std::vector<TreeItem> Session::Tree(const std::string& path, bool deletedOnly) {
  ensureTree(false);
  std::shared_lock lk(mu);
  // Either tree may not exist yet, and a path it does not hold also gives an empty list.
  const DirTree* t = (deletedOnly ? treeDel : tree).get();
  const dirNode* node = t ? t->find(path) : nullptr;
  if (!node) return {};
  std::vector<TreeItem> items;
  items.reserve(node->kids.size());
  for (const dirNode* k : node->kids) {
    TreeItem it;
    // Only the first alias is shown; a folder whose alias list is empty gets none.
    if (auto a = dirAlias.find(std::string(k->path)); a != dirAlias.end() && !a->second.empty()) it.Alias = a->second.front();
    it.Path = std::string(k->path);
    it.Name = TranslateTreeName(std::string(k->name), it.Path);
    it.Count = k->count;
    it.Size = k->size;
    it.Kids = int(k->kids.size());
    items.push_back(std::move(it));
  }
  // Sorting runs after the lock is released, so writers wait only for the copy.
  lk.unlock();
  // Bracketed special folders ([RAW 검색], …) come after the user's own folders.
  std::vector<std::pair<std::string, size_t>> keys(items.size());
  // Each key pairs a lowercased name with its item's index, so the sort moves small pairs rather
  // than whole items; names that lowercase alike end up in no fixed order.
  for (size_t i = 0; i < items.size(); ++i) keys[i] = {lowerText(items[i].Name), i};
  auto bracket = [&](size_t i) { return !items[i].Name.empty() && items[i].Name[0] == '['; };
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    bool ba = bracket(a.second), bb = bracket(b.second);
    // When one side is bracketed, a sorts first only if b is: "docs" against "[RAW]" returns true.
    if (ba != bb) return bb;
    return a.first < b.first;
  });
  std::vector<TreeItem> out;
  out.reserve(items.size());
  for (auto& k : keys) out.push_back(std::move(items[k.second]));
  return out;
}

std::vector<TypeGroup> Session::TypeTree(bool deletedOnly) {
  std::array<TypeGroup, kCats> g;
  std::array<std::unordered_map<std::string, ExtItem>, kCats> exts;
  {
    std::shared_lock lk(mu);
    std::string key;
    for (auto& fp : Files) {
      const FileEntry& f = *fp;
      if (deletedOnly && !f.Deleted) continue;
      // A category at or above kCats is grouped under category 0.
      uint8_t c = f.Cat < kCats ? f.Cat : 0;
      g[c].Count++;
      g[c].Size = satAdd(g[c].Size, f.Size);
      key.clear();
      appendLower(key, trimSpace(f.Ext));
      // An extension that is empty after trimming is grouped under kNoExt.
      if (key.empty()) key = kNoExt;
      auto [it, fresh] = exts[c].try_emplace(key);
      // The key is stored only when the entry is new, so each extension keeps one ExtItem.
      if (fresh) it->second.Ext = key;
      it->second.Count++;
      it->second.Size = satAdd(it->second.Size, f.Size);
    }
  }
  std::vector<TypeGroup> out;
  out.reserve(kCats);
  // Category 0 is placed last, and a group with no files is still returned.
  for (uint8_t c : {1, 2, 3, 4, 5, 0}) {
    TypeGroup& tg = g[c];
    tg.Cat = c;
    tg.Name = L(kCatNames[c]);
    tg.Exts.reserve(exts[c].size());
    for (auto& [k, v] : exts[c]) tg.Exts.push_back(std::move(v));
    // Most files first, then the larger size, then extension name.
    std::sort(tg.Exts.begin(), tg.Exts.end(), [](const ExtItem& a, const ExtItem& b) {
      if (a.Count != b.Count) return a.Count > b.Count;
      if (a.Size != b.Size) return a.Size > b.Size;
      return a.Ext < b.Ext;
    });
    out.push_back(std::move(tg));
  }
  return out;
}

}  // namespace kv
