// The loopback HTTP host: the page at "/", the bound functions at POST /rpc/<name>, the
// end-of-task event stream at GET /events, and the file routes, on worker threads of
// cpp-httplib, listening on 127.0.0.1 only.
//
// Guards, on every request before routing: a Host header other than "127.0.0.1:<port>" is
// refused with 403 (another site that rebinds its name to our address cannot call us); every
// route but "/" needs the query parameter t equal to the token, compared in constant time, else
// 403 "forbidden". Bodies over 1 MiB are refused. No CORS headers are ever sent, so other
// origins cannot read an answer. Any other path answers 404 "404 page not found".
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "engine/base/errors.h"

namespace httplib {
class Server;
}

namespace kv {

constexpr size_t kMaxBody = 1 << 20;
constexpr int kEventKeepAliveSecs = 15;

class HttpHost {
 public:
  explicit HttpHost(App& app);
  ~HttpHost();
  // Listens on 127.0.0.1:port (0: a port the system chooses) and serves in the background.
  engErr start(int port = 0);
  void stop();
  int port() const { return port_; }
  // http://127.0.0.1:<port>/?t=<token>
  std::string pageURL() const;
  // Sends "taskDone" to every open event stream (the task layer calls it while the host runs).
  void taskDone();

 private:
  void routes();
  App& app_;
  std::unique_ptr<httplib::Server> svr_;
  std::thread th_;
  int port_ = 0;
  std::string hostHeader_;
  std::mutex evMu_;
  std::condition_variable evCv_;
  uint64_t evSeq_ = 0;
  bool stopping_ = false;
};

// Registers the file routes ("/file/", "/thumb/", "/repair-file/", "/backup-file/",
// "/backup-thumb/") on the server; their token is checked before they run (file_routes.cpp).
void addFileRoutes(httplib::Server& svr, App& app);

}  // namespace kv
