#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace zem::backend {

template <typename T, void (*F)(T*)>
struct OpenSslDeleter {
  void operator()(T* p) const { F(p); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;

// What a certificate says of itself: its names, whether it is an authority, and when it holds.
struct CertificateProfile {
  std::string commonName;
  std::string organization;  // none when empty
  bool authority = false;
  // A server certificate's names, as "DNS:localhost,IP:127.0.0.1".
  std::string subjectAltName;
  // Counted from now.
  std::chrono::seconds notBefore = std::chrono::hours(-1);
  std::chrono::seconds notAfter = std::chrono::hours(24 * 365 * 5);

  static CertificateProfile forAuthority(std::string commonName) {
    CertificateProfile profile;
    profile.commonName = std::move(commonName);
    profile.authority = true;
    return profile;
  }
  static CertificateProfile forServer(std::string commonName, std::string subjectAltName) {
    CertificateProfile profile;
    profile.commonName = std::move(commonName);
    profile.subjectAltName = std::move(subjectAltName);
    return profile;
  }
};

// Returns a new P-256 key. Throws std::runtime_error on failure.
PrivateKey newP256Key();

// Returns a certificate for `key` as `profile` describes it, signed by `issuer` with `issuerKey`,
// or by itself when `issuer` is null. Throws std::runtime_error on failure.
Certificate makeCertificate(EVP_PKEY* key, const CertificateProfile& profile,
                            X509* issuer = nullptr, EVP_PKEY* issuerKey = nullptr);

// Returns the PEM text of a certificate, or of a private key.
std::string pemText(X509* certificate);
std::string pemText(EVP_PKEY* key);

}  // namespace zem::backend
