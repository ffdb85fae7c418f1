// Strict picture decoders for the photo repairer. libjpeg and libpng report faults by calling
// back into us; both callbacks leave the decode through longjmp, so the decoding functions keep
// nothing with a destructor alive across setjmp (buffers come from the libraries' allocators).
#include "engine/repair/image_check.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace kv {

namespace {

// The decoder's working memory (the whole coefficient image of a progressive picture lives in
// it): a header claiming 65535 by 65535 pixels must fail here, not in the allocator.
constexpr long kJPEGMemory = 768L << 20;
// Every scan of a progressive picture walks the whole image; thousands of tiny scans are a
// known way to make a small file decode for minutes. Real encoders write a dozen or so.
constexpr int kJPEGMaxScans = 1000;

struct jpegErr {
  jpeg_error_mgr pub;
  std::jmp_buf jb;
  char msg[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<jpegErr*>(c->err);
  (*c->err->format_message)(c, e->msg);
  std::longjmp(e->jb, 1);
}

// A warning (premature end, corrupt data, extraneous bytes) means the picture came out with
// invented pixels: for a verifying decode that is a failure like any error.
void jpegMessage(j_common_ptr c, int level) {
  if (level < 0) jpegFail(c);
}

void jpegOutput(j_common_ptr) {}

void jpegProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kJPEGMaxScans) {
    auto* e = reinterpret_cast<jpegErr*>(c->err);
    std::snprintf(e->msg, sizeof e->msg, "too many scans");
    std::longjmp(e->jb, 1);
  }
}

// Source manager over two byte ranges read one after the other.
struct twoPartSrc {
  jpeg_source_mgr pub;
  Bytes part[2];
  int next = 0;
};

void srcInit(j_decompress_ptr) {}

boolean srcFill(j_decompress_ptr d) {
  auto* s = reinterpret_cast<twoPartSrc*>(d->src);
  while (s->next < 2) {
    Bytes p = s->part[s->next++];
    if (!p.empty()) {
      s->pub.next_input_byte = p.data();
      s->pub.bytes_in_buffer = p.size();
      return TRUE;
    }
  }
  // Running out of data is the premature-end warning, which ends the verifying decode.
  WARNMS(d, JWRN_JPEG_EOF);
  static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
  s->pub.next_input_byte = eoi;
  s->pub.bytes_in_buffer = 2;
  return TRUE;
}

void srcSkip(j_decompress_ptr d, long n) {
  if (n <= 0) return;
  auto* s = &d->src[0];
  while (n > long(s->bytes_in_buffer)) {
    n -= long(s->bytes_in_buffer);
    s->bytes_in_buffer = 0;
    srcFill(d);
  }
  s->next_input_byte += n;
  s->bytes_in_buffer -= size_t(n);
}

void srcTerm(j_decompress_ptr) {}

// The decode proper, C style: nothing here has a destructor that a longjmp could skip.
void decodeJPEG(Bytes body, Bytes tail, ImageCheck& r, char* msg) {
  jpeg_decompress_struct d;
  jpegErr err;
  twoPartSrc src{};
  jpeg_progress_mgr prog{};
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegFail;
  err.pub.emit_message = jpegMessage;
  err.pub.output_message = jpegOutput;
  err.msg[0] = 0;
  if (setjmp(err.jb)) {
    std::memcpy(msg, err.msg, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&d);
    return;
  }
  jpeg_create_decompress(&d);
  d.mem->max_memory_to_use = kJPEGMemory;
  prog.progress_monitor = jpegProgress;
  d.progress = &prog;
  src.part[0] = body;
  src.part[1] = tail;
  src.pub.init_source = srcInit;
  src.pub.fill_input_buffer = srcFill;
  src.pub.skip_input_data = srcSkip;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = srcTerm;
  d.src = &src.pub;
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  JSAMPARRAY row = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE,
                                          d.output_width * d.output_components, 1);
  while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, row, 1);
  jpeg_finish_decompress(&d);
  r.Width = int(d.output_width);
  r.Height = int(d.output_height);
  r.ok = r.Width > 0 && r.Height > 0;
  jpeg_destroy_decompress(&d);
}

// libpng: errors leave through longjmp; plain warnings (an odd colour profile, say) do not make
// the picture wrong and are ignored, but benign errors (too much image data, a bad ancillary
// chunk) are raised to errors.
constexpr png_uint_32 kPNGMaxSide = 100000;
constexpr uint64_t kPNGMaxPixels = uint64_t(1) << 29;

struct pngIn {
  Bytes data;
  size_t pos = 0;
};

void pngRead(png_structp p, png_bytep out, size_t n) {
  auto* in = static_cast<pngIn*>(png_get_io_ptr(p));
  if (n > in->data.size() - in->pos) png_error(p, "unexpected end of data");
  std::memcpy(out, in->data.data() + in->pos, n);
  in->pos += n;
}

struct pngErrCtx {
  std::jmp_buf jb;
  char msg[256];
};

void pngError(png_structp p, png_const_charp m) {
  auto* c = static_cast<pngErrCtx*>(png_get_error_ptr(p));
  std::snprintf(c->msg, sizeof c->msg, "%s", m ? m : "png error");
  std::longjmp(c->jb, 1);
}

void pngWarn(png_structp, png_const_charp) {}

void decodePNG(Bytes data, ImageCheck& r, char* msg) {
  pngIn in{data, 0};
  pngErrCtx ctx;
  ctx.msg[0] = 0;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, pngError, pngWarn);
  if (!p) return;
  png_infop info = png_create_info_struct(p);
  png_bytep volatile row = nullptr;
  if (!info) {
    png_destroy_read_struct(&p, nullptr, nullptr);
    return;
  }
  if (setjmp(ctx.jb)) {
    std::snprintf(msg, 256, "%s", ctx.msg);
    if (row) png_free(p, row);
    png_destroy_read_struct(&p, &info, nullptr);
    return;
  }
  png_set_read_fn(p, &in, pngRead);
  png_set_user_limits(p, kPNGMaxSide, kPNGMaxSide);
  png_set_chunk_malloc_max(p, 64 << 20);
  png_set_benign_errors(p, 0);
  png_read_info(p, info);
  png_uint_32 w = png_get_image_width(p, info), h = png_get_image_height(p, info);
  if (uint64_t(w) * h > kPNGMaxPixels) png_error(p, "picture too large");
  int passes = png_set_interlace_handling(p);
  png_read_update_info(p, info);
  row = static_cast<png_bytep>(png_malloc(p, png_get_rowbytes(p, info)));
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(p, row, nullptr);
  png_read_end(p, nullptr);
  png_free(p, row);
  row = nullptr;
  r.Width = int(w);
  r.Height = int(h);
  r.ok = w > 0 && h > 0;
  png_destroy_read_struct(&p, &info, nullptr);
}

}  // namespace

ImageCheck verifyJPEG(Bytes body, Bytes tail) {
  ImageCheck r;
  char msg[JMSG_LENGTH_MAX] = {0};
  decodeJPEG(body, tail, r, msg);
  if (!r.ok) r.err = msg[0] ? msg : "jpeg: invalid image";
  return r;
}

ImageCheck verifyPNG(Bytes data) {
  ImageCheck r;
  char msg[256] = {0};
  decodePNG(data, r, msg);
  if (!r.ok) r.err = msg[0] ? msg : "png: invalid image";
  return r;
}

ImageCheck decodeBMP(Bytes b) {
  ImageCheck r;
  auto fail = [&](const char* m) {
    r.err = m;
    return r;
  };
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return fail("bmp: invalid format");
  uint32_t pixOff = le32(b, 10), dib = le32(b, 14);
  if (dib != 40 && dib != 108 && dib != 124) return fail("bmp: unsupported BMP image");
  if (uint64_t(14) + dib > b.size()) return fail("unexpected EOF");
  int32_t w = int32_t(le32(b, 18)), h = int32_t(le32(b, 22));
  uint16_t planes = le16(b, 26), bpp = le16(b, 28);
  uint32_t comp = le32(b, 30);
  if (planes != 1 || w <= 0 || h == 0 || h == INT32_MIN) return fail("bmp: unsupported BMP image");
  uint64_t headers = 14 + uint64_t(dib);
  if (comp == 3) {
    // Bit fields are accepted only when they say what plain 32-bit pixels mean anyway.
    if (bpp != 32) return fail("bmp: unsupported BMP image");
    if (dib == 40) headers += 12;
    if (headers > b.size() || 66 > b.size()) return fail("unexpected EOF");
    if (le32(b, 54) != 0xFF0000 || le32(b, 58) != 0xFF00 || le32(b, 62) != 0xFF) return fail("bmp: unsupported BMP image");
    if (dib > 40 && le32(b, 66) != 0xFF000000) return fail("bmp: unsupported BMP image");
  } else if (comp != 0) {
    return fail("bmp: unsupported BMP image");
  }
  uint64_t palette = 0;
  switch (bpp) {
    case 1: case 2: case 4: case 8: {
      uint64_t used = le32(b, 46);
      if (used == 0) used = uint64_t(1) << bpp;
      if (used > (uint64_t(1) << bpp)) return fail("bmp: unsupported BMP image");
      palette = used * 4;
      break;
    }
    case 24: case 32:
      break;
    default:
      return fail("bmp: unsupported BMP image");
  }
  if (uint64_t(pixOff) != headers + palette) return fail("bmp: unsupported BMP image");
  uint64_t ah = uint64_t(h < 0 ? -int64_t(h) : int64_t(h));
  uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
  if (uint64_t(pixOff) + stride * ah > b.size()) return fail("unexpected EOF");
  // Palette indexes past the palette are read as black, as other decoders do; every other
  // pixel value is valid, so the checks above are the whole decode.
  r.ok = true;
  r.Width = w;
  r.Height = int(ah);
  return r;
}

}  // namespace kv
