#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zem::platform::sim {

// An Ed25519 key pair derived from a 32-byte seed, as a beacon device keeps it: the same seed
// always gives the same keys. Signatures are 64 bytes over the message bytes as given.
class Ed25519KeyPair {
 public:
  using Seed = std::array<std::uint8_t, 32>;
  using Bytes = std::vector<std::uint8_t>;

  explicit Ed25519KeyPair(const Seed& seed);
  ~Ed25519KeyPair();
  Ed25519KeyPair(Ed25519KeyPair&&) noexcept;
  Ed25519KeyPair& operator=(Ed25519KeyPair&&) noexcept;

  // Returns the 32-byte raw public key.
  const Bytes& publicKey() const { return publicKey_; }
  // Returns the 64-byte signature of `message`.
  Bytes sign(const Bytes& message) const;

  // Returns whether `signature` is a valid signature of `message` under the raw `publicKey`.
  static bool verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature);

 private:
  struct KeyDeleter {
    void operator()(void* key) const;
  };
  std::unique_ptr<void, KeyDeleter> key_;
  Bytes publicKey_;
};

}  // namespace zem::platform::sim
