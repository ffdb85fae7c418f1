// Load on the loopback host: CALLS query calls of 200 rows each on a synthetic session of FILES
// files, CONC at a time, each client on its own connection. Prints calls per second and the
// latency percentiles. Loopback only, bounded in count and in time (it gives up after 120 s).
// Run by hand: rpc_load_bench [FILES] [CALLS] [CONC]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/http_host.h"

using namespace kv;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 200'000;
  int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  int conc = argc > 3 ? std::atoi(argv[3]) : 8;
  auto s = NewSession(nullptr);
  static const char* const exts[] = {"jpg", "txt", "docx", "mp4", "zip", "bin", "png", "pdf"};
  uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < n; ++i) {
    auto e = std::make_shared<FileEntry>();
    uint32_t r = rnd();
    e->Dir = "\\Users\\user\\d" + std::to_string((r >> 8) % 500);
    e->Name = "File_" + std::to_string(r % 1000003) + "." + exts[(r >> 4) % 8];
    e->Size = int64_t(r % 10'000'000);
    e->MTime = 1'600'000'000 + int64_t(r % 100'000'000);
    e->Deleted = r % 3 == 0;
    e->Q = uint8_t(r % 4);
    e->Src = 1;
    s->add(std::move(e));
  }
  s->buildTree();

  App app;
  app.token = newToken();
  app.tasks.adopt(s, opened{}, source{}, false, "bench");
  HttpHost host(app);
  if (engErr e = host.start(0)) {
    std::fprintf(stderr, "%s\n", e.Error().c_str());
    return 1;
  }
  // The pages a user flips through: one filter and order at many offsets (the session keeps one
  // sorted result), with a change of order every 100 calls (a full filter and sort).
  static const char* const sorts[] = {"", "size", "time", "dir"};
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> lat(static_cast<size_t>(conc));
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  auto t0 = Clock::now();
  std::vector<std::thread> th;
  for (int c = 0; c < conc; ++c)
    th.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", host.port());
      cli.set_keep_alive(true);
      cli.set_read_timeout(60, 0);
      std::string path = "/rpc/query?t=" + app.token;
      for (int i; (i = next.fetch_add(1)) < calls && Clock::now() < deadline;) {
        nlohmann::json q{{"cat", -1},       {"sub", true}, {"sort", sorts[(i / 100) % 4]},
                         {"offset", (i * 997) % (n / 2)}, {"limit", 200}};
        std::string body = nlohmann::json::array({q}).dump();
        auto a = Clock::now();
        auto r = cli.Post(path.c_str(), body, "application/json");
        lat[size_t(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        if (!r || r->status != 200 || r->body.size() < 1000) failed = true;
      }
    });
  for (auto& t : th) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * double(all.size())))]; };
  std::printf("files %d  calls %zu  concurrency %d  %.2f s\n", n, all.size(), conc, secs);
  std::printf("calls/s %.1f  p50 %.1f ms  p99 %.1f ms  max %.1f ms%s\n", double(all.size()) / secs, pct(0.5), pct(0.99),
              all.empty() ? 0.0 : all.back(), failed ? "  (some calls FAILED)" : "");
  host.stop();
  return failed ? 1 : 0;
}
