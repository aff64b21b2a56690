#include "EmulatorCrypto.h"

#include "zemSdk/signing/Base58.h"
#include "zemSdk/signing/Base64.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zem::backend {
namespace {
constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("certificate setup: " + what);
}

PKey newEcKey() {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot generate a key");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  Bytes serial = randomBytes(8);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365 * 5);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("zem-backend emulator"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) fail("cannot sign");
  return cert;
}

void writePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  // Keys are created owner-only from the start.
  const mode_t old = key ? ::umask(077) : ::umask(022);
  FILE* f = std::fopen(path.c_str(), "w");
  ::umask(old);
  if (!f) fail("cannot write " + path.string());
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) fail("cannot write " + path.string());
}

PKey readKey(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) fail("cannot read " + path.string());
  PKey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!key) fail("bad key in " + path.string());
  return key;
}

Cert readCert(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) fail("cannot read " + path.string());
  Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!cert) fail("bad certificate in " + path.string());
  return cert;
}
}  // namespace

std::optional<Bytes> base58Decode(std::string_view text) {
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1')
    ++zeros;
  Bytes number;  // big-endian
  for (std::size_t i = zeros; i < text.size(); ++i) {
    const auto digit = kBase58.find(text[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    unsigned carry = static_cast<unsigned>(digit);
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
      carry += 58u * *it;
      *it = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry) {
      number.insert(number.begin(), static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  Bytes out(zeros, 0);
  out.insert(out.end(), number.begin(), number.end());
  return out;
}

std::string base58EncodeBytes(std::span<const std::uint8_t> bytes) {
  return zem::base58Encode(bytes);
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  return zem::base64Encode(bytes);
}

std::optional<Bytes> base64Decode(std::string_view text) {
  return zem::base64Decode(text);
}

Bytes randomBytes(std::size_t n) {
  Bytes out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return out;
}

std::string randomHex(std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : randomBytes(n)) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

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
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  PKey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

Bytes ed25519PublicKey(std::span<const std::uint8_t> seed) {
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) throw std::runtime_error("bad Ed25519 seed");
  Bytes out(32);
  std::size_t len = out.size();
  EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len);
  return out;
}

Bytes ed25519Sign(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> message) {
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) throw std::runtime_error("bad Ed25519 seed");
  MdCtx ctx(EVP_MD_CTX_new());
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
  if (std::filesystem::exists(files.caCert) && std::filesystem::exists(files.serverCert) &&
      std::filesystem::exists(files.serverKey)) {
    return files;
  }
  PKey caKey;
  Cert caCert;
  if (std::filesystem::exists(files.caCert) && std::filesystem::exists(caKeyPath)) {
    caKey = readKey(caKeyPath);
    caCert = readCert(files.caCert);
  } else {
    caKey = newEcKey();
    caCert = makeCert(caKey.get(), "zem-backend local CA", nullptr, nullptr, true);
    writePem(caKeyPath, nullptr, caKey.get());
    writePem(files.caCert, caCert.get(), nullptr);
  }
  PKey serverKey = newEcKey();
  Cert serverCert = makeCert(serverKey.get(), "localhost", caCert.get(), caKey.get(), false);
  writePem(files.serverKey, nullptr, serverKey.get());
  writePem(files.serverCert, serverCert.get(), nullptr);
  return files;
}

}  // namespace zem::backend
