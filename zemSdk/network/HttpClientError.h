#pragma once

#include <exception>
#include <string>

#include "runtime/ZemError.h"

namespace zem {

// A failure of one exchange on an HttpSession, telling its kind: the transport failed, the reply
// failed validation (status, content type), the body was empty or not decodable, a retry or an
// adapter failed, or the caller cancelled. `what()` describes it for a user.
class HttpClientError final : public ZemError {
 public:
  enum class Kind {
    transport,                // underlying(): the platform::HttpTransportError
    statusValidation,         // status(): the unacceptable status
    unacceptableContentType,  // the reply's content type is not one the request accepts
    missingContentType,       // a non-empty reply without a content type
    emptyBody,                // nothing to decode
    decodingFailed,           // underlying(): the decoder's error
    retryFailed,              // underlying(): the retrier's error
    adapterFailed,            // underlying(): the adapter's error
    explicitlyCancelled,
  };

  static HttpClientError transport(std::exception_ptr error);
  static HttpClientError statusValidation(int status);
  static HttpClientError unacceptableContentType(const std::string& contentType,
                                                 const std::string& accepted);
  static HttpClientError missingContentType(const std::string& accepted);
  static HttpClientError emptyBody();
  static HttpClientError decodingFailed(std::exception_ptr error);
  static HttpClientError retryFailed(std::exception_ptr retryError, std::exception_ptr original);
  static HttpClientError adapterFailed(std::exception_ptr error);
  static HttpClientError explicitlyCancelled();

  Kind kind() const { return kind_; }
  int status() const { return status_; }
  const std::exception_ptr& underlying() const { return underlying_; }

 private:
  HttpClientError(Kind kind, std::string text, int status = 0,
                  std::exception_ptr underlying = nullptr);

  Kind kind_;
  int status_;
  std::exception_ptr underlying_;
};

}  // namespace zem
