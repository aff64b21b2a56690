#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "runtime/ZemError.h"

namespace zem {

// A failed backend call, as the callers of the backend client see it. `what()` is the text form
// log lines insert ("serverError(status: 503)", "unknown(<error>)", "noInternet", ...);
// `userMessage()` is the sentence for the user.
class NetworkError final : public ZemError {
 public:
  enum class Case { serverError, unknown, noInternet, timeout, unauthorized, decodingFailed };

  static NetworkError serverError(std::int64_t status);
  static NetworkError unknown(std::exception_ptr error);
  static NetworkError noInternet();
  static NetworkError timeout();
  static NetworkError unauthorized();
  static NetworkError decodingFailed();

  Case kind() const { return case_; }
  // The HTTP status of serverError; 0 otherwise.
  std::int64_t status() const { return status_; }
  // The wrapped error of unknown; null otherwise.
  const std::exception_ptr& underlying() const { return underlying_; }

  std::string userMessage() const;

 private:
  NetworkError(Case c, std::string text, std::int64_t status, std::exception_ptr underlying);

  Case case_;
  std::int64_t status_;
  std::exception_ptr underlying_;
};

}  // namespace zem
