/*
 * Sets the header named at construction to the API key read from the credential store on each
 * adapt call, and logs two debug lines to the console first.
 */
#include "zemSdk/network/APIKeyInterceptor.h"

namespace zem {

APIKeyInterceptor::APIKeyInterceptor(std::string header,
                                     std::shared_ptr<CredentialStore> credentials, Console console,
                                     OnMainThread onMainThread)
    : apiKeyHeader(std::move(header)),
      credentials_(std::move(credentials)),
      console_(std::move(console)),
      onMainThread_(std::move(onMainThread)) {}

boost::asio::awaitable<platform::HttpRequest> APIKeyInterceptor::adapt(
    platform::HttpRequest request) {
  // The printed answer is the negation of onMainThread_: "false" when on the main thread.
  console_(onMainThread_() ? "[DEBUG] APIKeyInterceptor triggered on background thread? false"
                           : "[DEBUG] APIKeyInterceptor triggered on background thread? true");
  auto key = credentials_->apiKey();
  // The key itself never reaches the console: only whether one is stored.
  console_(key.empty() ? "[DEBUG] API Key: <not set>" : "[DEBUG] API Key: <set>");
  // An empty key means none is stored, so the request goes out without the header.
  if (!key.empty()) request.setHeader(apiKeyHeader, std::move(key));
  co_return request;
}

}  // namespace zem
