// The repairers' rules on small hand-made inputs where the fault is plain to see: the PDF
// object walk and the table it writes, the ZIP header walk (names, skipped entries,
// duplicates, descriptors), bounded inflation, the BMP size arithmetic, and the MP4 index
// rewrite.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>

#include "engine/repair/image_check.h"
#include "engine/repair/mp4.h"
#include "engine/repair/repairers.h"
#include "test_util.h"

namespace {

// Byte-for-byte conversions between text and byte vectors, so PDF sources can be written as string
// literals and the output searched as text.
std::vector<uint8_t> bytesOf(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string textOf(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Negative window bits (-15) make zlib write raw deflate with no zlib header or trailer, which is
// how ZIP method 8 stores data.
std::vector<uint8_t> rawDeflate(const std::string& s) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound plus slack lets the single Z_FINISH call below finish in one pass; the vector is
  // then cut to total_out.
  std::vector<uint8_t> out(deflateBound(&z, uLong(s.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = uInt(s.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Little-endian writers, the byte order of ZIP and BMP headers; put32 writes the low half first.
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, uint16_t(x));
  put16(v, uint16_t(x >> 16));
}

// One local entry to write: method 8 deflates the content, any other method stores it as is; flags
// bit 0 marks the entry encrypted.
struct localEntry {
  std::string name, content;
  uint16_t method = 8, flags = 0;
  bool zeroSizes = false;  // sizes and CRC follow in a data descriptor
  // Flips the lowest bit of the recorded CRC so it no longer matches the content.
  bool badCRC = false;
};

// One local header with its data (and a descriptor when zeroSizes).
void addLocal(std::vector<uint8_t>& v, const localEntry& e) {
  // Only method 8 deflates, so an entry with method 12 holds plain bytes and differs from a stored
  // one only in its header.
  std::vector<uint8_t> data = e.method == 8 ? rawDeflate(e.content) : bytesOf(e.content);
  // The CRC covers the uncompressed content, as ZIP requires.
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), uInt(e.content.size())));
  if (e.badCRC) crc ^= 1;
  // Local file header signature, written as the bytes "PK\3\4", then version needed 20.
  put32(v, 0x04034b50);
  put16(v, 20);
  // Bit 3 (value 8) tells readers that CRC and sizes follow the data in a descriptor, so the
  // header fields below are zero.
  put16(v, uint16_t(e.flags | (e.zeroSizes ? 8 : 0)));
  put16(v, e.method);
  put16(v, 0x5000);  // 10:00:00
  // DOS date: year minus 1980 in bits 9–15 (44), month in bits 5–8 (5), day in bits 0–4 (17),
  // giving 22705.
  put16(v, uint16_t(((2024 - 1980) << 9) | (5 << 5) | 17));
  put32(v, e.zeroSizes ? 0 : crc);
  put32(v, e.zeroSizes ? 0 : uint32_t(data.size()));
  put32(v, e.zeroSizes ? 0 : uint32_t(e.content.size()));
  put16(v, uint16_t(e.name.size()));
  // No extra field, so the data starts right after the name.
  put16(v, 0);
  v.insert(v.end(), e.name.begin(), e.name.end());
  v.insert(v.end(), data.begin(), data.end());
  // Descriptor: optional signature 0x08074b50, then CRC, compressed size and uncompressed size, 16
  // bytes in all.
  if (e.zeroSizes) {
    put32(v, 0x08074b50);
    put32(v, crc);
    put32(v, uint32_t(data.size()));
    put32(v, uint32_t(e.content.size()));
  }
}

// The entries of an archive: name → (content, compression method).
std::map<std::string, std::pair<std::string, int>> readZip(const std::vector<uint8_t>& b, std::vector<std::string>* order = nullptr) {
  // Opened with ZIP_CHECKCONS, so a central directory that disagrees with the local headers makes
  // the open fail; the map is then empty and lookups in the tests read empty strings.
  std::map<std::string, std::pair<std::string, int>> m;
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(b.data(), b.size(), 0, &ze);
  // The buffer source is created with freep 0, so libzip never frees the vector's bytes.
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
  if (!za) {
    // Only a failed open leaves the source with the caller; on success the archive owns it and
    // zip_discard frees both.
    zip_source_free(src);
    return m;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, zip_uint64_t(i), 0, &st);
    // Sized from the uncompressed size, so an entry that cannot be opened reads as that many zero
    // bytes.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
    if (f) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    // A repeated name overwrites the map entry, while order keeps every entry in archive order.
    m[st.name] = {data, st.comp_method};
    if (order) order->push_back(st.name);
  }
  zip_discard(za);
  return m;
}

}  // namespace

// Objects 1, 2 and 5 survive, so the rebuilt table has 6 entries (0 to 5) and numbers 0, 3 and 4
// become free entries.
TEST(RepairPDF, WritesATableForTheObjectsFoundAndAFreeEntryForEachGap) {
  // The CRLF after the header and the garbage table must not survive; the header is rewritten with
  // LF and a binary comment line.
  std::string in =
      "%PDF-1.7\r\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
      // A stream whose binary data holds "endobj": the object ends after its endstream.
      "5 0 obj\n<< /Length 12 >>\nstream\nxx endobj yy\nendstream\nendobj\n"
      "xref\ngarbage\n";
  kv::RepairOut out;
  ASSERT_FALSE(kv::repairPDF(bytesOf(in), out));
  std::string o = textOf(out.data);
  EXPECT_EQ(out.Note, "PDF xref·트레일러 재구축 완료 (3개 객체)");
  // rfind at position 0 is a starts-with test.
  EXPECT_EQ(o.rfind("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", 0), 0u);
  // The stream is copied whole: the walk did not end object 5 at the "endobj" inside its data.
  EXPECT_NE(o.find("xx endobj yy\nendstream\nendobj\n"), std::string::npos);
  size_t x = o.find("xref\n0 6\n");
  ASSERT_NE(x, std::string::npos);
  // x + 9 skips "xref\n0 6\n"; each entry is 20 bytes: 10-digit offset, space, 5-digit generation,
  // space, flag, CRLF.
  std::string table = o.substr(x + 9, 6 * 20);
  for (int n : {0, 3, 4}) EXPECT_EQ(table.substr(size_t(n) * 20, 20), "0000000000 65535 f\r\n") << n;
  for (int n : {1, 2, 5}) {
    std::string e = table.substr(size_t(n) * 20, 20);
    ASSERT_EQ(e.substr(10), " 00000 n\r\n");
    // The first 10 characters are a byte offset, and the 8 bytes there must be the object's own
    // header, e.g. "5 0 obj\n".
    EXPECT_EQ(o.compare(std::stoul(e.substr(0, 10)), 8, std::to_string(n) + " 0 obj\n"), 0) << n;
  }
  // startxref must equal the offset of the "xref" keyword, and /Root comes from the object holding
  // /Type /Catalog.
  EXPECT_NE(o.find("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n"), std::string::npos);
}

// The first case keeps a surviving trailer's /Root even though object 1 is no catalog; the second
// falls back to the object holding /Pages (4) because object 9 is absent.
TEST(RepairPDF, FindsTheRootByReferenceThenByPagesAndNamesEachFailure) {
  struct Case {
    const char* name;
    std::string in;
    // A leading '/' tells an expected root from an expected error text.
    std::string root;  // the trailer's /Root, or the expected error
  };
  const Case cases[] = {
      {"root reference in a surviving trailer", "1 0 obj\n<< /Kids [] >>\nendobj\n3 0 obj\n<< /Pages 1 0 R >>\nendobj\ntrailer << /Root 1 0 R >>",
       "/Root 1 0 R"},
      {"reference to an object that is gone", "3 0 obj\n<< /X 1 >>\nendobj\n4 0 obj\n<< /Pages 3 0 R >>\nendobj\n/Root 9 0 R",
       "/Root 4 0 R"},
      {"the last copy of a number wins", "1 0 obj\n<< /Old true >>\nendobj\n1 0 obj\n<< /Type/Catalog >>\nendobj\n", "/Root 1 0 R"},
      {"no header at all", "garbage 1 0 obj", "유효한 PDF 간접 객체(obj..endobj)를 찾을 수 없습니다"},
      {"headers without endobj", "1 0 obj\n<< >>\n2 0 obj\n<< >>", "완전한 PDF 객체(endobj)를 찾을 수 없습니다"},
      {"numbers out of range", "0 0 obj\n<< >>\nendobj\n1000001 0 obj\n<< >>\nendobj\n", "완전한 PDF 객체(endobj)를 찾을 수 없습니다"},
      {"no catalog", "1 0 obj\n<< /A 1 >>\nendobj\n", "PDF 문서 루트 카탈로그(/Catalog)를 찾을 수 없습니다"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    kv::RepairOut out;
    kv::engErr e = kv::repairPDF(bytesOf(c.in), out);
    if (c.root[0] == '/') {
      ASSERT_FALSE(e) << e.Error();
      std::string o = textOf(out.data);
      // No input here has a %PDF header, so the output gets version 1.4.
      EXPECT_EQ(o.rfind("%PDF-1.4\n", 0), 0u);
      EXPECT_NE(o.find(c.root + " >>"), std::string::npos) << o;
      // The later copy of object 1 replaced the earlier one, so nothing of /Old is left.
      if (std::string(c.name) == "the last copy of a number wins") {
        EXPECT_EQ(o.find("/Old"), std::string::npos);
      }
    } else {
      EXPECT_EQ(e.Error(), c.root);
    }
  }
}

// "." and ".." parts are dropped rather than resolved, so "//a//./b/../c" becomes "a/b/c";
// backslashes become slashes; "./../." leaves an empty name.
TEST(RepairZIP, NamesAreMadeSafeRelativePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"../../evil.txt", "evil.txt"}, {"\\dir\\a.xml", "dir/a.xml"}, {"./../.", ""}, {"//a//./b/../c", "a/b/c"},
      {"word/document.xml", "word/document.xml"},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(kv::sanitizeZIPName(in), want) << in;
}

// The good a.xml wins over a longer copy with a bad CRC, and of two matching b.xml copies the
// longer one stays.
TEST(RepairZIP, RebuildsFromLocalHeadersKeepingTheBestCopyOfEachName) {
  std::vector<uint8_t> v;
  // The mimetype is stored (method 0) here, yet comes out deflated.
  addLocal(v, {"mimetype", "application/hwp+zip", 0});
  addLocal(v, {"../../evil.txt", "evil", 8});
  addLocal(v, {"a.xml", "first copy, longer but with a bad CRC", 8, 0, false, true});
  addLocal(v, {"desc.xml", std::string(5000, 'd'), 8, 0, true});  // sizes in a data descriptor
  addLocal(v, {"secret.txt", "x", 8, 1});                         // encrypted: skipped
  addLocal(v, {"shrunk.bin", "y", 12});                           // method 12: skipped
  addLocal(v, {"b.xml", "long copy", 8});
  addLocal(v, {"a.xml", "good", 8});
  addLocal(v, {"b.xml", "short", 8});  // both CRCs match: the longer copy stays
  kv::RepairOut out;
  // Five entries remain: the encrypted one and the method 12 one are dropped.
  ASSERT_FALSE(kv::repairZIPDoc(v, out));
  EXPECT_FALSE(out.partial);
  EXPECT_EQ(out.Note, "문서/ZIP 중앙 디렉터리 재구축 완료 (5개 항목 복구)");
  std::vector<std::string> order;
  auto m = readZip(out.data, &order);
  // Names keep the position of their first header, so a.xml is third although its good copy comes
  // later.
  EXPECT_EQ(order, (std::vector<std::string>{"mimetype", "evil.txt", "a.xml", "desc.xml", "b.xml"}));
  EXPECT_EQ(m["a.xml"].first, "good");
  EXPECT_EQ(m["b.xml"].first, "long copy");
  EXPECT_EQ(m["desc.xml"].first, std::string(5000, 'd'));
  // Every entry is compressed anew, the stored mimetype too.
  for (auto& [n, e] : m) EXPECT_EQ(e.second, ZIP_CM_DEFLATE) << n;
}

TEST(RepairZIP, ACutEntryIsPartialAndOnlySkippedEntriesFail) {
  std::vector<uint8_t> v;
  addLocal(v, {"keep.txt", "intact", 8});
  std::string big;
  // Varied digits keep the deflated data well over the 300 bytes cut off below.
  for (int i = 0; i < 4000; ++i) big += std::to_string(i * 7919) + ",";
  addLocal(v, {"cut.txt", big, 8});
  // The last 300 bytes are cut from inside cut.txt's deflated data, so there is no further header
  // and no descriptor.
  v.resize(v.size() - 300);
  kv::RepairOut out;
  ASSERT_FALSE(kv::repairZIPDoc(v, out));
  EXPECT_TRUE(out.partial);
  EXPECT_EQ(out.Note, "문서/ZIP 부분 복구 완료 (2개 항목, 일부 엔트리 손상)");
  auto m = readZip(out.data);
  EXPECT_EQ(m["keep.txt"].first, "intact");
  // Whatever part of cut.txt was inflated must be an exact prefix of the original.
  EXPECT_EQ(big.compare(0, m["cut.txt"].first.size(), m["cut.txt"].first), 0);

  // Every entry here is dropped: encrypted, method 12, and a name that sanitizes to empty.
  std::vector<uint8_t> only;
  addLocal(only, {"secret.txt", "x", 8, 1});
  addLocal(only, {"shrunk.bin", "y", 12});
  addLocal(only, {"./..", "z", 0});
  // With nothing left, the error names missing local headers even though PK headers are present.
  EXPECT_EQ(kv::repairZIPDoc(only, out).Error(), "DOCX/XLSX/PPTX/HWPX/ZIP 내부 로컬 파일 헤더(PK)를 찾을 수 없습니다");
}

TEST(RepairZIP, InflationIsBoundedAndReportsACutStream) {
  std::string s(1 << 20, 'a');
  auto z = rawDeflate(s);
  bool intact = false;
  // The third argument reports whether the stream ended cleanly within the limit.
  auto all = kv::readFlateBounded(z, s.size(), intact);
  EXPECT_TRUE(intact);
  EXPECT_EQ(all.size(), s.size());
  // A limit below the real size stops output at exactly 1000 bytes and counts as not intact.
  auto capped = kv::readFlateBounded(z, 1000, intact);
  EXPECT_FALSE(intact);
  EXPECT_EQ(capped.size(), 1000u);
  // Half the compressed bytes give a shorter output and no clean end.
  auto cut = kv::readFlateBounded(std::span(z).first(z.size() / 2), s.size(), intact);
  EXPECT_FALSE(intact);
  EXPECT_LT(cut.size(), s.size());
}

TEST(RepairZIP, DosTimesOutsideTheirRangesAreZero) {
  // 1715940000 mod 86400 = 36000, exactly 10 hours, so the DOS time is read with no time zone
  // offset.
  EXPECT_EQ(kv::dosDateTimeToTime(uint16_t(((2024 - 1980) << 9) | (5 << 5) | 17), 0x5000), 1715940000);
  // A zero date has month 0, outside 1–12.
  EXPECT_EQ(kv::dosDateTimeToTime(0, 0x5000), 0);
  EXPECT_EQ(kv::dosDateTimeToTime(uint16_t((44 << 9) | (13 << 5) | 1), 0), 0);  // month 13
  EXPECT_EQ(kv::dosDateTimeToTime(uint16_t((44 << 9) | (1 << 5) | 1), 0xC000), 0);  // hour 24
  // Minute 60 sits in bits 5–10 of the time.
  EXPECT_EQ(kv::dosDateTimeToTime(uint16_t((44 << 9) | (1 << 5) | 1), 60 << 5), 0);  // minute 60
}

// Header offsets used below: 2 file size, 10 pixel offset, 14 DIB header size, 18 width, 22
// height, 28 bits per pixel, 34 image size.
TEST(RepairPhoto, BMPIsPaddedOrCutToItsComputedSize) {
  // 24-bit, 100 by 100, rows of 300 bytes: 30,000 bytes of pixels after a 54-byte header.
  std::vector<uint8_t> b = {'B', 'M'};
  // File size 0: the repairer must compute it instead of trusting the header.
  put32(b, 0);
  put32(b, 0);
  put32(b, 54);
  // A 40-byte info header; 14 + 40 gives the pixel offset 54.
  put32(b, 40);
  put32(b, 100);
  put32(b, 100);
  put16(b, 1);
  put16(b, 24);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  // Only 20,000 of the 30,000 pixel bytes are present.
  b.resize(54 + 20000, 0x40);
  kv::RepairOut out;
  ASSERT_FALSE(kv::repairBMP(b, out));
  EXPECT_TRUE(out.partial);
  // The missing 10,000 bytes are padded, and the header's file size and image size are rewritten
  // to match.
  EXPECT_EQ(out.data.size(), 54u + 30000);
  EXPECT_EQ(kv::le32(out.data, 2), 54u + 30000);
  EXPECT_EQ(kv::le32(out.data, 34), 30000u);
  EXPECT_EQ(out.Width, 100);

  // 500 bytes too many are cut away, which does not count as partial.
  b.resize(54 + 30500, 0x40);
  ASSERT_FALSE(kv::repairBMP(b, out));
  EXPECT_FALSE(out.partial);
  EXPECT_EQ(out.data.size(), 54u + 30000);

  auto bad = b;
  bad[28] = 7;  // 7 bits per pixel: the decoder's own text follows the prefix
  EXPECT_EQ(kv::repairBMP(bad, out).Error(), "BMP 이미지 디코딩에 실패했습니다: bmp: unsupported BMP image");
  bad = b;
  bad[18] = bad[19] = bad[20] = bad[21] = 0;  // width 0
  EXPECT_EQ(kv::repairBMP(bad, out).Error(), "유효한 BMP 해상도 정보가 없습니다");
  bad = b;
  bad[14] = 12;  // an OS/2 header
  EXPECT_EQ(kv::repairBMP(bad, out).Error(), "지원하지 않거나 손상된 BMP DIB 헤더입니다");
}

// The extension is trimmed, lowercased and stripped of its dot, so "  .JPEG " reaches the JPEG
// repairer.
TEST(RepairPhoto, DispatchesByTheTrimmedExtension) {
  std::vector<uint8_t> junk(100, 0);
  kv::RepairOut out;
  EXPECT_EQ(kv::RepairPhoto(junk, "  .JPEG ", out).Error(), "JPEG 시작 시그니처(FF D8 FF)를 찾을 수 없습니다");
  EXPECT_EQ(kv::RepairPhoto(junk, "PNG", out).Error(), "PNG IHDR 헤더를 찾을 수 없습니다");
  EXPECT_EQ(kv::RepairPhoto(junk, "gif", out).Error(), "지원하지 않는 사진 형식입니다");
  EXPECT_EQ(kv::RepairDoc(junk, "odt", out).Error(), "지원하지 않는 문서 형식입니다");
}

namespace {

// Writes the low n bytes of x, highest first.
void be(std::vector<uint8_t>& v, uint64_t x, int n) {
  for (int s = (n - 1) * 8; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}
// A box: a 32-bit size that counts its own 8-byte header, then the 4-character type.
std::vector<uint8_t> mbox(const char* type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> v;
  be(v, body.size() + 8, 4);
  v.insert(v.end(), type, type + 4);
  v.insert(v.end(), body.begin(), body.end());
  return v;
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// An stsd body with one visual entry of the type, 640 by 360, and a decoder configuration box
// (avcC: NAL length size 2; hvcC: NAL length size 3).
std::vector<uint8_t> stsdBody(const char* type, bool hvcc = false) {
  // The 78 bytes of a visual sample entry after its header; box offsets 32–35 (entry offsets
  // 24–27) hold width and height.
  std::vector<uint8_t> e(86 - 8, 0);
  e[32 - 8] = 640 >> 8, e[33 - 8] = 640 & 0xFF, e[34 - 8] = 360 >> 8, e[35 - 8] = 360 & 0xFF;
  // Byte 21 of hvcC is 0xFE, whose low two bits (2) plus one give length size 3; avcC's last byte
  // 0xFD gives 1 + 1 = 2.
  std::vector<uint8_t> hv(23, 0);
  hv[21] = 0xFE;
  auto avcc = hvcc ? mbox("hvcC", hv) : mbox("avcC", {1, 0x64, 0, 0x1f, 0xFD});
  auto entry = mbox(type, cat({e, avcc}));
  // Version and flags, then an entry count of 1.
  std::vector<uint8_t> b = {0, 0, 0, 0};
  be(b, 1, 4);
  return cat({b, entry});
}

// stco with the count field claiming `claim` entries, holding the given offsets.
std::vector<uint8_t> stco(const std::vector<uint32_t>& offs, uint32_t claim) {
  std::vector<uint8_t> b = {0, 0, 0, 0};
  // The claimed count is written apart from the offsets, so it can disagree with them.
  be(b, claim, 4);
  for (auto o : offs) be(b, o, 4);
  return mbox("stco", b);
}

}  // namespace

// The rewrite adds shift to each chunk offset and reads the frame size from stsd on the way.
TEST(RepairMP4, ChunkOffsetsMoveTablesShrinkToWhatTheyHoldAndGrowTo64Bits) {
  auto trak = [&](uint32_t claim) {
    return mbox("trak", mbox("mdia", mbox("minf", cat({mbox("stbl", cat({mbox("stsd", stsdBody("avc1")), stco({100, 5000, 1}, claim)})),
                                                       mbox("dinf", {})}))));
  };
  struct Case {
    const char* name;
    int64_t shift;
    uint32_t claim;
    const char* table;
    std::vector<uint64_t> want;
  };
  // 100 - 100 = 0 and 1 - 100 < 0 both give 0; a shift of 2^32 pushes offsets past 32 bits, so the
  // table becomes co64 with 8-byte entries.
  const Case cases[] = {
      {"moved", 40, 3, "stco", {140, 5040, 41}},
      {"count claims more than the table holds", 40, 10000, "stco", {140, 5040, 41}},
      {"negative results become 0", -100, 3, "stco", {0, 4900, 0}},
      {"past 4 GiB the table becomes co64", int64_t(1) << 32, 3, "co64", {(1ull << 32) + 100, (1ull << 32) + 5000, (1ull << 32) + 1}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    kv::picFacts facts;
    std::vector<uint8_t> out;
    ASSERT_FALSE(kv::rewriteMoovTreeOffsets(trak(c.claim), c.shift, facts, out));
    EXPECT_EQ(facts.Width, 640);
    EXPECT_EQ(facts.Height, 360);
    auto it = std::search(out.begin(), out.end(), c.table, c.table + 4);
    ASSERT_NE(it, out.end());
    // at is just past the type: version and flags take 4 bytes, the count 4 more, then the
    // entries.
    size_t at = size_t(it - out.begin()) + 4;
    // The count is rewritten to the 3 entries actually present, even when 10000 was claimed.
    ASSERT_EQ(kv::be32(out, at + 4), c.want.size());
    bool wide = std::string(c.table) == "co64";
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(wide ? kv::be64(out, at + 8 + 8 * i) : kv::be32(out, at + 8 + 4 * i), c.want[i]);
    // Every container's size matches what it now holds.
    auto top = kv::parseMP4Boxes(out, 0, false);
    // A single top box as long as the whole output shows each enclosing size was updated after its
    // table grew or shrank.
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].size, int64_t(out.size()));
  }
}

TEST(RepairMP4, SampleDescriptionsAndEmptyContainers) {
  auto v = kv::parseVideoStsd(stsdBody("avc1"));
  EXPECT_TRUE(v.found);
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.nalLen, 2);
  v = kv::parseVideoStsd(stsdBody("hev1", true));
  EXPECT_EQ(v.codec, "h265");
  EXPECT_EQ(v.nalLen, 3);
  // The configuration box decides over the entry's type.
  EXPECT_EQ(kv::parseVideoStsd(stsdBody("hev1")).codec, "h264");
  // An mp4v entry is not taken even with an avcC inside, and its size stays 0.
  EXPECT_FALSE(kv::parseVideoStsd(stsdBody("mp4v")).found);
  EXPECT_EQ(kv::parseVideoStsd(stsdBody("mp4v")).Width, 0);

  // An empty stbl vanishes; an empty box of another kind stays as a bare header.
  kv::picFacts facts;
  std::vector<uint8_t> out;
  // The empty stbl is removed, while udta survives as an 8-byte header.
  ASSERT_FALSE(kv::rewriteMoovTreeOffsets(cat({mbox("stbl", {}), mbox("udta", {})}), 0, facts, out));
  EXPECT_EQ(out, mbox("udta", {}));
  // Three bytes cannot hold version, flags and count.
  std::vector<uint8_t> shortStco = mbox("stco", {0, 0, 0});
  EXPECT_EQ(kv::rewriteMoovTreeOffsets(shortStco, 0, facts, out).Error(), "손상된 MP4 stco 테이블입니다");
}

TEST(RepairMP4, UsesTheLargerOfTwoMediaBoxesAndRefusesWhatIsNotAVideo) {
  std::vector<uint8_t> media(3000, 0x5A);
  auto moovBody = cat({mbox("mvhd", std::vector<uint8_t>(100, 0)),
                       mbox("trak", mbox("mdia", mbox("minf", mbox("stbl", cat({mbox("stsd", stsdBody("avc1")), stco({40}, 1)})))))});
  auto ftyp = kv::defaultFtypBox();
  // The 10-byte media box comes first and is dropped; the 3000-byte one is kept.
  auto file = cat({ftyp, mbox("mdat", std::vector<uint8_t>(10, 1)), mbox("mdat", media), mbox("moov", moovBody)});
  kv::RepairOut out;
  ASSERT_FALSE(kv::RepairMP4(file, {}, out));
  EXPECT_EQ(out.Note, "MP4/MOV 인덱스·mdat 길이 복구 및 FastStart 재배치 완료");
  EXPECT_TRUE(kv::verifyMP4Layout(out.data));
  auto boxes = kv::parseMP4Boxes(out.data, 0, false);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].typ, "ftyp");
  EXPECT_EQ(boxes[1].typ, "moov");
  EXPECT_EQ(boxes[2].typ, "mdat");
  // The kept media box holds exactly the larger body, moved after moov.
  EXPECT_EQ(boxes[2].size, int64_t(media.size()) + 8);
  // The chunk that began 40 bytes into the larger media box's old place (its body started at
  // 32 + 18 + 8 = 58) keeps pointing at the same byte.
  auto it = std::search(out.data.begin(), out.data.end(), "stco", "stco" + 4);
  // The first entry lies 12 bytes past the type: type, version and flags, count.
  uint32_t off = kv::be32(out.data, size_t(it - out.data.begin()) + 12);
  EXPECT_EQ(int64_t(off), boxes[2].off + 8 + (40 - 58));

  // 15 bytes is rejected as too small before any box is parsed.
  std::vector<uint8_t> tiny(15, 0);
  EXPECT_EQ(kv::RepairMP4(tiny, {}, out).Error(), "영상 파일이 너무 작거나 비어 있습니다");
  // With no moov box the error asks for a normal sample video.
  std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(kv::RepairMP4(zeros, {}, out).Error(),
            "영상 인덱스(moov)가 없습니다. 같은 기기에서 녹화된 정상 샘플 영상을 선택해 다시 수리해 주세요");
}
