#pragma once

#include <boost/asio/awaitable.hpp>

#include "zem/platform/HttpTransport.h"

namespace zem {

// A hook an HttpSession runs on every attempt of every request, before it is sent, in the order
// the session lists its adapters. It completes with the changed request or throws. Called on the
// session's queue.
class RequestAdapter {
 public:
  RequestAdapter() = default;
  RequestAdapter(const RequestAdapter&) = delete;
  RequestAdapter& operator=(const RequestAdapter&) = delete;
  virtual ~RequestAdapter() = default;

  virtual boost::asio::awaitable<platform::HttpRequest> adapt(platform::HttpRequest request) = 0;
};

}  // namespace zem
