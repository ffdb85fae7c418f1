// A stored folder path ("\[RAW 검색]\사진\jpg", "\파티션1 (FAT)\docs") as a person reads it:
// every name the scan made up, in the current language. Stored paths stay Korean so that
// session files, scripts and --dir have one stable form; only what is shown is translated.
#pragma once
#include <string>

namespace kv {

// dir with each made-up folder name translated; the separators and found names are kept.
std::string TranslateTreePath(const std::string& dir);

}  // namespace kv
