// The application host driven over real HTTP on loopback, the way the page and scripts drive it:
// the guards (token, Host, size), the bound functions over a real NTFS image from scan to
// byte-exact save, the one-task rule, images, scan-session files, the result list, settings and
// the end-of-task event. Also the time-left estimate the progress answer carries.
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "app/eta.h"
#include "app/http_host.h"
#include "app/page_doc.h"
#include "app/settings.h"
#include "engine/i18n/i18n.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The host on a port of its own, and a client that speaks to it as the page does.
struct Host {
  kv::App app;
  kv::HttpHost host{app};
  std::unique_ptr<httplib::Client> cli;
  Host() {
    app.token = kv::newToken();
    EXPECT_FALSE(host.start(0));
    cli = std::make_unique<httplib::Client>("127.0.0.1", host.port());
    cli->set_read_timeout(60, 0);
  }
  struct Answer {
    int status = -1;
    json body;
    std::string raw;
  };
  Answer rpc(const std::string& name, const json& args = json::array()) {
    auto r = cli->Post(("/rpc/" + name + "?t=" + app.token).c_str(), args.dump(), "application/json");
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.raw = r->body;
    a.body = json::parse(r->body, nullptr, false);
    return a;
  }
  // The result of a call that must succeed.
  json ok(const std::string& name, const json& args = json::array()) {
    Answer a = rpc(name, args);
    EXPECT_EQ(a.status, 200) << name << ": " << a.raw;
    return a.body;
  }
  // The error text of a call that must be refused.
  std::string refused(const std::string& name, const json& args, int status = 409) {
    Answer a = rpc(name, args);
    EXPECT_EQ(a.status, status) << name << ": " << a.raw;
    return a.body.is_object() ? a.body.value("error", "") : a.raw;
  }
  json waitIdle(int secs = 120) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
    json p;
    do {
      p = ok("progress");
      if (!p.value("running", true)) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << "task still running: " << p.dump();
    return p;
  }
};

// Keeps the interface language (a process-wide setting) as it was.
struct LangGuard {
  std::string prev = kv::CurrentLang();
  LangGuard(const char* code) { kv::SetLang(code); }
  ~LangGuard() { kv::SetLang(prev); }
};

struct EnvGuard {
  std::string name;
  std::optional<std::string> prev;
  EnvGuard(const char* n, const std::string& v) : name(n) {
    if (const char* p = std::getenv(n)) prev = p;
    ::setenv(n, v.c_str(), 1);
  }
  ~EnvGuard() {
    if (prev) ::setenv(name.c_str(), prev->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Deleted {
  std::string path;  // \folder\name
  int64_t size;
  std::string sha;
};
std::vector<Deleted> deletedFiles(const std::string& fx) {
  std::vector<Deleted> out;
  for (auto& f : kvtest::readSplit(fx + "/manifest.tsv", '\t', 6))
    if (f[3] == "deleted") out.push_back({f[0], std::stoll(f[1]), f[2]});
  return out;
}

std::string local(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// The recovery image (a real NTFS volume with deleted files), or "" when it cannot be built.
std::string ntfsFixture() {
  if (::geteuid() != 0 || !kvtest::have("ntfs-3g") || !kvtest::have("mkntfs") || !kvtest::have("setfattr")) return {};
  return kvtest::buildFixture("make_recover_ntfs.sh");
}

}  // namespace

TEST(AppHost, GuardsAndRoutes) {
  Host h;
  std::string t = "?t=" + h.app.token;
  httplib::Client& c = *h.cli;
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
    std::string body;  // "" = not checked
  };
  std::string wrong = h.app.token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  std::vector<Case> cases = {
      {"rpc without token", "POST", "/rpc/progress", {}, 403, "forbidden"},
      {"rpc with a wrong token", "POST", "/rpc/progress?t=" + wrong, {}, 403, "forbidden"},
      {"rpc with a short token", "POST", "/rpc/progress?t=" + h.app.token.substr(1), {}, 403, "forbidden"},
      {"file route without token", "GET", "/file/3", {}, 403, "forbidden"},
      {"events without token", "GET", "/events", {}, 403, "forbidden"},
      {"another Host", "POST", "/rpc/progress" + t, {{"Host", "rebound.example:" + std::to_string(h.host.port())}}, 403, ""},
      {"another port in Host", "GET", "/", {{"Host", "127.0.0.1:1"}}, 403, ""},
      {"localhost is not the address", "GET", "/", {{"Host", "localhost:" + std::to_string(h.host.port())}}, 403, ""},
      {"the page needs no token", "GET", "/", {}, 200, std::string(kv::pageDocument())},
      {"other paths", "GET", "/index.html", {}, 404, "404 page not found"},
      {"other paths with a token", "GET", "/rpc" + t, {}, 404, "404 page not found"},
      {"a binding is not a GET", "GET", "/rpc/progress" + t, {}, 404, "404 page not found"},
      {"unknown binding", "POST", "/rpc/formatDisk" + t, {}, 404, ""},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = k.method == "GET" ? c.Get(k.path.c_str(), k.headers) : c.Post(k.path.c_str(), k.headers, "[]", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (!k.body.empty()) {
      EXPECT_EQ(r->body, k.body);
    }
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  }
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");

  // Arguments that are not a JSON array, or of the wrong type, are the caller's fault.
  auto bad = c.Post(("/rpc/setTheme" + t).c_str(), "{", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(h.rpc("pauseScan", json::array({"yes"})).status, 400);
  // A body over 1 MiB is refused before any binding sees it.
  auto big = c.Post(("/rpc/setTheme" + t).c_str(), "[\"" + std::string(kv::kMaxBody, 'x') + "\"]", "application/json");
  // (The server may close the connection before the client has sent it all.)
  EXPECT_TRUE(!big || big->status == 413) << big->status;
  EXPECT_EQ(h.ok("getTheme").is_string(), true);

  // With nothing open, lists answer empty results; previews and exports say nothing is open.
  LangGuard ko("ko");
  EXPECT_EQ(h.ok("repairList"), json::array());
  EXPECT_EQ(h.ok("itunesSummary"), nullptr);
  EXPECT_EQ(h.ok("itunesMessages", json::array({"", 0, 50}))["total"], 0);
  EXPECT_EQ(h.refused("itunesPreviewFile", json::array({1})), "열린 iTunes 백업이 없습니다");
  // Without a session the browsing functions answer empty results, not errors.
  EXPECT_EQ(h.ok("summary"), nullptr);
  EXPECT_EQ(h.ok("tree", json::array({"", false})), json::array());
  EXPECT_EQ(h.ok("selectIds", json::array({json::array({1, 2}), true})), json::array({0, 0}));
  EXPECT_EQ(h.ok("srcInfo"), nullptr);
  EXPECT_EQ(h.refused("startSave", json::array({"/tmp", json::object()})), "스캔 결과가 없습니다");
  EXPECT_EQ(h.refused("exportList", json::array()), "결과 없음");
  json p = h.ok("progress");
  EXPECT_EQ(p["kind"], "");
  EXPECT_EQ(p["eta"], -1);
}

TEST(AppHost, ListDirShowsNamesNotContents) {
  Host h;
  std::string d = kvtest::scratchDir("listdir");
  fs::create_directories(d + "/sub");
  std::ofstream(d + "/b.txt") << "secret";
  json l = h.ok("listDir", json::array({d + "/sub/.."}));
  EXPECT_EQ(l["path"], d);
  EXPECT_EQ(l["parent"], fs::path(d).parent_path().string());
  EXPECT_EQ(l["dirs"], json::array({"sub"}));
  ASSERT_EQ(l["files"].size(), 1u);
  EXPECT_EQ(l["files"][0]["name"], "b.txt");
  EXPECT_EQ(l["files"][0]["size"], 6);
  EXPECT_EQ(l.dump().find("secret"), std::string::npos);
  EXPECT_EQ(l["up"], true);
  // A trailing separator names the same folder; the one root has nothing above it.
  EXPECT_EQ(h.ok("listDir", json::array({d + "/sub/"}))["path"], d + "/sub");
  json root = h.ok("listDir", json::array({"/"}));
  EXPECT_EQ(root["path"], "/");
  EXPECT_EQ(root["parent"], "");
  EXPECT_EQ(root["up"], false);
  EXPECT_EQ(h.rpc("listDir", json::array({d + "/b.txt"})).status, 409);
}

TEST(AppHost, OneTaskAtATimeWithPauseAndStop) {
  LangGuard ko("ko");
  Host h;
  // A large empty image keeps a deep scan busy long enough to be paused before it ends.
  std::string d = kvtest::scratchDir("busy");
  std::string img = d + "/blank.img";
  std::ofstream(img).close();
  ASSERT_EQ(::truncate(img.c_str(), int64_t(8) << 30), 0);
  json src{{"kind", "image"}, {"path", img}};
  std::atomic<bool> gotEvent{false}, quit{false};
  std::thread events([&] {
    httplib::Client c("127.0.0.1", h.host.port());
    c.set_read_timeout(30, 0);
    c.Get(("/events?t=" + h.app.token).c_str(), [&](const char* data, size_t n) {
      if (std::string(data, n).find("event: taskDone") != std::string::npos) gotEvent = true;
      return !gotEvent && !quit;
    });
  });
  for (int i = 0; i < 500 && h.app.openStreams.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(h.ok("startScan", json::array({src, {{"deep", true}}})), nullptr);
  EXPECT_EQ(h.ok("pauseScan", json::array({true})), true);
  json p = h.ok("progress");
  EXPECT_EQ(p["kind"], "scan");
  EXPECT_TRUE(p["running"]);
  EXPECT_TRUE(p["scan"]["paused"]);

  const std::string busy = "다른 작업이 진행 중입니다";
  EXPECT_EQ(h.refused("startScan", json::array({src, json::object()})), busy);
  EXPECT_EQ(h.refused("startImage", json::array({src, d + "/copy.img"})), busy);
  EXPECT_EQ(h.refused("loadSnapshot", json::array({d + "/x.kv2scan"})), busy);
  EXPECT_EQ(h.refused("startSave", json::array({d, json::object()})), busy);
  // The running scan's source and session are untouched by the refusals.
  EXPECT_EQ(h.ok("srcInfo")["name"], "blank.img");

  EXPECT_EQ(h.ok("pauseScan", json::array({false})), false);
  EXPECT_EQ(h.ok("stopTask"), nullptr);
  p = h.waitIdle();
  EXPECT_EQ(p["kind"], "scan");
  EXPECT_FALSE(p["running"]);
  EXPECT_TRUE(p["scan"]["stopped"]);
  EXPECT_EQ(h.ok("pauseScan", json::array({true})), false);  // nothing runs
  for (int i = 0; i < 100 && !gotEvent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(gotEvent) << "no taskDone event";
  quit = true;
  h.host.stop();
  events.join();
}

TEST(AppHost, ScanBrowseSelectAndSaveAnNtfsImage) {
  std::string fx = ntfsFixture();
  if (fx.empty()) GTEST_SKIP() << "needs root, ntfs-3g, mkntfs and setfattr";
  LangGuard ko("ko");
  Host h;
  std::string img = fx + "/recover.img";
  json src{{"kind", "image"}, {"path", img}};
  EXPECT_EQ(h.refused("startScan", json::array({{{"kind", "tape"}}, json::object()})), "알 수 없는 원본");

  ASSERT_EQ(h.ok("startScan", json::array({src, json::object()})), nullptr);
  json p = h.waitIdle();
  EXPECT_EQ(p["kind"], "scan");
  EXPECT_EQ(p["err"], "");
  EXPECT_GT(p["scan"]["found"].get<int>(), 0);
  EXPECT_GE(p["elapsed"].get<double>(), 0);

  auto del = deletedFiles(fx);
  ASSERT_FALSE(del.empty());
  json sum = h.ok("summary");
  EXPECT_GE(sum["deleted"].get<int>(), int(del.size()));
  EXPECT_FALSE(h.ok("tree", json::array({"", false})).empty());
  EXPECT_EQ(h.ok("typeTree", json::array({true})).size(), 6u);

  // Every deleted file of the manifest is listed, with its size.
  json q{{"cat", -1}, {"sub", true}, {"delOnly", true}, {"limit", 200}};
  json page = h.ok("query", json::array({q}));
  std::map<std::string, json> rows;
  for (auto& r : page["rows"]) rows[r["d"].get<std::string>() + "\\" + r["n"].get<std::string>()] = r;
  for (auto& f : del) {
    ASSERT_TRUE(rows.count(f.path)) << f.path;
    EXPECT_EQ(rows[f.path]["s"], f.size) << f.path;
  }
  // Select exactly the manifest's deleted files.
  std::vector<int> ids;
  int64_t bytes = 0;
  for (auto& f : del) ids.push_back(rows[f.path]["id"]), bytes += f.size;
  json all = h.ok("selectQuery", json::array({q, true}));
  EXPECT_EQ(all[0], page["total"]);
  EXPECT_EQ(h.ok("clearSel"), nullptr);
  EXPECT_EQ(h.ok("selectIds", json::array({ids, true})), json::array({ids.size(), bytes}));

  // A folder on a volume mounted from the image is the source itself; a folder beside the image,
  // on the file system that merely holds it, is not.
  std::string mnt = kvtest::scratchDir("app-mnt");
  if (kvtest::sh("ntfs-3g -o ro '" + img + "' '" + mnt + "'") == 0) {
    json c = h.ok("checkDest", json::array({mnt + "/plain"}));
    EXPECT_TRUE(c["sameVol"]);
    EXPECT_TRUE(c["blocked"]);
    EXPECT_EQ(h.refused("startSave", json::array({mnt, json::object()})),
              "원본 드라이브에는 저장할 수 없습니다. 복구할 데이터를 덮어쓸 수 있습니다");
    EXPECT_EQ(h.rpc("pickFolder", json::array({"", mnt})).status, 409);
    kvtest::sh("umount '" + mnt + "'");
  } else {
    ADD_FAILURE() << "could not mount the image";
  }
  std::string dest = kvtest::scratchDir("app-save");
  json c = h.ok("checkDest", json::array({dest}));
  EXPECT_FALSE(c["sameVol"]);
  EXPECT_FALSE(c["blocked"]);
  EXPECT_GT(c["free"].get<int64_t>(), 0);
  EXPECT_EQ(h.ok("pickFolder", json::array({"", dest})), dest);

  ASSERT_EQ(h.ok("startSave", json::array({dest, {{"keepDirs", true}, {"setTime", true}}})), nullptr);
  p = h.waitIdle();
  EXPECT_EQ(p["kind"], "save");
  EXPECT_EQ(p["err"], "");
  EXPECT_EQ(p["save"]["ok"], int(del.size()));
  EXPECT_EQ(p["save"]["fail"], 0);
  std::vector<fs::path> made;
  for (auto& e : fs::directory_iterator(dest)) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].filename().string().rfind("복구_", 0), 0u) << made[0];
  EXPECT_EQ(p["save"]["dest"], made[0].string());
  for (auto& f : del) {
    std::string out = made[0].string() + local(f.path);
    ASSERT_TRUE(fs::exists(out)) << out;
    EXPECT_EQ(kvtest::fileSha(out), f.sha) << f.path;
  }

  // The result list: byte-order mark, translated header, one CRLF line per found file, fields
  // with quotes doubled only where the list quotes them.
  std::string csvPath = h.ok("exportList", json::array({dest + "/list"}));
  EXPECT_EQ(csvPath, dest + "/list.csv");
  std::string csv = slurp(csvPath);
  const std::string head = "\xEF\xBB\xBF폴더,이름,크기,수정 날짜,분류,상태,찾은 방법,비고\r\n";
  ASSERT_EQ(csv.substr(0, head.size()), head);
  EXPECT_EQ(size_t(std::count(csv.begin(), csv.end(), '\n')), sum["total"].get<size_t>() + 1);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), std::count(csv.begin(), csv.end(), '\r'));
  const Deleted& f = del[0];
  json r = rows[f.path];
  std::string line = "\"" + r["d"].get<std::string>() + "\",\"" + r["n"].get<std::string>() + "\"," + std::to_string(f.size) + ",";
  EXPECT_NE(csv.find("\r\n" + line), std::string::npos) << line;
  EXPECT_NE(csv.find(",삭제됨/"), std::string::npos);

  // A copy of the whole source, and never onto the source itself.
  EXPECT_EQ(h.refused("startImage", json::array({src, img})), "원본 드라이브에는 이미지를 저장할 수 없습니다");
  ASSERT_EQ(h.ok("startImage", json::array({src, dest + "/copy.img"})), nullptr);
  p = h.waitIdle();
  EXPECT_EQ(p["kind"], "image");
  EXPECT_EQ(p["err"], "");
  EXPECT_EQ(p["imgDone"], p["imgTot"]);
  EXPECT_EQ(kvtest::fileSha(dest + "/copy.img"), kvtest::fileSha(img));
  EXPECT_FALSE(fs::exists(dest + "/copy.img.배드섹터.txt"));

  // A scan-session file, reopened while its source is there, is online again.
  EXPECT_EQ(h.ok("saveSnapshot", json::array({dest + "/s"})), nullptr);
  ASSERT_TRUE(fs::exists(dest + "/s.kv2scan"));
  EXPECT_EQ(h.ok("saveSnapshot", json::array({dest + "/t.KV2SCAN"})), nullptr);
  EXPECT_TRUE(fs::exists(dest + "/t.KV2SCAN"));
  h.ok("closeSource");
  EXPECT_EQ(h.ok("srcInfo"), nullptr);
  EXPECT_FALSE(h.refused("loadSnapshot", json::array({dest + "/none.kv2scan"})).empty());
  json l = h.ok("loadSnapshot", json::array({dest + "/s.kv2scan"}));
  EXPECT_FALSE(l["offline"]);
  EXPECT_EQ(l["srcName"], "recover.img");
  EXPECT_EQ(l["summary"]["total"], sum["total"]);
  json info = h.ok("srcInfo");
  EXPECT_EQ(info["size"], int64_t(fs::file_size(img)));
  EXPECT_EQ(info["src"]["path"], img);
  p = h.ok("progress");
  EXPECT_EQ(p["kind"], "scan");
  EXPECT_FALSE(p["running"]);
}

TEST(AppHost, SessionOfAVanishedSourceIsOffline) {
  std::string fx = ntfsFixture();
  if (fx.empty()) GTEST_SKIP() << "needs root, ntfs-3g, mkntfs and setfattr";
  LangGuard ko("ko");
  Host h;
  std::string d = kvtest::scratchDir("app-offline");
  std::string img = d + "/gone.img";
  fs::copy_file(fx + "/recover.img", img);
  ASSERT_EQ(h.ok("startScan", json::array({{{"kind", "image"}, {"path", img}}, json::object()})), nullptr);
  h.waitIdle();
  EXPECT_EQ(h.ok("saveSnapshot", json::array({d + "/gone"})), nullptr);
  h.ok("closeSource");
  fs::remove(img);
  json l = h.ok("loadSnapshot", json::array({d + "/gone.kv2scan"}));
  EXPECT_TRUE(l["offline"]);
  EXPECT_TRUE(h.ok("srcInfo")["offline"]);
  // Files whose contents live on the missing source cannot be saved.
  json q{{"cat", -1}, {"sub", true}, {"minSize", 100000}};
  ASSERT_GT(h.ok("selectQuery", json::array({q, true}))[0].get<int>(), 0);
  std::string out = kvtest::scratchDir("app-offline-out");
  EXPECT_EQ(h.refused("startSave", json::array({out, json::object()})),
            "오프라인 스캔 세션입니다. 원본 드라이브 또는 디스크 이미지를 연결해 다시 열어 주세요");
  // Another medium under the same name (same size, other contents) is not reconnected.
  {
    std::ofstream z(img, std::ios::binary);
    z.seekp(int64_t(fs::file_size(fx + "/recover.img")) - 1);
    z.put('\0');
  }
  EXPECT_TRUE(h.ok("loadSnapshot", json::array({d + "/gone.kv2scan"}))["offline"]);
}

TEST(AppHost, SettingsRoundTripAndLanguageFallbacks) {
  LangGuard keep("ko");
  std::string d = kvtest::scratchDir("app-settings");
  EnvGuard cfg("XDG_CONFIG_HOME", d);
  EnvGuard lcAll("LC_ALL", "");
  EnvGuard lcMsg("LC_MESSAGES", "");
  Host h;
  EXPECT_EQ(h.ok("getTheme"), "light");  // no file yet
  h.ok("setTheme", json::array({"dark"}));
  EXPECT_EQ(h.ok("getTheme"), "dark");
  h.ok("setTheme", json::array({"blue"}));
  EXPECT_EQ(h.ok("getTheme"), "dark");
  EXPECT_EQ(slurp(d + "/Kirovel2/theme.txt"), "dark");

  h.ok("setLang", json::array({"fr"}));
  EXPECT_EQ(h.ok("getLang"), "fr");
  h.ok("setLang", json::array({"pt"}));
  EXPECT_EQ(h.ok("getLang"), "fr");
  EXPECT_EQ(slurp(d + "/Kirovel2/lang.txt"), "fr");
  EXPECT_EQ(h.ok("getDict")["스캔 결과가 없습니다"], kv::LIn("fr", "스캔 결과가 없습니다"));
  // Refusals come back in the current language.
  EXPECT_EQ(h.refused("exportList", json::array()), kv::LIn("fr", "결과 없음"));
  h.ok("setLang", json::array({"ko"}));
  EXPECT_EQ(h.ok("getDict"), json::object());
  json langs = h.ok("langs");
  ASSERT_EQ(langs.size(), 10u);
  EXPECT_EQ(langs[0], (json{{"code", "ko"}, {"name", "한국어"}}));
  json info = h.ok("appInfo");
  EXPECT_EQ(info["admin"], ::geteuid() == 0);
  EXPECT_EQ(info["version"], "2.0.0");
  EXPECT_EQ(info["name"], "Kirovel 2");

  struct Case {
    const char* file;  // lang.txt contents, nullptr = none
    const char* lang;  // LANG
    const char* want;
  };
  for (auto& c : std::vector<Case>{{"fr\n", "de_DE.UTF-8", "fr"},
                                   {"xx", "zh_HK.UTF-8", "zh-TW"},
                                   {nullptr, "zh_SG.UTF-8", "zh-CN"},
                                   {nullptr, "ko_KR.UTF-8", "ko"},
                                   {" ja ", "C", "ja"},
                                   {nullptr, "pt_BR.UTF-8", "en"}}) {
    SCOPED_TRACE(std::string(c.lang));
    fs::remove(d + "/Kirovel2/lang.txt");
    if (c.file) std::ofstream(d + "/Kirovel2/lang.txt") << c.file;
    EnvGuard lang("LANG", c.lang);
    EXPECT_EQ(kv::loadLang(), c.want);
  }
  // A theme file with a line break still holds the theme.
  std::ofstream(d + "/Kirovel2/theme.txt") << "dark\r\n";
  EXPECT_EQ(kv::loadTheme(), "dark");
}

// The time left follows the smoothed rate, not the first seconds of a phase nor a stretch of
// failing sectors, and starts over with a new phase.
TEST(EtaMeter, SmoothedRateIgnoresWarmupAndStalls) {
  kv::EtaMeter m;
  const int64_t total = 1000 * 100;
  // Warm-up: a burst at 10x the real rate in the first seconds is not sampled.
  EXPECT_EQ(m.update("sweep", 0, total, 0, 0), -1);
  EXPECT_EQ(m.update("sweep", 10000, total, 0, 1), -1);
  EXPECT_EQ(m.update("sweep", 12000, total, 0, 2.5), -1);
  // Then 1000 bytes a second.
  int64_t eta = -1;
  double t = 2.5;
  int64_t done = 12000;
  for (int i = 0; i < 20; ++i) eta = m.update("sweep", done += 1000, total, 0, t += 1);
  EXPECT_EQ(eta, (total - done) / 1000);
  // Ten seconds of failing sectors without progress leave the estimate where it was.
  for (int bad = 1; bad <= 10; ++bad) eta = m.update("sweep", done, total, bad, t += 1);
  EXPECT_EQ(eta, (total - done) / 1000);
  // A slower stretch moves it gradually, never past the new rate's answer.
  int64_t before = eta;
  eta = m.update("sweep", done += 500, total, 10, t += 1);
  EXPECT_GT(eta, before - 1);
  EXPECT_LT(eta, (total - done) / 500);
  // A new phase is unknown again; the end is 0.
  EXPECT_EQ(m.update("verify", 0, total, 10, t += 1), -1);
  EXPECT_EQ(m.update("verify", total, total, 10, t += 5), 0);
  EXPECT_EQ(m.update("x", 0, 0, 0, t), -1);  // no total, no estimate
}

// The program as scripts start it: the first line of standard output is the page's address, the
// functions answer there, and SIGTERM ends it cleanly. Without a subcommand it does the same
// (no browser can be found on the PATH given here, so no window opens).
TEST(AppHost, UiCommandPrintsTheAddressAndEndsOnSigterm) {
  std::string cfg = kvtest::scratchDir("app-ui");
  for (std::vector<std::string> args : {std::vector<std::string>{"ui", "--no-browser"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    std::vector<std::string> envs = {"PATH=/nonexistent", "XDG_CONFIG_HOME=" + cfg, "HOME=" + cfg, "LANG=C"};
    std::vector<char*> argv{const_cast<char*>(KV_CLI)}, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fd[2];
    ASSERT_EQ(::pipe(fd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(fd[1], 1);
      ::close(fd[0]);
      ::execve(KV_CLI, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fd[1]);
    std::string line;
    pollfd p{fd[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
      char buf[256];
      ssize_t n = ::read(fd[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, size_t(n));
    }
    ::close(fd[0]);
    std::smatch m;
    bool okLine = std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{32})\n)"));
    EXPECT_TRUE(okLine) << line;
    if (okLine) {
      httplib::Client c("127.0.0.1", std::stoi(m[1]));
      auto r = c.Post(("/rpc/appInfo?t=" + m[2].str()).c_str(), "[]", "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(json::parse(r->body)["name"], "Kirovel 2");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
