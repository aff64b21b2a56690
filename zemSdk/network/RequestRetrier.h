#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <optional>

#include "zem/platform/HttpTransport.h"

namespace zem {

// A hook an HttpSession asks when an attempt failed (a transport failure or a failed validation):
// send the request again, give up, or give up with another error. Called on the session's queue;
// it must not block it, so a slow answer is awaited, not waited for.
class RequestRetrier {
 public:
  struct Attempt {
    // Attempts made so far beyond the first.
    std::int64_t retryCount = 0;
    // The last response received, if any.
    std::optional<platform::HttpResponse> response;
  };

  struct Decision {
    enum class Kind { retry, doNotRetry, doNotRetryWithError };
    Kind kind = Kind::doNotRetry;
    std::exception_ptr error;  // for doNotRetryWithError

    static Decision retry() { return {Kind::retry, nullptr}; }
    static Decision doNotRetry() { return {Kind::doNotRetry, nullptr}; }
    static Decision doNotRetryWithError(std::exception_ptr e) {
      return {Kind::doNotRetryWithError, std::move(e)};
    }
  };

  RequestRetrier() = default;
  RequestRetrier(const RequestRetrier&) = delete;
  RequestRetrier& operator=(const RequestRetrier&) = delete;
  virtual ~RequestRetrier() = default;

  virtual boost::asio::awaitable<Decision> retry(platform::HttpRequest request, Attempt attempt,
                                                 std::exception_ptr error) = 0;
};

}  // namespace zem
