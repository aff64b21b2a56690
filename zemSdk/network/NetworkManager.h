#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/PresenceProofResponseDto.h"
#include "zem/platform/HttpTransport.h"
#include "zemSdk/network/CredentialStore.h"
#include "zemSdk/network/Endpoint.h"
#include "zemSdk/network/NetworkError.h"
#include "zemSdk/network/dto/RefreshAuthResponseDto.h"

namespace zem {

class LogManager;
class HttpSession;
class APIKeyInterceptor;
class TokenInterceptor;
class TokenRefresher;

namespace runtime {
class Runtime;
}

enum class NetworkEnvironment { development, production };

// The SDK's only client of the backend: builds each endpoint's request, sends it on the
// authenticated session (API key and bearer token, refresh-and-retry on 401) or the
// unauthenticated one (API key only), validates and decodes the reply, and reports every failure
// as a NetworkError. Every request is logged once as a curl command line with its secrets masked.
//
// `request` may run in several tasks at once; the sessions and interceptors are created once, on
// first need. The caller resumes on its own executor.
class NetworkManager {
 public:
  struct Config {
    runtime::Runtime* runtime = nullptr;
    std::shared_ptr<platform::HttpTransport> transport;
    std::shared_ptr<CredentialStore> credentials;
    LogManager* logger = nullptr;
    // Returns the backend origin ("https://host[:port]") at each request.
    std::function<std::string()> origin;
    // Writes one line to standard output (the adapters' debug lines).
    std::function<void(std::string_view)> console;
    // Returns, at each request, the PEM file of extra certificate authorities the host trusts for
    // its backend (empty for none); absent when the transport's trust is left as it is.
    std::function<std::string()> trustedCaFile;
  };

  static constexpr std::string_view kApiPath = "/api/protocol/v0";
  // The origin used while the host has chosen none.
  static const char* defaultOrigin();

  explicit NetworkManager(Config config);
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  // The process-wide client on the shared runtime, the installed platform's transport, the
  // process's credential store and the host's backend origin.
  static NetworkManager& shared();
  // Replaces the keychain as the shared client's credential store (a host or test without a
  // keychain). REQUIRES: called before the shared client's first use.
  static void installCredentialStore(std::shared_ptr<CredentialStore> store);
  // Returns the credential store the shared client reads: the installed one, else the keychain's.
  static std::shared_ptr<CredentialStore> credentialStore();

  boost::asio::awaitable<std::string> request(Endpoint::Nonce endpoint);
  boost::asio::awaitable<RefreshAuthResponseDto> request(Endpoint::Refresh endpoint);
  boost::asio::awaitable<std::vector<PresenceProofResponseDto>> request(
      Endpoint::Validate endpoint);

  // The origin followed by "/api/protocol/v0", without a trailing "/".
  std::string baseURL() const;
  // `baseURL` + "/" + the endpoint's path (no second "/" when the base already ends with one).
  // Throws NetworkError::unknown when the result is not an absolute https URL.
  static std::string endpointURL(std::string_view baseURL, const Endpoint& endpoint);
  // Classifies a failure of the HTTP client as a NetworkError.
  static NetworkError mapError(std::exception_ptr error);

  const NetworkEnvironment environment = NetworkEnvironment::development;
  TokenRefresher& tokenRefresher() { return *tokenRefresher_; }

 private:
  template <typename Reply, typename Decode>
  boost::asio::awaitable<Reply> perform(Endpoint endpoint, Decode decode);
  APIKeyInterceptor& apiKeyInterceptor();
  TokenInterceptor& tokenInterceptor();
  HttpSession& authenticatedSession();
  HttpSession& unauthenticatedSession();
  bool onMainThread() const;

  Config config_;
  std::unique_ptr<TokenRefresher> tokenRefresher_;
  std::once_flag apiKeyOnce_, tokenOnce_, authenticatedOnce_, unauthenticatedOnce_;
  std::shared_ptr<APIKeyInterceptor> apiKeyInterceptor_;
  std::shared_ptr<TokenInterceptor> tokenInterceptor_;
  std::unique_ptr<HttpSession> authenticatedSession_;
  std::unique_ptr<HttpSession> unauthenticatedSession_;

  // Hands the host's trusted CA file to the transport when it changed since the last request.
  void applyTrustedCaFile();
  std::mutex trustMutex_;
  std::optional<std::string> appliedCaFile_;
};

}  // namespace zem
