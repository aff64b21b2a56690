#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <string>

#include "platform/linux/TlsClientContext.h"

namespace zem::platform {

// One TLS connection to an origin, kept open between requests. Use it from one executor only.
class HttpsConnection {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  // The most the read buffer holds: a reply's head, one chunk header or the trailers must fit in
  // it, so a server that never ends one of them fills it and the read fails.
  static constexpr std::size_t maxBufferedBytes = 64 * 1024;

  HttpsConnection(boost::asio::any_io_executor executor, TlsClientContext& tls);
  HttpsConnection(const HttpsConnection&) = delete;
  HttpsConnection& operator=(const HttpsConnection&) = delete;

  // Looks `host` up, connects to `port` and completes the TLS handshake, checking the
  // certificate against `host`. Throws HttpTransportError (cancelled after `close`); after a
  // failed lookup or connection, `pathUsable` tells whether the device has a usable network path
  // at all.
  boost::asio::awaitable<void> open(const std::string& host, const std::string& port,
                                    std::function<bool()> pathUsable);

  // Returns whether the idle connection can carry another request. An idle HTTP/1.1 connection
  // receives nothing; anything readable means the server closed it (FIN or TLS close_notify) or
  // broke the protocol.
  bool stillUsable();

  // Ends the lookup, connection, handshake, write or read in progress at once: it fails.
  void close();

  Stream& stream() { return stream_; }
  // Bytes read past the last reply; at most maxBufferedBytes.
  boost::beast::flat_buffer& buffer() { return buffer_; }

 private:
  boost::asio::ip::tcp::resolver resolver_;
  Stream stream_;
  boost::beast::flat_buffer buffer_;
  bool closed_ = false;
};

}  // namespace zem::platform
