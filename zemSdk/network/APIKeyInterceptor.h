#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zemSdk/network/CredentialStore.h"
#include "zemSdk/network/RequestAdapter.h"

namespace zem {

// Adds the API key header to every attempt of every request, reading the key anew each time.
// A request goes out without the header while no key is stored.
class APIKeyInterceptor final : public RequestAdapter {
 public:
  using Console = std::function<void(std::string_view line)>;
  using OnMainThread = std::function<bool()>;

  APIKeyInterceptor(std::string apiKeyHeader, std::shared_ptr<CredentialStore> credentials,
                    Console console, OnMainThread onMainThread);

  boost::asio::awaitable<platform::HttpRequest> adapt(platform::HttpRequest request) override;

  const std::string apiKeyHeader;

 private:
  std::shared_ptr<CredentialStore> credentials_;
  Console console_;
  OnMainThread onMainThread_;
};

}  // namespace zem
