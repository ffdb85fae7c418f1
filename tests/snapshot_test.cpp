#include "engine/results/snapshot.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "test_util.h"

using namespace kv;

namespace {

FilePtr entry(const std::string& name, const std::string& dir, bool del) {
  auto f = std::make_shared<FileEntry>();
  f->Name = name;
  f->Dir = dir;
  f->Deleted = del;
  f->Src = SrcNTFS;
  f->Q = 2;
  f->Size = 1234;
  f->MTime = 1700000000;
  f->CTime = 1600000000;
  f->Runs = {{4096, 8192}, {-1, 4096}, {65536, 512}};
  f->CS = 4096;
  return f;
}

void writeGz(const std::string& path, const std::string& text, size_t cut = std::string::npos) {
  gzFile g = gzopen((path + ".tmp").c_str(), "wb");
  gzwrite(g, text.data(), unsigned(text.size()));
  gzclose(g);
  auto b = kvtest::readFile(path + ".tmp");
  if (cut != std::string::npos) b.resize(cut);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

TEST(Snapshot, RoundTrip) {
  SetLang("ko");
  auto s = NewSession(nullptr);
  auto a = entry("사진.jpg", "\\Users\\u\\Desktop", true);
  auto b = entry("note.txt", "", false);
  b->Runs.clear();
  b->Res = std::vector<uint8_t>(700);
  for (size_t i = 0; i < b->Res.size(); ++i) b->Res[i] = uint8_t(i * 31);
  b->Note = "따옴표 \" 백슬래시 \\ 줄\n바꿈";
  b->FromRecycle = true;
  auto c = entry("bad\xFFname.doc", "\\x", true);  // not UTF-8: stored readable
  c->Extra = "Canon EOS";
  c->Comp = 65536;
  for (auto& f : {a, b, c}) s->add(f);
  // Duplicate removal leaves gaps in the IDs; a loaded session numbers its files again.
  {
    std::unique_lock lk(s->mu);
    s->byID = s->Files;
    s->hasByID = true;
    s->Files.erase(s->Files.begin());
    s->Files.insert(s->Files.begin(), a);
  }
  s->Files[0]->ID = 7;
  Part p;
  p.Index = 1, p.Off = 1048576, p.Size = 1 << 30, p.FS = "NTFS", p.Label = "DATA", p.Type = "기본 데이터";
  s->Parts = {p};
  s->VolInfo = {{"파일시스템", "NTFS"}, {"클러스터", "4096바이트"}};
  s->dirAlias["\\Users\\u\\Desktop"] = {"바탕화면", "Escritorio"};
  s->logf("첫 줄");
  s->sel[0] = true;

  std::string dir = kvtest::scratchDir("snapshot");
  SnapshotSource src{"image", "", 0, "/tmp/x.img", 0, 123456, "\\Users", "사용자", "x.img", ""};
  ASSERT_FALSE(ExportSnapshot(s.get(), dir + "/a.kv2scan", src));

  ScanSnapshot snap;
  ASSERT_FALSE(ImportSnapshot(dir + "/a.kv2scan", snap));
  EXPECT_EQ(snap.Source.Kind, "image");
  EXPECT_EQ(snap.Source.Path, "/tmp/x.img");
  EXPECT_EQ(snap.Source.Size, 123456);
  EXPECT_EQ(snap.Source.Disk, 0);
  EXPECT_EQ(snap.Source.SrcName, "x.img");
  EXPECT_EQ(snap.SavedAt.size() >= 20, true) << snap.SavedAt;
  auto t = NewSessionFromSnapshot(nullptr, snap);
  EXPECT_TRUE(t->IsOffline());
  ASSERT_EQ(t->Files.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto& x = *t->Files[i];
    auto& y = *s->Files[i];
    EXPECT_EQ(x.ID, int(i));
    EXPECT_EQ(x.Dir, y.Dir);
    EXPECT_EQ(x.Size, y.Size);
    EXPECT_EQ(x.MTime, y.MTime);
    EXPECT_EQ(x.CTime, y.CTime);
    EXPECT_EQ(x.Deleted, y.Deleted);
    EXPECT_EQ(x.FromRecycle, y.FromRecycle);
    EXPECT_EQ(x.Src, y.Src);
    EXPECT_EQ(x.Cat, y.Cat);
    EXPECT_EQ(x.Q, y.Q);
    EXPECT_EQ(x.Note, y.Note);
    EXPECT_EQ(x.Runs, y.Runs);
    EXPECT_EQ(x.Res, y.Res);
    EXPECT_EQ(x.Comp, y.Comp);
    EXPECT_EQ(x.CS, y.CS);
    EXPECT_EQ(x.Extra, y.Extra);
  }
  EXPECT_EQ(t->Files[0]->Name, "사진.jpg");
  EXPECT_EQ(t->Files[2]->Name, "bad\xEF\xBF\xBDname.doc");
  ASSERT_EQ(t->Parts.size(), 1u);
  EXPECT_EQ(t->Parts[0].Label, "DATA");
  EXPECT_EQ(t->Parts[0].Type, "기본 데이터");
  EXPECT_EQ(t->Parts[0].Size, 1 << 30);
  EXPECT_EQ(t->VolInfo, s->VolInfo);
  EXPECT_EQ(t->dirAlias, s->dirAlias);
  EXPECT_EQ(t->Log, s->Log);
  EXPECT_TRUE(t->sel.empty());
  auto pr = t->Prog();
  EXPECT_EQ(pr.Found, 3);
  EXPECT_EQ(pr.DelFound, 2);
}

// Bytes F5..FF start no UTF-8 character; written through as if they did, they made a session
// file that could never be opened again.
TEST(Snapshot, NamesWithBytesThatStartNoCharacterStillLoad) {
  auto s = NewSession(nullptr);
  for (const char* name : {"a\xF9\xAA\xA9.jpg", "\xFF\x80\x80", "\xF5\x80\x80\x80x"}) s->add(entry(name, "\\d\xFE\xBF\xBF", true));
  std::string dir = kvtest::scratchDir("snapshot-bad-utf8");
  SnapshotSource src{"image", "", 0, "/tmp/x.img", 0, 1, "", "", "x.img", ""};
  ASSERT_FALSE(ExportSnapshot(s.get(), dir + "/a.kv2scan", src));
  ScanSnapshot snap;
  ASSERT_FALSE(ImportSnapshot(dir + "/a.kv2scan", snap));
  auto t = NewSessionFromSnapshot(nullptr, snap);
  ASSERT_EQ(t->Files.size(), 3u);
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(t->Files[0]->Name, "a" + r + r + r + ".jpg");
  EXPECT_EQ(t->Files[1]->Name, r + r + r);
  EXPECT_EQ(t->Files[2]->Name, r + r + r + r + "x");
  EXPECT_EQ(t->Files[0]->Dir, "\\d" + r + r + r);
}

TEST(Snapshot, RefusesForeignAndDamagedFiles) {
  SetLang("ko");
  std::string dir = kvtest::scratchDir("snapshot-bad");
  const std::string good = R"({"magic":"KV2SCAN","version":1,"savedAt":"x","source":{"kind":"disk"},"files":[]})";
  struct Case {
    std::string name, text;
    bool gzip;
    size_t cut;
    std::string want;
  } cases[] = {
      {"plain.kv2scan", good, false, std::string::npos, "올바른 스캔 세션 파일이 아닙니다"},
      {"cut.kv2scan", std::string(good) + std::string(200000, ' '), true, 40, "스캔 세션 파일을 읽을 수 없습니다"},
      {"v2.kv2scan", R"({"magic":"KV2SCAN","version":2,"files":[]})", true, std::string::npos, "지원하지 않는 스캔 세션 버전입니다"},
      {"magic.kv2scan", R"({"magic":"KV3SCAN","version":1})", true, std::string::npos, "지원하지 않는 스캔 세션 버전입니다"},
      {"type.kv2scan", R"({"magic":"KV2SCAN","version":1,"files":[{"Size":"big"}]})", true, std::string::npos, "스캔 세션 파일을 읽을 수 없습니다"},
      {"b64.kv2scan", R"({"magic":"KV2SCAN","version":1,"files":[{"Res":"@@@"}]})", true, std::string::npos, "스캔 세션 파일을 읽을 수 없습니다"},
      {"array.kv2scan", R"([1,2,3])", true, std::string::npos, "스캔 세션 파일을 읽을 수 없습니다"},
  };
  for (auto& c : cases) {
    std::string p = dir + "/" + c.name;
    if (c.gzip) writeGz(p, c.text, c.cut);
    else std::ofstream(p) << c.text;
    ScanSnapshot snap;
    engErr e = ImportSnapshot(p, snap);
    EXPECT_EQ(e.Error(), c.want) << c.name;
  }
  ScanSnapshot snap;
  EXPECT_TRUE(ImportSnapshot(dir + "/missing.kv2scan", snap));
}

TEST(Snapshot, LenientWhereTheFormatAllows) {
  // Unknown keys, null files, a missing disk number and text after the document are fine; an
  // empty extension and category are filled from the name.
  std::string dir = kvtest::scratchDir("snapshot-lenient");
  std::string p = dir + "/x.kv2scan";
  writeGz(p, R"({"magic":"KV2SCAN","version":1,"future":{"a":[1,{"b":2}]},"source":{"kind":"disk"},)"
             R"("files":[null,{"ID":99,"Name":"A.PNG","Ext":"","Cat":0,"Runs":null,"Res":null,"x":[1]},)"
             R"({"Name":"b.bin","Runs":[{"Off":5,"Len":6}],"Cat":9}]} trailing garbage)");
  ScanSnapshot snap;
  ASSERT_FALSE(ImportSnapshot(p, snap));
  EXPECT_EQ(snap.Source.Disk, 0);
  auto s = NewSessionFromSnapshot(nullptr, snap);
  ASSERT_EQ(s->Files.size(), 2u);
  EXPECT_EQ(s->Files[0]->ID, 0);
  EXPECT_EQ(s->Files[0]->Ext, "png");
  EXPECT_EQ(s->Files[0]->Cat, CatPhotos);
  EXPECT_EQ(s->Files[1]->Runs, (std::vector<kv::Run>{{5, 6}}));
  EXPECT_EQ(s->Files[1]->Cat, 0);
}

// The reader's own JSON grammar agrees with nlohmann's on what a string holds and on what is
// no JSON at all; nesting far deeper than any stack is skipped, not recursed into.
TEST(Snapshot, ReadsJSONAsNlohmannDoes) {
  SetLang("ko");
  std::string dir = kvtest::scratchDir("snapshot-grammar");
  const std::string names[] = {
      R"("plain")", R"("q \" b \\ s \/ \b\f\n\r\t")", R"("\u0041\u00e4\uD83D\uDE00")", "\"한글 \xF0\x9F\x98\x80\"",
      R"("\uD83D")", R"("\uDE00")", R"("\u12G4")", R"("\x")", "\"tab\there\"", "\"\xFF\"", "\"\xE0\x80\x80\"",
      "\"\xED\xA0\x80\"", R"("open)",
      // longer than a piece of inflated text, so they run across the seams
      "\"" + std::string(600000, 'a') + "\"", "\"" + std::string(300001, 'b') + "\\n\xEA\xB0\x80" + std::string(300000, 'c') + "\"",
  };
  int i = 0;
  for (auto& n : names) {
    std::string p = dir + "/n" + std::to_string(i++) + ".kv2scan";
    writeGz(p, R"({"magic":"KV2SCAN","version":1,"files":[{"Name":)" + n + "}]}");
    ScanSnapshot snap;
    engErr e = ImportSnapshot(p, snap);
    std::string want;
    bool ok = true;
    try {
      want = nlohmann::json::parse(n).get<std::string>();
    } catch (...) {
      ok = false;
    }
    ASSERT_EQ(!e, ok) << n.substr(0, 40);
    if (ok) {
      ASSERT_EQ(snap.Files.size(), 1u);
      EXPECT_EQ(snap.Files[0]->Name, want) << n.substr(0, 40);
    }
  }
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const struct {
    std::string text;
    bool ok;
  } docs[] = {
      {R"({"magic":"KV2SCAN","version":1,"x":[1.5e3,-0,-2E-2,18446744073709551616,true,false,null,{}],"files":[]})", true},
      {R"( {"magic" : "KV2SCAN" , "version" : 1 , "files" : [ ] } )", true},
      {R"({"magic":"KV2SCAN","version":1,"x":)" + deep + "}", true},
      {R"({"magic":"KV2SCAN" "version":1})", false},
      {R"({"magic":"KV2SCAN","version":01})", false},
      {R"({"magic":"KV2SCAN","version":1,"x":[1,]})", false},
      {R"({"magic":"KV2SCAN","version":1,"x":-})", false},
      {R"({"magic":"KV2SCAN","version":1,"x":1.})", false},
      {R"({"magic":"KV2SCAN","version":1,"x":tru})", false},
      {R"({"magic":"KV2SCAN","version":1,"x":[1})", false},
      {R"({"magic":"KV2SCAN","version":1,})", false},
      {"", false},
  };
  for (auto& d : docs) {
    std::string p = dir + "/doc.kv2scan";
    writeGz(p, d.text);
    ScanSnapshot snap;
    EXPECT_EQ(!ImportSnapshot(p, snap), d.ok) << d.text.substr(0, 80);
  }
}

// Whole-number values are read where they lie; the edges of 64 bits and of the digit count
// behave as through the general path, and an out-of-range size refuses the file.
TEST(Snapshot, ReadsIntegersToTheirLimits) {
  SetLang("ko");
  std::string dir = kvtest::scratchDir("snapshot-ints");
  const struct {
    const char* text;
    bool ok;
    int64_t size;
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"-17", true, -17},
      {"999999999999999999", true, 999999999999999999},             // 18 digits
      {"1234567890123456789", true, 1234567890123456789},           // 19 digits
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"00000000000000000001", false, 0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"12a", false, 0},
  };
  for (auto& c : cases) {
    std::string p = dir + "/i.kv2scan";
    writeGz(p, std::string(R"({"magic":"KV2SCAN","version":1,"files":[{"Size":)") + c.text + "}]}");
    ScanSnapshot snap;
    engErr e = ImportSnapshot(p, snap);
    ASSERT_EQ(!e, c.ok) << c.text;
    if (c.ok) {
      ASSERT_EQ(snap.Files.size(), 1u);
      EXPECT_EQ(snap.Files[0]->Size, c.size) << c.text;
    }
  }
}

// A session far larger than one piece of inflated text: every number, name and resident
// content that runs across a seam comes back whole.
TEST(Snapshot, LargeSessionRoundTripsAcrossPieceSeams) {
  SetLang("ko");
  auto s = NewSession(nullptr);
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    auto f = entry("f" + std::to_string(i * 7919) + ".bin", "\\d\\" + std::to_string(i % 37), i % 2);
    f->Size = int64_t(i) * 1000003 * (i % 5 == 0 ? 100003 : 1);
    f->MTime = -int64_t(i) * 31;
    f->Runs = {{int64_t(i) * 4096, 4096 + i}};
    if (i % 7 == 0) f->Res.assign(size_t(i % 300), uint8_t(i));
    s->add(f);
  }
  std::string p = kvtest::scratchDir("snapshot-seams") + "/big.kv2scan";
  ASSERT_FALSE(ExportSnapshot(s.get(), p, {"image", "", 0, "/x.img", 0, 1, "", "", "x.img", ""}));
  ScanSnapshot snap;
  ASSERT_FALSE(ImportSnapshot(p, snap));
  ASSERT_EQ(snap.Files.size(), size_t(n));
  for (int i = 0; i < n; ++i) {
    const FileEntry &a = *s->Files[size_t(i)], &b = *snap.Files[size_t(i)];
    ASSERT_EQ(b.Name, a.Name) << i;
    ASSERT_EQ(b.Dir, a.Dir) << i;
    ASSERT_EQ(b.Size, a.Size) << i;
    ASSERT_EQ(b.MTime, a.MTime) << i;
    ASSERT_EQ(b.Deleted, a.Deleted) << i;
    ASSERT_EQ(b.Runs, a.Runs) << i;
    ASSERT_EQ(b.Res, a.Res) << i;
  }
}
