/*
 * Turns Boost errors from opening a connection, or from an HTTP exchange on an open one, into
 * HttpTransportError kinds, each paired with the sentence a user reads. classifyConnectionFailure
 * only picks a kind, and a caller passes it to transportError to get the text. exchangeFailure
 * checks for a peer's close first, then size limits, then any other Beast HTTP error. Anything
 * else passes through as other, with the error's own message.
 */
#include "platform/linux/TransportFailure.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

namespace zem::platform {
namespace {
namespace asio = boost::asio;
using Code = HttpTransportError::Code;

// Each listed kind has a fixed sentence; other leaves the switch and gets the generic one, as does
// any value outside the listed kinds.
const char* sentence(Code code) {
  switch (code) {
    case Code::notConnectedToInternet:
      return "The Internet connection appears to be offline.";
    case Code::timedOut:
      return "The request timed out.";
    case Code::cancelled:
      return "cancelled";
    case Code::badURL:
      return "unsupported URL";
    case Code::cannotFindHost:
      return "A server with the specified hostname could not be found.";
    case Code::cannotConnectToHost:
      return "Could not connect to the server.";
    case Code::secureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case Code::networkConnectionLost:
      return "The network connection was lost.";
    case Code::badServerResponse:
      return "The server returned an invalid response.";
    case Code::dataLengthExceedsMaximum:
      return "The server's response exceeds the size the client accepts.";
    case Code::invalidRequest:
      return "The request was not sent: its method or a header would break its line.";
    case Code::other:
      break;
  }
  return "An unknown error occurred.";
}

// These errors say the local network itself is missing, so they mean offline whichever step
// failed.
bool saysOffline(const boost::system::error_code& ec) {
  return ec == asio::error::network_unreachable || ec == asio::error::network_down;
}
}  // namespace

HttpTransportError transportError(Code code) {
  return HttpTransportError(code, sentence(code));
}

Code classifyConnectionFailure(ConnectionStep step, const boost::system::error_code& ec,
                               bool pathUsable) {
  // Checked first, so an explicit offline error wins even when the path is reported usable.
  if (saysOffline(ec)) return Code::notConnectedToInternet;
  if (step == ConnectionStep::connect && ec == asio::error::connection_refused) {
    return Code::cannotConnectToHost;
  }
  // Example: a lookup failing with host not found gives notConnectedToInternet while the path is
  // unusable, and cannotFindHost while it is usable.
  if (!pathUsable) return Code::notConnectedToInternet;
  return step == ConnectionStep::lookup ? Code::cannotFindHost : Code::cannotConnectToHost;
}

bool closedByPeer(const boost::system::error_code& ec) {
  return ec == boost::beast::http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

HttpTransportError exchangeFailure(const boost::system::error_code& ec) {
  // Checked first because end_of_stream is itself a Beast HTTP error and would otherwise land in
  // badServerResponse below.
  if (closedByPeer(ec)) return transportError(Code::networkConnectionLost);
  namespace http = boost::beast::http;
  // A head, a chunk header, trailers or a body past its bound (a full read buffer stands for the
  // first three).
  if (ec == http::error::body_limit || ec == http::error::header_limit ||
      ec == http::error::buffer_overflow) {
    return transportError(Code::dataLengthExceedsMaximum);
  }
  // Every Beast HTTP error says the reply was not valid HTTP.
  if (ec.category() == make_error_code(boost::beast::http::error::bad_version).category()) {
    // Compares categories, so every code of the Beast HTTP error enum matches; bad_version only
    // serves to reach that category.
    return transportError(Code::badServerResponse);
  }
  // Anything else, such as a system or TLS error, keeps its own message instead of a fixed
  // sentence.
  return HttpTransportError(Code::other, ec.message());
}

}  // namespace zem::platform
