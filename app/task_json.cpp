/*
 * Converts the task layer's records to and from JSON. It reads a source and scan options from the
 * page's loose JSON and writes progress, progress answers, destination checks, loaded sessions and
 * source facts as ordered JSON. Every reader goes through one helper that value-initializes each
 * field and fills it only when the input is an object, so input that is not an object yields all
 * defaults.
 */
#include "app/task_json.h"

namespace kv {

namespace {

template <class T>
T field(const nlohmann::json& j, const char* key) {
  // Value-initialized: when j is not an object, queryField is skipped and the field stays zero,
  // false or empty.
  T v{};
  if (j.is_object()) detail::queryField(j, key, v);
  return v;
}

}  // namespace

source sourceFromJSON(const nlohmann::json& j) {
  source s;
  s.Kind = field<std::string>(j, "kind");
  s.Letter = field<std::string>(j, "letter");
  s.Disk = field<int>(j, "disk");
  s.Path = field<std::string>(j, "path");
  s.Off = field<int64_t>(j, "off");
  s.Size = field<int64_t>(j, "size");
  s.ScopeDir = field<std::string>(j, "scopeDir");
  s.ScopeLabel = field<std::string>(j, "scopeLabel");
  return s;
}

ojson toJSON(const source& s) {
  // The six identifying keys are always written, in this order. The scope pair is added only when
  // set, so an unscoped source carries no empty scope keys.
  ojson j{{"kind", s.Kind}, {"letter", s.Letter}, {"disk", s.Disk}, {"path", s.Path}, {"off", s.Off}, {"size", s.Size}};
  if (!s.ScopeDir.empty()) j["scopeDir"] = s.ScopeDir;
  if (!s.ScopeLabel.empty()) j["scopeLabel"] = s.ScopeLabel;
  return j;
}

ScanOpts scanOptsFromJSON(const nlohmann::json& j) {
  ScanOpts o;
  o.Deep = field<bool>(j, "deep");
  o.FreeOnly = field<bool>(j, "freeOnly");
  o.SkipLive = field<bool>(j, "skipLive");
  // At most Cats.size() flags are copied. A longer array is cut off, a shorter one leaves the
  // remaining flags as ScanOpts set them, and any element that is not a boolean reads as false.
  // For example, [true, 1] sets Cats[0] true and Cats[1] false.
  if (j.is_object() && j.contains("cats") && j["cats"].is_array())
    for (size_t i = 0; i < o.Cats.size() && i < j["cats"].size(); ++i) o.Cats[i] = j["cats"][i].is_boolean() && j["cats"][i].get<bool>();
  return o;
}

ojson toJSON(const Progress& p) {
  ojson j{{"stopped", p.Stopped}, {"phase", p.Phase}, {"paused", p.Paused}, {"done", p.Done},     {"total", p.Total},
          {"speed", p.Speed},     {"found", p.Found}, {"delFound", p.DelFound}, {"bad", p.Bad}, {"byCat", p.ByCat},
          {"delByCat", p.DelByCat}};
  // recentDel is left out when empty. Each entry's fields go under one-letter keys.
  if (!p.RecentDel.empty()) {
    j["recentDel"] = ojson::array();
    for (auto& r : p.RecentDel)
      j["recentDel"].push_back({{"id", r.ID}, {"n", r.Name}, {"d", r.Dir}, {"s", r.Size}, {"c", r.Cat}, {"e", r.Ext}, {"o", r.Src}});
  }
  j["elapsed"] = p.Elapsed;
  j["bytes"] = p.Bytes;
  return j;
}

ojson toJSON(const ProgResp& r) {
  ojson j{{"kind", r.Kind}, {"running", r.Running}, {"err", r.Err}, {"elapsed", r.Elapsed}};
  // scan and save are written only when their optional holds a value. The image, rate, bad-count
  // and ETA figures are always written.
  if (r.Scan) j["scan"] = toJSON(*r.Scan);
  if (r.Save) j["save"] = ojson(*r.Save);
  j["imgDone"] = r.ImgDone;
  j["imgTot"] = r.ImgTot;
  j["speed"] = r.Speed;
  j["bad"] = r.Bad;
  j["eta"] = r.Eta;
  return j;
}

ojson toJSON(const DestCheck& c) {
  return {{"sameVol", c.SameVol}, {"sameDisk", c.SameDisk}, {"blocked", c.Blocked}, {"free", c.Free}};
}

ojson toJSON(const LoadedSession& l) {
  return {{"offline", l.Offline},       {"savedAt", l.SavedAt},         {"srcName", l.SrcName},
          {"scopeDir", l.ScopeDir},     {"scopeLabel", l.ScopeLabel},   {"summary", ojson(l.Sum)}};
}

ojson toJSON(const SourceFacts& f) {
  return {{"name", f.Name},         {"size", f.Size},             {"sector", f.Sector},   {"src", toJSON(f.Src)},
          {"scopeDir", f.ScopeDir}, {"scopeLabel", f.ScopeLabel}, {"offline", f.Offline}};
}

}  // namespace kv
