#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem/Export.h"

namespace zem::platform {

// One header line of a request or a response.
struct ZEM_EXPORT HttpHeader {
  std::string name;
  std::string value;
};

// A request as it goes on the wire: method ("GET", "POST"), absolute "https://" URL, headers in
// order, and the body (empty for none).
struct ZEM_EXPORT HttpRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;

  // Returns the value of the first header named `name` (case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
  // Sets header `name` to `value`, replacing every earlier value.
  void setHeader(std::string_view name, std::string value);
  void removeHeader(std::string_view name);
};

// A complete response: status code, headers in order, body.
struct ZEM_EXPORT HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;

  // Returns the value of the first header named `name` (case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
};

// A failure of the transport itself: no response was received. `what()` is a sentence a user
// could read; `code()` tells the kind.
class ZEM_EXPORT HttpTransportError : public std::runtime_error {
 public:
  enum class Code {
    notConnectedToInternet,    // no route to the network
    timedOut,                  // the request ran out of time
    cancelled,                 // the caller cancelled it
    badURL,                    // not an absolute https URL
    cannotFindHost,            // name resolution failed
    cannotConnectToHost,       // refused or unreachable server
    secureConnectionFailed,    // TLS handshake or certificate check failed
    networkConnectionLost,     // the connection broke during the exchange
    badServerResponse,         // the reply was not valid HTTP
    dataLengthExceedsMaximum,  // the reply went past a size bound (see HttpTransport)
    invalidRequest,            // a header name or value would break its line (CR, LF, NUL)
    other,
  };

  HttpTransportError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

// Sends HTTP requests and delivers complete responses: HTTPS only, the peer's certificate and
// host name always checked, one kept-alive connection per origin. Requests to one origin are sent
// one after the other, in the order they were given.
//
// What a server sends is bounded: a response whose head, chunk headers or trailers are too long,
// or whose body passes `maxResponseBodyBytes`, fails at once with dataLengthExceedsMaximum and its
// connection is dropped. A request whose method is not a token, or a header whose name is not a
// token or whose value holds CR, LF or NUL, is never sent: it fails with invalidRequest.
//
// `send` and `cancel` may be called from any thread. Each completion runs exactly once, on the
// transport's own executor (the SDK's main executor), with either an HttpTransportError or the
// response; a response with any status code is a success here.
class ZEM_EXPORT HttpTransport {
 public:
  using RequestId = std::uint64_t;
  using Completion = std::function<void(std::exception_ptr error, HttpResponse response)>;

  // The largest response body taken, in bytes: far above the largest reply the backend sends
  // (a validation's event list), far below what could hurt the host.
  static constexpr std::uint64_t maxResponseBodyBytes = 16 * 1024 * 1024;

  HttpTransport() = default;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;
  virtual ~HttpTransport() = default;

  // Starts `request`, which the transport does not keep; `done` receives its outcome. Returns an
  // identifier for `cancel`.
  virtual RequestId send(const HttpRequest& request, Completion done) = 0;

  // Cancels request `id`: its completion receives HttpTransportError::Code::cancelled unless it
  // already ran. The connection it was using is dropped.
  virtual void cancel(RequestId id) = 0;

  // Trusts the certificate authorities of the PEM file at `path`, in addition to the system's,
  // for the connections opened from now on; the empty path trusts the system's alone. Returns
  // false, keeping the trust as it was, when the file cannot be loaded. A transport that cannot
  // change its trust accepts only the empty path.
  virtual bool setExtraTrustedCaFile(const std::string& path) { return path.empty(); }
};

}  // namespace zem::platform
