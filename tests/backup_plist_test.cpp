// The property-list reader on lists written by Python's plistlib (binary and XML), and on
// hand-made binary lists whose trailer, offset table or references lie.
#include <gtest/gtest.h>

#include "engine/backup/plist.h"
#include "engine/i18n/i18n.h"
#include "test_util.h"

namespace {

using kv::PlistValue;

const PlistValue& at(const PlistValue& d, const std::string& k) {
  static const PlistValue none;
  auto* m = std::get_if<kv::PlistDict>(&d.v);
  if (!m || !m->count(k)) return none;
  return m->at(k);
}

// A binary list from objects given as their bytes; references are one byte, offsets two.
std::vector<uint8_t> bplist(const std::vector<std::vector<uint8_t>>& objs, uint64_t top = 0, int64_t numOverride = -1,
                            int64_t tableOverride = -1) {
  std::vector<uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint16_t> offs;
  for (auto& o : objs) {
    offs.push_back(uint16_t(b.size()));
    b.insert(b.end(), o.begin(), o.end());
  }
  uint64_t table = b.size();
  for (auto o : offs) b.push_back(uint8_t(o >> 8)), b.push_back(uint8_t(o));
  std::vector<uint8_t> tr(32, 0);
  tr[6] = 2, tr[7] = 1;
  uint64_t num = numOverride >= 0 ? uint64_t(numOverride) : objs.size();
  if (tableOverride >= 0) table = uint64_t(tableOverride);
  for (int i = 0; i < 8; ++i) {
    tr[8 + i] = uint8_t(num >> (56 - 8 * i));
    tr[16 + i] = uint8_t(top >> (56 - 8 * i));
    tr[24 + i] = uint8_t(table >> (56 - 8 * i));
  }
  b.insert(b.end(), tr.begin(), tr.end());
  return b;
}

std::vector<uint8_t> bytesOf(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class Plist : public ::testing::Test {
 protected:
  void SetUp() override { kv::SetLang("ko"); }
};

}  // namespace

TEST_F(Plist, ListsWrittenByPlistlibReadBack) {
  std::string dir = kvtest::scratchDir("plistlib");
  std::string log;
  int rc = kvtest::sh("cd '" + dir + R"(' && python3 - <<'PY' 2>&1
import plistlib, datetime
d = {"s": "héllo 한글 😀", "i": -1, "big": 2**63 - 1, "u40": 2**40, "r": 2.5, "t": True, "f": False,
     "date": datetime.datetime(2024, 5, 1, 10, 20, 30), "data": bytes(range(200)),
     "arr": [1, "two", [3.0]], "nested": {"k": "v"}, "empty": "", "e": []}
open("a.xml", "wb").write(b"\n  " + plistlib.dumps(d, fmt=plistlib.FMT_XML))
b = dict(d, uid=plistlib.UID(300))
open("a.bin", "wb").write(plistlib.dumps(b, fmt=plistlib.FMT_BINARY))
PY
)",
                      &log);
  ASSERT_EQ(rc, 0) << log;
  for (std::string f : {"a.xml", "a.bin"}) {
    SCOPED_TRACE(f);
    PlistValue v;
    kv::engErr e = kv::ParsePlist(kvtest::readFile(dir + "/" + f), v);
    ASSERT_FALSE(e) << e.Error();
    EXPECT_EQ(kv::PlistString(&v, "s"), "héllo 한글 😀");
    EXPECT_EQ(std::get<int64_t>(at(v, "i").v), -1);
    EXPECT_EQ(std::get<int64_t>(at(v, "big").v), INT64_MAX);
    EXPECT_EQ(kv::PlistString(&v, "u40"), "1099511627776");
    EXPECT_EQ(std::get<double>(at(v, "r").v), 2.5);
    EXPECT_EQ(std::get<bool>(at(v, "t").v), true);
    EXPECT_EQ(std::get<bool>(at(v, "f").v), false);
    EXPECT_EQ(kv::PlistString(&v, "t"), "");  // a boolean has no text form
    kv::BTime t = kv::PlistTime(&v, "date");
    EXPECT_TRUE(t.set);
    EXPECT_EQ(t.sec, 1714558830);
    auto& data = std::get<std::vector<uint8_t>>(at(v, "data").v);
    ASSERT_EQ(data.size(), 200u);
    EXPECT_EQ(data[199], 199);
    auto& arr = std::get<kv::PlistArray>(at(v, "arr").v);
    ASSERT_EQ(arr.size(), 3u);
    EXPECT_EQ(std::get<std::string>(arr[1].v), "two");
    EXPECT_EQ(std::get<double>(std::get<kv::PlistArray>(arr[2].v)[0].v), 3.0);
    EXPECT_EQ(kv::PlistString(&at(v, "nested"), "k"), "v");
    EXPECT_EQ(kv::PlistString(&v, "missing"), "");
    EXPECT_TRUE(std::get<kv::PlistArray>(at(v, "e").v).empty());
  }
  PlistValue b;
  ASSERT_FALSE(kv::ParsePlist(kvtest::readFile(dir + "/a.bin"), b));
  EXPECT_EQ(std::get<kv::PlistUID>(at(b, "uid").v).v, 300u);
}

TEST_F(Plist, XMLIsReadLeniently) {
  const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
  PlistValue v;
  // A date without a time is kept as its text; Base64 with breaks and spaces decodes; numbers
  // beyond the range stop at its end, text that is no number reads 0.
  ASSERT_FALSE(kv::ParsePlist(
      bytesOf(head +
              "<key>d</key><date>2024-05-01</date><key>b</key><data>\n  aGVs\n bG8=\n</data>"
              "<key>n</key><integer> 99999999999999999999 </integer><key>x</key><integer>12a</integer>"
              "<key>z</key><date>2024-05-01T10:20:30.25+02:00</date></dict></plist>"),
      v));
  EXPECT_EQ(std::get<std::string>(at(v, "d").v), "2024-05-01");
  EXPECT_EQ(std::get<std::vector<uint8_t>>(at(v, "b").v), bytesOf("hello"));
  EXPECT_EQ(std::get<int64_t>(at(v, "n").v), INT64_MAX);
  EXPECT_EQ(std::get<int64_t>(at(v, "x").v), 0);
  kv::BTime z = kv::PlistTime(&v, "z");
  EXPECT_EQ(z.sec, 1714558830 - 7200);
  EXPECT_EQ(z.nsec, 250000000);
  // Unclosed tags and an unknown entity are passed over.
  ASSERT_FALSE(kv::ParsePlist(bytesOf(head + "<key>a</key><string>x &bogus; y</string><key>b</key><string>open"), v));
  EXPECT_EQ(kv::PlistString(&v, "a").substr(0, 1), "x");
  // A "plist" element without any element inside ends like an input that ends.
  EXPECT_TRUE(kv::ParsePlist(bytesOf("<plist></plist>"), v).isEOF());
  // Dates given as strings are read in the usual forms.
  ASSERT_FALSE(kv::ParsePlist(bytesOf(head +
                                      "<key>a</key><string>2024-05-01 10:20:30</string>"
                                      "<key>b</key><string>2024-05-01T10:20:30Z</string><key>c</key><string>nope</string>"
                                      "</dict></plist>"),
                              v));
  EXPECT_EQ(kv::PlistTime(&v, "a").sec, 1714558830);
  EXPECT_EQ(kv::PlistTime(&v, "b").sec, 1714558830);
  EXPECT_FALSE(kv::PlistTime(&v, "c").set);
}

TEST_F(Plist, HostileBinaryListsFailOrEndCleanly) {
  struct errCase {
    std::vector<uint8_t> data;
    std::string msg;
  };
  auto dictSelf = bplist({{0xD1, 0x01, 0x00}, {0x51, 'k'}});  // { "k": <itself> }
  auto arrSelf = bplist({{0xA1, 0x00}});
  std::vector<errCase> table = {
      {{}, "빈 Plist 데이터입니다"},
      {bytesOf("hello"), "지원하지 않는 Plist 형식입니다"},
      {bytesOf("bplist00short"), "손상된 바이너리 Plist입니다"},
      {bplist({{0x09}}, 0, 0), "유효하지 않은 bplist 트레일러입니다"},
      {bplist({{0x09}}, 0, 6000000), "유효하지 않은 bplist 트레일러입니다"},
      {bplist({{0x09}}, 0, 1, 100000), "bplist 오프셋 테이블 범위를 벗어났습니다"},
      {bplist({{0x09}}, 1), "bplist 오프셋 테이블 범위를 벗어났습니다"},
      {dictSelf, "bplist 중첩 한도를 초과했습니다"},
      {arrSelf, "bplist 중첩 한도를 초과했습니다"},
      {bplist({{0xA1, 0x05}}), "bplist 중첩 한도를 초과했습니다"},  // a reference past the objects
  };
  // An offset pointing into the trailer.
  auto badOff = bplist({{0x09}});
  size_t tableAt = badOff.size() - 32 - 2;
  badOff[tableAt] = uint8_t((badOff.size() - 10) >> 8);
  badOff[tableAt + 1] = uint8_t(badOff.size() - 10);
  table.push_back({badOff, "잘못된 bplist 객체 오프셋"});
  for (auto& c : table) {
    PlistValue v;
    EXPECT_EQ(kv::ParsePlist(c.data, v).Error(), c.msg) << kvtest::hex(c.data);
  }

  // A chain of arrays each listing the next twice would expand 2^60 times; it must end.
  std::vector<std::vector<uint8_t>> chain;
  for (int i = 0; i < 60; ++i) chain.push_back({0xA2, uint8_t(i + 1), uint8_t(i + 1)});
  chain.push_back({0x09});
  PlistValue v;
  EXPECT_TRUE(kv::ParsePlist(bplist(chain), v));

  // Numbers and dates by their markers.
  struct numCase {
    std::vector<uint8_t> obj;
    int64_t want;
  };
  for (auto& c : std::vector<numCase>{{{0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
                                      {{0x12, 0xFF, 0xFF, 0xFF, 0xFF}, 4294967295LL},
                                      {{0x10, 0x80}, 128},
                                      {{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, -2},
                                      {{0x15, 0x7F}, 0}}) {  // 32 bytes: too wide
    ASSERT_FALSE(kv::ParsePlist(bplist({c.obj}), v));
    EXPECT_EQ(std::get<int64_t>(v.v), c.want);
  }
  ASSERT_FALSE(kv::ParsePlist(bplist({{0x33, 0, 0, 0, 0, 0, 0, 0, 0}}), v));
  EXPECT_EQ(std::get<kv::BTime>(v.v).sec, kv::kAppleEpoch);
  ASSERT_FALSE(kv::ParsePlist(bplist({{0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}}), v));  // NaN
  EXPECT_FALSE(std::get<kv::BTime>(v.v).set);
  // A string whose count runs past the end is empty; a non-string key is kept as "".
  ASSERT_FALSE(kv::ParsePlist(bplist({{0x5F, 0x10, 0x7F, 'a'}}), v));
  EXPECT_EQ(std::get<std::string>(v.v), "");
  ASSERT_FALSE(kv::ParsePlist(bplist({{0xD1, 0x01, 0x02}, {0x10, 0x05}, {0x51, 'v'}}), v));
  EXPECT_EQ(kv::PlistString(&v, ""), "v");
  // UTF-16 with an unpaired surrogate.
  ASSERT_FALSE(kv::ParsePlist(bplist({{0x62, 0xD8, 0x00, 0x00, 'A'}}), v));
  EXPECT_EQ(std::get<std::string>(v.v), "\xEF\xBF\xBD" "A");
}
