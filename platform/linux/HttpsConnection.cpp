/*
 * Opens a TLS client connection in three awaited steps: name lookup, TCP connect and handshake.
 * Each failure is turned into an HttpTransportError that open throws. close flags the object and
 * cancels the lookup and the socket, and stillUsable checks whether an idle connection can carry
 * another request.
 */
#include "platform/linux/HttpsConnection.h"

#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/linux/TransportFailure.h"

namespace zem::platform {
namespace {
namespace asio = boost::asio;
using Code = HttpTransportError::Code;

HttpTransportError cancelled() {
  return transportError(Code::cancelled);
}

HttpTransportError connectionFailure(ConnectionStep step, const boost::system::error_code& ec,
                                     const std::function<bool()>& pathUsable) {
  // An aborted step is reported as cancelled, not as a network failure.
  if (ec == asio::error::operation_aborted) return cancelled();
  // A missing callback counts the path as usable.
  return transportError(classifyConnectionFailure(step, ec, !pathUsable || pathUsable()));
}
}  // namespace

HttpsConnection::HttpsConnection(asio::any_io_executor executor, TlsClientContext& tls)
    : resolver_(executor), stream_(executor, tls.context()), buffer_(maxBufferedBytes) {}

asio::awaitable<void> HttpsConnection::open(const std::string& host, const std::string& port,
                                            std::function<bool()> pathUsable) {
  auto [lookupError, endpoints] =
      co_await resolver_.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  // A step that succeeded just as the connection was closed must not open it again.
  if (closed_) throw cancelled();
  if (lookupError) throw connectionFailure(ConnectionStep::lookup, lookupError, pathUsable);

  // Prepares the native handle for this host before the handshake that relies on it.
  TlsClientContext::prepareConnection(stream_.native_handle(), host);
  auto [connectError, endpoint] = co_await asio::async_connect(stream_.next_layer(), endpoints,
                                                               asio::as_tuple(asio::use_awaitable));
  if (closed_) throw cancelled();
  if (connectError) throw connectionFailure(ConnectionStep::connect, connectError, pathUsable);

  auto [handshakeError] = co_await stream_.async_handshake(asio::ssl::stream_base::client,
                                                           asio::as_tuple(asio::use_awaitable));
  if (closed_) throw cancelled();
  if (handshakeError) {
    throw HttpTransportError(
        Code::secureConnectionFailed,
        TlsClientContext::handshakeFailure(stream_.native_handle(), handshakeError));
  }
}

bool HttpsConnection::stillUsable() {
  auto& socket = stream_.next_layer();
  // Leftover buffered bytes belong to no request, so such a connection is not reused.
  if (!socket.is_open() || buffer_.size() != 0) return false;
  pollfd p{socket.native_handle(), POLLIN, 0};
  // Zero-timeout poll: any readable event on an idle connection, whether data or the server's
  // close, rules it out, and so does a poll error.
  return ::poll(&p, 1, 0) == 0;
}

void HttpsConnection::close() {
  // Set first, so an open() whose awaited step completes anyway throws cancelled instead of going
  // on.
  closed_ = true;
  resolver_.cancel();
  boost::system::error_code ignored;
  stream_.next_layer().close(ignored);
}

}  // namespace zem::platform
