/*
 * Creates P-256 keys and X.509 v3 certificates, either self-signed authorities or server
 * certificates signed by an issuer, and writes certificates and keys as PEM text. makeCertificate
 * fills in the serial, validity, key and subject, adds extensions through a context that names the
 * signer, and signs last. Any failing OpenSSL step that is checked throws std::runtime_error.
 */
#include "Certificates.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "EmulatorCrypto.h"

namespace zem::backend {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("certificate: " + what);
}

// The context names the issuer and subject so that "hash" can read the subject's public key and
// "keyid" the issuer's key identifier. X509_add_ext copies the extension, so the local one is
// freed.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void addNameEntry(X509_NAME* name, const char* field, const std::string& value) {
  X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
}

using Bio = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;

// The text is copied out because the buffer belongs to the memory BIO, which the caller's Bio
// frees.
std::string textOf(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

PrivateKey newP256Key() {
  PrivateKey key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot generate a key");
  return key;
}

Certificate makeCertificate(EVP_PKEY* key, const CertificateProfile& profile, X509* issuer,
                            EVP_PKEY* issuerKey) {
  Certificate cert(X509_new());
  // Version value 2 means X.509 v3, which the extensions require.
  X509_set_version(cert.get(), 2);
  Bytes serial = randomBytes(8);
  // Clearing the top bit keeps the 8-byte serial positive without a leading zero octet in its DER
  // encoding.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // X509_gmtime_adj sets each bound as an offset in seconds from the current time.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), profile.notBefore.count());
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), profile.notAfter.count());
  // The public key must be set before the subject key identifier is added, since "hash" derives
  // the identifier from it.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!profile.organization.empty()) addNameEntry(name, "O", profile.organization);
  addNameEntry(name, "CN", profile.commonName);
  // With no issuer the certificate signs itself: its issuer name is its own subject and its own
  // key signs it.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (profile.authority) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, profile.subjectAltName);
  }
  // Signing comes after every field and extension because any later change would void the
  // signature.
  if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) fail("cannot sign");
  return cert;
}

std::string pemText(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(bio.get(), certificate) != 1) fail("cannot write a certificate");
  return textOf(bio.get());
}

std::string pemText(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The key is written unencrypted, with no cipher and no passphrase.
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("cannot write a key");
  return textOf(bio.get());
}

}  // namespace zem::backend
