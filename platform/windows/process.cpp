// The process on Windows: arguments taken from the wide command line and handed on as UTF-8,
// standard streams in binary mode (no "\n" → "\r\n", so every output byte equals Linux's) with
// the console reading them as UTF-8, the elevation of the process token, and the user's UI
// language; Explorer for "open folder", and the application's window as Edge in app mode with a
// data folder of its own under %LOCALAPPDATA%\Kirovel2 (else the default browser).
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>

#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"
#include "platform/windows/device_io.h"

namespace kv::platform {

std::vector<std::string> ProcessArgs(int argc, char** argv) {
  // No "insert a disk" box when a drive letter without media is asked about.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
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

namespace {

// One argument of a command line as the C runtime's parser reads it back: quoted when it holds
// a space or a tab, backslashes doubled only before a quote.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

using win::wide;

// The program and its argument text (each argument already quoted as it needs); not waited for.
engErr startProcess(const std::wstring& exe, const std::wstring& args) {
  std::wstring cmd = quoteArg(exe) + L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return engErr(win::narrow(exe) + ": " + win::sysMessage(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

// Edge as installed for the machine (its App Paths entry), else in its usual folders.
std::wstring edgePath() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = sizeof buf;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    n = sizeof buf;
    if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr, RRF_RT_REG_SZ,
                     nullptr, buf, &n) == ERROR_SUCCESS &&
        GetFileAttributesW(buf) != INVALID_FILE_ATTRIBUTES)
      return buf;
  }
  for (const wchar_t* env : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    std::wstring base = wide(win::envOf(env));
    if (base.empty()) continue;
    std::wstring p = base + L"\\Microsoft\\Edge\\Application\\msedge.exe";
    if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return p;
  }
  return {};
}

// The window's browser data lives in a folder of its own that no earlier run's state survives in.
std::wstring windowDataDir() {
  std::wstring base = wide(win::envOf(L"LOCALAPPDATA"));
  std::filesystem::path d = base.empty() ? std::filesystem::temp_directory_path() / L"Kirovel2" / L"window"
                                         : std::filesystem::path(base) / L"Kirovel2" / L"window";
  std::error_code ec;
  std::filesystem::remove_all(d, ec);
  std::filesystem::create_directories(d, ec);
  return d.native();
}

}  // namespace

engErr OpenInFileManager(const std::string& path) {
  // A file is shown selected in its folder; a folder is opened.
  PathStat st = StatPath(path);
  std::wstring arg = st.exists && !st.dir ? L"/select," + quoteArg(wide(path)) : quoteArg(wide(path));
  std::wstring windir = wide(win::envOf(L"WINDIR"));
  return startProcess((windir.empty() ? std::wstring(L"C:\\Windows") : windir) + L"\\explorer.exe", arg);
}

engErr OpenAppWindow(const std::string& url) {
  std::wstring edge = edgePath();
  if (!edge.empty()) {
    std::wstring args;
    for (const std::wstring& a : {L"--app=" + wide(url), L"--user-data-dir=" + windowDataDir(), std::wstring(L"--no-first-run"),
                                  std::wstring(L"--no-default-browser-check"), std::wstring(L"--window-size=1380,860")})
      args += (args.empty() ? L"" : L" ") + quoteArg(a);
    engErr e = startProcess(edge, args);
    if (!e) return {};
  }
  HINSTANCE h = ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(h) <= 32) return engErr(url + ": error " + std::to_string(reinterpret_cast<INT_PTR>(h)));
  return {};
}

engErr AppWindowSupport() { return {}; }

}  // namespace kv::platform
