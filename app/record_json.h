// The JSON forms of the result browser's records, with the page's exact keys. Templates so that
// both nlohmann::json and nlohmann::ordered_json can hold them.
#pragma once
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/results/query.h"
#include "engine/results/tree.h"

namespace kv {

template <class J>
void to_json(J& j, const TreeItem& t) {
  j = J::object();
  j["n"] = t.Name;
  j["p"] = t.Path;
  if (!t.Alias.empty()) j["a"] = t.Alias;
  j["c"] = t.Count;
  j["s"] = t.Size;
  j["k"] = t.Kids;
}

template <class J>
void to_json(J& j, const ExtItem& e) {
  j = J{{"e", e.Ext}, {"c", e.Count}, {"s", e.Size}};
}

template <class J>
void to_json(J& j, const TypeGroup& g) {
  j = J::object();
  j["cat"] = g.Cat;
  j["name"] = g.Name;
  j["c"] = g.Count;
  j["s"] = g.Size;
  j["exts"] = J::array();
  for (auto& e : g.Exts) j["exts"].push_back(J(e));
}

template <class J>
void to_json(J& j, const Row& r) {
  j = J::object();
  j["id"] = r.ID;
  j["n"] = r.Name;
  j["d"] = r.Dir;
  j["s"] = r.Size;
  j["t"] = r.MTime;
  j["c"] = r.Cat;
  j["e"] = r.Ext;
  j["q"] = r.Q;
  j["x"] = r.Del;
  j["o"] = r.Src;
  if (!r.Note.empty()) j["note"] = r.Note;
  j["sel"] = r.Sel;
}

template <class J>
void to_json(J& j, const Page& p) {
  j = J::object();
  j["total"] = p.Total;
  j["size"] = p.Size;
  j["rows"] = J::array();
  for (auto& r : p.Rows) j["rows"].push_back(J(r));
  j["selCount"] = p.SelCount;
  j["selSize"] = p.SelSize;
}

template <class J>
J recentFileJSON(const RecentFile& r) {
  J j = J::object();
  j["id"] = r.ID;
  j["n"] = r.Name;
  j["d"] = r.Dir;
  j["s"] = r.Size;
  j["c"] = r.Cat;
  j["e"] = r.Ext;
  j["o"] = r.Src;
  return j;
}

template <class J>
void to_json(J& j, const LiveDelPage& p) {
  j = J::object();
  j["total"] = p.Total;
  j["rows"] = J::array();
  for (auto& r : p.Rows) j["rows"].push_back(recentFileJSON<J>(r));
}

template <class J>
void to_json(J& j, const Summary& s) {
  j = J::object();
  j["total"] = s.Total;
  j["deleted"] = s.Deleted;
  j["byCat"] = s.ByCat;
  j["delByCat"] = s.DelByCat;
  j["byQ"] = s.ByQ;
  j["delSize"] = s.DelSize;
  j["bySrc"] = s.BySrc;
  j["parts"] = J::array();
  for (auto& p : s.Parts) {
    J o = J::object();
    o["index"] = p.Index;
    o["off"] = p.Off;
    o["size"] = p.Size;
    o["fs"] = p.FS;
    o["label"] = p.Label;
    o["type"] = p.Type;
    o["lost"] = p.Lost;
    o["letter"] = p.Letter;
    j["parts"].push_back(std::move(o));
  }
  j["info"] = J::object();
  for (auto& [k, v] : s.Info) j["info"][k] = v;
  j["log"] = s.Log;
  j["bad"] = s.Bad;
}

namespace detail {
// A field of the page's query: missing, null or of another type reads as zero, never throws.
template <class J, class T>
void queryField(const J& j, const char* key, T& out) {
  out = T{};
  auto it = j.find(key);
  if (it == j.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) out = it->template get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) out = it->template get<std::string>();
  } else {
    if (it->is_number_integer()) {
      if (it->is_number_unsigned()) {
        auto v = it->template get<uint64_t>();
        out = v > uint64_t(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max() : T(v);
      } else {
        auto v = it->template get<int64_t>();
        out = T(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
      }
    } else if (it->is_number_float()) {
      double v = it->template get<double>();
      if (v != v) return;
      out = v <= double(std::numeric_limits<T>::min()) ? std::numeric_limits<T>::min()
            : v >= double(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                         : T(v);
    }
  }
}
}  // namespace detail

// Every key is optional and missing ones are zero, so a missing "cat" is category 0.
template <class J>
void from_json(const J& j, Query& q) {
  q = Query{};
  if (!j.is_object()) {
    q.Cat = 0;
    return;
  }
  detail::queryField(j, "delOnly", q.DelOnly);
  detail::queryField(j, "cat", q.Cat);
  detail::queryField(j, "ext", q.Ext);
  detail::queryField(j, "dir", q.Dir);
  detail::queryField(j, "scopeDir", q.ScopeDir);
  detail::queryField(j, "sub", q.Sub);
  detail::queryField(j, "search", q.Search);
  detail::queryField(j, "minQ", q.MinQ);
  detail::queryField(j, "minSize", q.MinSize);
  detail::queryField(j, "maxSize", q.MaxSize);
  detail::queryField(j, "dateFrom", q.DateFrom);
  detail::queryField(j, "dateTo", q.DateTo);
  detail::queryField(j, "sort", q.Sort);
  detail::queryField(j, "desc", q.Desc);
  detail::queryField(j, "offset", q.Offset);
  detail::queryField(j, "limit", q.Limit);
  detail::queryField(j, "src", q.Src);
}

}  // namespace kv
