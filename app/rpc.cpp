/*
 * Argument reading and dispatch for the page's bound functions. callBinding looks the name up in
 * bindings(), parses the body into an argument array, wraps it in Args and runs the binding. The
 * Args readers treat a missing or null argument as an empty value and throw RpcFail 400 through
 * badArg for a wrong type, while refuse throws RpcFail 409. callBinding catches these and every
 * other exception and turns each into a status with an {"error": text} body.
 */
#include "app/rpc.h"

#include <exception>
#include <limits>

#include "engine/i18n/i18n.h"

namespace kv {

namespace {

// The position is reported one-based, so index 0 reads as "argument 1".
[[noreturn]] void badArg(size_t i, const char* want) {
  throw RpcFail{400, Sprintf("argument %d: %s expected", int(i + 1), want)};
}

// Dumped with error_handler_t::replace, so an error text holding broken UTF-8 still gives a body
// instead of throwing from dump.
std::string errorBody(const std::string& text) {
  return ojson{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void refuse(const engErr& e) { throw RpcFail{409, e.Error()}; }

// A non-array argument set or an index past its end gives a shared static null, which each typed
// reader treats as a missing argument.
const nlohmann::json& Args::at(size_t i) const {
  static const nlohmann::json null;
  return a_.is_array() && i < a_.size() ? a_[i] : null;
}

std::string Args::str(size_t i) const {
  auto& v = at(i);
  if (v.is_null()) return {};
  if (!v.is_string()) badArg(i, "text");
  return v.get<std::string>();
}

bool Args::boolean(size_t i) const {
  auto& v = at(i);
  if (v.is_null()) return false;
  if (!v.is_boolean()) badArg(i, "true or false");
  return v.get<bool>();
}

int64_t Args::integer(size_t i) const {
  auto& v = at(i);
  if (v.is_null()) return 0;
  // An unsigned value above INT64_MAX is clamped to INT64_MAX instead of going through
  // get<int64_t>.
  if (v.is_number_integer()) return v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // d == d rejects NaN, and the bounds keep the cast inside int64 range: 3.9 gives 3, while 1e19
    // or infinity falls through to badArg.
    if (d == d && d > -9.2e18 && d < 9.2e18) return int64_t(d);
  }
  badArg(i, "a number");
}

std::vector<int32_t> Args::ids(size_t i) const {
  auto& v = at(i);
  std::vector<int32_t> out;
  if (v.is_null()) return out;
  if (!v.is_array()) badArg(i, "a list of numbers");
  for (auto& x : v) {
    if (!x.is_number_integer()) badArg(i, "a list of numbers");
    int64_t n = x.get<int64_t>();
    // Out-of-range ids fail the whole call; for example 3000000000 is refused with "32-bit
    // numbers" and no partial list is returned.
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) badArg(i, "32-bit numbers");
    out.push_back(int32_t(n));
  }
  return out;
}

std::vector<std::string> Args::strs(size_t i) const {
  auto& v = at(i);
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_array()) badArg(i, "a list of texts");
  for (auto& x : v) {
    if (!x.is_string()) badArg(i, "a list of texts");
    out.push_back(x.get<std::string>());
  }
  return out;
}

RpcAnswer callBinding(App& app, const std::string& name, const std::string& body) {
  auto& t = bindings();
  auto it = t.find(name);
  if (it == t.end()) return {404, errorBody("unknown function: " + name)};
  nlohmann::json args = nlohmann::json::array();
  // A body that is empty or only whitespace keeps the empty array, meaning no arguments.
  if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
    // With exceptions off, malformed JSON comes back as a discarded value, which the next line
    // checks.
    args = nlohmann::json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_array()) return {400, errorBody("the body must be a JSON array of arguments")};
  }
  try {
    ojson r = it->second(app, Args(std::move(args)));
    return {200, r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  } catch (const RpcFail& f) {
    // RpcFail is caught first so that badArg's 400 and refuse's 409 keep their status; anything
    // else becomes 500.
    return {f.status, errorBody(f.text)};
  } catch (const std::exception& e) {
    return {500, errorBody(e.what())};
  } catch (...) {
    return {500, errorBody("unknown fault")};
  }
}

}  // namespace kv
