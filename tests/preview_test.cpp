// Previews and the file routes over a session on an in-memory disk, and the picture codecs
// behind the thumbnails.
#include "app/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/formats/picture_codec.h"
#include "engine/i18n/i18n.h"
#include "test_util.h"

using namespace kv;

namespace {

// A 32-character token. The guard cases change only its last character to check that the whole
// token is compared.
const std::string kTok = "0123456789abcdef0123456789abcdef";

// A w × h picture of one colour with every alpha byte at 255.
Picture solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Picture p;
  p.W = w, p.H = h;
  p.RGBA.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < p.RGBA.size(); i += 4) p.RGBA[i] = r, p.RGBA[i + 1] = g, p.RGBA[i + 2] = b, p.RGBA[i + 3] = 255;
  return p;
}

// A disk of 1 MiB holding the given files back to back from sector 8, each entry pointing at
// its bytes.
struct Disked {
  std::shared_ptr<Session> s;
  std::vector<FilePtr> files;
  // The next free byte on the disk. It starts at 4096, sector 8, and advances in whole 4 KiB
  // steps.
  int64_t at = 4096;
  std::vector<uint8_t> disk = std::vector<uint8_t>(1 << 20);

  // Copies data to the disk at the current position and makes a deleted entry with one run there,
  // rounded up to 512 bytes. A positive size replaces both the file size and the run length, so a
  // run can reach past the 1 MiB disk, as with the 400,000,000-byte video.
  FilePtr put(const std::string& name, const std::vector<uint8_t>& data, int64_t size = -1) {
    auto f = std::make_shared<FileEntry>();
    f->Name = name;
    auto dot = name.rfind('.');
    f->Ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    f->Size = size < 0 ? int64_t(data.size()) : size;
    f->Deleted = true;
    f->Src = 1;
    std::copy(data.begin(), data.end(), disk.begin() + at);
    f->Runs = {{at, int64_t((data.size() + 511) / 512 * 512)}};
    if (size > 0) f->Runs = {{at, size}};
    // Moves on by whole 4 KiB blocks. Two bytes take one block, and 3000 zeros also take one.
    at += (int64_t(data.size()) + 4095) / 4096 * 4096;
    files.push_back(f);
    return f;
  }
  // Only entries put before this call are added to the session, so every put must come first.
  std::shared_ptr<Session> open() {
    s = NewSession(kvtest::memDisk(disk));
    for (auto& f : files) s->add(f);
    return s;
  }
};

// A 90-quality JPEG of one red shade (200, 30, 30). The codec test checks the red channel within
// ±4 of 200.
std::vector<uint8_t> jpegOf(int w, int h) { return EncodeJPEG(solid(w, h, 200, 30, 30), 90); }

}  // namespace

TEST(HexDump, LinesColumnsAndCharacters) {
  std::vector<uint8_t> b(20);
  for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(0x41 + i);
  b[3] = 0x00;
  b[17] = 0x7F;
  // Sixteen bytes per line after an 8-digit hex offset, with an extra space between the two groups
  // of eight. Bytes 00 and 7F print as '.'. The short second line pads its 12 missing bytes at 3
  // columns each, plus 1 for the missing group gap.
  EXPECT_EQ(hexDump(b),
            "00000000  41 42 43 00 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP\n"
            "00000010  51 7F 53 54 " + std::string(12 * 3 + 1, ' ') + " Q.ST\n");
  EXPECT_EQ(hexDump({}), "");
}

TEST(TextPreview, DecodesUTF8CutUTF8AndCP949) {
  struct Case {
    const char* what;
    std::string in, want;
  } cases[] = {
      {"plain UTF-8", "héllo 한글", "héllo 한글"},
      {"BOM removed", "\xEF\xBB\xBFtext", "text"},
      {"character cut at the end", "ab 한글x\xEA\xB8", "ab 한글x"},
      {"short invalid data", "\xC3", ""},
      {"CP949 Korean", "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4 readme", "안녕하세요 readme"},
      {"UTF-16LE with its mark", std::string("\xFF\xFE" "a\0\x5C\xD5", 6), "a한"},
      {"UTF-16BE with its mark, odd byte at the end", std::string("\xFE\xFF\0a\xD5\x5C\xD5", 7), "a한"},
  };
  // Each case wraps its raw bytes as Bytes, so the embedded zero bytes in the UTF-16 cases reach
  // the decoder.
  for (auto& c : cases) {
    Bytes in(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size());
    EXPECT_EQ(decodeTextPreview(in), c.want) << c.what;
  }
}

// Reused clusters of a deleted text file decode to noise, which must not pass for text.
TEST(TextPreview, NoiseIsNotText) {
  std::string noise;
  uint32_t x = 7;
  // A linear congruential generator keeps bits 16 to 23 of each state, so the noise is the same on
  // every run.
  for (int i = 0; i < 4096; ++i) noise += char((x = x * 1103515245 + 12345) >> 16);
  struct Case {
    const char* what;
    std::string in;
    bool text;
  } cases[] = {
      {"plain lines", "line one\r\nline two\tend\n", true},
      {"Korean", "안녕하세요", true},
      {"text followed by sector slack", "notes\n" + std::string(4000, '\0'), true},
      {"one form feed in a page", "page one\fpage two and more words here", true},
      {"zeros only", std::string(4096, '\0'), false},
      {"zeros inside", std::string("ab\0\0\0\0cd\0\0\0\0ef", 16), false},
      {"random bytes", noise, false},
      {"empty", "", false},
  };
  for (auto& c : cases) {
    Bytes in(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size());
    EXPECT_EQ(looksLikeText(decodeTextPreview(in)), c.text) << c.what;
  }
}

TEST(Shrink, SizesAndBoxAverages) {
  // Fits the longer side to 240 and keeps the aspect: 5000 × 2500 becomes 240 × 120.
  EXPECT_EQ(Shrink(solid(5000, 2500, 1, 2, 3), 240).W, 240);
  EXPECT_EQ(Shrink(solid(5000, 2500, 1, 2, 3), 240).H, 120);
  auto keep = Shrink(solid(100, 50, 1, 2, 3), 240);
  EXPECT_EQ(keep.W, 100);
  EXPECT_EQ(keep.H, 50);
  // 3 × 240 / 2000 would round down to 0 rows, so the height is held at 1.
  EXPECT_EQ(Shrink(solid(2000, 3, 1, 2, 3), 240).H, 1) << "a side never shrinks to zero";

  // Left half red, right half blue, half transparent in one corner: each target pixel is the
  // average of its own box only, and comes out opaque.
  Picture p = solid(6, 6, 255, 0, 0);
  for (int y = 0; y < 6; y++)
    for (int x = 3; x < 6; x++) {
      uint8_t* q = &p.RGBA[(size_t(y) * 6 + x) * 4];
      q[0] = 0, q[2] = 255;
    }
  p.RGBA[3] = 0;  // pixel (0,0) transparent: counts as black
  auto s = Shrink(p, 2);
  ASSERT_EQ(s.W, 2);
  ASSERT_EQ(s.H, 2);
  auto px = [&](int x, int y) { return std::vector<int>(s.RGBA.begin() + (y * 2 + x) * 4, s.RGBA.begin() + (y * 2 + x) * 4 + 4); };
  EXPECT_EQ(px(1, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(px(0, 1), (std::vector<int>{255, 0, 0, 255}));
  // Each of the 2 × 2 targets averages a 3 × 3 box. In the top-left box one of nine samples is
  // transparent, which gives 8 × 65535 / 9 = 58253, and 58253 >> 8 = 227.
  EXPECT_EQ(px(0, 0), (std::vector<int>{227, 0, 0, 255})) << "one of nine samples black: 8 × 65535 / 9 >> 8";
}

TEST(PictureCodec, DecodesEachFormat) {
  // The first sample's red byte is checked within 4 of 200, since JPEG coding is lossy.
  auto jpg = jpegOf(64, 40);
  auto d = DecodePicture(jpg);
  ASSERT_FALSE(d.err) << d.err.s;
  EXPECT_EQ(d.pic.W, 64);
  EXPECT_EQ(d.pic.H, 40);
  EXPECT_NEAR(d.pic.RGBA[0], 200, 4);

  // Noise, so that most of the file is scan data and the cut lands in it, past the tables.
  Picture noisy = solid(64, 64, 0, 0, 0);
  uint32_t x = 1;
  // Replaces every byte, alpha included, with generator output, so little of the JPEG compresses.
  // The cut at two thirds then lands in scan data rather than in the headers.
  for (auto& c : noisy.RGBA) c = uint8_t((x = x * 1103515245 + 12345) >> 16);
  jpg = EncodeJPEG(noisy, 90);

  // A cut JPEG still gives a picture, unless the caller wants a clean decode.
  std::vector<uint8_t> cut(jpg.begin(), jpg.begin() + jpg.size() * 2 / 3);
  // A lenient decode of the cut file still yields a picture, while the strict flag turns the same
  // cut into an error.
  EXPECT_FALSE(DecodePicture(cut).err);
  EXPECT_TRUE(DecodePicture(cut, true).err);

  std::string dir = kvtest::scratchDir("picture_codec");
  // The PNG, GIF and WebP checks run only when ImageMagick's convert is installed. Each file is a
  // 30 × 20 picture of pure green.
  if (kvtest::have("convert")) {
    for (const char* ext : {"png", "gif", "webp"}) {
      std::string f = dir + "/p." + ext;
      ASSERT_EQ(kvtest::sh("convert -size 30x20 xc:'#00ff00' " + f + " 2>/dev/null"), 0) << ext;
      auto r = DecodePicture(kvtest::readFile(f));
      ASSERT_FALSE(r.err) << ext << ": " << r.err.s;
      EXPECT_EQ(r.pic.W, 30) << ext;
      EXPECT_EQ(r.pic.H, 20) << ext;
      EXPECT_NEAR(r.pic.RGBA[1], 255, 4) << ext;  // WebP is lossy
      EXPECT_NEAR(r.pic.RGBA[0], 0, 4) << ext;
    }
  }
  // A GIF signature with only two more bytes, and 100 bytes of 0x55, must both fail to decode.
  EXPECT_TRUE(DecodePicture(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1, 0}).err);
  EXPECT_TRUE(DecodePicture(std::vector<uint8_t>(100, 0x55)).err);
}

namespace {

// A BMP with the given DIB header size, bits, compression and height sign; rows of colour
// (10,20,30) except the first stored row (the bottom one of a bottom-up picture), which is white.
std::vector<uint8_t> bmp(uint32_t dib, uint16_t bpp, uint32_t comp, int32_t w, int32_t h) {
  // Palette of 2^bpp four-byte entries for 8 bits or fewer: 1024 bytes at 8 bits, 8 bytes at 1
  // bit.
  size_t pal = bpp <= 8 ? (size_t(1) << bpp) * 4 : 0;
  size_t off = 14 + dib + pal;
  // Rows are padded to 4 bytes. Five 24-bit pixels take (120 + 31) / 32 × 4 = 16 bytes.
  size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
  std::vector<uint8_t> b(off + stride * size_t(std::abs(h)));
  auto p32 = [&](size_t i, uint32_t v) { for (int k = 0; k < 4; k++) b[i + k] = uint8_t(v >> (8 * k)); };
  b[0] = 'B', b[1] = 'M';
  p32(2, uint32_t(b.size()));
  p32(10, uint32_t(off));
  p32(14, dib);
  p32(18, uint32_t(w));
  // A negative height is written as its two's-complement bits, which marks a top-down picture with
  // row 0 first.
  p32(22, uint32_t(h));
  b[26] = 1;
  b[28] = uint8_t(bpp);
  p32(30, comp);
  // Compression 3 adds R, G, B and A masks at 54 to 66. These offsets fall inside a DIB header of
  // 108 bytes or more.
  if (comp == 3) p32(54, 0xFF0000), p32(58, 0xFF00), p32(62, 0xFF), p32(66, 0xFF000000);
  if (pal) {
    // Palette entries are stored blue, green, red. Index 0 therefore has red 10, the value the
    // test checks on non-white rows.
    b[14 + dib + 0] = 30, b[14 + dib + 1] = 20, b[14 + dib + 2] = 10;        // index 0
    b[14 + dib + 4] = 255, b[14 + dib + 5] = 255, b[14 + dib + 6] = 255;     // index 1
  }
  for (int y = 0; y < std::abs(h); y++)
    for (int x = 0; x < w; x++) {
      uint8_t* px = &b[off + size_t(y) * stride];
      // Stored row 0 holds index 1, which is white. Every other row holds index 0.
      if (bpp == 8) px[x] = y == 0 ? 1 : 0;
      else if (bpp == 1) px[x / 8] |= uint8_t((y == 0 ? 1 : 0) << (7 - x % 8));
      else {
        uint8_t* q = px + size_t(x) * (bpp / 8);
        q[0] = y == 0 ? 255 : 30, q[1] = y == 0 ? 255 : 20, q[2] = y == 0 ? 255 : 10;
        if (bpp == 32) q[3] = 255;
      }
    }
  return b;
}

}  // namespace

TEST(BMPReader, AcceptsTheFixedLayoutsOnly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool ok;
    bool whiteAtBottom;
  } cases[] = {
      {"24-bit bottom-up", bmp(40, 24, 0, 5, 3), true, true},
      {"24-bit top-down", bmp(40, 24, 0, 5, -3), true, false},
      {"32-bit bit fields", bmp(108, 32, 3, 4, 2), true, true},
      {"8-bit palette", bmp(40, 8, 0, 7, 3), true, true},
      {"1-bit palette", bmp(124, 1, 0, 9, 3), true, true},
      {"16-bit", bmp(40, 16, 0, 4, 2), false, false},
      {"RLE compression", bmp(40, 8, 1, 4, 2), false, false},
      {"core header", bmp(12, 24, 0, 4, 2), false, false},
      {"zero width", bmp(40, 24, 0, 0, 2), false, false},
  };
  // A rejected layout must still give an error text that starts with "bmp: ".
  for (auto& c : cases) {
    auto r = DecodeBMP(c.data);
    EXPECT_EQ(!r.err, c.ok) << c.what << ": " << r.err.s;
    if (!c.ok) {
      EXPECT_EQ(r.err.s.rfind("bmp: ", 0), 0u) << c.what;
      continue;
    }
    // The red byte of the first pixel on the top and bottom output rows tells the two colours
    // apart: 255 for white, 10 for the rest.
    int H = r.pic.H;
    const uint8_t* bottom = &r.pic.RGBA[size_t(H - 1) * r.pic.W * 4];
    const uint8_t* top = &r.pic.RGBA[0];
    EXPECT_EQ(int((c.whiteAtBottom ? bottom : top)[0]), 255) << c.what;
    EXPECT_EQ(int((c.whiteAtBottom ? top : bottom)[0]), 10) << c.what;
    EXPECT_EQ(int(top[3]), 255) << c.what;
  }
  // Dropping 4 bytes leaves the last row short, and the decode must fail.
  auto cut = bmp(40, 24, 0, 5, 3);
  cut.resize(cut.size() - 4);
  EXPECT_TRUE(DecodeBMP(cut).err);
  auto misplaced = bmp(40, 24, 0, 5, 3);
  // Moving the pixel offset at byte 10 by 4 leaves a gap after the headers, which the reader
  // refuses.
  misplaced[10] += 4;
  EXPECT_TRUE(DecodeBMP(misplaced).err) << "pixels not right after the headers";
}

TEST(Preview, FactsKindAndURL) {
  Disked d;
  auto jpg = jpegOf(32, 32);
  std::vector<uint8_t> zeroed = jpg;
  std::fill(zeroed.begin(), zeroed.begin() + 16, 0);
  auto photo = d.put("photo.jpg", jpg);
  auto wiped = d.put("wiped.jpg", zeroed);
  auto noExt = d.put("README", {'h', 'i'});
  auto svg = d.put("a.svg", {'<', 's', 'v', 'g', '/', '>'});
  auto gone = d.put("gone.txt", std::vector<uint8_t>(3000, 0));
  // The run and size of 400,000,000 bytes are too big to preview, so no URL is given.
  auto big = d.put("big.mp4", {0, 0, 0, 0x18, 'f', 't', 'y', 'p'}, 400'000'000);
  photo->CTime = 1706745540;  // 2024-01-31 23:59
  photo->Extra = "Cam X";
  photo->Note = "파일 앞부분이 다른 내용으로 바뀜(덮어씀)";
  auto s = d.open();

  auto p = Preview(s.get(), photo->ID, kTok);
  ASSERT_FALSE(p.err);
  EXPECT_EQ(p.r.HeadOK, 1);
  EXPECT_EQ(p.r.Kind, "img");
  EXPECT_EQ(p.r.URL, "/file/" + std::to_string(photo->ID) + "?t=" + kTok);
  // The start offset is shown with its sector: 4096 / 512 = 8.
  EXPECT_EQ(p.r.Info["시작 위치"], "4096 (섹터 8)");
  EXPECT_EQ(p.r.Info["조각"], "1개");
  EXPECT_EQ(p.r.Info["찾은 방법"], "NTFS");
  EXPECT_EQ(p.r.Info["카메라"], "Cam X");
  EXPECT_EQ(p.r.Info["만든 날짜"], "2024-01-31 23:59");
  EXPECT_EQ(p.r.Hex.substr(0, 18), "00000000  FF D8 FF");
  // 512 bytes at 16 per line give 32 lines, each ending in a newline.
  EXPECT_EQ(std::count(p.r.Hex.begin(), p.r.Hex.end(), '\n'), 32) << "512 bytes dumped";

  // Zeroing the first 16 bytes spoils the JPEG head (HeadOK 0), but the file can still be opened.
  auto w = Preview(s.get(), wiped->ID, kTok);
  EXPECT_EQ(w.r.HeadOK, 0);
  EXPECT_FALSE(w.r.URL.empty());

  // A name with no extension gets HeadOK -1, no kind and no URL, and its two bytes are dumped in
  // hex.
  auto n = Preview(s.get(), noExt->ID, kTok);
  EXPECT_EQ(n.r.HeadOK, -1);
  EXPECT_EQ(n.r.Kind, "none");
  EXPECT_EQ(n.r.URL, "");
  EXPECT_EQ(n.r.Hex, hexDump(std::vector<uint8_t>{'h', 'i'}));

  auto v = Preview(s.get(), svg->ID, kTok);
  EXPECT_EQ(v.r.Kind, "text");
  EXPECT_EQ(v.r.Text, "<svg/>");

  // A deleted text file whose clusters hold something else now: hex, not an empty text box.
  auto g = Preview(s.get(), gone->ID, kTok);
  EXPECT_EQ(g.r.Kind, "none");
  EXPECT_EQ(g.r.Text, "");
  EXPECT_EQ(g.r.Hex.substr(0, 18), "00000000  00 00 00");

  auto b = Preview(s.get(), big->ID, kTok);
  EXPECT_EQ(b.r.Kind, "none");
  EXPECT_EQ(b.r.URL, "");

  // Each error message is checked: an unknown ID and a null session.
  EXPECT_EQ(Preview(s.get(), 9999, kTok).err.s, "파일 없음");
  EXPECT_EQ(Preview(nullptr, 1, kTok).err.s, "스캔 결과가 없습니다");

  {
    // The language goes back to Korean before any expectation, so a failure here cannot leave
    // English labels for later tests.
    SetLang("en");
    auto e = Preview(s.get(), photo->ID, kTok);
    SetLang("ko");
    EXPECT_EQ(e.r.Info.count("시작 위치"), 0u) << "labels are translated";
    EXPECT_EQ(e.r.Info.size(), p.r.Info.size());
  }
}

TEST(FileRoutes, GuardsLimitsAndOfflineAnswers) {
  Disked d;
  auto jpg = jpegOf(40, 20);
  auto photo = d.put("photo.jpg", jpg);
  auto big = d.put("big.mp4", {0, 0, 0, 0x18, 'f', 't', 'y', 'p'}, 400'000'000);
  auto s = d.open();
  FileRoutes fr(kTok);
  std::string id = std::to_string(photo->ID);

  auto ok = fr.Serve(s.get(), "/file/" + id, kTok);
  EXPECT_EQ(ok.Status, 200);
  EXPECT_EQ(ok.Type, "image/jpeg");
  EXPECT_TRUE(ok.Ranges);
  EXPECT_EQ(ok.Body, std::string(jpg.begin(), jpg.end()));
  // Serving the whole file also records its fingerprint in the session.
  EXPECT_TRUE(s->previewHash.count(photo->ID)) << "a served file is remembered";

  // Token, session and path are each checked. Any bad token or a null session gives 403. A
  // non-numeric ID, an unknown ID or a path with dot segments gives 404, and the 400,000,000-byte
  // file gives 413.
  struct Case {
    Session* s;
    std::string path, tok;
    int status;
    std::string body;
  } cases[] = {
      {s.get(), "/file/" + id, kTok.substr(0, 31) + "0", 403, "forbidden"},
      {s.get(), "/file/" + id, "", 403, "forbidden"},
      {nullptr, "/file/" + id, kTok, 403, "forbidden"},
      {s.get(), "/file/x" + id, kTok, 404, "404 page not found"},
      {s.get(), "/file/99999", kTok, 404, "404 page not found"},
      {s.get(), "/file/../../etc/passwd", kTok, 404, "404 page not found"},
      {s.get(), "/file/" + std::to_string(big->ID), kTok, 413, "preview too large"},
  };
  for (auto& c : cases) {
    auto a = fr.Serve(c.s, c.path, c.tok);
    EXPECT_EQ(a.Status, c.status) << c.path;
    EXPECT_EQ(a.Body, c.body) << c.path;
  }

  // Offline: no URL, an offline fact and a 404, except for a file whose bytes are resident.
  auto res = std::make_shared<FileEntry>();
  res->Name = "small.txt";
  res->Ext = "txt";
  res->Res = {'o', 'k'};
  res->Size = 2;
  s->add(res);
  // Offline, file and thumbnail routes answer with an offline message, and the preview drops its
  // URL.
  s->offline = true;
  auto p = Preview(s.get(), photo->ID, kTok);
  EXPECT_EQ(p.r.URL, "");
  EXPECT_EQ(p.r.Info.count("오프라인 세션"), 1u);
  EXPECT_EQ(fr.Serve(s.get(), "/file/" + id, kTok).Body, "offline session");
  EXPECT_EQ(fr.Serve(s.get(), "/thumb/" + id, kTok).Body, "offline session");
  EXPECT_EQ(fr.Serve(s.get(), "/file/" + std::to_string(res->ID), kTok).Body, "ok");
  EXPECT_EQ(Preview(s.get(), res->ID, kTok).r.Text, "ok");
}

TEST(FileRoutes, ThumbnailsAreShrunkCachedAndClearedWithTheSource) {
  Disked d;
  auto wide = d.put("wide.jpg", jpegOf(1000, 500));
  std::vector<uint8_t> junk(3000, 0x42);
  // Only the first three bytes look like a JPEG, so a thumbnail cannot be decoded from it.
  junk[0] = 0xFF, junk[1] = 0xD8, junk[2] = 0xFF;
  auto bad = d.put("bad.jpg", junk);
  auto s = d.open();
  FileRoutes fr(kTok);
  auto t = fr.Serve(s.get(), "/thumb/" + std::to_string(wide->ID), kTok);
  ASSERT_EQ(t.Status, 200) << t.Body;
  EXPECT_EQ(t.Type, "image/jpeg");
  // The thumbnail is decoded with the strict flag, so it must be a complete JPEG, fitted to 240 ×
  // 120.
  auto pic = DecodeJPEG(std::vector<uint8_t>(t.Body.begin(), t.Body.end()), true);
  ASSERT_FALSE(pic.err);
  EXPECT_EQ(pic.pic.W, 240);
  EXPECT_EQ(pic.pic.H, 120);
  EXPECT_EQ(fr.Serve(s.get(), "/thumb/" + std::to_string(wide->ID), kTok).Body, t.Body);
  // ThumbsMade counts decodes and stays at 1 after the repeated request.
  EXPECT_EQ(fr.ThumbsMade(), 1) << "the second request is answered from the cache";

  auto b = fr.Serve(s.get(), "/thumb/" + std::to_string(bad->ID), kTok);
  EXPECT_EQ(b.Status, 415);
  EXPECT_EQ(b.Body, "decode");
  // A failed thumbnail does not block serving the file itself.
  EXPECT_EQ(fr.Serve(s.get(), "/file/" + std::to_string(bad->ID), kTok).Status, 200) << "still opens in full";

  // Only the good thumbnail is cached; the failed decode adds nothing.
  EXPECT_EQ(fr.ThumbCount(), 1u);
  fr.ClearThumbs();
  EXPECT_EQ(fr.ThumbCount(), 0u);
}

TEST(RepairPreview, StatusInfoAndRoute) {
  std::string dir = kvtest::scratchDir("repair_preview");
  std::string out = dir + "/fixed.png";
  { std::ofstream(out, std::ios::binary) << "PNGDATA"; }
  RepairView it{"/in/broken.png", "partial", "PNG 시그니처·CRC·IEND 청크 복구 완료", 640, 480, out, "img", "broken.png"};
  // The last argument is appended to the URL as v.
  auto p = RepairPreview(&it, 7, kTok, 123456789);
  ASSERT_FALSE(p.err);
  EXPECT_EQ(p.r.Info["수리 상태"], "부분 복원");
  EXPECT_EQ(p.r.Info["원본 파일"], "/in/broken.png");
  EXPECT_EQ(p.r.Info["해상도"], "640 × 480");
  EXPECT_EQ(p.r.Kind, "img");
  EXPECT_EQ(p.r.URL, "/repair-file/7?t=" + kTok + "&v=123456789");
  EXPECT_EQ(RepairPreview(nullptr, 7, kTok, 1).err.s, "수리 항목을 찾을 수 없습니다");
  it.Status = "failed";
  // A failed repair has no output to show, so its URL is empty.
  EXPECT_EQ(RepairPreview(&it, 7, kTok, 1).r.URL, "");
  EXPECT_EQ(RepairPreview(&it, 7, kTok, 1).r.Info["수리 상태"], "실패");

  FileRoutes fr(kTok);
  EXPECT_EQ(FileRoutes::RepairID("/repair-file/12"), 12);
  // Anything but digits after the prefix gives ID 0.
  EXPECT_EQ(FileRoutes::RepairID("/repair-file/1x"), 0);
  auto a = fr.ServeRepair(&it, kTok);
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, "PNGDATA");
  EXPECT_EQ(a.Type, "image/png");
  // A wrong token gives 403 and a null item gives 404.
  EXPECT_EQ(fr.ServeRepair(&it, "nope").Status, 403);
  EXPECT_EQ(fr.ServeRepair(nullptr, kTok).Status, 404);
  // Pointing the output at a file that does not exist makes the route answer 404.
  it.Out = dir + "/gone.png";
  EXPECT_EQ(fr.ServeRepair(&it, kTok).Status, 404);
}
