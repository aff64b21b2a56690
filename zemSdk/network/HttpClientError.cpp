/*
 * Builds every kind of HttpClientError, each factory composing the text that what() returns.
 * Factories given another failure keep it as underlying() and put describe()'s text of it into the
 * message; only statusValidation passes a status.
 */
#include "zemSdk/network/HttpClientError.h"

namespace zem {

HttpClientError::HttpClientError(Kind kind, std::string text, int status,
                                 std::exception_ptr underlying)
    : ZemError(std::move(text)), kind_(kind), status_(status), underlying_(std::move(underlying)) {}

HttpClientError HttpClientError::transport(std::exception_ptr error) {
  // The text is taken before `error` is moved into the constructor, since the order in which a
  // call's arguments are evaluated is unspecified and the moved-from pointer would describe
  // nothing.
  auto text = describe(error);
  return HttpClientError(Kind::transport, std::move(text), 0, std::move(error));
}

HttpClientError HttpClientError::statusValidation(int status) {
  // For status 404 the text reads "Response status code was unacceptable: 404."
  return HttpClientError(Kind::statusValidation,
                         "Response status code was unacceptable: " + std::to_string(status) + ".",
                         status);
}

HttpClientError HttpClientError::unacceptableContentType(const std::string& contentType,
                                                         const std::string& accepted) {
  // With "text/html" and accepted "application/json", the text quotes the reply's type and then
  // names the accepted list.
  return HttpClientError(
      Kind::unacceptableContentType,
      "Response Content-Type \"" + contentType + "\" was unacceptable: " + accepted + ".");
}

HttpClientError HttpClientError::missingContentType(const std::string& accepted) {
  return HttpClientError(Kind::missingContentType,
                         "Response Content-Type was missing and acceptable content types (" +
                             accepted + ") do not match \"*/*\".");
}

HttpClientError HttpClientError::emptyBody() {
  // Like explicitlyCancelled, this carries neither a status nor an underlying failure.
  return HttpClientError(Kind::emptyBody,
                         "Response could not be serialized, input data was nil or zero length.");
}

HttpClientError HttpClientError::decodingFailed(std::exception_ptr error) {
  auto text = "Response could not be decoded because of error: " + describe(error);
  return HttpClientError(Kind::decodingFailed, std::move(text), 0, std::move(error));
}

HttpClientError HttpClientError::retryFailed(std::exception_ptr retryError,
                                             std::exception_ptr original) {
  // Only the retrier's error becomes underlying(); the original failure survives only as text in
  // the message.
  auto text = "Request retry failed with retry error: " + describe(retryError) +
              ", original error: " + describe(original);
  return HttpClientError(Kind::retryFailed, std::move(text), 0, std::move(retryError));
}

HttpClientError HttpClientError::adapterFailed(std::exception_ptr error) {
  auto text = "Request adaption failed with error: " + describe(error);
  return HttpClientError(Kind::adapterFailed, std::move(text), 0, std::move(error));
}

HttpClientError HttpClientError::explicitlyCancelled() {
  return HttpClientError(Kind::explicitlyCancelled, "Request explicitly cancelled.");
}

}  // namespace zem
