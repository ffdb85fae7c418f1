// File-record decoding on hand-built records: the damage and layout cases real tools never write.
#include <gtest/gtest.h>

#include "engine/fs/ntfs/ntfs.h"
#include "ntfs_build.h"

using namespace kv;
using namespace ntfstest;

// Record 30 carries 700 bytes of 0x5A as resident data, so the value covers offset 510. Until
// fixup, both sector tails hold the update-sequence number 0x0A0B; fixup puts the saved bytes back
// (0x5A at 510, 0x00 at 1023).
TEST(NTFSRecords, FixupRestoresSectorTailsAndRejectsTornRecords) {
  Rec r{30, 1, 1, 0, {stdInfo(1600000000, 1600000000), dataRes(bytes(700, 0x5A))}};
  bytes b = r.build();
  ASSERT_EQ(le16(b, 510), 0x0A0B);
  ASSERT_EQ(le16(b, 1022), 0x0A0B);
  bytes ok = b;
  ASSERT_TRUE(ntfsFixup(ok));
  EXPECT_EQ(ok[510], 0x5A);  // both tails restored from the update-sequence array
  EXPECT_EQ(ok[1023], 0x00);
  auto rec = parseRec(ok, 30);
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->data.size(), 1u);
  EXPECT_EQ(rec->data[0].res, bytes(700, 0x5A));

  // Each case damages one copy of the good block. Field 4 holds the array offset and field 6 its
  // entry count, as the case names show.
  struct Case {
    const char* what;
    void (*damage)(bytes&);
  } cases[] = {
      {"torn first sector", [](bytes& x) { x[510] ^= 1; }},
      {"torn second sector", [](bytes& x) { x[1023] ^= 1; }},
      {"not FILE", [](bytes& x) { x[0] = 'B'; }},
      {"count below 2", [](bytes& x) { put16(x, 6, 1); }},
      {"offset below 40", [](bytes& x) { put16(x, 4, 38); }},
      {"array past the end", [](bytes& x) { put16(x, 4, 1020); }},
  };
  for (auto& c : cases) {
    bytes x = b;
    c.damage(x);
    EXPECT_FALSE(ntfsFixup(x)) << c.what;
  }
  // A 40-byte block is only a header and is refused.
  bytes shortBlock(b.begin(), b.begin() + 40);
  EXPECT_FALSE(ntfsFixup(shortBlock));
  // A block cut after its first sector is fixed as far as it goes.
  bytes half(b.begin(), b.begin() + 512);
  EXPECT_TRUE(ntfsFixup(half));
  EXPECT_EQ(half[510], 0x5A);
}

TEST(NTFSRecords, RunLists) {
  // Each entry's first byte gives the length-field size in its low nibble and the signed
  // offset-field size in its high nibble. Offsets are deltas from the previous run's cluster. In
  // the first case, 0x11,0x30,0x20 gives 0x30 clusters at 0x20. Then 0x01,0x10 is a 0x10-cluster
  // hole at -1. Then 0x11,0x08,0xF0 adds -16 to 0x20, the cluster before the hole, giving 0x10.
  struct Case {
    const char* what;
    bytes in;
    std::vector<lrun> want;
  } cases[] = {
      {"sparse run keeps the running cluster", {0x11, 0x30, 0x20, 0x01, 0x10, 0x11, 0x08, 0xF0, 0x00},
       {{0x20, 0x30}, {-1, 0x10}, {0x10, 0x08}}},
      {"negative total stops before the run", {0x11, 0x05, 0x10, 0x11, 0x05, 0xE0, 0x11, 0x01, 0x01}, {{0x10, 5}}},
      {"length field of 9 bytes stops", {0x11, 0x05, 0x10, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0x10, 5}}},
      {"entry past the end stops", {0x11, 0x05, 0x10, 0x32, 0x01}, {{0x10, 5}}},
      {"zero length stops", {0x11, 0x00, 0x10}, {}},
      {"eight-byte offset is taken as is", {0x81, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, {{0x00FFFFFFFFFFFFFF, 2}}},
      {"offset field of 9 bytes stops", {0x91, 0x02}, {}},
  };
  // Decoding stops at the first bad entry and keeps the runs before it. In the second case, 0x10
  // plus 0xE0 (-32) would be -16, so only the first run survives.
  for (auto& c : cases) EXPECT_EQ(decodeRuns(c.in), c.want) << c.what;
  // Round trip through the builder the other tests use.
  std::vector<lrun> rl = {{100000, 3}, {-1, 7}, {5, 1}, {0x123456789, 300}};
  EXPECT_EQ(decodeRuns(encodeRuns(rl)), rl);
}

TEST(NTFSRecords, DecodesNamesTimesAndData) {
  // The namespace-2 name points at record 5 and the namespace-1 name at record 77. The unnamed
  // non-resident data has size 5000, flags 0x0001 and cu 4, and a second 0x80 attribute is named.
  Rec r{40, 7, 1, 0,
        {stdInfo(1700000000, 1700000100), fileName(ref(5, 5), u"REPORT~1.DOC", 2, 1234),
         fileName(ref(77, 3), u"보고서 😀.docx", 1, 1234), nonresAttr(0x80, 0, {{500, 4}, {-1, 2}}, 5000, 0x0001, 4),
         nonresAttr(0x80, 0, {{900, 1}}, 10, 0, 0, u"Zone.Identifier")}};
  bytes b = r.build();
  ASSERT_TRUE(ntfsFixup(b));
  auto m = parseRec(b, 999);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->num, 40u);  // newer layout: own number wins over the position
  EXPECT_EQ(m->seq, 7);
  EXPECT_TRUE(m->inUse());
  EXPECT_FALSE(m->isDir());
  // mtime comes from the second standard-information time, passed through localWall.
  EXPECT_EQ(m->mtime, localWall(1700000100));
  ASSERT_EQ(m->names.size(), 2u);
  // The namespace-1 name outranks the namespace-2 one, and the UTF-16 name, emoji surrogate pair
  // included, comes back as UTF-8.
  EXPECT_EQ(bestName(*m)->name, "보고서 😀.docx");
  EXPECT_EQ(bestName(*m)->parent, ref(77, 3));
  ASSERT_EQ(m->data.size(), 1u);  // the named stream is not the file's data
  EXPECT_EQ(m->data[0].size, 5000);
  EXPECT_EQ(m->data[0].flags, 0x0001);
  EXPECT_EQ(m->data[0].cu, 4);
  EXPECT_EQ(m->data[0].runs, (std::vector<lrun>{{500, 4}, {-1, 2}}));

  // Old layout: the number comes from the caller.
  Rec old = r;
  old.oldLayout = true;
  bytes ob = old.build();
  ASSERT_TRUE(ntfsFixup(ob));
  EXPECT_EQ(parseRec(ob, 999)->num, 999u);
}

TEST(NTFSRecords, FlagsNameRanksAndDataPresence) {
  // Parses with the record's own number as the caller's position.
  auto decode = [](const Rec& r) {
    bytes b = r.build();
    EXPECT_TRUE(ntfsFixup(b));
    return parseRec(b, r.num);
  };
  // Flags 0x0010 are refused; flags 0x0004 decode even with no attributes.
  EXPECT_FALSE(decode(Rec{30, 1, 0x0010, 0, {}}));
  EXPECT_TRUE(decode(Rec{30, 1, 0x0004, 0, {}}));

  // Namespace 1 beats 2, 0 beats 2, 3 beats 0, and a lone namespace-2 name is still used.
  struct NameCase {
    std::vector<std::pair<std::u16string, uint8_t>> names;
    std::string want;
  } names[] = {
      {{{u"LONGNA~1.TXT", 2}, {u"long name.txt", 1}}, "long name.txt"},
      {{{u"POSIX~1", 2}, {u"posix", 0}}, "posix"},
      {{{u"a", 0}, {u"both", 3}}, "both"},
      {{{u"DOSONLY", 2}}, "DOSONLY"},
  };
  for (auto& c : names) {
    Rec r{30, 1, 1, 0, {}};
    for (auto& [n, ns] : c.names) r.attrs.push_back(fileName(ref(5, 5), n, ns));
    EXPECT_EQ(bestName(*decode(r))->name, c.want);
  }
  EXPECT_EQ(bestName(*decode(Rec{30, 1, 1, 0, {}})), nullptr);

  // A non-resident data attribute of only 56 bytes says data exists but gives no extent.
  bytes shortData(56, 0);
  // The type goes at offset 0 and the length at 4, and byte 8 marks it non-resident; every other
  // byte stays zero.
  put32(shortData, 0, 0x80);
  put32(shortData, 4, 56);
  shortData[8] = 1;
  auto m = decode(Rec{30, 1, 1, 0, {shortData}});
  EXPECT_TRUE(m->hasData);
  EXPECT_TRUE(m->data.empty());
  // A named resident 0x80 stream does not count as the file having data.
  auto named = decode(Rec{30, 1, 1, 0, {resAttr(0x80, bytes(10, 1), 0, u"ads")}});
  EXPECT_FALSE(named->hasData);
}

TEST(NTFSRecords, HostileAttributesStayInsideTheRecord) {
  // Lengths and offsets that point past the attribute or the record end the walk or skip the
  // attribute; everything decoded before the bad one is kept.
  Rec r{30, 1, 1, 0, {fileName(ref(5, 5), u"kept.txt", 1)}};
  bytes good = r.build();
  ASSERT_TRUE(ntfsFixup(good));

  // Each bad attribute follows the good name attribute. The file-name value starts at 24, and its
  // name-length byte is 64 bytes into it.
  struct Case {
    const char* what;
    bytes attr;
  } cases[] = {
      {"attribute longer than the record", [] { bytes a = dataRes(bytes(8, 1)); put32(a, 4, 5000); return a; }()},
      {"length below 16", [] { bytes a = dataRes(bytes(8, 1)); put32(a, 4, 8); return a; }()},
      {"resident value past the attribute", [] { bytes a = dataRes(bytes(8, 1)); put32(a, 16, 4000); return a; }()},
      {"name length past the value", [] { bytes a = fileName(ref(5, 5), u"x", 1); a[24 + 64] = 200; return a; }()},
      {"run-list offset past the attribute", [] { bytes a = nonresAttr(0x80, 0, {{10, 1}}, 512); put16(a, 32, 4000); return a; }()},
  };
  for (auto& c : cases) {
    Rec x = r;
    x.attrs.push_back(c.attr);
    bytes b = x.build();
    ASSERT_TRUE(ntfsFixup(b)) << c.what;
    auto m = parseRec(b, 30);
    ASSERT_TRUE(m) << c.what;
    ASSERT_EQ(m->names.size(), 1u) << c.what;
    EXPECT_EQ(m->names[0].name, "kept.txt") << c.what;
    EXPECT_TRUE(m->data.empty()) << c.what;
  }
  // Every prefix of a record decodes without reading outside it.
  for (size_t n = 0; n <= good.size(); n += 7) parseRec(Bytes(good.data(), n), 30);
}

TEST(NTFSRecords, LooksMFTRecord) {
  bytes b = Rec{30, 1, 1, 0, {}}.build();
  EXPECT_TRUE(looksMFTRecord(b));
  bytes old = Rec{30, 1, 3, 0, {}, true}.build();
  EXPECT_TRUE(looksMFTRecord(old));
  // One edit is enough to fail; flags 4 fails here even though parseRec accepted it above.
  struct Case {
    const char* what;
    void (*edit)(bytes&);
  } cases[] = {
      {"update sequence at 0x28", [](bytes& x) { put16(x, 4, 0x28); }},
      {"flags 4", [](bytes& x) { put16(x, 22, 4); }},
      {"first attribute at 40", [](bytes& x) { put16(x, 20, 40); }},
      {"first attribute at 1024", [](bytes& x) { put16(x, 20, 1024); }},
      {"not FILE", [](bytes& x) { x[3] = 'X'; }},
  };
  for (auto& c : cases) {
    bytes x = b;
    c.edit(x);
    EXPECT_FALSE(looksMFTRecord(x)) << c.what;
  }
  EXPECT_FALSE(looksMFTRecord(Bytes(b.data(), 63)));
}
