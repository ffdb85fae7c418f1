// The JSON forms of engine records, with the page's exact keys: the one place a found file, a
// partition, a summary or a save's result becomes JSON (the engine itself writes none; the
// scan-session file is a format of its own). Templates so that both nlohmann::json and
// nlohmann::ordered_json can hold them; with ordered_json the keys keep the order written here,
// which the command line's output relies on. Strings go out as nlohmann writes them: dump with
// error_handler_t::replace so that names that are not valid UTF-8 come out as U+FFFD.
#pragma once
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/results/query.h"
#include "engine/session/folder_paths.h"
#include "engine/results/save.h"
#include "engine/results/tree.h"
#include "engine/session/part.h"

namespace kv {

template <class J>
void to_json(J& j, const Part& p) {
  j = J::object();
  j["index"] = p.Index;
  j["off"] = p.Off;
  j["size"] = p.Size;
  j["fs"] = p.FS;
  j["label"] = p.Label;
  j["type"] = p.Type;
  j["lost"] = p.Lost;
  j["letter"] = p.Letter;
}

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

namespace detail {
// The keys a found file has wherever it is listed, up to its note.
template <class J>
void rowFields(J& j, const Row& r, const std::string* dirLabel = nullptr) {
  j = J::object();
  j["id"] = r.ID;
  j["n"] = r.Name;
  j["d"] = r.Dir;
  if (dirLabel) j["dl"] = *dirLabel;
  j["s"] = r.Size;
  j["t"] = r.MTime;
  j["c"] = r.Cat;
  j["e"] = r.Ext;
  j["q"] = r.Q;
  j["x"] = r.Del;
  j["o"] = r.Src;
  if (!r.Note.empty()) j["note"] = r.Note;
}
}  // namespace detail

// A row of the page's result list.
template <class J>
void to_json(J& j, const Row& r) {
  detail::rowFields(j, r);
  j["sel"] = r.Sel;
}

// A found file as the command line lists it: the row's keys, with the folder as a person reads
// it ("dl") after the stored form when the two differ ("d" stays what scripts and --dir rely on),
// then whether it came out of the recycle bin ("fr", only when it did) and its first byte on the
// source ("start").
template <class J>
J foundFileJSON(const FileEntry& f) {
  J j;
  std::string dl = TranslateTreePath(f.Dir);
  detail::rowFields(j, rowOf(f), dl != f.Dir ? &dl : nullptr);
  if (f.FromRecycle) j["fr"] = true;
  j["start"] = f.Start();
  return j;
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
  for (auto& p : s.Parts) j["parts"].push_back(J(p));
  j["info"] = J::object();
  for (auto& [k, v] : s.Info) j["info"][k] = v;
  j["log"] = s.Log;
  j["bad"] = s.Bad;
}

template <class J>
void to_json(J& j, const SaveResult& r) {
  j = J{{"currentBytes", r.CurrentBytes},
        {"currentSize", r.CurrentSize},
        {"stopped", r.Stopped},
        {"dest", r.Dest},
        {"total", r.Total},
        {"done", r.Done},
        {"ok", r.OK},
        {"partial", r.Partial},
        {"fail", r.Fail},
        {"bytes", r.Bytes},
        {"byCat", r.ByCat},
        {"bySize", r.BySize},
        {"cur", r.Cur},
        {"errors", r.Errors},
        {"secs", r.Secs}};
}

template <class J>
void from_json(const J& j, SaveOpts& o) {
  o.KeepDirs = j.value("keepDirs", false);
  o.SetTime = j.value("setTime", false);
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
