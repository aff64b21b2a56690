#include "zemSdk/network/NetworkManager.h"

#include <algorithm>
#include <array>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstring>

#include "runtime/Runtime.h"
#include "runtime/Serial.h"
#include "zem/platform/Platform.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/network/APIKeyInterceptor.h"
#include "zemSdk/network/CurlDescription.h"
#include "zemSdk/network/HttpClientError.h"
#include "zemSdk/network/HttpSession.h"
#include "zemSdk/network/KeychainCredentialStore.h"
#include "zemSdk/network/TokenInterceptor.h"
#include "zemSdk/network/TokenRefresher.h"
#include "zemSdk/network/dto/WireCodec.h"
#include "zemSdk/settings/PrefsManager.h"

#ifndef ZEM_DEFAULT_BACKEND_ORIGIN
#define ZEM_DEFAULT_BACKEND_ORIGIN "https://api.zem.example"
#endif

namespace zem {
namespace {
namespace asio = boost::asio;
using platform::HttpTransportError;

std::mutex credentialSlotMutex;
std::shared_ptr<CredentialStore>& credentialSlot() {
  static auto* slot = new std::shared_ptr<CredentialStore>();
  return *slot;
}

// An endpoint URL that is not an absolute https URL (a host-given origin gone wrong).
class InvalidURLError final : public ZemError {
 public:
  explicit InvalidURLError(const std::string& url) : ZemError("Invalid URL: " + url) {}
};

// Writes `line` and a line feed with one stdio call, so that concurrent lines never interleave.
void writeLine(std::string_view line, std::FILE* out) {
  char small[256];
  if (line.size() < sizeof small) {
    std::memcpy(small, line.data(), line.size());
    small[line.size()] = '\n';
    std::fwrite(small, 1, line.size() + 1, out);
  } else {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), out);
  }
  std::fflush(out);
}

bool isAbsoluteHttpsUrl(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() || url.substr(0, scheme.size()) != scheme) return false;
  // A plain loop: find_first_of calls memchr once per character scanned.
  auto hostEnd = scheme.size();
  while (hostEnd < url.size() && url[hostEnd] != '/' && url[hostEnd] != '?' && url[hostEnd] != '#')
    ++hostEnd;
  if (hostEnd == scheme.size() || url[scheme.size()] == ':') return false;
  // A table: this scans every character of every request's URL.
  static constexpr auto kForbidden = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c <= 0x20; ++c)
      t[c] = true;
    for (unsigned char c : {'\x7f', '"', '<', '>', '\\'})
      t[c] = true;
    return t;
  }();
  return std::none_of(url.begin(), url.end(),
                      [](char c) { return kForbidden[static_cast<unsigned char>(c)]; });
}

// `base` + "/" + the endpoint's path (no second "/" when the base already ends with one), where
// the base is `origin` followed by `apiPath`: given in two parts, so that a request's URL is built
// in one sized string. Throws NetworkError::unknown when the result is not an absolute https URL.
std::string joinURL(std::string_view origin, std::string_view apiPath, const Endpoint& endpoint) {
  const auto path = endpoint.path();
  const std::string_view last = apiPath.empty() ? origin : apiPath;
  const bool slash = last.empty() || last.back() != '/';
  std::string url;
  url.reserve(origin.size() + apiPath.size() + 1 + path.size());
  url += origin;
  url += apiPath;
  if (slash) url.push_back('/');
  url += path;
  if (!isAbsoluteHttpsUrl(url)) {
    // The base is the host's choice now, not a constant: a bad one fails the call, not the app.
    throw NetworkError::unknown(std::make_exception_ptr(InvalidURLError(url)));
  }
  return url;
}

// As NetworkManager::endpointURL(baseURL(), endpoint), without the base's own string. Not inline
// in the request's coroutine, whose frame would grow by these temporaries.
std::string requestURL(const std::function<std::string()>& originOf, const Endpoint& endpoint) {
  const std::string origin = originOf();
  std::string_view trimmed = origin;
  while (!trimmed.empty() && trimmed.back() == '/')
    trimmed.remove_suffix(1);
  return joinURL(trimmed, NetworkManager::kApiPath, endpoint);
}

std::string decodeNonce(const std::string& body) {
  // A nonce reply is small: parse it in a stack buffer, spilling to the heap only if it is not.
  unsigned char buffer[512];
  boost::json::monotonic_resource memory(buffer, sizeof buffer);
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec, &memory);
  if (ec) throw DecodingError("invalid JSON: " + ec.message(), "");
  if (!value.is_string()) throw DecodingError("expected a text", "");
  return std::string(value.as_string());
}
}  // namespace

const char* NetworkManager::defaultOrigin() {
  return ZEM_DEFAULT_BACKEND_ORIGIN;
}

NetworkManager::NetworkManager(Config config) : config_(std::move(config)) {
  tokenRefresher_ =
      std::make_unique<TokenRefresher>(config_.runtime->makeStrand(), *this, config_.credentials);
}

NetworkManager::~NetworkManager() = default;

NetworkManager& NetworkManager::shared() {
  // Never destroyed: requests may still complete while the process exits.
  static NetworkManager* manager = [] {
    Config config;
    config.runtime = &runtime::Runtime::shared();
    config.transport = platform::currentPlatform().http;
    {
      std::lock_guard lock(credentialSlotMutex);
      if (!credentialSlot()) {
        credentialSlot() = std::make_shared<KeychainCredentialStore>(SecurePrefsManager::shared());
      }
      config.credentials = credentialSlot();
    }
    config.logger = &LogManager::shared();
    config.origin = [] {
      auto origin = PrefsManager::shared().backendOrigin();
      return origin.empty() ? std::string(defaultOrigin()) : origin;
    };
    config.console = [](std::string_view line) { writeLine(line, stdout); };
    return new NetworkManager(std::move(config));
  }();
  return *manager;
}

void NetworkManager::installCredentialStore(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(credentialSlotMutex);
  credentialSlot() = std::move(store);
}

std::string NetworkManager::baseURL() const {
  std::string origin = config_.origin();
  while (!origin.empty() && origin.back() == '/')
    origin.pop_back();
  origin += kApiPath;
  return origin;
}

std::string NetworkManager::endpointURL(std::string_view base, const Endpoint& endpoint) {
  return joinURL(base, {}, endpoint);
}

bool NetworkManager::onMainThread() const {
  return config_.runtime->onMainThread();
}

APIKeyInterceptor& NetworkManager::apiKeyInterceptor() {
  std::call_once(apiKeyOnce_, [this] {
    apiKeyInterceptor_ = std::make_shared<APIKeyInterceptor>(
        "x-api-key", config_.credentials, config_.console, [this] { return onMainThread(); });
  });
  return *apiKeyInterceptor_;
}

TokenInterceptor& NetworkManager::tokenInterceptor() {
  std::call_once(tokenOnce_, [this] {
    tokenInterceptor_ = std::make_shared<TokenInterceptor>(
        *tokenRefresher_, "Authorization", "Bearer", 2, config_.credentials, config_.console,
        [this] { return onMainThread(); });
  });
  return *tokenInterceptor_;
}

HttpSession& NetworkManager::authenticatedSession() {
  std::call_once(authenticatedOnce_, [this] {
    apiKeyInterceptor();
    tokenInterceptor();
    authenticatedSession_ = std::make_unique<HttpSession>(
        runtime::makeStrand(config_.runtime->background()), config_.transport,
        std::vector<std::shared_ptr<RequestAdapter>>{apiKeyInterceptor_, tokenInterceptor_},
        std::vector<std::shared_ptr<RequestRetrier>>{tokenInterceptor_});
  });
  return *authenticatedSession_;
}

HttpSession& NetworkManager::unauthenticatedSession() {
  std::call_once(unauthenticatedOnce_, [this] {
    apiKeyInterceptor();
    unauthenticatedSession_ = std::make_unique<HttpSession>(
        runtime::makeStrand(config_.runtime->background()), config_.transport,
        std::vector<std::shared_ptr<RequestAdapter>>{apiKeyInterceptor_},
        std::vector<std::shared_ptr<RequestRetrier>>{});
  });
  return *unauthenticatedSession_;
}

NetworkError NetworkManager::mapError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const NetworkError& e) {
    return e;
  } catch (const HttpClientError& e) {
    switch (e.kind()) {
      case HttpClientError::Kind::transport:
        try {
          std::rethrow_exception(e.underlying());
        } catch (const HttpTransportError& t) {
          if (t.code() == HttpTransportError::Code::notConnectedToInternet)
            return NetworkError::noInternet();
          if (t.code() == HttpTransportError::Code::timedOut) return NetworkError::timeout();
        } catch (...) {
        }
        return NetworkError::unknown(e.underlying());
      case HttpClientError::Kind::statusValidation:
        return e.status() == 401 ? NetworkError::unauthorized()
                                 : NetworkError::serverError(e.status());
      case HttpClientError::Kind::decodingFailed:
        return NetworkError::decodingFailed();
      default:
        return NetworkError::unknown(error);
    }
  } catch (...) {
    return NetworkError::unknown(error);
  }
}

template <typename Reply, typename Decode>
asio::awaitable<Reply> NetworkManager::perform(Endpoint endpoint, Decode decode) {
  auto url = requestURL(config_.origin, endpoint);
  HttpSession& session =
      endpoint.usesAuthenticatedSession() ? authenticatedSession() : unauthenticatedSession();
  platform::HttpRequest request;
  request.method = endpoint.method();
  request.url = std::move(url);
  // Room for the adapters' headers, so that adapting never reallocates.
  request.headers.reserve(4);
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("Content-Type", "application/json");
  // An encoder failure leaves this call unchanged and sends nothing.
  if (auto body = endpoint.body()) request.body = boost::json::serialize(body->encode());

  std::exception_ptr failure;
  try {
    // Named values: g++ 12 destroys a temporary inside a co_await expression twice.
    HttpSession::Describe describe = [logger = config_.logger](const platform::HttpRequest& sent) {
      logger->log(curlDescription(sent));
    };
    auto exchange = session.send(std::move(request), std::move(describe));
    auto response = co_await std::move(exchange);
    if (response.body.empty()) throw HttpClientError::emptyBody();
    try {
      co_return decode(response.body);
    } catch (const DecodingError&) {
      throw HttpClientError::decodingFailed(std::current_exception());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  throw mapError(failure);
}

asio::awaitable<std::string> NetworkManager::request(Endpoint::Nonce endpoint) {
  return perform<std::string>(endpoint, [](const std::string& body) { return decodeNonce(body); });
}

asio::awaitable<RefreshAuthResponseDto> NetworkManager::request(Endpoint::Refresh endpoint) {
  return perform<RefreshAuthResponseDto>(std::move(endpoint), [](const std::string& body) {
    return decodeJson<RefreshAuthResponseDto>(body);
  });
}

asio::awaitable<std::vector<PresenceProofResponseDto>> NetworkManager::request(
    Endpoint::Validate endpoint) {
  return perform<std::vector<PresenceProofResponseDto>>(
      std::move(endpoint),
      [](const std::string& body) { return decodeJsonList<PresenceProofResponseDto>(body); });
}

}  // namespace zem
