#pragma once

#include <chrono>
#include <string>

#include "Certificates.h"

namespace zem::test {

// Certificates made on the spot, for TLS servers that tests stand up: a CA, and server
// certificates it signs (or that sign themselves) with the names and validity a case needs.
class TestCertificates {
 public:
  struct Pem {
    std::string certificate;
    std::string key;
  };

  TestCertificates()
      : caKey_(backend::newP256Key()),
        ca_(backend::makeCertificate(caKey_.get(),
                                     backend::CertificateProfile::forAuthority("zem test CA"))) {}

  // The CA's certificate, for a client to trust.
  std::string caPem() const { return backend::pemText(ca_.get()); }

  struct Validity {
    std::chrono::seconds notBefore;  // from now
    std::chrono::seconds notAfter;
  };
  static Validity validNow() { return {std::chrono::hours(-1), std::chrono::hours(24)}; }

  // A server certificate for `subjectAltName` ("DNS:localhost,IP:127.0.0.1"), signed by the CA,
  // or by itself when `selfSigned`.
  Pem server(const std::string& subjectAltName, Validity validity = validNow(),
             bool selfSigned = false) const {
    backend::PrivateKey key = backend::newP256Key();
    auto profile = backend::CertificateProfile::forServer("zem test server", subjectAltName);
    profile.notBefore = validity.notBefore;
    profile.notAfter = validity.notAfter;
    backend::Certificate cert =
        selfSigned ? backend::makeCertificate(key.get(), profile)
                   : backend::makeCertificate(key.get(), profile, ca_.get(), caKey_.get());
    return {backend::pemText(cert.get()), backend::pemText(key.get())};
  }

 private:
  backend::PrivateKey caKey_;
  backend::Certificate ca_;
};

}  // namespace zem::test
