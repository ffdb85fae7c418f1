// The quick locations offered on this system: the desktop's trash on Linux (its files/ and
// info/ folders both inside the scope), never a Windows recycle-bin folder that is not there.
// Also the numbers disks are shown and opened by.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/devices.h"
#include "tests/test_util.h"

using namespace kv;

namespace {

struct envVar {
  envVar(const char* name, const std::string& value) : name(name) {
    if (const char* v = std::getenv(name)) old = v, had = true;
    if (value.empty()) ::unsetenv(name);
    else ::setenv(name, value.c_str(), 1);
  }
  ~envVar() {
    if (had) ::setenv(name, old.c_str(), 1);
    else ::unsetenv(name);
  }
  const char* name;
  std::string old;
  bool had = false;
};

const QuickLoc* find(const std::vector<QuickLoc>& v, const std::string& id) {
  for (auto& q : v)
    if (q.ID == id) return &q;
  return nullptr;
}

}  // namespace

TEST(QuickLocations, TrashOfTheDesktopNotARecycleBin) {
  namespace fs = std::filesystem;
  const std::string home = fs::absolute(kvtest::scratchDir("quick-home")).string();
  const std::string data = home + "/data";
  fs::create_directories(home + "/.local/share/Trash/files");
  fs::create_directories(home + "/.local/share/Trash/info");
  fs::create_directories(data + "/Trash/files");
  struct {
    const char* name;
    std::string xdgData;
    std::string want;
  } cases[] = {
      {"default trash", "", home + "/.local/share/Trash"},
      {"XDG_DATA_HOME", data, data + "/Trash"},
      {"not made yet", home + "/none", home + "/none/Trash"},
      {"relative XDG_DATA_HOME", "rel", home + "/.local/share/Trash"},  // ignored, as XDG says
  };
  envVar h("HOME", home);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    envVar x("XDG_DATA_HOME", c.xdgData);
    auto v = quickLocations();
    for (auto& q : v) EXPECT_EQ(q.FullPath.find("$Recycle.Bin"), std::string::npos) << q.FullPath;
    const QuickLoc* t = find(v, "recycle");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->FullPath, c.want);
    EXPECT_FALSE(t->Letter.empty());
    // The scope is the trash folder itself, so both the files and their .trashinfo records match.
    std::string scope = c.want;
    if (t->Letter != "/") scope = scope.substr(t->Letter.size());
    for (char& ch : scope)
      if (ch == '/') ch = '\\';
    EXPECT_EQ(t->ScopeDir, scope);
  }
}

// Disks go by the system's own number where it has one (PhysicalDrive0, 2, 5 with gaps where a
// drive was pulled), else by their place in the list; the number opens the same disk it shows.
TEST(DiskNumbers, SystemNumberWinsOverPlaceInList) {
  std::vector<platform::SysDisk> numbered(3), listed(2);
  numbered[0].num = 0, numbered[1].num = 2, numbered[2].num = 5;
  struct {
    const std::vector<platform::SysDisk>* disks;
    size_t at;
    int num;
  } cases[] = {{&numbered, 0, 0}, {&numbered, 1, 2}, {&numbered, 2, 5}, {&listed, 0, 0}, {&listed, 1, 1}};
  for (auto& c : cases) {
    EXPECT_EQ(diskNumber(*c.disks, c.at), c.num);
    EXPECT_EQ(diskIndex(*c.disks, c.num), int(c.at));
  }
  EXPECT_EQ(diskIndex(numbered, 1), -1);
  EXPECT_EQ(diskIndex(listed, 2), -1);
  EXPECT_EQ(diskIndex(listed, -1), -1);
}
