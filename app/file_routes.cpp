// The file routes of found files and repaired files over cpp-httplib: the answers themselves
// are made by FileRoutes (app/preview.h); here they are only written out. Byte ranges of a
// full answer are served by the library (a Range request gets 206 with the asked part), so the
// page's video and audio players can seek. The backup routes are not served yet: they answer
// 404 through the host's catch-all.
#include <httplib.h>

#include "app/http_host.h"
#include "app/preview.h"

namespace kv {

namespace {

void send(httplib::Response& res, RouteAnswer a) {
  // Left unset on a full answer, the library answers a Range request with 206 and the part.
  if (!(a.Status == 200 && a.Ranges)) res.status = a.Status;
  res.set_header("Cache-Control", "no-store");
  if (!a.FileName.empty()) {
    std::string n;
    for (char c : a.FileName) n += (c == '"' || c == '\\' || uint8_t(c) < 0x20) ? '_' : c;
    res.set_header("Content-Disposition", "inline; filename=\"" + n + "\"");
  }
  std::string type = a.Type.empty() ? "application/octet-stream" : a.Type;
  res.set_content(std::move(a.Body), type);
}

}  // namespace

void addFileRoutes(httplib::Server& svr, App& app) {
  auto found = [&app](const httplib::Request& req, httplib::Response& res) {
    auto s = app.tasks.session();
    send(res, app.files.Serve(s.get(), req.path, req.get_param_value("t")));
  };
  svr.Get(R"(/file/.*)", found);
  svr.Get(R"(/thumb/.*)", found);
  // The repair work list comes with the repair engine; until then no item exists.
  svr.Get(R"(/repair-file/.*)", [&app](const httplib::Request& req, httplib::Response& res) {
    send(res, app.files.ServeRepair(nullptr, req.get_param_value("t")));
  });
}

}  // namespace kv
