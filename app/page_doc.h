// The page served at "/": one HTML document built into the binary.
#pragma once
#include <string_view>

namespace kv {

std::string_view pageDocument();

}  // namespace kv
