// The formatter behind Sprintf, Lf and every message. Verbs are read one by one from the
// format string; widths and precisions are capped at 1000 so that a bad translation cannot
// ask for huge strings, and a verb without its argument (or an argument without its verb) is
// written out visibly. Integer and float verbs go through snprintf into a 512-byte buffer (an
// absurd precision is cut there, never overrun). No state: safe on any thread.
#include "engine/base/format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "engine/base/errors.h"
#include "engine/base/escape.h"
#include "engine/base/utf16.h"

namespace kv {

FmtArg::FmtArg(const engErr& e) : kind(Str), s(e.Error()) {}

namespace {

std::string defaultText(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Int: return std::to_string(a.i);
    case FmtArg::Uint: return std::to_string(a.u);
    case FmtArg::Bool: return a.b ? "true" : "false";
    case FmtArg::Str: return std::string(a.s);
    case FmtArg::Float: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, a.d);
      return std::string(buf, r.ptr);
    }
  }
  return {};
}

// Quotes a string the way a log reader expects: double quotes, with \" \\ \n \t and control
// bytes escaped.
std::string quoted(std::string_view s) {
  std::string o = "\"";
  for (unsigned char c : s) appendEscaped(o, c, CtlEscape::Hex2);
  return o + "\"";
}

void pad(std::string& out, const std::string& body, int width, bool left, bool zero) {
  if (width <= int(body.size())) {
    out += body;
    return;
  }
  size_t n = size_t(width) - body.size();
  if (left) {
    out += body;
    out.append(n, ' ');
  } else if (zero && !body.empty() && (body[0] == '-' || body[0] == '+')) {
    out += body[0];
    out.append(n, '0');
    out.append(body, 1);
  } else {
    out.append(n, zero ? '0' : ' ');
    out += body;
  }
}

}  // namespace

std::string vformat(std::string_view fmt, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    size_t j = i + 1;
    std::string flags;
    while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos) flags += fmt[j++];
    int width = -1, prec = -1;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && width < 10000) width = (width < 0 ? 0 : width * 10) + (fmt[j++] - '0');
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      prec = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && prec < 10000) prec = prec * 10 + (fmt[j++] - '0');
    }
    // Widths and precisions come from translation tables; keep a typo from making huge strings.
    width = std::min(width, 1000);
    prec = std::min(prec, 1000);
    if (j >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[j];
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[next++];
    bool left = flags.find('-') != std::string::npos;
    bool zero = flags.find('0') != std::string::npos && !left;
    std::string body;
    char buf[512];
    switch (verb) {
      case 'd':
      case 'x':
      case 'X':
      case 'o':
      case 'c':
        if (a.kind == FmtArg::Int || a.kind == FmtArg::Uint || a.kind == FmtArg::Bool) {
          if (verb == 'c') {
            appendUTF8(body, a.kind == FmtArg::Int ? uint32_t(a.i) : uint32_t(a.u));
            break;
          }
          std::string spec = "%";
          for (char f : flags)
            if (f != '-' && f != '0') spec += f;
          if (prec >= 0) spec += "." + std::to_string(prec);
          if (a.kind == FmtArg::Int) {
            spec += "ll";
            spec += verb == 'd' ? 'd' : verb;
            if (verb != 'd' && a.i < 0) {  // Go prints a sign, then the magnitude
              std::snprintf(buf, sizeof buf, ("-" + spec).c_str(), (unsigned long long)(-(a.i + 1)) + 1);
            } else {
              std::snprintf(buf, sizeof buf, spec.c_str(), (long long)a.i);
            }
          } else {
            spec += "ll";
            spec += verb == 'd' ? 'u' : verb;
            std::snprintf(buf, sizeof buf, spec.c_str(), (unsigned long long)(a.kind == FmtArg::Bool ? a.b : a.u));
          }
          body = buf;
        } else if (a.kind == FmtArg::Float) {
          body = defaultText(a);
        } else {
          body = std::string(a.s);
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'g': {
        double v = a.kind == FmtArg::Float ? a.d : a.kind == FmtArg::Int ? double(a.i) : double(a.u);
        if (a.kind == FmtArg::Str || a.kind == FmtArg::Bool) {
          body = defaultText(a);
          break;
        }
        std::string spec = "%";
        for (char f : flags)
          if (f != '-' && f != '0') spec += f;
        spec += "." + std::to_string(prec >= 0 ? std::min(prec, 100) : (verb == 'g' ? -1 : 6));
        if (prec < 0 && verb == 'g') spec = "%";
        spec += verb;
        std::snprintf(buf, sizeof buf, spec.c_str(), v);
        body = buf;
        break;
      }
      case 'q':
        body = a.kind == FmtArg::Str ? quoted(a.s) : defaultText(a);
        break;
      case 's':
      case 'v':
      default:
        body = defaultText(a);
        if (prec >= 0 && a.kind == FmtArg::Str && body.size() > size_t(prec)) body.resize(size_t(prec));
        break;
    }
    pad(out, body, width, left, zero && verb != 's' && verb != 'v' && verb != 'q');
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += defaultText(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace kv
