/*
 * Attaches the stored access token to each attempt and decides, after a failed attempt, whether a
 * token refresh should come before another try. adapt reads the credential store anew on every
 * attempt. retry hands the refresh to the shared TokenRefresher, so the two meet only through the
 * store.
 */
#include "zemSdk/network/TokenInterceptor.h"

namespace zem {

TokenInterceptor::TokenInterceptor(TokenRefresher& r, std::string header, std::string scheme,
                                   std::int64_t maxRetries,
                                   std::shared_ptr<CredentialStore> credentials, Console console,
                                   OnMainThread onMainThread)
    : refresher(r),
      authorizationHeader(std::move(header)),
      bearer(std::move(scheme)),
      maxRetryCountPerRequest(maxRetries),
      credentials_(std::move(credentials)),
      console_(std::move(console)),
      onMainThread_(std::move(onMainThread)) {}

boost::asio::awaitable<platform::HttpRequest> TokenInterceptor::adapt(
    platform::HttpRequest request) {
  // The line asks about the background thread, so being on the main thread prints false.
  console_(onMainThread_() ? "[DEBUG] TokenInterceptor triggered on background thread? false"
                           : "[DEBUG] TokenInterceptor triggered on background thread? true");
  const auto token = credentials_->accessToken();
  // The token itself never reaches the console: only whether one is stored.
  console_(token.empty() ? "[DEBUG] Access Token: <not set>" : "[DEBUG] Access Token: <set>");
  // With no stored token the request goes out without the header; if the backend then answers 401,
  // retry decides what happens next.
  if (!token.empty()) request.setHeader(authorizationHeader, bearer + " " + token);
  co_return request;
}

boost::asio::awaitable<RequestRetrier::Decision> TokenInterceptor::retry(platform::HttpRequest,
                                                                         Attempt attempt,
                                                                         std::exception_ptr) {
  // With a maximum of 2, retry counts 0 and 1 on a 401 refresh and retry, while count 2 gives up,
  // so at most three attempts are made.
  if (attempt.retryCount >= maxRetryCountPerRequest) co_return Decision::doNotRetry();
  // Failures without a response, or with any status other than 401, are not retried, and the
  // session keeps the original error.
  if (!attempt.response || attempt.response->status != 401) co_return Decision::doNotRetry();
  std::exception_ptr failure;
  try {
    // The token is not used here: the adapters read the stored one on the next attempt.
    co_await refresher.refreshAccessToken();
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed refresh replaces the 401 with the refresher's error, such as a RefreshError or the
  // refresh call's NetworkError.
  if (failure) co_return Decision::doNotRetryWithError(failure);
  co_return Decision::retry();
}

}  // namespace zem
