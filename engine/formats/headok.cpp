#include "engine/formats/headok.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv {

namespace {

using Sigs = std::vector<std::string>;

const std::unordered_map<std::string, Sigs>& table() {
  static const std::unordered_map<std::string, Sigs> t = [] {
    std::unordered_map<std::string, Sigs> m;
    auto add = [&](std::initializer_list<const char*> exts, Sigs s) {
      for (auto e : exts) m[e] = s;
    };
    using namespace std::string_literals;
    add({"jpg", "jpeg"}, {"\xFF\xD8\xFF"});
    add({"png"}, {"\x89PNG"});
    add({"gif"}, {"GIF8"});
    add({"pdf"}, {"%PDF"});
    add({"bmp"}, {"BM"});
    add({"psd"}, {"8BPS"});
    add({"docx", "xlsx", "pptx", "hwpx", "apk"}, {"PK\x03\x04"});
    add({"zip"}, {"PK\x03\x04", "PK\x05\x06"});
    add({"doc", "xls", "ppt", "hwp"}, {"\xD0\xCF\x11\xE0"});
    add({"7z"}, {"7z\xBC\xAF"});
    add({"rar"}, {"Rar!"});
    add({"avi", "wav", "webp"}, {"RIFF"});
    add({"mkv", "webm"}, {"\x1A\x45\xDF\xA3"});
    add({"flac"}, {"fLaC"});
    add({"ogg"}, {"OggS"});
    add({"wmv", "wma"}, {"\x30\x26\xB2\x75"});
    add({"exe"}, {"MZ"});
    add({"tif", "tiff", "nef", "dng"}, {"II*\0"s, "MM\0*"s});
    add({"cr2", "arw"}, {"II*\0"s});
    return m;
  }();
  return t;
}

bool isISOMedia(std::string_view e) {
  for (auto x : {"mp4", "mov", "m4a", "m4v", "3gp", "cr3", "avif", "heic", "heif"})
    if (e == x) return true;
  return false;
}

}  // namespace

HeadCheck HeadOK(std::string_view ext, Bytes h) {
  if (isISOMedia(ext)) {
    if (h.size() < 12) return {true, false};
    for (auto box : {"ftyp", "moov", "wide", "mdat", "free", "skip"})
      if (std::memcmp(h.data() + 4, box, 4) == 0) return {true, true};
    return {true, false};
  }
  if (ext == "mp3") {
    if (h.size() < 3) return {true, false};
    if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') return {true, true};
    return {true, h[0] == 0xFF && h[1] >= 0xE0};
  }
  auto it = table().find(std::string(ext));
  if (it == table().end()) return {false, false};
  for (auto& s : it->second)
    if (h.size() >= s.size() && std::memcmp(h.data(), s.data(), s.size()) == 0) return {true, true};
  return {true, false};
}

}  // namespace kv
