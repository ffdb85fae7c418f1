// Turning found names into safe, free output paths. Every writer of the system (recovery save,
// file repair, backup export) names its outputs through these two.
#pragma once
#include <string>

namespace kv {

// One path component that Windows (and Linux) accept: control characters and <>:"/\|?* become
// "_", trailing dots and spaces go, a reserved device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, before the first dot, any case) gets a leading "_", and an over-long name is cut to
// 255 UTF-16 units (and 255 UTF-8 bytes, the Linux limit) keeping a short extension.
std::string safeComp(const std::string& name);

// path itself when nothing exists there, else the first free "stem (n).ext" for n = 2..99999;
// path unchanged when all are taken (the exclusive create that follows then fails).
std::string uniquePath(const std::string& path);

}  // namespace kv
