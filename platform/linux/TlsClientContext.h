#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace zem::platform {

// The TLS set-up of the HTTPS client: TLS 1.2 at least, and the peer always verified against the
// system's trust store plus an optional file of further authorities (a test backend's own CA).
class TlsClientContext {
 public:
  // Throws std::runtime_error when `extraCaFile` is given and cannot be loaded.
  explicit TlsClientContext(const std::string& extraCaFile);
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  boost::asio::ssl::context& context() { return context_; }

  // Prepares a connection's `ssl` for `host`: its name goes out as SNI, and the certificate must
  // name it (or, for an address, carry it among its IP entries). The connection keeps its record
  // buffers while it lives.
  static void prepareConnection(SSL* ssl, const std::string& host);

  // Returns the sentence for a failed handshake, with the certificate check's reason when that
  // is what failed.
  static std::string handshakeFailure(SSL* ssl, const boost::system::error_code& ec);

 private:
  boost::asio::ssl::context context_{boost::asio::ssl::context::tls_client};
};

}  // namespace zem::platform
