// The categories found files are sorted into, and the category of a file name's extension.
// They sit with the formats because a format's record names its category; the Korean names
// shown for them stay with the session's tables.
#pragma once
#include <cstdint>
#include <string_view>

namespace kv {

enum Category : uint8_t { CatOther = 0, CatPhotos = 1, CatDocuments = 2, CatVideos = 3, CatMusic = 4, CatArchives = 5 };
constexpr int kCats = 6;

// Category of a lower-case extension from the format records; unknown extensions are 0.
uint8_t CatOfExt(std::string_view ext);

}  // namespace kv
