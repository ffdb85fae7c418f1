// The engine's error value: one message text, already translated when it was made. Errors
// are returned, never thrown across module boundaries. End-of-file is an error value of its
// own so that short reads can be told from failures.
#pragma once
#include <string>
#include <utility>

namespace kv {

struct engErr {
  std::string s;
  bool eof = false;

  engErr() = default;
  explicit engErr(std::string msg) : s(std::move(msg)) {}
  static engErr EndOfFile() {
    engErr e("EOF");
    e.eof = true;
    return e;
  }

  const std::string& Error() const { return s; }
  bool isEOF() const { return eof; }
  explicit operator bool() const { return eof || !s.empty(); }
};

}  // namespace kv
