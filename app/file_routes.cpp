// The file routes of found files and repaired files over cpp-httplib: the answers themselves
// are made by FileRoutes (app/preview.h); here they are only written out. Byte ranges of a
// full answer are served by the library (a Range request gets 206 with the asked part), so the
// page's video and audio players can seek. The backup routes' answers come from
// app/backup_bindings; a backed-up file is streamed from its path.
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/http_host.h"
#include "app/backup_bindings.h"
#include "app/preview.h"
#include "app/repair_bindings.h"
#include "engine/base/port.h"
#include "engine/formats/picture_codec.h"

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

// The ID is the last part of the path: digits only, anything else names no item.
bool idOfPath(const std::string& path, int32_t& id) {
  auto slash = path.rfind('/');
  std::string t = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  id = int32_t(std::strtol(t.c_str(), nullptr, 10));
  return true;
}

void sendBackup(httplib::Response& res, RouteReply r) {
  RouteAnswer a;
  a.Status = r.status;
  a.Type = r.contentType;
  a.FileName = r.fileName;
  if (!r.filePath.empty()) {
    std::ifstream in(u8path(r.filePath), std::ios::binary);
    if (!in) {
      res.status = 404;
      res.set_content("404 page not found", "text/plain; charset=utf-8");
      return;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    a.Body = std::move(ss).str();
    a.Ranges = true;
  } else {
    a.Body = std::move(r.body);
    if (a.Type.empty()) a.Type = "text/plain; charset=utf-8";
  }
  send(res, std::move(a));
}

}  // namespace

void addFileRoutes(httplib::Server& svr, App& app) {
  auto found = [&app](const httplib::Request& req, httplib::Response& res) {
    auto s = app.tasks.session();
    send(res, app.files.Serve(s.get(), req.path, req.get_param_value("t")));
  };
  svr.Get(R"(/file/.*)", found);
  svr.Get(R"(/thumb/.*)", found);
  svr.Get(R"(/repair-file/.*)", [&app](const httplib::Request& req, httplib::Response& res) {
    int32_t id = 0;
    std::optional<RepairFileServe> f;
    if (idOfPath(req.path, id)) f = repairFileFor(app.repair, id);
    RepairView v;
    if (f) {
      v.Out = f->path;
      v.Name = f->name;
    }
    send(res, app.files.ServeRepair(f ? &v : nullptr, req.get_param_value("t")));
  });
  // Backed-up pictures get their thumbnails from the same decoders as found files.
  setBackupThumbMaker([](const std::string& path, std::string& jpeg) {
    std::ifstream in(u8path(path), std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    if (size <= 0 || size > (64 << 20)) return false;  // no picture worth a thumbnail is larger
    in.seekg(0);
    std::string data(size_t(size), '\0');
    in.read(data.data(), std::streamsize(data.size()));
    data.resize(size_t(in.gcount()));
    auto dec = DecodePicture(Bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    if (dec.err) return false;
    auto out = EncodeJPEG(Shrink(dec.pic, 240), 80);
    if (out.empty()) return false;
    jpeg.assign(out.begin(), out.end());
    return true;
  });
  svr.Get(R"(/backup-file/.*)", [&app](const httplib::Request& req, httplib::Response& res) {
    sendBackup(res, backupFileRoute(req.path, req.get_param_value("t"), app.token));
  });
  svr.Get(R"(/backup-thumb/.*)", [&app](const httplib::Request& req, httplib::Response& res) {
    sendBackup(res, backupThumbRoute(req.path, req.get_param_value("t"), app.token));
  });
}

}  // namespace kv
