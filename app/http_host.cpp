#include "app/http_host.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/page_doc.h"
#include "app/rpc.h"
#include "engine/base/format.h"
#include "engine/base/port.h"

namespace kv {

namespace {

// Only these prefixes need the token; "/" is absent, so the page itself loads from the bare URL.
const char* const kGuarded[] = {"/rpc/", "/events", "/file/", "/thumb/", "/repair-file/", "/backup-file/", "/backup-thumb/"};

bool guardedPath(const std::string& p) {
  for (const char* g : kGuarded)
    if (p.rfind(g, 0) == 0) return true;
  return false;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void plain(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

std::string newToken() {
  unsigned char b[16];
  // Without the system's random source there is no safe token.
  if (!randomBytes(b, sizeof b)) return {};
  static const char* hx = "0123456789abcdef";
  std::string t;
  // High nibble first: byte 0xA7 becomes "a7", so 16 bytes give 32 characters.
  for (unsigned char c : b) t += hx[c >> 4], t += hx[c & 15];
  return t;
}

HttpHost::HttpHost(App& app) : app_(app), svr_(std::make_unique<httplib::Server>()) {}

HttpHost::~HttpHost() { stop(); }

std::string HttpHost::pageURL() const { return Sprintf("http://127.0.0.1:%d/?t=%s", port_, app_.token); }

engErr HttpHost::start(int port) {
  if (app_.token.size() != 32) return engErr("no random source for the access token");
  // Event streams hold a worker each for as long as the page is open.
  svr_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  svr_->set_payload_max_length(kMaxBody);
  routes();
  if (port > 0) {
    // Falls back to EADDRINUSE when the failed bind left errno at 0.
    if (!svr_->bind_to_port("127.0.0.1", port)) return engErr(Sprintf("127.0.0.1:%d: %s", port, std::strerror(errno ? errno : EADDRINUSE)));
    port_ = port;
  } else {
    port_ = svr_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return engErr(Sprintf("127.0.0.1: %s", std::strerror(errno ? errno : EADDRNOTAVAIL)));
  }
  app_.port = port_;
  hostHeader_ = Sprintf("127.0.0.1:%d", port_);
  app_.tasks.onTaskDone([this] { taskDone(); });
  th_ = std::thread([this] { svr_->listen_after_bind(); });
  return {};
}

void HttpHost::stop() {
  {
    std::lock_guard lk(evMu_);
    // A second call, such as the destructor's after an explicit stop, returns here.
    if (stopping_) return;
    stopping_ = true;
  }
  app_.tasks.onTaskDone(nullptr);
  // Waking the streams lets each provider see stopping_ and end its response, so the workers come
  // free before the server stops.
  evCv_.notify_all();
  svr_->stop();
  if (th_.joinable()) th_.join();
}

void HttpHost::taskDone() {
  {
    std::lock_guard lk(evMu_);
    // A counter, not a flag: several tasks finishing between two wakeups reach a stream as one
    // event.
    ++evSeq_;
  }
  evCv_.notify_all();
}

void HttpHost::routes() {
  using httplib::Request, httplib::Response;
  auto& s = *svr_;
  s.set_pre_routing_handler([this](const Request& req, Response& res) {
    if (req.get_header_value("Host") != hostHeader_) {
      plain(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (guardedPath(req.path)) {
      const std::string t = req.get_param_value("t");
      if (t.size() != app_.token.size() || !equalConstTime(t.data(), app_.token.data(), t.size())) {
        plain(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Only token-checked requests count as the page being alive.
      app_.lastSeenMs.store(nowMs());
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Get("/", [](const Request&, Response& res) {
    res.set_header("Cache-Control", "no-store");
    std::string_view doc = pageDocument();
    res.set_content(doc.data(), doc.size(), "text/html; charset=utf-8");
  });

  s.Post(R"(/rpc/([A-Za-z0-9_]+))", [this](const Request& req, Response& res) {
    RpcAnswer a = callBinding(app_, req.matches[1], req.body);
    res.status = a.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(a.body, "application/json; charset=utf-8");
  });

  s.Get("/events", [this](const Request&, Response& res) {
    res.set_header("Cache-Control", "no-store");
    app_.openStreams.fetch_add(1);
    uint64_t seen;
    {
      std::lock_guard lk(evMu_);
      seen = evSeq_;
    }
    // Held in a shared_ptr so the last sent value survives between provider calls.
    auto last = std::make_shared<uint64_t>(seen);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, last](size_t, httplib::DataSink& sink) {
          std::unique_lock lk(evMu_);
          evCv_.wait_for(lk, std::chrono::seconds(kEventKeepAliveSecs), [&] { return stopping_ || evSeq_ != *last; });
          if (stopping_) return false;
          bool ev = evSeq_ != *last;
          *last = evSeq_;
          // Unlocked before writing so a slow client cannot hold up taskDone or other streams.
          lk.unlock();
          // A comment line keeps the stream alive and shows a closed page by failing to write.
          std::string msg = ev ? "event: taskDone\ndata: {}\n\n" : ": keep-alive\n\n";
          return sink.write(msg.data(), msg.size());
        },
        [this](bool) {
          app_.lastSeenMs.store(nowMs());
          app_.openStreams.fetch_sub(1);
        });
  });

  addFileRoutes(s, app_);

  auto notFound = [](const Request&, Response& res) { plain(res, 404, "404 page not found"); };
  s.Get(".*", notFound);
  s.Post(".*", notFound);
  s.Put(".*", notFound);
  s.Delete(".*", notFound);
  s.Patch(".*", notFound);
  s.Options(".*", notFound);
}

}  // namespace kv
