// The extension → category table, built once on first use (thread-safe static) and read-only
// after; a lookup is one hash probe.
#include "engine/session/tables.h"

#include <string>
#include <unordered_map>

namespace kv {

uint8_t CatOfExt(std::string_view ext) {
  static const std::unordered_map<std::string, uint8_t> m = [] {
    std::unordered_map<std::string, uint8_t> t;
    const std::pair<uint8_t, const char*> rows[] = {
        {1, "jpg jpeg png gif bmp tif tiff heic heif webp raw cr2 cr3 nef arw dng orf rw2 psd ai svg ico"},
        {2, "doc docx xls xlsx ppt pptx hwp hwpx pdf txt rtf csv odt ods odp xml html htm md log cell show"},
        {3, "mp4 mov avi mkv wmv flv webm m4v 3gp mts m2ts ts mpg mpeg vob"},
        {4, "mp3 wav m4a aac flac ogg wma amr"},
        {5, "zip 7z rar alz egg gz tar bz2 xz cab iso"},
    };
    for (auto& [cat, list] : rows) {
      std::string w;
      for (const char* p = list;; ++p) {
        if (*p == ' ' || *p == 0) {
          if (!w.empty()) t[w] = cat;
          w.clear();
          if (*p == 0) break;
        } else {
          w += *p;
        }
      }
    }
    return t;
  }();
  auto it = m.find(std::string(ext));
  return it == m.end() ? 0 : it->second;
}

}  // namespace kv
