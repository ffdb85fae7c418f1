// The page's bound functions: each is called by name with a JSON array of its arguments in
// order and answers a JSON result (null for none) or a status with {"error": text}: 400 for
// arguments that are not what the function takes, 404 for an unknown name, 409 for a refusal
// (the task layer's translated messages), 500 for a fault inside the function.
#pragma once
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_state.h"

namespace kv {

using ojson = nlohmann::ordered_json;

// The arguments of one call. Missing arguments read as empty values; an argument of another
// type than the function takes fails the call with 400.
class Args {
 public:
  explicit Args(nlohmann::json a) : a_(std::move(a)) {}
  const nlohmann::json& at(size_t i) const;
  std::string str(size_t i) const;
  bool boolean(size_t i) const;
  int64_t integer(size_t i) const;
  std::vector<int32_t> ids(size_t i) const;
  std::vector<std::string> strs(size_t i) const;
  // The whole argument array, for bindings that hand it on unchanged.
  const nlohmann::json& all() const { return a_; }

 private:
  nlohmann::json a_;
};

// A refusal or failure a binding answers with instead of a result.
struct RpcFail {
  int status;
  std::string text;
};
// A refusal from an engine or the task layer: 409 with its text.
[[noreturn]] void refuse(const engErr& e);

using Binding = std::function<ojson(App&, const Args&)>;
// Every bound function by name (rpc_table.cpp).
const std::map<std::string, Binding>& bindings();

struct RpcAnswer {
  int status = 200;
  std::string body;  // JSON
};
// Parses the body (a JSON array; an empty body is no arguments) and runs the binding.
RpcAnswer callBinding(App& app, const std::string& name, const std::string& body);

}  // namespace kv
