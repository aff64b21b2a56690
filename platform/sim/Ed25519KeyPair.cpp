/*
 * Builds an Ed25519 key with OpenSSL from a raw 32-byte seed, caches its raw public key, and signs
 * or verifies a whole message in one call. The key is held as a void pointer whose deleter frees
 * it as an EVP_PKEY, so the header does not need OpenSSL. MdCtx frees its digest context at scope
 * exit on every path, including when a step throws.
 */
#include "platform/sim/Ed25519KeyPair.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zem::platform::sim {
namespace {
// Owns the digest context for a single sign or verify call; EVP_MD_CTX_new may leave ctx null,
// which both callers check before use.
struct MdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};
}  // namespace

void Ed25519KeyPair::KeyDeleter::operator()(void* key) const {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key));
}

Ed25519KeyPair::Ed25519KeyPair(const Seed& seed)
    : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())) {
  if (!key_) throw std::runtime_error("Ed25519 key from seed failed");
  // Starts at the Ed25519 public key size; OpenSSL writes the real length back, and the second
  // resize trims the buffer to it.
  std::size_t length = 32;
  publicKey_.resize(length);
  if (EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_.get()), publicKey_.data(), &length) !=
      1) {
    throw std::runtime_error("Ed25519 public key failed");
  }
  publicKey_.resize(length);
}

Ed25519KeyPair::~Ed25519KeyPair() = default;
Ed25519KeyPair::Ed25519KeyPair(Ed25519KeyPair&&) noexcept = default;
Ed25519KeyPair& Ed25519KeyPair::operator=(Ed25519KeyPair&&) noexcept = default;

Ed25519KeyPair::Bytes Ed25519KeyPair::sign(const Bytes& message) const {
  MdCtx md;
  // 64 is the Ed25519 signature size; length passes that capacity in and receives the number of
  // bytes written.
  Bytes signature(64);
  std::size_t length = signature.size();
  if (!md.ctx ||
      EVP_DigestSignInit(md.ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_.get())) !=
          1 ||
      EVP_DigestSign(md.ctx, signature.data(), &length, message.data(), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  signature.resize(length);
  return signature;
}

bool Ed25519KeyPair::verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
  // A public key of the wrong length fails here and reads as an invalid signature, not as an
  // exception.
  if (!key) return false;
  MdCtx md;
  bool ok = md.ctx && EVP_DigestVerifyInit(md.ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(md.ctx, signature.data(), signature.size(), message.data(),
                             message.size()) == 1;
  // This key has no owning wrapper, so it is freed by hand; the single boolean expression above
  // guarantees this line runs.
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace zem::platform::sim
