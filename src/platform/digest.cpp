/*
 * Backs Sha256 with an OpenSSL message-digest context: the constructor allocates and initialises
 * it, update and finish pass straight to OpenSSL, and Context's destructor frees it.
 */
#include "platform/digest.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace quorvane::platform {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
  ctx_->md = EVP_MD_CTX_new();
  // A failed allocation or initialisation throws, so every constructed Sha256 holds a ready
  // context.
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_->md, data, size); }

Sha256::Digest Sha256::finish() {
  Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, out.data(), &len);
  return out;
}

Sha256::Digest Sha256::of(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.finish();
}

}  // namespace quorvane::platform
