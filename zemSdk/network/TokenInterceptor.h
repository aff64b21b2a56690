#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zemSdk/network/CredentialStore.h"
#include "zemSdk/network/RequestAdapter.h"
#include "zemSdk/network/RequestRetrier.h"
#include "zemSdk/network/TokenRefresher.h"

namespace zem {

// Adds the bearer token to every attempt on the authenticated session, and answers a 401 by
// refreshing the access token and sending the request again, at most `maxRetryCountPerRequest`
// times per request.
class TokenInterceptor final : public RequestAdapter, public RequestRetrier {
 public:
  using Console = std::function<void(std::string_view line)>;
  using OnMainThread = std::function<bool()>;

  TokenInterceptor(TokenRefresher& refresher, std::string authorizationHeader, std::string bearer,
                   std::int64_t maxRetryCountPerRequest,
                   std::shared_ptr<CredentialStore> credentials, Console console,
                   OnMainThread onMainThread);

  boost::asio::awaitable<platform::HttpRequest> adapt(platform::HttpRequest request) override;
  boost::asio::awaitable<Decision> retry(platform::HttpRequest request, Attempt attempt,
                                         std::exception_ptr error) override;

  TokenRefresher& refresher;
  const std::string authorizationHeader;
  const std::string bearer;
  const std::int64_t maxRetryCountPerRequest;

 private:
  std::shared_ptr<CredentialStore> credentials_;
  Console console_;
  OnMainThread onMainThread_;
};

}  // namespace zem
