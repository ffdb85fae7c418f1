// SHA-256 over the system's own provider: libcrypto's EVP digest on Linux, BCrypt on Windows.
// A context that cannot be made leaves the hasher inert (its digest is all zeros) rather than
// failing the caller; one Sha256 object per thread.
#include "engine/base/sha256.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace kv {

#ifdef _WIN32

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE h = nullptr;
};

namespace {
// One provider for the process, opened on first use (thread-safe static) and never closed.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE a = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) a = nullptr;
    return a;
  }();
  return alg;
}
}  // namespace

Sha256::Sha256() : p_(std::make_unique<Impl>()) {
  BCRYPT_ALG_HANDLE alg = sha256Provider();
  if (!alg || !BCRYPT_SUCCESS(BCryptCreateHash(alg, &p_->h, nullptr, 0, nullptr, 0, 0))) p_->h = nullptr;
}

Sha256::~Sha256() {
  if (p_->h) BCryptDestroyHash(p_->h);
}

void Sha256::Update(Bytes b) {
  // BCrypt takes a 32-bit length: larger buffers go through in pieces.
  for (size_t at = 0; p_->h && at < b.size();) {
    ULONG n = ULONG(std::min<size_t>(b.size() - at, 1u << 30));
    BCryptHashData(p_->h, const_cast<PUCHAR>(b.data() + at), n, 0);
    at += n;
  }
}

Digest256 Sha256::Final() {
  Digest256 d{};
  if (p_->h && !BCRYPT_SUCCESS(BCryptFinishHash(p_->h, d.data(), ULONG(d.size()), 0))) d = {};
  return d;
}

#else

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

#endif

Digest256 SHA256Of(Bytes b) {
  Sha256 h;
  h.Update(b);
  return h.Final();
}

}  // namespace kv
