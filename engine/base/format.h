// printf-style formatting for every message of the system. Verbs follow printf (%d %s %x %X
// %f %c %q %%, with flags, width and precision); %v prints a value's default text form (an
// integer in decimal, a float in its shortest exact form, a string or error as its text).
// Format strings come from the translation tables, so a verb that does not fit its argument,
// a missing argument or an extra one never crashes: it is written out visibly instead.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace kv {

struct engErr;

struct FmtArg {
  enum Kind { Int, Uint, Float, Str, Bool } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string_view s;
  bool b = false;

  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FmtArg(T v) : kind(Int), i(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FmtArg(T v) : kind(Uint), u(v) {}
  FmtArg(bool v) : kind(Bool), b(v) {}
  FmtArg(double v) : kind(Float), d(v) {}
  FmtArg(float v) : kind(Float), d(v) {}
  FmtArg(const char* v) : kind(Str), s(v ? v : "") {}
  FmtArg(std::string_view v) : kind(Str), s(v) {}
  FmtArg(const std::string& v) : kind(Str), s(v) {}
  // Other text types that read as a string view (a found file's name, folder or note), which
  // would otherwise match both string constructors.
  template <class T, std::enable_if_t<std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::string> &&
                                          !std::is_convertible_v<const T&, const char*>,
                                      int> = 0>
  FmtArg(const T& v) : kind(Str), s(std::string_view(v)) {}
  FmtArg(const engErr& e);
};

std::string vformat(std::string_view fmt, std::span<const FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view fmt, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return vformat(fmt, {});
  } else {
    const FmtArg arr[] = {FmtArg(a)...};
    return vformat(fmt, arr);
  }
}

}  // namespace kv
