// SHA-256 over libcrypto's EVP digest. A context that cannot be made leaves the hasher inert
// (its digest is all zeros) rather than failing the caller; one Sha256 object per thread.
#include "engine/base/sha256.h"

#include <openssl/evp.h>

namespace kv {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : p_(std::make_unique<Impl>()) {
  p_->ctx = EVP_MD_CTX_new();
  if (p_->ctx) EVP_DigestInit_ex(p_->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(p_->ctx); }

void Sha256::Update(Bytes b) {
  if (p_->ctx && !b.empty()) EVP_DigestUpdate(p_->ctx, b.data(), b.size());
}

Digest256 Sha256::Final() {
  Digest256 d{};
  unsigned int n = 0;
  if (p_->ctx) EVP_DigestFinal_ex(p_->ctx, d.data(), &n);
  return d;
}

Digest256 SHA256Of(Bytes b) {
  Sha256 h;
  h.Update(b);
  return h.Final();
}

}  // namespace kv
