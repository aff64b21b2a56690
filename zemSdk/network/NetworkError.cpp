/*
 * Builds each NetworkError case with a short debug-style text for what(), while userMessage()
 * derives a separate sentence for people from the case and status.
 */
#include "zemSdk/network/NetworkError.h"

namespace zem {

NetworkError::NetworkError(Case c, std::string text, std::int64_t status,
                           std::exception_ptr underlying)
    : ZemError(std::move(text)), case_(c), status_(status), underlying_(std::move(underlying)) {}

NetworkError NetworkError::serverError(std::int64_t status) {
  // serverError(503) gives what() "serverError(status: 503)" and userMessage() "Server error
  // (status code 503)."
  return NetworkError(Case::serverError, "serverError(status: " + std::to_string(status) + ")",
                      status, nullptr);
}

NetworkError NetworkError::unknown(std::exception_ptr error) {
  // The text is built before `error` is moved into the constructor, because a call's arguments are
  // evaluated in unspecified order.
  auto text = "unknown(" + describe(error) + ")";
  return NetworkError(Case::unknown, std::move(text), 0, std::move(error));
}

NetworkError NetworkError::noInternet() {
  return NetworkError(Case::noInternet, "noInternet", 0, nullptr);
}
NetworkError NetworkError::timeout() {
  return NetworkError(Case::timeout, "timeout", 0, nullptr);
}
NetworkError NetworkError::unauthorized() {
  return NetworkError(Case::unauthorized, "unauthorized", 0, nullptr);
}
NetworkError NetworkError::decodingFailed() {
  return NetworkError(Case::decodingFailed, "decodingFailed", 0, nullptr);
}

std::string NetworkError::userMessage() const {
  switch (case_) {
    case Case::serverError:
      return "Server error (status code " + std::to_string(status_) + ").";
    case Case::unknown:
      // For unknown, the user sees the wrapped failure's own description, not a fixed sentence.
      return describe(underlying_);
    case Case::noInternet:
      return "No internet connection.";
    case Case::timeout:
      return "The request timed out.";
    case Case::unauthorized:
      return "Unauthorized. Please log in again.";
    case Case::decodingFailed:
      return "The server returned unexpected data.";
  }
  // Reached only for a value outside the enum's cases, which gets empty text.
  return {};
}

}  // namespace zem
