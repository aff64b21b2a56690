#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace zem::test {

// Certificates made on the spot with OpenSSL, for TLS servers that tests stand up: a CA, and
// server certificates it signs (or that sign themselves) with the names and validity a case
// needs. Keys are P-256.
class TestCertificates {
 public:
  struct Pem {
    std::string certificate;
    std::string key;
  };

  TestCertificates()
      : caKey_(newKey()),
        ca_(sign(caKey_.get(), "zem test CA", nullptr, nullptr, true, {}, validNow())) {}

  // The CA's certificate, for a client to trust.
  std::string caPem() const { return certificatePem(ca_.get()); }

  struct Validity {
    std::chrono::seconds notBefore;  // from now
    std::chrono::seconds notAfter;
  };
  static Validity validNow() { return {std::chrono::hours(-1), std::chrono::hours(24)}; }

  // A server certificate for `subjectAltName` ("DNS:localhost,IP:127.0.0.1"), signed by the CA,
  // or by itself when `selfSigned`.
  Pem server(const std::string& subjectAltName, Validity validity = validNow(),
             bool selfSigned = false) const {
    Key key = newKey();
    Cert cert = sign(key.get(), "zem test server", selfSigned ? nullptr : ca_.get(),
                     selfSigned ? nullptr : caKey_.get(), false, subjectAltName, validity);
    return {certificatePem(cert.get()), keyPem(key.get())};
  }

 private:
  template <typename T, void (*F)(T*)>
  struct Free {
    void operator()(T* p) const { F(p); }
  };
  using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
  using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
  using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

  static Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("cannot generate a key");
    return key;
  }

  static void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  static Cert sign(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                   bool ca, const std::string& subjectAltName, Validity validity) {
    static long serial = 1;
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.notBefore.count());
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.notAfter.count());
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (ca) {
      addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
      addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
      addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
      addExtension(cert.get(), signer, NID_subject_alt_name, subjectAltName);
    }
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()))
      throw std::runtime_error("cannot sign");
    return cert;
  }

  static std::string text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
  }
  static std::string certificatePem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return text(bio.get());
  }
  static std::string keyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return text(bio.get());
  }

  Key caKey_;
  Cert ca_;
};

}  // namespace zem::test
