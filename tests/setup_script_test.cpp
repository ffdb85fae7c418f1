// scripts/setup on a machine where another install holds the package manager's lock: it waits,
// saying so, and installs once the lock is free; it gives up after its wait, and fails at once
// on any other error. A stand-in apt-get plays the package manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/test_util.h"

using namespace kvtest;

TEST(Setup, WaitsForABusyPackageManager) {
  struct {
    const char* name;
    int lockedCalls;      // how many calls fail on the lock before apt-get works
    const char* otherErr;  // a failure that is not the lock, or empty
    const char* wait;      // KV_SETUP_LOCK_WAIT
    bool ok;
    bool saysWaiting;
  } cases[] = {
      {"free", 0, "", "60", true, false},
      {"busy-then-free", 3, "", "60", true, true},
      {"busy-too-long", 1000, "", "0.3", false, true},
      {"other-error", 0, "E: Unable to locate package kv-no-such-package", "60", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = scratchDir(std::string("setup-") + c.name);
    std::string stub = dir + "/apt-get";
    {
      std::ofstream f(stub);
      f << "#!/bin/sh\n"
        << "n=$(cat '" << dir << "/calls' 2>/dev/null || echo 0); n=$((n + 1)); echo $n >'" << dir << "/calls'\n"
        << "echo \"$*\" >>'" << dir << "/args'\n"
        << "if [ $n -le " << c.lockedCalls << " ]; then\n"
        << "  echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)' >&2; exit 100\n"
        << "fi\n";
      if (*c.otherErr) f << "echo '" << c.otherErr << "' >&2; exit 100\n";
      f << "exit 0\n";
    }
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    std::string out;
    int rc = sh("cd '" KV_SOURCE_DIR "' && KV_APT_GET='" + stub + "' KV_SETUP_EXTRA=kv-no-such-package KV_SETUP_LOCK_POLL=0.05 KV_SETUP_LOCK_WAIT=" +
                    c.wait + " bash scripts/setup build 2>&1",
                &out);
    EXPECT_EQ(rc == 0, c.ok) << out;
    EXPECT_EQ(out.find("waiting for it to finish") != std::string::npos, c.saysWaiting) << out;
    std::string args;
    std::ifstream a(dir + "/args");
    args.assign(std::istreambuf_iterator<char>(a), {});
    if (c.ok) {
      EXPECT_NE(args.find("install"), std::string::npos) << args;
      EXPECT_NE(args.find("kv-no-such-package"), std::string::npos) << args;
    }
    if (*c.otherErr) {
      EXPECT_NE(out.find(c.otherErr), std::string::npos) << out;
      EXPECT_EQ(args.find("install"), std::string::npos) << "went on after a failed update: " << args;
    }
  }
}
