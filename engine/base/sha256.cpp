// SHA-256 digests. The hasher itself is the system's provider (libcrypto's EVP digest on Linux,
// BCrypt on Windows), in engine/base/port.cpp with the other differences between the systems.
#include "engine/base/sha256.h"

namespace kv {

Digest256 SHA256Of(Bytes b) {
  Sha256 h;
  h.Update(b);
  return h.Final();
}

}  // namespace kv
