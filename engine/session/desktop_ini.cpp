// Windows marks localized system folders (Desktop, Documents, …) with a desktop.ini whose
// LocalizedResourceName points at a shell32.dll string by negative number. Recognising it lets a
// search for "바탕화면" find the folder that is named Desktop on disk.
// Cost: only files named desktop.ini of at most 4 KiB are read; aliases are stored under the
// session's mu (exclusive), taken and released inside addDirAlias.
#include <algorithm>
#include <map>

#include "engine/base/textcase.h"
#include "engine/session/session.h"
#include "engine/base/utf16.h"

namespace kv {

namespace {

// Maps the number after "shell32.dll," to every name the folder may be searched by. The keys are
// matched exactly, so a value must keep its minus sign. The table is built once, on the first
// call.
const std::map<std::string, std::vector<std::string>>& knownFolders() {
  static const std::map<std::string, std::vector<std::string>> t = {
      {"-21769", {"바탕화면", "Desktop", "デスクトップ", "桌面", "Escritorio", "Bureau", "Рабочий стол"}},
      {"-21770", {"문서", "Documents", "ドキュメント", "文档", "文件", "Documentos", "Dokumente", "Tài liệu", "Документы"}},
      {"-21798", {"다운로드", "Downloads", "ダウンロード", "下载", "下載", "Descargas", "Téléchargements", "Tải xuống", "Загрузки"}},
      {"-21779", {"사진", "Pictures", "ピクチャ", "图片", "圖片", "Imágenes", "Images", "Bilder", "Hình ảnh", "Изображения"}},
      {"-21790", {"음악", "Music", "ミュージック", "音乐", "音樂", "Música", "Musique", "Musik", "Nhạc", "Музыка"}},
      {"-21791", {"동영상", "Videos", "ビデオ", "视频", "影片", "Vídeos", "Vidéos", "Video", "Видео"}},
      {"-21796", {"즐겨찾기", "Favorites", "お気に入り", "收藏夹", "我的最愛", "Favoritos", "Favoris", "Favoriten", "Mục ưa thích", "Избранное"}},
      {"-21782", {"저장된 게임", "Saved Games"}},
      {"-21785", {"연락처", "Contacts"}},
      {"-21762", {"링크", "Links"}},
  };
  return t;
}


// Keeps the text between the first and the last character not in cut, and returns empty when every
// character is in cut: trim("  a b ", " ") gives "a b".
std::string trim(std::string_view s, std::string_view cut) {
  size_t a = s.find_first_not_of(cut);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(cut);
  return std::string(s.substr(a, b - a + 1));
}

// Case-insensitive comparison for the alias rules: ASCII letters fold; other text must match.
bool equalFold(const std::string& a, const std::string& b) { return asciiLower(a) == asciiLower(b); }

}  // namespace

// The leading byte-order mark picks the decoding, and the mark itself is dropped. Text with no
// mark is taken byte for byte.
std::string decodeDesktopIniText(Bytes b) {
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return utf16leToUTF8(b.subspan(2));
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return utf16beToUTF8(b.subspan(2));
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return std::string(b.begin() + 3, b.end());
  return std::string(b.begin(), b.end());
}

std::vector<std::string> parseDesktopIniAliases(Bytes b) {
  std::string text = decodeDesktopIniText(b);
  const std::string prefix = "localizedresourcename=";
  size_t pos = 0;
  // The `<=` reads a last line with no newline. pos = nl + 1 then passes the end and ends the
  // loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    // The cut set is given a length of 4 so that it holds the NUL, which a plain literal would end
    // at.
    std::string line = trim(std::string_view(text).substr(pos, nl - pos), std::string_view(" \t\r\0", 4));
    pos = nl + 1;
    // The key is compared in any ASCII case. A line shorter than the prefix gives a shorter
    // substring, which never matches.
    if (asciiLower(line.substr(0, prefix.size())) != prefix) continue;
    std::string v = trim(std::string_view(line).substr(prefix.size()), std::string_view(" \t\r\0", 4));
    // Only the first LocalizedResourceName line counts: every branch from here returns, even on an
    // empty value.
    if (v.empty()) return {};
    // Example: "@%SystemRoot%\system32\shell32.dll,-21770" gives the key "-21770" and the
    // Documents names. Twelve is the length of "shell32.dll,". Another DLL or an unknown number
    // gives nothing.
    if (v[0] == '@') {
      std::string lv = asciiLower(v);
      size_t m = lv.rfind("shell32.dll,");
      if (m == std::string::npos) return {};
      std::string key = trim(std::string_view(v).substr(m + 12), std::string_view(" \t\r\0", 4));
      auto it = knownFolders().find(key);
      return it == knownFolders().end() ? std::vector<std::string>{} : it->second;
    }
    // A plain value becomes a single folder name, so separators, colons and control characters
    // reject it.
    for (unsigned char c : v)
      if (c == '\\' || c == '/' || c == ':' || c < 0x20) return {};
    return {v};
  }
  return {};
}

// Example: for "\Users\a\Desktop", the alias "desktop" equals the last name and is skipped, while
// "바탕화면" is added once. The lock is taken only after these cheap checks.
void Session::addDirAlias(const std::string& path, const std::string& alias0) {
  std::string alias = trim(alias0, " \t\r\n");
  if (path.empty() || alias.empty()) return;
  size_t bs = path.rfind('\\');
  std::string last = bs == std::string::npos ? path : path.substr(bs + 1);
  if (equalFold(alias, last)) return;
  std::unique_lock lk(mu);
  auto& list = dirAlias[path];
  for (auto& a : list)
    if (equalFold(a, alias)) return;
  list.push_back(alias);
}

void Session::registerDesktopIni(const FileEntry& e) {
  // The length test comes first so that most names are never lower-cased.
  if (e.Name.size() != 11 || asciiLower(e.Name) != "desktop.ini") return;
  // Runs are read as raw bytes, so compressed files are skipped, as are poor-quality ones.
  if (e.Dir.empty() || e.Size < 1 || e.Size > 4096 || e.Q == 1 || e.Comp != 0) return;
  std::vector<uint8_t> buf;
  if (!e.Res.empty()) {
    buf.assign(e.Res.begin(), e.Res.begin() + std::min<size_t>(e.Res.size(), size_t(e.Size)));
  } else if (D && !e.Runs.empty()) {
    // The buffer starts as zeros, so holes (Off < 0) stay zero. Each run is cut at Size.
    buf.assign(size_t(e.Size), 0);
    int64_t at = 0;
    for (auto& r : e.Runs) {
      if (at >= e.Size) break;
      int64_t n = std::min(r.Len, e.Size - at);
      if (n <= 0) continue;
      if (r.Off >= 0) D->ReadAt(buf.data() + at, n, r.Off);
      at += n;
    }
  } else {
    return;
  }
  // The aliases go to the folder that holds desktop.ini.
  for (auto& name : parseDesktopIniAliases(buf)) addDirAlias(e.Dir, name);
}

}  // namespace kv
