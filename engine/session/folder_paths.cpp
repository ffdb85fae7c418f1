/*
 * Translates a stored folder path one name at a time, passing each name together with its path so
 * far, so that names are recognised in context; empty names stay as they are.
 */
#include "engine/session/folder_paths.h"

#include "engine/session/tables.h"

namespace kv {

std::string TranslateTreePath(const std::string& dir) {
  std::string out, prefix;
  for (size_t i = 0; i <= dir.size();) {
    size_t j = dir.find('\\', i);
    if (j == std::string::npos) j = dir.size();
    std::string name = dir.substr(i, j - i);
    if (i > 0) {
      out += '\\';
      prefix += '\\';
    }
    prefix += name;
    out += name.empty() ? name : TranslateTreeName(name, prefix);
    i = j + 1;
  }
  return out;
}

}  // namespace kv
