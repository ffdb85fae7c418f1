// The fixed tables that classify found files: categories, where a file was found, quality.
// Names are Korean and translated when shown. The categories themselves, and the category of an
// extension, come from the format records (engine/formats).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>


namespace kv {

enum Category : uint8_t { CatOther = 0, CatPhotos = 1, CatDocuments = 2, CatVideos = 3, CatMusic = 4, CatArchives = 5 };
constexpr int kCats = 6;

// Category of a lower-case extension; unknown extensions are 0. Its table is the format list
// (engine/formats/list.cpp), one layer up: the session only asks, it never names a format.
uint8_t CatOfExt(std::string_view ext);

inline constexpr std::array<std::string_view, kCats> kCatNames = {"기타", "사진", "문서", "영상", "음악", "압축"};

enum SrcCode : uint8_t { SrcNTFS = 1, SrcFAT = 2, SrcExFAT = 3, SrcOldNTFS = 4, SrcCarved = 5 };
// Indexed by source code; 0 is unused.
inline constexpr std::array<std::string_view, 6> kSrcNames = {"", "NTFS", "FAT", "exFAT", "포맷 전 기록", "RAW 검색"};

// How recoverable a found file is judged to be; names indexed by value.
enum Quality : uint8_t { QUnverified = 0, QPoor = 1, QFair = 2, QGood = 3 };
inline constexpr std::array<std::string_view, 4> kQualityNames = {"확인 안 됨", "나쁨", "보통", "좋음 (추정)"};

// A folder name of the found-files tree in the current language: the names the scan makes up
// itself are translated (path is the folder's full path), every other name is kept as found.
std::string TranslateTreeName(const std::string& name, const std::string& path);

}  // namespace kv
