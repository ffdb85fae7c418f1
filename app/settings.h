// The user's settings: interface language and theme, one line each in "lang.txt" and
// "theme.txt" of the settings folder ($XDG_CONFIG_HOME/Kirovel2, else ~/.config/Kirovel2).
// A missing or unreadable file falls back to the environment's language and the light theme;
// a folder that cannot be created makes the writes fail silently (the choice then lasts for
// this run only).
#pragma once
#include <string>

namespace kv {

std::string configDir();
// The stored language when it is one of the interface languages, else the environment's.
std::string loadLang();
// "dark" or "light" (the default).
std::string loadTheme();
// Stores and applies a language; false (nothing changed) for a code that is not in the list.
bool setLangSetting(const std::string& code);
// Stores "light" or "dark"; false (nothing changed) for any other value.
bool setThemeSetting(const std::string& theme);

}  // namespace kv
