#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "zem/platform/HttpTransport.h"
#include "zem/platform/NetworkPathMonitor.h"

namespace zem::platform {

// HTTPS over Boost.Beast and OpenSSL. The peer is always verified against the system's trust
// store, plus `Options::extraCaFile` when given; SNI is sent and the certificate must name the
// URL's host. Each origin keeps one connection alive between requests; its requests are sent one
// after the other. A request whose kept-alive connection turns out closed before any byte of the
// reply is sent again on a new connection only when it is a GET: a POST might have been handled.
// Every request has a time-out counted from when it goes on the wire, on the SDK clock and in real
// time, whichever ends first: a simulation that holds its clock still while real I/O is in
// flight cannot make a server that never answers hold a request for ever.
//
// Work and completions run on `executor`, wrapped in a strand unless `Options::serialExecutor`
// says it is serial already, so a pool executor is fine.
class BeastHttpTransport final : public HttpTransport {
 public:
  struct Options {
    // A PEM file of further certificate authorities to trust, e.g. a test backend's own CA.
    std::string extraCaFile;
    // Time from when the request goes on the wire (its connection opening included) to the
    // complete response, on the SDK clock and in real time alike.
    std::chrono::nanoseconds timeout = std::chrono::seconds(60);
    // True when `executor` never runs two handlers at once (an io_context run by one thread, such
    // as the SDK's main executor, or a strand): the transport then needs no strand of its own.
    bool serialExecutor = false;
    // Asked after a failed name lookup or connection: without a usable path, the failure is
    // notConnectedToInternet. Without a monitor the path counts as usable.
    std::shared_ptr<NetworkPathMonitor> pathMonitor;
  };

  // Throws std::runtime_error when `options.extraCaFile` cannot be loaded.
  BeastHttpTransport(boost::asio::any_io_executor executor, Options options);
  explicit BeastHttpTransport(boost::asio::any_io_executor executor)
      : BeastHttpTransport(std::move(executor), Options()) {}
  // Cancels every request still pending.
  ~BeastHttpTransport() override;

  RequestId send(const HttpRequest& request, Completion done) override;
  void cancel(RequestId id) override;
  bool setExtraTrustedCaFile(const std::string& path) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zem::platform
