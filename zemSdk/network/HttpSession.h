#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zem/platform/HttpTransport.h"
#include "zemSdk/network/RequestAdapter.h"
#include "zemSdk/network/RequestRetrier.h"

namespace zem {

// An HTTP session: requests pass through its adapters before every attempt, failed attempts are
// offered to its retriers, and replies are validated (status 200-299 first, then, for a non-empty
// body, a content type the request's Accept header lists). Hooks run on the session's own serial
// queue; the caller resumes on its own executor. Safe to use from several tasks at once.
class HttpSession {
 public:
  using Describe = std::function<void(const platform::HttpRequest& sent)>;

  HttpSession(boost::asio::any_io_executor queue,
              std::shared_ptr<platform::HttpTransport> transport,
              std::vector<std::shared_ptr<RequestAdapter>> adapters,
              std::vector<std::shared_ptr<RequestRetrier>> retriers);
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends `request` and returns the validated response. `describe` receives the request as
  // adapted for its first attempt, once. Throws HttpClientError. Cancelling the awaiting task
  // cancels the request.
  boost::asio::awaitable<platform::HttpResponse> send(platform::HttpRequest request,
                                                      Describe describe);

 private:
  boost::asio::awaitable<platform::HttpResponse> perform(platform::HttpRequest request,
                                                         Describe describe);
  boost::asio::awaitable<platform::HttpResponse> transmit(const platform::HttpRequest& request);
  // Asks the retriers in order until one decides something other than doNotRetry.
  boost::asio::awaitable<RequestRetrier::Decision> askRetriers(
      const platform::HttpRequest& attempt, std::int64_t retryCount,
      const std::optional<platform::HttpResponse>& response, std::exception_ptr error);

  boost::asio::any_io_executor queue_;
  std::shared_ptr<platform::HttpTransport> transport_;
  std::vector<std::shared_ptr<RequestAdapter>> adapters_;
  std::vector<std::shared_ptr<RequestRetrier>> retriers_;
};

}  // namespace zem
