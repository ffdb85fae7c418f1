/*
 * Checks that scan sessions survive a trip through .kv2scan files: ExportSnapshot writes
 * gzip-compressed JSON, ImportSnapshot reads it into a ScanSnapshot, and NewSessionFromSnapshot
 * rebuilds an offline session from that. Tests cover field fidelity, the U+FFFD replacement of
 * bytes that are not UTF-8, refusal messages for foreign or damaged files, and agreement with
 * nlohmann's JSON grammar. They also check integer limits, values split across the 1 MiB pieces of
 * inflated text, and the fast and general record readers. Refusals are compared by their Korean
 * messages, so tests that check them call SetLang("ko") first; many inputs are hand-written and
 * compressed through writeGz.
 */
#include "engine/results/snapshot.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "test_util.h"

using namespace kv;

namespace {

// Every field gets a non-default value so a lost field shows in a round trip; the middle run has
// offset -1 to check that a negative offset is kept.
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

// The text is compressed into path + ".tmp" with zlib, then copied to path, cut to its first cut
// bytes when cut is given, to make a truncated gzip stream.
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
  // b is resident: no runs, and 700 bytes of Res, whose pattern is i * 31 kept to its low byte so
  // neighbouring bytes differ.
  b->Runs.clear();
  b->Res = std::vector<uint8_t>(700);
  for (size_t i = 0; i < b->Res.size(); ++i) b->Res[i] = uint8_t(i * 31);
  // The quote, backslash and newline must survive JSON escaping both ways.
  b->Note = "따옴표 \" 백슬래시 \\ 줄\n바꿈";
  b->FromRecycle = true;
  auto c = entry("bad\xFFname.doc", "\\x", true);  // not UTF-8: stored readable
  c->Extra = "Canon EOS";
  c->Comp = 65536;
  for (auto& f : {a, b, c}) s->add(f);
  // Duplicate removal leaves gaps in the IDs; a loaded session numbers its files again.
  {
    // Erasing and reinserting a leaves the order unchanged; only setting ID 7 below makes the gap,
    // and the loaded files must come back numbered 0..2.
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
  // Selection state is not saved; the loaded session's sel must be empty.
  s->sel[0] = true;

  std::string dir = kvtest::scratchDir("snapshot");
  SnapshotSource src{"image", "", 0, "/tmp/x.img", 0, 123456, "\\Users", "사용자", "x.img", ""};
  // Export and import return an engErr that is false on success.
  ASSERT_FALSE(ExportSnapshot(s.get(), dir + "/a.kv2scan", src));

  ScanSnapshot snap;
  ASSERT_FALSE(ImportSnapshot(dir + "/a.kv2scan", snap));
  EXPECT_EQ(snap.Source.Kind, "image");
  EXPECT_EQ(snap.Source.Path, "/tmp/x.img");
  EXPECT_EQ(snap.Source.Size, 123456);
  EXPECT_EQ(snap.Source.Disk, 0);
  EXPECT_EQ(snap.Source.SrcName, "x.img");
  // SavedAt is only checked to hold at least 20 characters, not for any particular format.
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
  // The 0xFF byte comes back as EF BF BD, the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(t->Files[2]->Name, "bad\xEF\xBF\xBDname.doc");
  ASSERT_EQ(t->Parts.size(), 1u);
  EXPECT_EQ(t->Parts[0].Label, "DATA");
  EXPECT_EQ(t->Parts[0].Type, "기본 데이터");
  EXPECT_EQ(t->Parts[0].Size, 1 << 30);
  EXPECT_EQ(t->VolInfo, s->VolInfo);
  EXPECT_EQ(t->dirAlias, s->dirAlias);
  EXPECT_EQ(t->Log, s->Log);
  EXPECT_TRUE(t->sel.empty());
  // The counts are rebuilt from the loaded files: 3 in all, 2 deleted (a and c).
  auto pr = t->Prog();
  EXPECT_EQ(pr.Found, 3);
  EXPECT_EQ(pr.DelFound, 2);
}

// Bytes F5..FF start no UTF-8 character; written through as if they did, they made a session
// file that could never be opened again.
TEST(Snapshot, NamesWithBytesThatStartNoCharacterStillLoad) {
  auto s = NewSession(nullptr);
  // Each bad byte becomes its own U+FFFD: F9 AA A9 gives three, F5 80 80 80 gives four before the
  // x, and so does the directory's FE BF BF give three.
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

// Plain text is refused as not a session file; a gzip cut at byte 40, a wrong type, bad base64 and
// a top-level array are refused as unreadable; version 2 and a foreign magic share the
// unsupported-version message.
TEST(Snapshot, RefusesForeignAndDamagedFiles) {
  SetLang("ko");
  std::string dir = kvtest::scratchDir("snapshot-bad");
  // The same document that passes once compressed, so the plain case fails only for the missing
  // gzip layer.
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
  // A file that does not exist also returns an error.
  EXPECT_TRUE(ImportSnapshot(dir + "/missing.kv2scan", snap));
}

TEST(Snapshot, LenientWhereTheFormatAllows) {
  // Unknown keys, null files, a missing disk number and text after the document are fine; an
  // empty extension and category are filled from the name.
  std::string dir = kvtest::scratchDir("snapshot-lenient");
  std::string p = dir + "/x.kv2scan";
  // The null entry is skipped, so three entries give two files; ID 99 is renumbered 0, the Ext and
  // Cat of A.PNG are refilled as png and Photos, and b.bin's category 9 reads back as 0.
  writeGz(p, R"({"magic":"KV2SCAN","version":1,"future":{"a":[1,{"b":2}]},"source":{"kind":"disk"},)"
             R"("files":[null,{"ID":99,"Name":"A.PNG","Ext":"","Cat":0,"Runs":null,"Res":null,"x":[1]},)"
             R"({"Name":"b.bin","Runs":[{"Off":5,"Len":6}],"Cat":9}]} trailing garbage)");
  ScanSnapshot snap;
  ASSERT_FALSE(ImportSnapshot(p, snap));
  // With no "disk" key in source, Disk stays 0.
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
  // Each candidate name is placed in a record, and nlohmann's parse of the name alone decides
  // whether the import must succeed and what Name must hold. Candidates include lone surrogates, a
  // bad escape, a raw tab, invalid, overlong and surrogate UTF-8 bytes, and an unclosed string.
  SetLang("ko");
  std::string dir = kvtest::scratchDir("snapshot-grammar");
  const std::string names[] = {
      R"("plain")", R"("q \" b \\ s \/ \b\f\n\r\t")", R"("\u0041\u00e4\uD83D\uDE00")", "\"한글 \xF0\x9F\x98\x80\"",
      R"("\uD83D")", R"("\uDE00")", R"("\u12G4")", R"("\x")", "\"tab\there\"", "\"\xFF\"", "\"\xE0\x80\x80\"",
      "\"\xED\xA0\x80\"", R"("open)",
      // Longer than a piece of inflated text (1 MiB), so they run across the seams: a written
      // out name, and an escape or a multi-byte character cut by the first seam (the name's
      // quote is byte 49 of the text).
      "\"" + std::string(1500000, 'a') + "\"",
      "\"" + std::string(1048526, 'b') + "\\n" + std::string(100, 'c') + "\"",
      "\"" + std::string(1048526, 'b') + "\xEA\xB0\x80" + std::string(100, 'c') + "\"",
      "\"" + std::string(1048525, 'b') + "\xEA\xB0\x80" + std::string(100, 'c') + "\"",
  };
  int i = 0;
  for (auto& n : names) {
    std::string p = dir + "/n" + std::to_string(i++) + ".kv2scan";
    // The prefix is 48 bytes, so a name's first character is byte 49 and the seam at 1048576
    // falls, for 1048526 b's, between the backslash and the n, or after the first byte of the
    // three-byte character; for 1048525 b's it falls after that character's second byte.
    writeGz(p, R"({"magic":"KV2SCAN","version":1,"files":[{"Name":)" + n + "}]}");
    ScanSnapshot snap;
    engErr e = ImportSnapshot(p, snap);
    std::string want;
    bool ok = true;
    try {
      // Any exception from nlohmann marks the name as no valid JSON string.
      want = nlohmann::json::parse(n).get<std::string>();
    } catch (...) {
      ok = false;
    }
    // !e is true when the import succeeded, so both readers must agree on pass or fail.
    ASSERT_EQ(!e, ok) << n.substr(0, 40);
    if (ok) {
      ASSERT_EQ(snap.Files.size(), 1u);
      EXPECT_EQ(snap.Files[0]->Name, want) << n.substr(0, 40);
    }
  }
  // 200000 levels of nesting under an unknown key must be skipped without recursing.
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
  // Whitespace, exponents, -0 and an integer beyond 64 bits are fine in an unknown key; a missing
  // comma, a leading zero, a trailing comma, a bare minus, "1.", "tru", an unclosed array and
  // empty text are refused.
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
  // Sizes must fit int64: INT64_MAX and INT64_MIN pass, one past either side fails, and so does a
  // leading zero even when the value would fit.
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
    // Names spread through i * 7919, alternating deleted flags, negative MTimes, and Res of
    // varying length on every seventh file give plenty of values of varying width to straddle the
    // seams.
    auto f = entry("f" + std::to_string(i * 7919) + ".bin", "\\d\\" + std::to_string(i % 37), i % 2);
    // Every fifth size is multiplied by another 100003; the largest, at i = 19995, is about
    // 2.0e15, well within int64.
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

namespace {

// Every field of two records, side by side.
void expectSameRecord(const FileEntry& a, const FileEntry& b, const std::string& what) {
  EXPECT_EQ(a.ID, b.ID) << what;
  EXPECT_EQ(a.Name, b.Name) << what;
  EXPECT_EQ(a.Dir, b.Dir) << what;
  EXPECT_EQ(a.Ext, b.Ext) << what;
  EXPECT_EQ(a.Size, b.Size) << what;
  EXPECT_EQ(a.MTime, b.MTime) << what;
  EXPECT_EQ(a.CTime, b.CTime) << what;
  EXPECT_EQ(a.Deleted, b.Deleted) << what;
  EXPECT_EQ(a.FromRecycle, b.FromRecycle) << what;
  EXPECT_EQ(a.Src, b.Src) << what;
  EXPECT_EQ(a.Cat, b.Cat) << what;
  EXPECT_EQ(a.Q, b.Q) << what;
  EXPECT_EQ(a.Note, b.Note) << what;
  EXPECT_EQ(a.Runs, b.Runs) << what;
  EXPECT_EQ(a.Res, b.Res) << what;
  EXPECT_EQ(a.Comp, b.Comp) << what;
  EXPECT_EQ(a.CS, b.CS) << what;
  EXPECT_EQ(a.Extra, b.Extra) << what;
}

// Only the first occurrence is replaced; a missing pattern is reported so an out-of-date edit
// cannot quietly test the base record.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no " << from;
  else s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// Records laid out as this build writes them are read straight from the text; anything else
// goes event by event. Each record below is loaded both ways (a space after its brace sends it
// the general way) and must be accepted or refused alike, and read into the same fields.
TEST(Snapshot, RecordsReadTheSameWhicheverWayTheyAreRead) {
  SetLang("ko");
  std::string dir = kvtest::scratchDir("snapshot-records");
  const std::string base =
      R"({"ID":7,"Name":"a.jpg","Dir":"\\x\\y","Ext":"jpg","Size":5,"MTime":1,"CTime":-2,"Deleted":false,"Src":1,)"
      R"("Cat":1,"Q":3,"Note":"","Runs":[{"Off":1,"Len":2},{"Off":-1,"Len":3}],"Res":null,"Comp":0,"CS":4096,"Extra":""})";
  // Each pair replaces text in base. A duplicate Name key, a dropped last field and a removed
  // closing brace are among the edits; the last one leaves broken JSON that both readers must
  // refuse.
  const std::pair<std::string, std::string> edits[] = {
      {"", ""},
      {R"("a.jpg")", "\"\xEC\x82\xAC\xEC\xA7\x84 \xF0\x9F\x98\x80.jpg\""},
      {R"("a.jpg")", R"("q \" b \\ s \/ \b\f\n\r\t")"},
      {R"("a.jpg")", R"("\u0001\u00e4\uD83D\uDE00")"},
      {R"("a.jpg")", "\"a\x01\""},
      {R"("a.jpg")", "\"a\xFF\""},
      {R"("a.jpg")", "\"\xE0\x80\x80\""},
      {R"("a.jpg")", "\"\xED\xA0\x80\""},
      {R"("a.jpg")", R"("a\x")"},
      {R"("a.jpg")", R"("\\")"},
      {R"("\\x\\y")", R"("\\")"},
      {R"("\\x\\y")", R"("")"},
      {R"("Deleted":false)", R"("Deleted":true)"},
      {R"("Deleted":false)", R"("Deleted":1)"},
      {R"("Deleted":false)", R"("Deleted":false,"fromRecycle":true)"},
      {R"("Deleted":false)", R"("Deleted":false,"fromRecycle":false)"},
      {R"("Size":5)", R"("Size":123456789012345678)"},
      {R"("Size":5)", R"("Size":1234567890123456789)"},
      {R"("Size":5)", R"("Size":-9223372036854775808)"},
      {R"("Size":5)", R"("Size":9223372036854775808)"},
      {R"("Size":5)", R"("Size":05)"},
      {R"("Size":5)", R"("Size":-)"},
      {R"("Size":5)", R"("Size":5.0)"},
      {R"("Size":5)", R"("Size":5e2)"},
      {R"("Size":5)", R"("Size":"5")"},
      {R"("Size":5)", R"("Size":null)"},
      {R"("ID":7)", R"("ID":1099511627776)"},
      {R"("Q":3)", R"("Q":300)"},
      {R"("Src":1)", R"("Src":-1)"},
      {R"("Runs":[{"Off":1,"Len":2},{"Off":-1,"Len":3}])", R"("Runs":null)"},
      {R"("Runs":[{"Off":1,"Len":2},{"Off":-1,"Len":3}])", R"("Runs":[])"},
      {R"("Runs":[{"Off":1,"Len":2},{"Off":-1,"Len":3}])", R"("Runs":[null])"},
      {R"("Runs":[{"Off":1,"Len":2},{"Off":-1,"Len":3}])", R"("Runs":[{"Off":1,"Len":2},])"},
      {R"("Runs":[{"Off":1,"Len":2},{"Off":-1,"Len":3}])", R"("Runs":[{"Len":2,"Off":1}])"},
      {R"("Res":null)", R"("Res":"AAEC/w==")"},
      {R"("Res":null)", R"("Res":"@@@@")"},
      {R"("Res":null)", R"("Res":"AAE")"},
      {R"("Note":"")", R"("Note":"\uC190\uC0C1")"},
      {R"("Extra":""})", R"("Extra":"x","Name":"b.png"})"},
      {R"("Extra":""})", R"("Extra":"x","future":[1,{"a":2}]})"},
      {R"(,"Extra":""})", "}"},
      {R"("Extra":""})", R"("Extra":"")"},
  };
  for (auto& [from, to] : edits) {
    std::string rec = from.empty() ? base : replaced(base, from, to);
    // A space after the opening brace sends the record down the general path.
    std::string spaced = "{ " + rec.substr(1);
    ScanSnapshot fast, general;
    std::string p = dir + "/r.kv2scan";
    // Each record is written twice, so state carried from one record into the next would show as a
    // difference.
    writeGz(p, R"({"magic":"KV2SCAN","version":1,"files":[)" + rec + "," + rec + "]}");
    engErr ef = ImportSnapshot(p, fast);
    writeGz(p, R"({"magic":"KV2SCAN","version":1,"files":[)" + spaced + "," + spaced + "]}");
    engErr eg = ImportSnapshot(p, general);
    ASSERT_EQ(!ef, !eg) << to;
    // When both readers refuse, there are no fields to compare.
    if (ef) continue;
    ASSERT_EQ(fast.Files.size(), 2u) << to;
    ASSERT_EQ(general.Files.size(), 2u) << to;
    for (size_t i = 0; i < 2; ++i) expectSameRecord(*fast.Files[i], *general.Files[i], to);
  }
}

// What this build writes is plain gzip (one member per megabyte of text); a file of an older
// build is one member of any size. Both load alike; bytes after the last member are ignored as
// gzip ignores them; a cut or damaged file is refused, never half taken.
TEST(Snapshot, LoadsEveryGzipLayoutAndRefusesDamage) {
  SetLang("ko");
  auto s = NewSession(nullptr);
  for (int i = 0; i < 12000; ++i) {
    auto f = entry("photo-" + std::to_string(i) + ".jpg", "\\DCIM\\" + std::to_string(i % 50), i % 3 == 0);
    f->FromRecycle = i % 11 == 0;
    if (i % 9 == 0) f->Res.assign(size_t(i % 200), uint8_t(i));
    if (i % 13 == 0) f->Note = "손상\t\"" + std::to_string(i) + "\"";
    s->add(f);
  }
  std::string dir = kvtest::scratchDir("snapshot-layouts");
  std::string ours = dir + "/ours.kv2scan";
  ASSERT_FALSE(ExportSnapshot(s.get(), ours, {"image", "", 0, "/x.img", 0, 1, "", "", "x.img", ""}));

  // zlib reads the members in a row, as gzip -d does: the whole document, ending the file.
  std::string text;
  // gzread runs on through member after member, so text is the whole document as gzip -d would
  // give it.
  gzFile g = gzopen(ours.c_str(), "rb");
  ASSERT_TRUE(g);
  char buf[1 << 16];
  for (int n; (n = gzread(g, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  gzclose(g);
  // More than three members' worth of text makes the export hold several gzip members.
  ASSERT_GT(text.size(), 3 * kSnapshotMember);
  ASSERT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(nlohmann::json::parse(text)["files"].size(), 12000u);

  auto bytes = kvtest::readFile(ours);
  auto writeBytes = [&](const std::string& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  };
  std::string single = dir + "/single.kv2scan", tail = dir + "/tail.kv2scan";
  // single rewrites the same text as one gzip member, the layout of an older build.
  writeGz(single, text);
  auto withTail = bytes;
  // The explicit 26 is needed because the literal holds NUL bytes; it covers the 25 written bytes
  // plus the literal's terminating NUL.
  for (char c : std::string("\n\0\0junk after the members", 26)) withTail.push_back(uint8_t(c));
  writeBytes(tail, withTail);
  for (const std::string& p : {ours, single, tail}) {
    ScanSnapshot snap;
    ASSERT_FALSE(ImportSnapshot(p, snap)) << p;
    ASSERT_EQ(snap.Files.size(), s->Files.size()) << p;
    for (size_t i = 0; i < snap.Files.size(); ++i) expectSameRecord(*snap.Files[i], *s->Files[i], p + " #" + std::to_string(i));
  }

  // Cut at several places, and one byte changed in the middle: refused with the same message.
  // A cut that takes only the last checksum leaves the whole document, which is read.
  std::string bad = dir + "/bad.kv2scan";
  // Dropping the final 4 bytes still leaves every file readable.
  writeBytes(bad, std::vector<uint8_t>(bytes.begin(), bytes.end() - 4));
  ScanSnapshot whole;
  EXPECT_FALSE(ImportSnapshot(bad, whole));
  EXPECT_EQ(whole.Files.size(), s->Files.size());
  // The cuts fall inside the first member, at a third, at half, and 300 bytes before the end; each
  // is refused with the same message.
  for (size_t cut : {size_t(30), bytes.size() / 3, bytes.size() / 2, bytes.size() - 300}) {
    writeBytes(bad, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)));
    ScanSnapshot snap;
    EXPECT_EQ(ImportSnapshot(bad, snap).Error(), "스캔 세션 파일을 읽을 수 없습니다") << cut;
  }
  auto flipped = bytes;
  // XOR 0x40 changes one bit in the middle of the compressed data, and the file must be refused
  // rather than partly loaded.
  flipped[bytes.size() / 2] ^= 0x40;
  writeBytes(bad, flipped);
  ScanSnapshot snap;
  EXPECT_EQ(ImportSnapshot(bad, snap).Error(), "스캔 세션 파일을 읽을 수 없습니다");
}
