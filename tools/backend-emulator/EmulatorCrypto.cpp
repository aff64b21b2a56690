/*
 * Implements the emulator's byte codecs, randomness, Ed25519 checks and certificate setup, mostly
 * as thin layers over OpenSSL and the SDK's coders. Base58 decoding is done here by hand, while
 * Base58 encoding and both Base64 directions defer to the SDK, so the emulator and the client
 * share one implementation. The OpenSSL keys and contexts are held in unique_ptrs with
 * OpenSslDeleter, so early returns and throws free them. ensureCertificates ties the PEM helpers
 * together: it reuses complete files; otherwise it reuses or makes a CA, then issues a fresh
 * server key and certificate from it.
 */
#include "EmulatorCrypto.h"

#include "Certificates.h"

#include "zemSdk/signing/Base58.h"
#include "zemSdk/signing/Base64.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zem::backend {
namespace {
// Organization name set on both the CA's profile and the server certificate's profile.
constexpr const char* kOrganization = "zem-backend emulator";
constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

using MdCtx = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Every certificate-setup failure leaves through here, so all of their messages share one prefix.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("certificate setup: " + what);
}

// Writes exactly one of `cert` or `key`: a non-null `cert` wins, otherwise `key` is written
// unencrypted. The umask is process-wide, so it is changed only around fopen and restored at once.
// With 077 a new file gets mode 0600; with 022 it gets 0644.
void writePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  // Keys are created owner-only from the start.
  const mode_t old = key ? ::umask(077) : ::umask(022);
  FILE* f = std::fopen(path.c_str(), "w");
  ::umask(old);
  if (!f) fail("cannot write " + path.string());
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // The file is closed before a write failure is reported, so the throw leaves no open handle.
  std::fclose(f);
  if (!ok) fail("cannot write " + path.string());
}

// Reads the first PEM private key in the file. A missing file and an unparsable one give different
// messages.
PrivateKey readKey(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) fail("cannot read " + path.string());
  PrivateKey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!key) fail("bad key in " + path.string());
  return key;
}

// Reads the first PEM certificate in the file, with the same split between unreadable and
// unparsable as readKey.
Certificate readCert(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) fail("cannot read " + path.string());
  Certificate cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!cert) fail("bad certificate in " + path.string());
  return cert;
}
}  // namespace

// Treats the text as a base-58 number. Each digit multiplies the big-endian buffer by 58 and adds
// the digit, carrying from the last byte toward the first. Leading '1's add nothing to the number,
// so each becomes one zero byte. Example: "21" gives [1] after '2', then 1*58+0 gives [58]. "11"
// gives [0, 0], and empty text gives empty bytes.
std::optional<Bytes> base58Decode(std::string_view text) {
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1')
    ++zeros;
  Bytes number;  // big-endian
  for (std::size_t i = zeros; i < text.size(); ++i) {
    const auto digit = kBase58.find(text[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    // The carry starts as the digit, so the lowest byte receives the digit as it is multiplied.
    unsigned carry = static_cast<unsigned>(digit);
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
      carry += 58u * *it;
      *it = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    // Whatever is left in the carry grows the number at its most significant end.
    while (carry) {
      number.insert(number.begin(), static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  Bytes out(zeros, 0);
  out.insert(out.end(), number.begin(), number.end());
  return out;
}

// Encoding defers to the SDK; only decoding is done in this file.
std::string base58EncodeBytes(std::span<const std::uint8_t> bytes) {
  return zem::base58Encode(bytes);
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  return zem::base64Encode(bytes);
}

std::optional<Bytes> base64Decode(std::string_view text) {
  return zem::base64Decode(text);
}

// Throws instead of returning bytes when OpenSSL's generator reports failure.
Bytes randomBytes(std::size_t n) {
  Bytes out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return out;
}

// `n` counts bytes, so the text has 2n characters: randomHex(16) is 32 digits.
std::string randomHex(std::size_t n) {
  return toHex(randomBytes(n));
}

// Writes the high nibble first: 0x3c becomes "3c".
std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// An odd length fails. Upper- and lower-case digits are both accepted, and empty text gives empty
// bytes rather than nullopt. Example: "0A" builds v as 0, then 10, so it yields the byte 10.
std::optional<Bytes> fromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    for (char c : hex.substr(i, 2)) {
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  // Wrong sizes are rejected before OpenSSL is called, so a malformed key or signature is reported
  // as not valid rather than thrown.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  PrivateKey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 takes no digest type, hence the nulls. The one-shot EVP_DigestVerify is used because
  // Ed25519 cannot be fed in updates.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

Bytes ed25519PublicKey(std::span<const std::uint8_t> seed) {
  // A seed that OpenSSL refuses makes this throw instead of yielding a key.
  PrivateKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) throw std::runtime_error("bad Ed25519 seed");
  Bytes out(32);
  std::size_t len = out.size();
  EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len);
  return out;
}

Bytes ed25519Sign(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> message) {
  PrivateKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) throw std::runtime_error("bad Ed25519 seed");
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 signatures are 64 bytes, so the buffer is sized up front.
  Bytes out(64);
  std::size_t len = out.size();
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), out.data(), &len, message.data(), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return out;
}

CertificateFiles ensureCertificates(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  CertificateFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  const auto caKeyPath = dir / "ca-key.pem";
  // Fast path: when the CA certificate, server certificate and server key all exist, nothing is
  // read or checked, and ca-key.pem need not exist.
  if (std::filesystem::exists(files.caCert) && std::filesystem::exists(files.serverCert) &&
      std::filesystem::exists(files.serverKey)) {
    return files;
  }
  PrivateKey caKey;
  Certificate caCert;
  // The CA is reused only when both its certificate and its key are present. If either is missing,
  // a new CA is written over both files, and any earlier server certificate no longer chains to
  // it.
  if (std::filesystem::exists(files.caCert) && std::filesystem::exists(caKeyPath)) {
    caKey = readKey(caKeyPath);
    caCert = readCert(files.caCert);
  } else {
    caKey = newP256Key();
    auto authority = CertificateProfile::forAuthority("zem-backend local CA");
    authority.organization = kOrganization;
    caCert = makeCertificate(caKey.get(), authority);
    writePem(caKeyPath, nullptr, caKey.get());
    writePem(files.caCert, caCert.get(), nullptr);
  }
  PrivateKey serverKey = newP256Key();
  auto server = CertificateProfile::forServer("localhost", "DNS:localhost,IP:127.0.0.1,IP:::1");
  server.organization = kOrganization;
  Certificate serverCert = makeCertificate(serverKey.get(), server, caCert.get(), caKey.get());
  writePem(files.serverKey, nullptr, serverKey.get());
  writePem(files.serverCert, serverCert.get(), nullptr);
  return files;
}

}  // namespace zem::backend
