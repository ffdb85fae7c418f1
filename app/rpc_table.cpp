// The table of bound functions: one line per name. Longer bodies live beside the concept they
// serve (tasks.cpp, settings.cpp, shell.cpp, repair_bindings.cpp, backup_bindings.cpp); a line
// here only unpacks the arguments and packs the result.

#include "app/rpc.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/task_json.h"
#include "app/repair_bindings.h"
#include "app/backup_bindings.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"

namespace kv {

namespace {

using J = ojson;

// Selection counts go to the page as a two-element array, for example {3, 10} becomes [3,10].
J pair(std::pair<int64_t, int64_t> p) { return J::array({p.first, p.second}); }

// Builds a Query through its from_json; a missing argument reaches from_json as the shared null
// from Args::at.
Query queryArg(const Args& a, size_t i) {
  Query q;
  from_json(a.at(i), q);
  return q;
}

// Each element goes through its own JSON conversion, in the vector's order; an empty vector gives
// [] rather than null.
template <class T>
J list(const std::vector<T>& v) {
  J j = J::array();
  for (auto& x : v) j.push_back(J(x));
  return j;
}

// "admin" reports whether the platform layer sees the process as elevated.
J appInfo(App&, const Args&) { return {{"admin", platform::IsElevated()}, {"version", "2.0.0"}, {"name", "Kirovel 2"}}; }

J langs(App&, const Args&) {
  J j = J::array();
  for (auto& l : Langs()) j.push_back({{"code", l.Code}, {"name", l.Name}});
  return j;
}

J quickLocs(App&, const Args&) {
  J j = J::array();
  for (auto& q : quickLocations()) j.push_back(toJSON(q));
  return j;
}

// The page's own chooser picks the folder; the host checks it. Without a folder: cancelled.
J pickFolderScope(App&, const Args& a) {
  // Argument 0 is the folder the page's chooser returned; an empty text or null means cancelled
  // and is answered with null.
  std::string p = a.str(0);
  if (p.empty()) return nullptr;
  FolderScope f;
  // folderScope's refusal reaches the page as 409 with its translated text.
  if (engErr e = folderScope(p, f)) refuse(e);
  return {{"path", f.Path}, {"letter", f.Letter}, {"scopeDir", f.ScopeDir}, {"name", f.Name}};
}

// A save destination is never on the source's drive, whatever the page let the user pick.
J pickFolder(App& app, const Args& a) {
  // The chosen folder is argument 1. An empty path skips the check, so a cancelled choice returns
  // "".
  std::string p = a.str(1);
  // app.tasks.destBlocked decides, and a blocked folder is refused with 409.
  if (!p.empty() && app.tasks.destBlocked(p))
    refuse(engErr("⚠ " + L("원본 드라이브는 선택할 수 없습니다. 다른 드라이브(외장 하드·USB)를 선택하세요.")));
  return p;
}

J listDirJ(App&, const Args& a) {
  DirListing l;
  if (engErr e = listDir(a.str(0), l)) refuse(e);
  J files = J::array();
  for (auto& f : l.Files) files.push_back({{"name", f.Name}, {"size", f.Size}, {"mtime", f.MTime}});
  J j{{"path", l.Path}, {"parent", l.Parent}, {"up", l.Up}, {"dirs", l.Dirs}, {"files", files}};
  // "truncated" is sent only when true, so the page must read its absence as false.
  if (l.Truncated) j["truncated"] = true;
  return j;
}

// Turns an engErr into null on success or a 409 refusal on failure, for bindings that have no
// result.
J ok(engErr e) {
  if (e) refuse(e);
  return nullptr;
}

J startScan(App& app, const Args& a) { return ok(app.tasks.startScan(sourceFromJSON(a.at(0)), scanOptsFromJSON(a.at(1)))); }

J startSave(App& app, const Args& a) {
  SaveOpts o;
  // Options are read only when argument 1 is an object; anything else leaves the SaveOpts
  // defaults.
  if (a.at(1).is_object()) from_json(a.at(1), o);
  return ok(app.tasks.startSave(a.str(0), o));
}

J loadSnapshot(App& app, const Args& a) {
  LoadedSession l;
  // The loaded session's description is answered only when loadSnapshot reports no error.
  if (engErr e = app.tasks.loadSnapshot(a.str(0), l)) refuse(e);
  return toJSON(l);
}

J srcInfo(App& app, const Args&) {
  SourceFacts f;
  // Null when the task layer reports no source facts.
  return app.tasks.srcInfo(f) ? toJSON(f) : J(nullptr);
}

J exportList(App& app, const Args& a) {
  std::string path;
  if (engErr e = app.tasks.exportList(a.str(0), path)) refuse(e);
  return path;
}

J selectQuery(App& app, const Args& a) {
  auto s = app.tasks.session();
  // Without a session the answer is [0,0], the same shape as a real selection pair.
  if (!s) return J::array({0, 0});
  bool on = a.boolean(1);
  // The earlier selection is cleared only when argument 1 is true; with false it is kept and
  // SelectQuery works on it as it stands.
  if (on) s->ClearSel();
  return pair(s->SelectQuery(on, queryArg(a, 0)));
}

J liveDeleted(App& app, const Args& a) {
  auto s = app.tasks.session();
  // Without a session the page gets an empty page of results in the same shape.
  if (!s) return {{"total", 0}, {"rows", J::array()}};
  return J(s->LiveDeleted(a.str(0), int(a.integer(1)), int(a.integer(2))));
}

// The sector size is the open source's; without one (a loaded session) the session's disk's.
J preview(App& app, const Args& a) {
  auto s = app.tasks.session();
  // sourceDisk can be null, and then sector 0 is passed; s.get() is also passed as is, so Preview
  // receives null when no session is open.
  auto d = app.tasks.sourceDisk();
  // The id argument is read as int64 and narrowed to int32 by the cast.
  auto r = Preview(s.get(), int32_t(a.integer(0)), app.token, d ? d->Sector : 0);
  if (r.err) refuse(r.err);
  return J(r.r);
}

// The repair functions take the argument array as it came and answer JSON or a translated error.
Binding repairFn(RepairRPC (*f)(RepairSession&, const nlohmann::json&)) {
  // The wrapped function receives the raw argument array from a.all() and does its own reading. A
  // non-empty error text becomes a 409 refusal unchanged, since the repair layer has already
  // translated it.
  return [f](App& app, const Args& a) -> J {
    auto r = f(app.repair, a.all());
    if (!r.error.empty()) refuse(engErr(r.error));
    return J(r.value);
  };
}

// Kept apart from repairFn because it also needs app.token, which that wrapper's function
// signature has no room for.
J repairPreview(App& app, const Args& a) {
  auto r = repairPreviewRPC(app.repair, a.all(), app.token);
  if (!r.error.empty()) refuse(engErr(r.error));
  return J(r.value);
}

J itunesOpenJ(App&, const Args& a) {
  nlohmann::json out;
  if (engErr e = itunesOpen(a.str(0), out)) refuse(e);
  return J(out);
}

J itunesPreviewJ(App& app, const Args& a) {
  nlohmann::json out;
  // The integer argument goes through unnarrowed, together with app.token, as in preview.
  if (engErr e = itunesPreviewFile(a.integer(0), app.token, out)) refuse(e);
  return J(out);
}

J itunesExportJ(App&, const Args& a) {
  nlohmann::json out;
  if (engErr e = itunesExport(a.str(0), a.at(1), out)) refuse(e);
  return J(out);
}

}  // namespace

const std::map<std::string, Binding>& bindings() {
  // The table is a function-local static, built on the first call and looked up by name. The pick
  // entries open no dialog: they return the path argument the page already chose. pickAnyFolder,
  // pickSaveImage, pickSaveSnapshot and pickRepairFiles read argument 1, while pickImage,
  // pickOpenSnapshot and pickRefVideo read argument 0. Only pickFolder checks its path. Session
  // entries answer null, an empty array or [0,0] when no session is open.
  static const std::map<std::string, Binding> t = {
      {"appInfo", appInfo},
      {"getTheme", [](App&, const Args&) -> J { return loadTheme(); }},
      {"setTheme", [](App&, const Args& a) -> J { setThemeSetting(a.str(0)); return nullptr; }},
      {"getLang", [](App&, const Args&) -> J { return CurrentLang(); }},
      {"getDict", [](App&, const Args&) -> J { J j = J::object(); for (auto& [k, v] : Dict()) j[k] = v; return j; }},
      {"langs", langs},
      {"setLang", [](App&, const Args& a) -> J { setLangSetting(a.str(0)); return nullptr; }},
      {"devices", [](App&, const Args&) -> J { return toJSON(devices()); }},
      {"quickLocations", quickLocs},
      {"pickFolderScope", pickFolderScope},
      {"startScan", startScan},
      {"pauseScan", [](App& app, const Args& a) -> J { return app.tasks.pauseScan(a.boolean(0)); }},
      {"progress", [](App& app, const Args&) -> J { return toJSON(app.tasks.progress()); }},
      {"stopTask", [](App& app, const Args&) -> J { app.tasks.stopTask(); return nullptr; }},
      {"summary", [](App& app, const Args&) -> J { auto s = app.tasks.session(); return s ? J(s->Summary()) : J(nullptr); }},
      {"tree", [](App& app, const Args& a) -> J { auto s = app.tasks.session(); return s ? list(s->Tree(a.str(0), a.boolean(1))) : J::array(); }},
      {"typeTree", [](App& app, const Args& a) -> J { auto s = app.tasks.session(); return s ? list(s->TypeTree(a.boolean(0))) : J::array(); }},
      {"query", [](App& app, const Args& a) -> J { auto s = app.tasks.session(); return s ? J(s->Query(queryArg(a, 0))) : J(nullptr); }},
      {"liveDeleted", liveDeleted},
      {"selectIds", [](App& app, const Args& a) -> J { auto s = app.tasks.session(); return s ? pair(s->Select(a.ids(0), a.boolean(1))) : J::array({0, 0}); }},
      {"selectQuery", selectQuery},
      {"clearSel", [](App& app, const Args&) -> J { if (auto s = app.tasks.session()) s->ClearSel(); return nullptr; }},
      {"preview", preview},
      {"pickFolder", pickFolder},
      {"pickAnyFolder", [](App&, const Args& a) -> J { return a.str(1); }},
      {"pickImage", [](App&, const Args& a) -> J { return a.str(0); }},
      {"pickSaveImage", [](App&, const Args& a) -> J { return a.str(1); }},
      {"pickSaveSnapshot", [](App&, const Args& a) -> J { return a.str(1); }},
      {"pickOpenSnapshot", [](App&, const Args& a) -> J { return a.str(0); }},
      {"listDir", listDirJ},
      {"firstOtherDrive", [](App& app, const Args&) -> J { return app.tasks.firstOtherDrive(); }},
      {"saveSnapshot", [](App& app, const Args& a) -> J { return ok(app.tasks.saveSnapshot(a.str(0))); }},
      {"loadSnapshot", loadSnapshot},
      {"checkDest", [](App& app, const Args& a) -> J { return toJSON(app.tasks.checkDest(a.str(0))); }},
      {"startSave", startSave},
      {"startImage", [](App& app, const Args& a) -> J { return ok(app.tasks.startImage(sourceFromJSON(a.at(0)), a.str(1))); }},
      {"openPath", [](App&, const Args& a) -> J { return ok(openPath(a.str(0))); }},
      {"closeSource", [](App& app, const Args&) -> J { app.tasks.closeSource(); return nullptr; }},
      {"srcInfo", srcInfo},
      {"exportList", exportList},
      {"ping", [](App&, const Args&) -> J { return nullptr; }},
      {"pickRepairFiles", [](App&, const Args& a) -> J { return a.strs(1); }},
      {"pickRefVideo", [](App&, const Args& a) -> J { return a.str(0); }},
      {"repairAddFiles", repairFn(repairAddFilesRPC)},
      {"repairList", repairFn(repairListRPC)},
      {"repairRemove", repairFn(repairRemoveRPC)},
      {"repairClear", repairFn(repairClearRPC)},
      {"repairRun", repairFn(repairRunRPC)},
      {"repairPreview", repairPreview},
      {"repairSave", repairFn(repairSaveRPC)},
      {"itunesRoots", [](App&, const Args&) -> J { return J(itunesRoots()); }},
      {"itunesDiscover", [](App&, const Args& a) -> J { return J(itunesDiscover(a.at(0))); }},
      {"itunesOpen", itunesOpenJ},
      {"itunesSummary", [](App&, const Args&) -> J { return J(itunesSummary()); }},
      {"itunesFiles", [](App&, const Args& a) -> J { return J(itunesFiles(a.str(0), a.str(1), a.integer(2), a.integer(3))); }},
      {"itunesMessages", [](App&, const Args& a) -> J { return J(itunesMessages(a.str(0), a.integer(1), a.integer(2), a.boolean(3))); }},
      {"itunesContacts", [](App&, const Args& a) -> J { return J(itunesContacts(a.str(0), a.integer(1), a.integer(2), a.boolean(3))); }},
      {"itunesNotes", [](App&, const Args& a) -> J { return J(itunesNotes(a.str(0), a.integer(1), a.integer(2), a.boolean(3))); }},
      {"itunesCalls", [](App&, const Args& a) -> J { return J(itunesCalls(a.str(0), a.integer(1), a.integer(2), a.boolean(3))); }},
      {"itunesPreviewFile", itunesPreviewJ},
      {"itunesExport", itunesExportJ},
  };
  // A reference to the static table is returned, so callBinding's iterator stays valid for the
  // whole call.
  return t;
}

}  // namespace kv
