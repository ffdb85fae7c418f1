// Escaping one byte of a quoted string, shared by the log's quoted values (%q) and the
// scan-session file's JSON strings. Both write \" \\ \n \r \t; they differ in how the other
// control bytes look, and each keeps its own form because both end up in files users keep:
// the log writes \x1b, JSON needs \u001b. Bytes from 0x20 up are copied unchanged (UTF-8
// checking, where wanted, is the caller's).
#pragma once
#include <string>

namespace kv {

enum class CtlEscape { Hex2, JSONUnicode };  // \xhh or \u00hh for the other control bytes

void appendEscaped(std::string& o, unsigned char c, CtlEscape ctl);

}  // namespace kv
