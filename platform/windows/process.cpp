// The process on Windows: arguments taken from the wide command line and handed on as UTF-8,
// standard streams in binary mode (no "\n" → "\r\n", so every output byte equals Linux's) with
// the console reading them as UTF-8, the elevation of the process token, and the user's UI
// language. The application window and the file manager come with the application's part;
// until then they answer that they are not supported.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>

#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"

namespace kv::platform {

std::vector<std::string> ProcessArgs(int argc, char** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> out;
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return std::vector<std::string>(argv, argv + argc);
  for (int i = 0; i < n; ++i) out.push_back(u8str(std::filesystem::path(w[i])));
  LocalFree(w);
  return out;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void IgnoreBrokenPipe() {}

bool IsElevated() {
  HANDLE tok = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tok)) return false;
  TOKEN_ELEVATION e{};
  DWORD n = 0;
  bool ok = GetTokenInformation(tok, TokenElevation, &e, sizeof e, &n) && e.TokenIsElevated;
  CloseHandle(tok);
  return ok;
}

std::string DefaultLang() {
  LANGID id = GetUserDefaultUILanguage();
  switch (PRIMARYLANGID(id)) {
    case LANG_KOREAN: return "ko";
    case LANG_JAPANESE: return "ja";
    case LANG_CHINESE: {
      WORD sub = SUBLANGID(id);
      return sub == SUBLANG_CHINESE_TRADITIONAL || sub == SUBLANG_CHINESE_HONGKONG || sub == SUBLANG_CHINESE_MACAU ? "zh-TW"
                                                                                                                    : "zh-CN";
    }
    case LANG_SPANISH: return "es";
    case LANG_FRENCH: return "fr";
    case LANG_GERMAN: return "de";
    case LANG_VIETNAMESE: return "vi";
    case LANG_RUSSIAN: return "ru";
    default: return "en";
  }
}

engErr OpenInFileManager(const std::string&) { return engErr(L("이 기능은 Windows에서 아직 지원하지 않습니다")); }
engErr OpenAppWindow(const std::string&) { return engErr(L("이 기능은 Windows에서 아직 지원하지 않습니다")); }
engErr AppWindowSupport() { return engErr(L("이 기능은 Windows에서 아직 지원하지 않습니다")); }

}  // namespace kv::platform
