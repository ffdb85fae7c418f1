// SHA-256 digests, one-shot or fed piece by piece (the system's provider does the work).
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "engine/base/bytes.h"

namespace kv {

using Digest256 = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(Bytes b);
  // The digest of everything fed so far; the object is spent afterwards.
  Digest256 Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

Digest256 SHA256Of(Bytes b);

}  // namespace kv
