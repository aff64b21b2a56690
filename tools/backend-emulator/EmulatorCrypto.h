#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zem::backend {

using Bytes = std::vector<std::uint8_t>;

// Decodes Base58 text (Bitcoin alphabet); nullopt on a character outside it.
std::optional<Bytes> base58Decode(std::string_view text);
std::string base58EncodeBytes(std::span<const std::uint8_t> bytes);

// Standard Base64 with padding, decoded strictly: the SDK's own coder, so both ends agree.
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::optional<Bytes> base64Decode(std::string_view text);

// Returns `n` bytes from OpenSSL's random generator.
Bytes randomBytes(std::size_t n);
// Returns `n` random bytes as lower-case hexadecimal.
std::string randomHex(std::size_t n);

// Whether `signature` is a valid Ed25519 signature of `message` under the raw 32-byte `publicKey`.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);
// The raw public key and a signature for the raw 32-byte private `seed` (for tests and demos).
Bytes ed25519PublicKey(std::span<const std::uint8_t> seed);
Bytes ed25519Sign(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> message);

std::optional<Bytes> fromHex(std::string_view hex);
// Returns `bytes` as lower-case hexadecimal.
std::string toHex(std::span<const std::uint8_t> bytes);

// Paths of a CA certificate and a server certificate with its key, all PEM.
struct CertificateFiles {
  std::filesystem::path caCert;
  std::filesystem::path serverCert;
  std::filesystem::path serverKey;
};

// Creates, in `dir`, a CA ("ca.pem", key "ca-key.pem") and a server certificate for "localhost"
// and 127.0.0.1 signed by it ("server.pem", key "server-key.pem"), keys readable by the owner
// only. Existing files are reused. Throws std::runtime_error on failure.
CertificateFiles ensureCertificates(const std::filesystem::path& dir);

}  // namespace zem::backend
