#include "platform/linux/TlsClientContext.h"

#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <stdexcept>

namespace zem::platform {

TlsClientContext::TlsClientContext(const std::string& extraCaFile) {
  context_.set_verify_mode(boost::asio::ssl::verify_peer);
  context_.set_default_verify_paths();
  if (!extraCaFile.empty()) {
    boost::system::error_code ec;
    context_.load_verify_file(extraCaFile, ec);
    if (ec) throw std::runtime_error("cannot load CA file " + extraCaFile + ": " + ec.message());
  }
  SSL_CTX_set_min_proto_version(context_.native_handle(), TLS1_2_VERSION);
}

void TlsClientContext::prepareConnection(SSL* ssl, const std::string& host) {
  // Asio asks OpenSSL to free a connection's record buffers after every read and write; a
  // connection kept alive for the next request keeps them instead.
  SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
  boost::system::error_code notAnAddress;
  boost::asio::ip::make_address(host, notAnAddress);
  // SNI carries names only; SSL_set1_host checks an address against the IP entries.
  if (notAnAddress) SSL_set_tlsext_host_name(ssl, host.c_str());
  SSL_set1_host(ssl, host.c_str());
}

std::string TlsClientContext::handshakeFailure(SSL* ssl, const boost::system::error_code& ec) {
  std::string text =
      "An SSL error has occurred and a secure connection to the server cannot be made.";
  const long verify = SSL_get_verify_result(ssl);
  text += verify != X509_V_OK ? std::string(" (") + X509_verify_cert_error_string(verify) + ")"
                              : " (" + ec.message() + ")";
  return text;
}

}  // namespace zem::platform
