// Picture decoders over the system libraries (libjpeg-turbo, libpng, giflib, libwebp) and our
// own BMP reader, plus the thumbnail shrink and the JPEG encoder. libjpeg and libpng report
// errors by long jumps: each decoder keeps the jump inside one C-style function whose locals
// have no destructors, so no C++ object is skipped by a jump.
#include "engine/formats/picture_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace kv {

namespace {

// Both sides must be positive and their product at most kMaxPixels; the sides are widened to
// int64_t so the product cannot overflow. For example, 20000 by 20000 is 400,000,000 pixels, above
// 2^28 (268,435,456), so it is refused.
bool tooBig(int64_t w, int64_t h) { return w <= 0 || h <= 0 || w * h > kMaxPixels; }

// Pairs an empty picture with the error text, so a failed decoder never hands back partial pixels.
PictureResult fail(const std::string& s) { return {{}, engErr(s)}; }

// --- JPEG ---

struct jpegErr {
  // pub must stay the first member: libjpeg hands back a pointer to it as c->err, and jpegExit and
  // jpegMessage cast that pointer to the whole jpegErr.
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool strict = false;
  // Set by the first warning; once set, msg keeps that warning's text.
  bool warned = false;
  char msg[JMSG_LENGTH_MAX] = {};
};

// Replaces libjpeg's default exit on fatal errors: it keeps the formatted message and jumps back
// to the setjmp in jpegRun or jpegEncodeRun, so it never returns.
void jpegExit(j_common_ptr c) {
  auto* e = reinterpret_cast<jpegErr*>(c->err);
  c->err->format_message(c, e->msg);
  longjmp(e->jump, 1);
}

// Levels 0 and up are trace messages and are ignored. Warnings are counted, but only the first
// one's text is kept, so msg names the earliest damage.
void jpegMessage(j_common_ptr c, int level) {
  // level -1 is a warning: libjpeg's recoverable complaints about damaged data.
  if (level >= 0) return;
  auto* e = reinterpret_cast<jpegErr*>(c->err);
  if (!e->warned) c->err->format_message(c, e->msg);
  e->warned = true;
  c->err->num_warnings++;
}

// Fills out (already sized by the header callback below) or answers an error text; no C++
// objects with destructors live in this frame.
const char* jpegRun(const uint8_t* data, size_t n, bool strict, Picture* out, jpegErr* je) {
  // The struct is zeroed before the setjmp, so the jump handler can call jpeg_destroy_decompress
  // on it whenever a jump comes.
  jpeg_decompress_struct c;
  std::memset(&c, 0, sizeof c);
  c.err = jpeg_std_error(&je->pub);
  je->pub.error_exit = jpegExit;
  je->pub.emit_message = jpegMessage;
  je->strict = strict;
  // setjmp returns 0 on the direct call and nonzero when jpegExit jumps here. The decoder is then
  // released and its message answered.
  if (setjmp(je->jump)) {
    jpeg_destroy_decompress(&c);
    return je->msg[0] ? je->msg : "jpeg: decode failed";
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data, (unsigned long)n);
  jpeg_read_header(&c, TRUE);
  // This libjpeg-turbo colour space writes 4 bytes per pixel, which matches Picture's RGBA layout.
  c.out_color_space = JCS_EXT_RGBA;
  // The size is checked from the header alone, before start_decompress and before the output
  // buffer is allocated.
  if (tooBig(c.image_width, c.image_height)) {
    jpeg_destroy_decompress(&c);
    return "jpeg: picture too large";
  }
  jpeg_start_decompress(&c);
  out->W = int(c.output_width);
  out->H = int(c.output_height);
  // The buffer is zero-filled, so rows never reached, when the loop breaks early, stay transparent
  // black.
  out->RGBA.assign(size_t(out->W) * out->H * 4, 0);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out->RGBA.data() + size_t(c.output_scanline) * out->W * 4;
    if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    if (strict && je->warned) break;
  }
  // In strict mode it returns before finish_decompress, on the first warning's text.
  if (strict && je->warned) {
    jpeg_destroy_decompress(&c);
    return je->msg;
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  // finish_decompress reads the data after the last scanline and can add a warning there, so
  // strict mode checks again.
  if (strict && je->warned) return je->msg;
  return nullptr;
}

// --- PNG ---

struct pngIn {
  const uint8_t* p;
  size_t n, at;
};

void pngRead(png_structp png, png_bytep dst, png_size_t len) {
  auto* in = static_cast<pngIn*>(png_get_io_ptr(png));
  // The request is compared with the remaining bytes (n - at), so the test cannot overflow.
  // png_error jumps away, so memcpy never reads past the end.
  if (len > in->n - in->at) png_error(png, "unexpected EOF");
  std::memcpy(dst, in->p + in->at, len);
  in->at += len;
}

// The error pointer is the caller's 256-byte msg buffer; the 200-byte limit keeps the text inside
// it. png_longjmp does not return.
void pngError(png_structp png, png_const_charp msg) {
  auto* buf = static_cast<char*>(png_get_error_ptr(png));
  std::snprintf(buf, 200, "png: %s", msg);
  png_longjmp(png, 1);
}
void pngWarn(png_structp, png_const_charp) {}

// rows is owned by the caller because a vector has a destructor and must not live in a frame that
// a long jump can leave.
const char* pngRun(const uint8_t* data, size_t n, Picture* out, char* msg, std::vector<png_bytep>* rows) {
  pngIn in{data, n, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, msg, pngError, pngWarn);
  if (!png) return "png: out of memory";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return "png: out of memory";
  }
  // Returning an empty string tells DecodePNG to use the message pngError left in msg.
  if (setjmp(png_jmpbuf(png))) {
    // The message is in the caller's buffer (pngError wrote it there).
    png_destroy_read_struct(&png, &info, nullptr);
    return "";
  }
  png_set_read_fn(png, &in, pngRead);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (tooBig(w, h)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "png: picture too large";
  }
  int ct = png_get_color_type(png, info);
  // Together these transforms turn every colour type into 8-bit RGBA. Palette, low-bit grey and
  // tRNS are expanded, 16-bit samples are stripped to 8, grey becomes RGB, and an opaque filler is
  // added when there is no alpha. Interlace handling lets png_read_image run all passes.
  png_set_expand(png);
  png_set_strip_16(png);
  if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the transforms a row must be exactly 4 bytes per pixel; any other layout would overrun
  // the rows laid out below.
  if (png_get_rowbytes(png, info) != size_t(w) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "png: unsupported pixel layout";
  }
  out->W = int(w);
  out->H = int(h);
  out->RGBA.assign(size_t(w) * h * 4, 0);
  rows->resize(h);
  for (png_uint_32 y = 0; y < h; y++) (*rows)[y] = out->RGBA.data() + size_t(y) * w * 4;
  png_read_image(png, rows->data());
  // Reads the chunks after the image data, so a file cut short inside them also fails through
  // pngError.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return nullptr;
}

// --- GIF ---

struct gifIn {
  const uint8_t* p;
  size_t n, at;
};

int gifRead(GifFileType* g, GifByteType* dst, int len) {
  auto* in = static_cast<gifIn*>(g->UserData);
  // A negative length counts as 0, and near the end it copies only what is left, answering fewer
  // bytes than asked.
  size_t k = std::min<size_t>(size_t(len < 0 ? 0 : len), in->n - in->at);
  std::memcpy(dst, in->p + in->at, k);
  in->at += k;
  return int(k);
}

}  // namespace

PictureResult DecodeJPEG(Bytes data, bool strict) {
  PictureResult r;
  jpegErr je;
  // A non-null answer from jpegRun means failure.
  if (const char* m = jpegRun(data.data(), data.size(), strict, &r.pic, &je)) return fail(std::string("jpeg: ") + m);
  return r;
}

PictureResult DecodePNG(Bytes data) {
  PictureResult r;
  char msg[256] = "png: decode failed";
  std::vector<png_bytep> rows;
  // An empty answer means pngError wrote the text into msg.
  if (const char* m = pngRun(data.data(), data.size(), &r.pic, msg, &rows)) return fail(*m ? m : msg);
  return r;
}

PictureResult DecodeGIF(Bytes data) {
  gifIn in{data.data(), data.size(), 0};
  int err = 0;
  GifFileType* g = DGifOpen(&in, gifRead, &err);
  if (!g) return fail("gif: not a GIF file");
  // Closes the GIF on every return below. A destructor is allowed here because giflib reports
  // errors by return codes, not jumps.
  struct closer {
    GifFileType* g;
    ~closer() {
      int e = 0;
      DGifCloseFile(g, &e);
    }
  } c{g};
  if (tooBig(g->SWidth, g->SHeight)) return fail("gif: picture too large");
  PictureResult r;
  r.pic.W = g->SWidth;
  r.pic.H = g->SHeight;
  // The canvas starts transparent black; any part the frame does not cover stays that way.
  r.pic.RGBA.assign(size_t(r.pic.W) * r.pic.H * 4, 0);
  // -1 means no transparent index.
  int transparent = -1;
  for (;;) {
    GifRecordType t;
    if (DGifGetRecordType(g, &t) == GIF_ERROR) return fail("gif: damaged record");
    if (t == TERMINATE_RECORD_TYPE) return fail("gif: no image");
    if (t == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return fail("gif: damaged extension");
      // ext[0] is the block length and bit 0 of ext[1] flags transparency; ext[4] is then the
      // index. For example, {4, 0x01, 0, 0, 7} makes index 7 transparent.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // Drains the remaining sub-blocks so the next record type is read from the right place.
      while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return fail("gif: damaged extension");
      }
      continue;
    }
    if (t != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return fail("gif: damaged image descriptor");
    const GifImageDesc& d = g->Image;
    // A frame's local colour map wins over the global one.
    ColorMapObject* cm = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!cm || d.Width <= 0 || d.Height <= 0 || int64_t(d.Width) * d.Height > kMaxPixels) return fail("gif: bad image descriptor");
    std::vector<GifPixelType> line(size_t(d.Width));
    // Clips the frame to the canvas and skips transparent or out-of-map indices, so a bad
    // descriptor cannot write outside RGBA.
    auto put = [&](int y) {
      int yy = d.Top + y;
      if (yy < 0 || yy >= r.pic.H) return;
      for (int x = 0; x < d.Width; x++) {
        int xx = d.Left + x;
        if (xx < 0 || xx >= r.pic.W) continue;
        int idx = line[size_t(x)];
        if (idx == transparent || idx >= cm->ColorCount) continue;
        uint8_t* p = &r.pic.RGBA[(size_t(yy) * r.pic.W + xx) * 4];
        p[0] = cm->Colors[idx].Red;
        p[1] = cm->Colors[idx].Green;
        p[2] = cm->Colors[idx].Blue;
        p[3] = 255;
      }
    };
    // Interlaced rows come in four passes. For height 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7,
    // 9.
    if (d.Interlace) {
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; pass++)
        for (int y = start[pass]; y < d.Height; y += step[pass]) {
          if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return fail("gif: damaged image data");
          put(y);
        }
    } else {
      for (int y = 0; y < d.Height; y++) {
        if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return fail("gif: damaged image data");
        put(y);
      }
    }
    // Only the first image is decoded; later frames are never read.
    return r;
  }
}

PictureResult DecodeWebP(Bytes data) {
  int w = 0, h = 0;
  // Reads the size from the header without decoding, so the pixel limit is checked before
  // allocation.
  if (!WebPGetInfo(data.data(), data.size(), &w, &h)) return fail("webp: not a WebP picture");
  if (tooBig(w, h)) return fail("webp: picture too large");
  PictureResult r;
  r.pic.W = w;
  r.pic.H = h;
  r.pic.RGBA.resize(size_t(w) * h * 4);
  if (!WebPDecodeRGBAInto(data.data(), data.size(), r.pic.RGBA.data(), r.pic.RGBA.size(), w * 4))
    return fail("webp: damaged picture");
  return r;
}

PictureResult DecodeBMP(Bytes b) {
  const std::string unsupported = "bmp: unsupported BMP image";
  // 18 bytes is the least that lets the DIB header size at offset 14 be read.
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return fail("bmp: invalid format");
  uint32_t off = le32(b, 10), dib = le32(b, 14);
  if (dib != 40 && dib != 108 && dib != 124) return fail(unsupported);
  // The whole DIB header must be present before any of its fields are read.
  if (b.size() < 14 + size_t(dib)) return fail("unexpected EOF");
  int32_t w = int32_t(le32(b, 18)), h = int32_t(le32(b, 22));
  uint16_t planes = le16(b, 26), bpp = le16(b, 28);
  uint32_t comp = le32(b, 30);
  // A negative height means rows are stored top-down. INT32_MIN is excluded because negating it
  // overflows.
  if (planes != 1 || w <= 0 || h == 0 || h == INT32_MIN) return fail(unsupported);
  bool topDown = h < 0;
  int64_t H = topDown ? -int64_t(h) : h;
  if (tooBig(w, H)) return fail("bmp: picture too large");
  bool alpha = false;
  if (comp == 3) {
    // Bit fields are accepted only as the standard layout, whose masks sit in the longer headers.
    if (dib < 108 || bpp != 32 || le32(b, 54) != 0xFF0000 || le32(b, 58) != 0xFF00 || le32(b, 62) != 0xFF ||
        le32(b, 66) != 0xFF000000)
      return fail(unsupported);
    alpha = true;
  } else if (comp != 0) {
    return fail(unsupported);
  }
  size_t hdr = 14 + size_t(dib);
  size_t palN = 0;
  if (bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8) {
    // Offset 46 holds the count of colours used, and 0 means a full palette. For example, 4 bits
    // with 0 gives 16 entries, so off must be 14 + 40 + 64 = 118.
    uint32_t used = le32(b, 46);
    palN = used ? used : (1u << bpp);
    if (palN > (1u << bpp)) return fail(unsupported);
    if (off != hdr + palN * 4) return fail(unsupported);
  } else if (bpp == 24 || bpp == 32) {
    if (off != hdr) return fail(unsupported);
  } else {
    return fail(unsupported);
  }
  // Rows are padded to 4 bytes. For example, width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
  // bytes.
  size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
  // Dividing, rather than multiplying stride by H, keeps the length test from overflowing.
  if (b.size() < off || (b.size() - off) / stride < size_t(H)) return fail("unexpected EOF");
  PictureResult r;
  r.pic.W = w;
  r.pic.H = int(H);
  r.pic.RGBA.resize(size_t(w) * H * 4);
  for (int64_t y = 0; y < H; y++) {
    const uint8_t* row = b.data() + off + size_t(topDown ? y : H - 1 - y) * stride;
    uint8_t* o = r.pic.RGBA.data() + size_t(y) * w * 4;
    for (int32_t x = 0; x < w; x++, o += 4) {
      if (bpp <= 8) {
        size_t bit = size_t(x) * bpp;
        // Pixels are packed from the high bit. For example, at 4 bits, x = 1 gives bit 4 and a
        // shift of 0, so the low nibble of row[0].
        unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (idx >= palN) idx = 0;
        const uint8_t* p = b.data() + hdr + idx * 4;
        // Palette entries and pixels are stored blue, green, red, hence the swap.
        o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255;
      } else {
        const uint8_t* p = row + size_t(x) * (bpp / 8);
        o[0] = p[2], o[1] = p[1], o[2] = p[0];
        // Only the bit-field layout carries alpha; the fourth byte of a plain 32-bit pixel is
        // ignored.
        o[3] = alpha ? p[3] : 255;
      }
    }
  }
  return r;
}

PictureResult DecodePicture(Bytes d, bool strict) {
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return DecodeJPEG(d, strict);
  if (hasAt(d, 0, "\x89PNG\r\n\x1a\n")) return DecodePNG(d);
  if (hasAt(d, 0, "GIF87a") || hasAt(d, 0, "GIF89a")) return DecodeGIF(d);
  if (hasAt(d, 0, "RIFF") && hasAt(d, 8, "WEBP")) return DecodeWebP(d);
  if (hasAt(d, 0, "BM")) return DecodeBMP(d);
  return fail("image: unknown format");
}

Picture Shrink(const Picture& pic, int side) {
  if (pic.empty() || side <= 0) return pic;
  const int64_t w = pic.W, h = pic.H;
  double scale = std::min(1.0, double(side) / double(std::max(w, h)));
  // scale is capped at 1, so the picture never grows. For example, 4000 by 3000 with side 256
  // gives 256 by 192.
  int W = std::max(1, int(double(w) * scale)), H = std::max(1, int(double(h) * scale));
  Picture out;
  out.W = W;
  out.H = H;
  out.RGBA.resize(size_t(W) * H * 4);
  for (int y = 0; y < H; y++) {
    // Each output row covers source rows y0 to y1, at least one, stepping so that about three rows
    // are sampled. For h = 3000 and H = 192, row 0 spans 0 to 15 with m = 5, which samples rows 0,
    // 5 and 10.
    int64_t y0 = y * h / H, y1 = std::max(y0 + 1, (y + 1) * h / H);
    int64_t m = std::max<int64_t>(1, (y1 - y0) / 3);
    for (int x = 0; x < W; x++) {
      int64_t x0 = x * w / W, x1 = std::max(x0 + 1, (x + 1) * w / W);
      int64_t k = std::max<int64_t>(1, (x1 - x0) / 3);
      uint64_t r = 0, g = 0, bl = 0, n = 0;
      for (int64_t sy = y0; sy < y1; sy += m)
        for (int64_t sx = x0; sx < x1; sx += k) {
          const uint8_t* p = &pic.RGBA[(size_t(sy) * w + sx) * 4];
          // 16-bit components, premultiplied by alpha, as a colour model with 16-bit channels gives them.
          uint32_t a = p[3] * 0x101u;
          // 65535 * 65535 still fits in 32 bits, so the product cannot overflow. A fully
          // transparent sample adds black.
          r += uint32_t(p[0]) * 0x101u * a / 0xFFFF;
          g += uint32_t(p[1]) * 0x101u * a / 0xFFFF;
          bl += uint32_t(p[2]) * 0x101u * a / 0xFFFF;
          n++;
        }
      uint8_t* o = &out.RGBA[(size_t(y) * W + x) * 4];
      // n is at least 1. The 16-bit average is shifted back to 8 bits.
      o[0] = uint8_t((r / n) >> 8);
      o[1] = uint8_t((g / n) >> 8);
      o[2] = uint8_t((bl / n) >> 8);
      o[3] = 255;
    }
  }
  return out;
}

namespace {

const char* jpegEncodeRun(const Picture* pic, int quality, unsigned char** buf, unsigned long* len, jpegErr* je) {
  jpeg_compress_struct c;
  std::memset(&c, 0, sizeof c);
  c.err = jpeg_std_error(&je->pub);
  je->pub.error_exit = jpegExit;
  // Only jpegExit jumps here, and it has already filled msg.
  if (setjmp(je->jump)) {
    jpeg_destroy_compress(&c);
    return je->msg;
  }
  jpeg_create_compress(&c);
  // jpeg_mem_dest allocates buf with malloc and grows it; EncodeJPEG frees it.
  jpeg_mem_dest(&c, buf, len);
  c.image_width = JDIMENSION(pic->W);
  c.image_height = JDIMENSION(pic->H);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  // TRUE limits the quantisation tables to baseline values.
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // The API takes non-const rows, but compression only reads them.
    JSAMPROW row = const_cast<uint8_t*>(pic->RGBA.data()) + size_t(c.next_scanline) * pic->W * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return nullptr;
}

}  // namespace

std::vector<uint8_t> EncodeJPEG(const Picture& pic, int quality) {
  // The length check guarantees every scanline read in jpegEncodeRun lies inside RGBA.
  if (pic.empty() || pic.RGBA.size() != size_t(pic.W) * pic.H * 4) return {};
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpegErr je;
  const char* err = jpegEncodeRun(&pic, quality, &buf, &len, &je);
  std::vector<uint8_t> out;
  if (!err && buf) out.assign(buf, buf + len);
  // buf is freed on failure too, since the library may have allocated it before the jump; freeing
  // a null pointer does nothing.
  std::free(buf);
  return out;
}

}  // namespace kv
