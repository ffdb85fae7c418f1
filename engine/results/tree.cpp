// Placeholder until the folder trees land.
#include "engine/core/session.h"

namespace kv {

void Session::ensureTree(bool) {}

}  // namespace kv
