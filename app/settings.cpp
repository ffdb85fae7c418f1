/*
 * Settings kept as one-line text files in configDir(). Reads trim whitespace and then validate,
 * falling back to a default. Setters validate before writing, so a rejected value never reaches a
 * file.
 */
#include "app/settings.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string readSetting(const char* name) {
  // A missing file leaves nothing to copy, so ss.str() is empty and the callers' fallbacks apply.
  std::ifstream f(u8path(configDir()) / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return trimmed(ss.str());
}

void writeSetting(const char* name, const std::string& v) {
  std::error_code ec;
  fs::create_directories(u8path(configDir()), ec);
  // Neither the folder creation nor the write reports failure.
  std::ofstream(u8path(configDir()) / name, std::ios::binary | std::ios::trunc) << v;
}

}  // namespace

std::string configDir() { return platform::SettingsDir(); }

std::string loadLang() {
  std::string v = readSetting("lang.txt");
  return IsLangCode(v) ? v : platform::DefaultLang();
}

std::string loadTheme() {
  std::string v = readSetting("theme.txt");
  return v == "dark" ? "dark" : "light";
}

bool setLangSetting(const std::string& code) {
  // The language must also be applied by SetLang before it is stored, so a code that cannot be
  // applied is never written.
  if (!IsLangCode(code) || !SetLang(code)) return false;
  writeSetting("lang.txt", code);
  return true;
}

bool setThemeSetting(const std::string& theme) {
  if (theme != "light" && theme != "dark") return false;
  writeSetting("theme.txt", theme);
  return true;
}

}  // namespace kv
