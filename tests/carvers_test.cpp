// The carvers on small hand-made byte streams: each case is one structural rule that decides
// where a file ends or whether it is a file at all.
#include <cstring>
#include <array>
#include <filesystem>
#include <functional>
#include <random>

#include <zlib.h>

#include "engine/carve/carve.h"
#include "tests/test_util.h"

using namespace kv;
using namespace kvtest;

namespace {

using B = std::vector<uint8_t>;

void put(B& b, size_t at, const B& v) {
  if (b.size() < at + v.size()) b.resize(at + v.size());
  std::copy(v.begin(), v.end(), b.begin() + at);
}
void puts(B& b, size_t at, std::string_view s) { put(b, at, B(s.begin(), s.end())); }
void be32put(B& b, size_t at, uint32_t v) { put(b, at, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void le32put(B& b, size_t at, uint32_t v) { put(b, at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void le16put(B& b, size_t at, uint16_t v) { put(b, at, {uint8_t(v), uint8_t(v >> 8)}); }
B cat(std::initializer_list<B> parts) {
  B o;
  for (auto& p : parts) o.insert(o.end(), p.begin(), p.end());
  return o;
}
B str(std::string_view s) { return B(s.begin(), s.end()); }

// Runs a carver over the bytes (followed by some zeros) with a generous window.
struct Win {
  std::shared_ptr<Disk> d;
  std::vector<uint8_t> buf;
  absentMap absent;
  win w;
  Win(B bytes, int64_t limit = 1 << 30, int64_t budget = 1 << 30, size_t pad = 4096) {
    bytes.resize(bytes.size() + pad);
    d = memDisk(std::move(bytes));
    w.disk = d.get();
    w.limit = limit;
    w.budget = budget;
    w.buf = &buf;
    w.absent = &absent;
  }
};
carveResult run(carveResult (*fn)(win&), B bytes, int64_t limit = 1 << 30) {
  Win x(std::move(bytes), limit);
  return fn(x.w);
}

// A JPEG: SOI, an APP0, optional extra segments, a scan whose data is `scan`, then EOI.
B jpeg(const B& scan, const B& extra = {}) {
  B j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  j.resize(j.size() + 14, 'J');
  j = cat({j, extra, {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0}, scan, {0xFF, 0xD9}});
  return j;
}
B exifApp1(std::string_view date, bool bigEndian = false, std::string_view model = "") {
  // TIFF: IFD0 with model (0x0110) and the EXIF pointer (0x8769); EXIF IFD with 0x9003.
  B t = bigEndian ? B{'M', 'M', 0, 0x2A} : B{'I', 'I', 0x2A, 0};
  auto u16 = [&](size_t at, uint16_t v) {
    if (bigEndian) put(t, at, {uint8_t(v >> 8), uint8_t(v)});
    else le16put(t, at, v);
  };
  auto u32 = [&](size_t at, uint32_t v) {
    if (bigEndian) be32put(t, at, v);
    else le32put(t, at, v);
  };
  u32(4, 8);
  u16(8, 2);
  u16(10, 0x0110), u16(12, 2), u32(14, uint32_t(model.size())), u32(18, 100);
  u16(22, 0x8769), u16(24, 4), u32(26, 1), u32(30, 40);
  u16(40, 1);
  u16(42, 0x9003), u16(44, 2), u32(46, uint32_t(date.size())), u32(50, 200);
  puts(t, 100, model);
  puts(t, 200, date);
  B p = cat({str(std::string_view("Exif\0\0", 6)), t});
  uint16_t L = uint16_t(p.size() + 2);
  return cat({{0xFF, 0xE1, uint8_t(L >> 8), uint8_t(L)}, p});
}

}  // namespace

TEST(Carvers, JPEGEndsAtTheRealEndMarker) {
  B data(400, 0x55);
  data[10] = 0xFF, data[11] = 0x00;  // stuffed byte
  data[50] = 0xFF, data[51] = 0xD3;  // restart marker
  data[90] = 0xFF, data[91] = 0xFF, data[92] = 0x00;  // fill byte before a stuffed byte
  B full = jpeg(data);
  auto r = run(carveJPEG, full);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.size, int64_t(full.size()));
  EXPECT_EQ(r.ext, "jpg");
  // The end marker of a small embedded picture lies before 256: not a picture of its own.
  EXPECT_FALSE(run(carveJPEG, jpeg(B(100, 0x55))).ok);
  // An end marker inside an APP1 (an EXIF thumbnail) is skipped with its segment.
  B thumb = {0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xD9, 0xFF, 0xD9};
  auto t = jpeg(data, thumb);
  EXPECT_EQ(run(carveJPEG, t).size, int64_t(t.size()));
  // A marker byte below 0xC0 in the marker walk, or data that never ends, is not a JPEG.
  EXPECT_FALSE(run(carveJPEG, jpeg(data, {0xFF, 0x10, 0x00, 0x04, 0, 0})).ok);
  EXPECT_FALSE(run(carveJPEG, jpeg(data), 300).ok);
}

TEST(Carvers, JPEGTakesTimeAndModelFromEXIF) {
  B data(400, 0x11);
  B xmp = {0xFF, 0xE1, 0x00, 0x20};
  xmp.resize(4 + 30, 'x');
  auto r = run(carveJPEG, jpeg(data, cat({xmp, exifApp1("2019:07:04 18:30:00", true, "Cam  \0\0")})));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.mtime, 1562265000);  // 2019-07-04 18:30:00 as wall-clock seconds
  EXPECT_EQ(r.extra, "Cam");

  struct {
    const char* date;
    int64_t want;
  } dates[] = {{"2019:07:04 18:30:00", 1562265000}, {"0000:00:00 00:00:00", 0}, {"1985:01:01 00:00:00", 0},
               {"2019-07-04 18:30:00", 0},        {"2019:07:04", 0}};
  for (auto& c : dates) {
    B app = exifApp1(c.date);
    auto f = exifInfo(Bytes(app).subspan(4));
    EXPECT_EQ(f.time, c.want) << c.date;
  }
  B app = exifApp1("2019:07:04 18:30:00", false, std::string(60, 'M'));
  EXPECT_EQ(exifInfo(Bytes(app).subspan(4)).model, std::string(40, 'M'));
  EXPECT_EQ(exifInfo(B{'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 0x2A, 0, 8, 0, 0, 0}).time, 0);  // unknown byte order
}

TEST(Carvers, PNGGIFBMPStructure) {
  auto chunk = [](const char* type, uint32_t len) {
    B c;
    be32put(c, 0, len);
    puts(c, 4, type);
    c.resize(12 + len, 7);
    return c;
  };
  B sig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  B png = cat({sig, chunk("IHDR", 13), chunk("IDAT", 300), chunk("IEND", 0)});
  EXPECT_EQ(run(carvePNG, png).size, int64_t(png.size()));
  EXPECT_FALSE(run(carvePNG, cat({sig, chunk("IHDR", 13), chunk("ID4T", 30), chunk("IEND", 0)})).ok);
  EXPECT_FALSE(run(carvePNG, cat({sig, chunk("IDAT", 13), chunk("IEND", 0)})).ok);
  EXPECT_FALSE(run(carvePNG, cat({sig, chunk("IHDR", 13), chunk("IDAT", 3000)}), 2000).ok);

  // GIF89a with a global colour table flag of 0xF7: 768 bytes of table.
  B gif = str("GIF89a");
  gif.resize(13);
  gif[10] = 0xF7;
  gif.resize(13 + 768, 0x3B);  // table bytes that look like a trailer must be skipped
  gif = cat({gif, {0x21, 0xF9, 4, 0, 0, 0, 0, 0}, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}, {2, 2, 0x4C, 0x01, 0}, {0x3B}});
  EXPECT_EQ(run(carveGIF, gif).size, int64_t(gif.size()));
  gif.back() = 0x00;
  EXPECT_FALSE(run(carveGIF, gif).ok);

  struct {
    const char* name;
    uint32_t size, hdr, width;
    int32_t height;
    bool ok;
  } bmps[] = {{"info header", 5000, 40, 10, -10, true},  {"width 0", 5000, 40, 0, 10, false},
              {"core header", 5000, 12, 0, 0, true},    {"odd header", 5000, 20, 10, 10, false},
              {"too small", 63, 40, 10, 10, false},     {"too large", 209715201, 40, 10, 10, false},
              {"height 0", 5000, 124, 10, 0, false}};
  for (auto& c : bmps) {
    B b = str("BM");
    le32put(b, 2, c.size);
    le32put(b, 6, 0);
    le32put(b, 10, 54);
    le32put(b, 14, c.hdr);
    le32put(b, 18, c.width);
    le32put(b, 22, uint32_t(c.height));
    b.resize(64);
    auto r = carveBMP(b);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.size, c.size) << c.name;
    }
  }
}

TEST(Carvers, PDFFollowsIncrementalUpdates) {
  std::string head = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";
  std::string three = head + "%%EOF\n2 0 obj\n<<>>\nendobj\n%%EOF\r\nxref\n0 1\n%%EOF\n";
  auto r = run(carvePDF, str(three));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.size, int64_t(three.size()));
  std::string one = head + "%%EOF\r\n";
  EXPECT_EQ(run(carvePDF, str(one + "garbage %%EOF\n")).size, int64_t(one.size()));
  std::string noObj = "%PDF-1.4\n" + std::string(3000, ' ') + "1 0 obj\n%%EOF\n";
  EXPECT_FALSE(run(carvePDF, str(noObj)).ok);
  EXPECT_FALSE(run(carvePDF, str("%PDF-3.0\n1 0 obj\n%%EOF\n")).ok);
  EXPECT_FALSE(run(carvePDF, str(head)).ok);
}

TEST(Carvers, ZIPEndRecordMustMatchItsDirectory) {
  // One stored entry with a trailing descriptor (flag bit 3) whose data holds a stray end
  // record, then the central directory and the real end record with a comment.
  B stray = str("PK\x05\x06");
  stray.resize(22);
  le32put(stray, 12, 5);
  le32put(stray, 16, 5);
  B z = str("PK\x03\x04");
  le16put(z, 4, 20);
  le16put(z, 6, 8);
  le16put(z, 26, 1);
  puts(z, 30, "a");
  z = cat({z, B(10, 'x'), stray, B(10, 'x')});
  size_t cd = z.size();
  B c = str("PK\x01\x02");
  c.resize(46);
  le16put(c, 28, 17);
  c = cat({c, str("word/document.xml")});
  B end = str("PK\x05\x06");
  end.resize(22);
  le32put(end, 12, uint32_t(c.size()));
  le32put(end, 16, uint32_t(cd));
  le16put(end, 20, 3);
  z = cat({z, c, end, str("cmt")});
  auto r = run(carveZIP, z);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.size, int64_t(z.size()));
  EXPECT_EQ(r.ext, "docx");
  EXPECT_EQ(r.cat, CatDocuments);
  B bad = z;
  bad[8] = 7;  // compression method 7 is not one a zip writer uses
  EXPECT_FALSE(run(carveZIP, bad).ok);
  // 33 end records that never match: the search gives up.
  B many = z;
  many.resize(cd);
  for (int i = 0; i < 33; ++i) many = cat({many, stray});
  EXPECT_FALSE(run(carveZIP, many).ok);
}

TEST(Carvers, CompoundFileSizeAndKind) {
  // 4096-byte sectors: header, allocation table in sector 0, directory in sector 1.
  auto ole = [](std::vector<std::string> streams, bool allFree) {
    const size_t S = 4096;
    B b(S * 3, 0);
    put(b, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    le16put(b, 30, 12);
    le32put(b, 44, 1);
    le32put(b, 48, 1);
    le32put(b, 68, 0xFFFFFFFE);
    le32put(b, 76, 0);
    for (size_t i = 1; i < 109; ++i) le32put(b, 76 + i * 4, 0xFFFFFFFF);
    for (size_t i = 0; i < S / 4; ++i) le32put(b, S + i * 4, 0xFFFFFFFF);
    if (!allFree) le32put(b, S, 0xFFFFFFFD), le32put(b, S + 4, 0xFFFFFFFE);
    streams.insert(streams.begin(), "Root Entry");
    for (size_t k = 0; k < streams.size(); ++k) {
      size_t e = 2 * S + k * 128;
      for (size_t i = 0; i < streams[k].size(); ++i) le16put(b, e + i * 2, uint16_t(streams[k][i]));
      le16put(b, e + 64, uint16_t((streams[k].size() + 1) * 2));
      b[e + 66] = k == 0 ? 5 : 2;
    }
    return b;
  };
  struct {
    std::vector<std::string> streams;
    const char* ext;
    uint8_t cat;
  } kinds[] = {{{"FileHeader", "BodyText"}, "hwp", CatDocuments}, {{"\x05HwpSummaryInformation"}, "hwp", CatDocuments},
               {{"WordDocument"}, "doc", CatDocuments},          {{"Book"}, "xls", CatDocuments},
               {{"PowerPoint Document"}, "ppt", CatDocuments},    {{"Catalog"}, "db", CatOther},
               {{"FileHeader"}, "ole", CatDocuments}};
  for (auto& k : kinds) {
    auto r = run(carveOLE, ole(k.streams, false));
    ASSERT_TRUE(r.ok) << k.ext;
    EXPECT_EQ(r.size, 3 * 4096);
    EXPECT_EQ(r.ext, k.ext);
    EXPECT_EQ(r.cat, k.cat);
  }
  // Cut after its table: the directory sector holds the next file's bytes. Only the header
  // and the table are the document's; the rest is left to the sweep.
  B cut = ole({"WordDocument"}, false);
  std::fill(cut.begin() + 2 * 4096, cut.end(), 0);
  put(cut, 2 * 4096, {'R', 'I', 'F', 'F', 0x24, 0x10, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  cut[2 * 4096 + 66] = 0x99;
  auto r = run(carveOLE, cut);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.ext, "ole");
  EXPECT_TRUE(r.doubt);
  EXPECT_FALSE(r.whole);
  EXPECT_EQ(r.sure, 2 * 4096);
  EXPECT_FALSE(run(carveOLE, ole({"WordDocument"}, true)).ok);
  B huge = ole({"WordDocument"}, false);
  le32put(huge, 44, 131073);
  EXPECT_FALSE(run(carveOLE, huge).ok);
}

namespace {
B box(const char* type, uint64_t size, bool large = false) {
  B b;
  be32put(b, 0, large ? 1 : uint32_t(size));
  puts(b, 4, type);
  if (large) be32put(b, 8, uint32_t(size >> 32)), be32put(b, 12, uint32_t(size));
  b.resize(size, 0);
  return b;
}
B ftyp(const char* brand) {
  B f = box("ftyp", 24);
  puts(f, 8, brand);
  return f;
}
}  // namespace

TEST(Carvers, ISOMediaBoxWalk) {
  struct {
    const char* name;
    B file;
    int64_t size;
    const char* ext;
    uint8_t cat;
  } cases[] = {
      {"moov after mdat", cat({ftyp("isom"), box("mdat", 5000), box("moov", 300)}), 5324, "mp4", CatVideos},
      {"64-bit mdat", cat({ftyp("qt  "), box("mdat", 70000, true), box("moov", 100)}), 70124, "mov", CatVideos},
      {"3gp5", cat({ftyp("3gp5"), box("moov", 100), box("mdat", 100)}), 224, "3gp", CatVideos},
      {"heic", cat({ftyp("heic"), box("meta", 100), box("mdat", 100)}), 224, "heic", CatPhotos},
      {"m4a", cat({ftyp("M4A "), box("moov", 100), box("mdat", 100), box("free", 8)}), 232, "m4a", CatMusic},
      {"unknown box ends", cat({ftyp("isom"), box("moov", 100), box("mdat", 100), box("abcd", 50)}), 224, "mp4", CatVideos},
  };
  for (auto& c : cases) {
    auto r = run(carveBMFF, c.file);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.size, c.size) << c.name;
    EXPECT_EQ(r.ext, c.ext) << c.name;
    EXPECT_EQ(r.cat, c.cat) << c.name;
  }
  EXPECT_FALSE(run(carveBMFF, cat({ftyp("isom"), box("mdat", 5000)})).ok);  // recording interrupted
  // A box of size 0 ends the walk: the moov after it does not count.
  B zero = box("free", 16);
  be32put(zero, 0, 0);
  EXPECT_FALSE(run(carveBMFF, cat({ftyp("isom"), box("mdat", 100), zero, box("moov", 100)})).ok);
}

TEST(Carvers, RIFFMP3Matroska7z) {
  auto riff = [](const char* form, uint32_t size) {
    B b = str("RIFF");
    le32put(b, 4, size);
    puts(b, 8, form);
    b.resize(size + 8, 0);
    return b;
  };
  auto avi = cat({riff("AVI ", 1000), riff("AVIX", 2000), riff("AVIX", 500)});
  auto r = run(carveRIFF, avi);
  EXPECT_EQ(r.size, int64_t(avi.size()));
  EXPECT_EQ(r.ext, "avi");
  EXPECT_EQ(run(carveRIFF, cat({riff("WAVE", 100), riff("AVIX", 200)})).size, 108);
  EXPECT_EQ(run(carveRIFF, riff("WEBP", 100)).cat, CatPhotos);
  EXPECT_FALSE(run(carveRIFF, riff("WAVE", 55)).ok);
  EXPECT_FALSE(run(carveRIFF, riff("ABCD", 100)).ok);

  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
  auto mp3 = [](int frames, bool v1) {
    B b = str("ID3\x03");
    b.resize(10);
    b[9] = 20;  // tag size 20
    b.resize(30, 0);
    for (int i = 0; i < frames; ++i) {
      B f(417, 0);
      put(f, 0, {0xFF, 0xFB, 0x90, 0x00});
      b = cat({b, f});
    }
    if (v1) b = cat({b, str("TAG"), B(125, ' ')});
    return b;
  };
  EXPECT_FALSE(run(carveMP3, mp3(9, false)).ok);
  auto m = mp3(500, true);
  r = run(carveMP3, m);
  EXPECT_EQ(r.size, int64_t(m.size()));
  EXPECT_EQ(r.q, 2);

  auto mkv = [](std::string_view doctype, B segSize) {
    B h = cat({{0x1A, 0x45, 0xDF, 0xA3, uint8_t(0x80 | (doctype.size() + 3)), 0x42, 0x82, uint8_t(0x80 | doctype.size())},
               str(doctype), {0x18, 0x53, 0x80, 0x67}, segSize});
    h.resize(h.size() + 1000, 0);
    return h;
  };
  auto k = run(carveMKV, mkv("webm", {0x43, 0xE8}));  // 2-byte size 1000
  EXPECT_EQ(k.ext, "webm");
  EXPECT_EQ(k.size, 4 + 1 + 7 + 4 + 2 + 1000);
  EXPECT_EQ(run(carveMKV, mkv("matroska", {0x43, 0xE8})).ext, "mkv");
  EXPECT_FALSE(run(carveMKV, mkv("matroska", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})).ok);  // live

  B z = str("7z\xBC\xAF\x27\x1C");
  z.resize(32);
  le32put(z, 12, 1000);
  le32put(z, 20, 40);
  EXPECT_EQ(carve7z(z, 2000).size, 1072);
  EXPECT_FALSE(carve7z(z, 1071).ok);  // the header points past the disk's end
  z[6] = 1;
  EXPECT_FALSE(carve7z(z, 2000).ok);

  struct {
    B in;
    int64_t value;
    int len;
    bool ok;
  } vints[] = {{{0x81}, 1, 1, true},          {{0x40, 0x02}, 2, 2, true}, {{0xFF}, -1, 1, true},
               {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1, 8, true},
               {{0x00, 0x81}, 0, 0, false},   {{0x20, 0x01}, 0, 0, false}};
  for (auto& c : vints) {
    auto v = vint(c.in);
    EXPECT_EQ(v.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(v.value, c.value);
      EXPECT_EQ(v.len, c.len);
    }
  }
}

TEST(Carvers, WhatTheStructureBacks) {
  // Each case: how far the carver's reads back the size it gives, and how the file ends.
  B scan(600, 0x55);
  B noEnd = jpeg(scan);
  noEnd.resize(noEnd.size() - 2);  // the picture was cut before its end marker
  auto riff = [](uint32_t riffSize, uint32_t dataSize, size_t have) {
    B b = str("RIFF");
    le32put(b, 4, riffSize);
    puts(b, 8, "WAVEfmt ");
    le32put(b, 16, 16);
    b.resize(36, 1);
    puts(b, 36, "data");
    le32put(b, 40, dataSize);
    b.resize(have, 0x22);
    return b;
  };
  auto sevenZip = [](bool goodEnd) {
    B z = str("7z\xBC\xAF\x27\x1C");
    z.resize(32);
    B endHeader(40, 0x01);
    le32put(z, 12, 1000);
    le32put(z, 20, uint32_t(endHeader.size()));
    le32put(z, 28, uint32_t(crc32(0, endHeader.data(), uInt(endHeader.size()))) ^ (goodEnd ? 0 : 1));
    le32put(z, 8, uint32_t(crc32(0, z.data() + 12, 20)));
    z.resize(32 + 1000, 0x33);
    return cat({z, endHeader});
  };
  // A document cut early whose end-marker search meets another document's end, with a
  // picture starting on a sector boundary in between.
  B pdf = str("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n");
  pdf.resize(1024, ' ');
  put(pdf, 1024, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  pdf.resize(3000, 0);
  pdf = cat({pdf, str("%PDF-1.4\n1 0 obj\n<<>>\nendobj\nxref\n0 1\nstartxref\n30\n%%EOF\n")});
  struct Case {
    const char* name;
    carveResult (*fn)(win&);
    B bytes;
    int64_t size;
    bool whole, doubt, cut;
    int64_t sure;  // checked when the file is not whole
  } cases[] = {
      {"picture then the next picture", carveJPEG, cat({noEnd, B(424, 0), jpeg(scan)}), int64_t(noEnd.size()) + 424, false,
       false, true, int64_t(noEnd.size()) + 424},
      {"whole picture", carveJPEG, jpeg(scan), int64_t(jpeg(scan).size()), true, false, false, 0},
      {"wav whose chunks fill it", carveRIFF, riff(1036, 1000, 1044), 1044, false, false, false, 44},
      {"wav written to a pipe", carveRIFF, riff(0xFFFFFFFF, 0xFFFFFFFF, 1044), int64_t(0xFFFFFFFF) + 8, false, true, false, 44},
      {"7z whose end header checks", carve7zChecked, sevenZip(true), 32 + 1000 + 40, true, false, false, 0},
      {"7z whose end header does not", carve7zChecked, sevenZip(false), 32 + 1000 + 40, false, true, false, 32},
      {"document cut before a picture", carvePDF, pdf, 1024, false, false, true, 1024},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.fn, c.bytes, int64_t(1) << 36);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.whole, c.whole);
    EXPECT_EQ(r.doubt, c.doubt);
    EXPECT_EQ(r.cut, c.cut);
    if (c.cut) {
      EXPECT_EQ(r.q, 2);
    }
    if (!c.whole) {
      EXPECT_EQ(r.sure, c.sure);
    }
  }
}

TEST(CarveWindow, BudgetAndAbsentMemory) {
  B data(3 << 20, 'a');
  puts(data, (3 << 20) - 100, "%%EOF");
  Win x(data, 1 << 30, int64_t(8) << 20, 0);
  win& w = x.w;
  EXPECT_FALSE(w.at(-1, 4));
  EXPECT_FALSE(w.at(int64_t(data.size()) - 2, 4));  // past the disk's end
  EXPECT_EQ(w.find("%%EOF", 0, 1 << 30), (3 << 20) - 100);
  int64_t used = w.used;
  // A second candidate a little later asks again: only the part not yet known is read.
  win w2 = w;
  w2.base = 4096;
  w2.used = 0;
  w2.bufAt = -1;
  EXPECT_EQ(w2.find("%%EOF", 0, 1 << 30), (3 << 20) - 100 - 4096);
  EXPECT_LT(w2.used, used / 2);
  EXPECT_EQ(w2.find("zzzz", 0, 1 << 30), -1);
  int64_t after = w2.used;
  EXPECT_EQ(w2.find("zzzz", 100, 1 << 30), -1);  // known absent: nothing read
  EXPECT_EQ(w2.used, after);
  // The budget refuses reads beyond it; a search stopped by the budget does not claim absence
  // beyond what it read.
  Win y(data, 1 << 30, 1 << 20, 0);
  EXPECT_EQ(y.w.find("%%EOF", 0, 1 << 30), -1);
  EXPECT_LE(y.w.used, y.w.budget);
  EXPECT_FALSE(y.w.at(2 << 20, 512 << 10));
  Win z(data, 1 << 30, 8 << 20, 0);
  z.absent = y.absent;
  z.w.absent = &z.absent;
  EXPECT_EQ(z.w.find("%%EOF", 0, 1 << 30), (3 << 20) - 100);
}

TEST(CarveLostParts, BackupBootSectorsAndValidation) {
  // An NTFS boot sector (the volume's backup copy) 100 sectors... its volume starts earlier.
  const int64_t start = 64 * 512, sectors = 200;
  B disk(size_t(start + (sectors + 8) * 512), 0);
  B boot(512, 0);
  put(boot, 0, {0xEB, 0x52, 0x90});
  puts(boot, 3, "NTFS    ");
  le16put(boot, 11, 512);
  boot[13] = 8;
  le32put(boot, 40, uint32_t(sectors));
  le32put(boot, 48, 4);  // MFT at cluster 4
  boot[64] = 0xF6;
  boot[510] = 0x55, boot[511] = 0xAA;
  put(disk, size_t(start + sectors * 512), boot);  // only the backup survives
  puts(disk, size_t(start + 4 * 4096), "FILE");
  auto d = memDisk(disk);
  partCand c{start + sectors * 512, "NTFS", (sectors + 1) * 512, boot};
  auto lost = lostParts(*d, {c}, {});
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].Off, start);
  EXPECT_EQ(lost[0].Index, 1);
  EXPECT_EQ(lost[0].Type, "찾은 파티션");
  EXPECT_TRUE(lost[0].Lost);
  // The same candidate twice gives one partition; inside a listed partition it gives none,
  // unless that partition's file system was not recognised (its first sector destroyed).
  EXPECT_EQ(lostParts(*d, {c, c}, {}).size(), 1u);
  Part known;
  known.Off = 0;
  known.Size = int64_t(disk.size());
  EXPECT_EQ(lostParts(*d, {c}, {known}).size(), 1u);
  known.FS = "NTFS";
  EXPECT_TRUE(lostParts(*d, {c}, {known}).empty());
  // Without "FILE" where the MFT should be, the start is not believed.
  disk[size_t(start + 4 * 4096)] = 'X';
  EXPECT_TRUE(lostParts(*memDisk(disk), {c}, {}).empty());
  EXPECT_FALSE(validStart(*d, boot, "ReFS", start));
  EXPECT_FALSE(validStart(*d, boot, "NTFS", -512));
}

TEST(Carvers, DamagedRealFilesNeverCrashOrRunAway) {
  // Real files with bytes flipped, fields smashed or tails cut, fed through the sweep's own
  // recognition: every outcome is allowed except a crash, a hang or a read past the budget.
  std::string dir = buildFixture("make_carve_image.sh");
  ASSERT_FALSE(dir.empty());
  std::mt19937 rng(20261216);
  int carved = 0, runs = 0;
  for (auto& e : std::filesystem::directory_iterator(dir + "/files")) {
    const B orig = readFile(e.path().string());
    for (int k = 0; k < 150; ++k) {
      B b = orig;
      switch (k % 3) {
        case 0:
          for (int i = 0; i < 1 + int(rng() % 8); ++i) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
          break;
        case 1:  // a length or offset field turned huge, zero or all ones
          for (int i = 0; i < 2; ++i) {
            size_t at = rng() % std::min<size_t>(b.size() - 4, 600);
            uint32_t v = std::array<uint32_t, 4>{0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80}[rng() % 4];
            std::memcpy(&b[at], &v, 4);
          }
          break;
        case 2:
          b.resize(16 + rng() % b.size());
          break;
      }
      b.resize(b.size() + 512, 0);
      auto s = NewSession(memDisk(b));
      carver c;
      c.s = s.get();
      c.o.Cats.fill(true);
      c.arm();
      int64_t n = c.check(b, 0);
      EXPECT_GE(n, 0);
      EXPECT_LE(n, int64_t(68719476735));
      carved += n > 0;
      ++runs;
    }
  }
  std::printf("damaged files: %d of %d still carved\n", carved, runs);
}
