/*
 * Sends each backend endpoint's request and turns its outcome into a decoded reply or a
 * NetworkError. Every request goes through perform. It first hands the host's CA file to the
 * transport. It then builds the URL from the origin read at that moment and picks the
 * authenticated or unauthenticated session. Both sessions and the interceptors they share are
 * built on first use under once flags. The body is then decoded, and any failure is classified by
 * mapError. The shared instance is built from process-wide services and from the credential store
 * held in a mutex-guarded slot.
 */
#include "zemSdk/network/NetworkManager.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>

#include "platform/HttpsUrl.h"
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
// Used only when the build defines no origin of its own; defaultOrigin returns it, and shared()
// falls back to it when the host's origin is empty.
#define ZEM_DEFAULT_BACKEND_ORIGIN "https://api.zem.example"
#endif

namespace zem {
namespace {
namespace asio = boost::asio;
using platform::HttpTransportError;

// The slot is allocated once and never freed, so it stays usable during process exit like the
// shared manager; every read and write of it takes this mutex.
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
  // Building the whole text first lets a single fwrite carry both the line and its feed, and
  // fflush sends it out at once instead of leaving it buffered.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// The nonce reply must be a bare JSON string: a body of "abc" in quotes yields abc. Invalid JSON,
// or an object or number, throws DecodingError, which perform turns into decodingFailed.
std::string decodeNonce(const std::string& body) {
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  if (ec) throw DecodingError("invalid JSON: " + ec.message(), "");
  if (!value.is_string()) throw DecodingError("expected a text", "");
  return std::string(value.as_string());
}
}  // namespace

const char* NetworkManager::defaultOrigin() {
  return ZEM_DEFAULT_BACKEND_ORIGIN;
}

// The refresher is built eagerly and holds a reference to this manager, because a refresh sends
// its Refresh request back through request() here.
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
    // The store is read once, when the shared client is built, so installCredentialStore has
    // effect only if it runs before this point.
    config.credentials = credentialStore();
    config.logger = &LogManager::shared();
    // Origin and CA file are functions called at each request, so a change in PrefsManager applies
    // to the next request without rebuilding the manager.
    config.origin = [] {
      auto origin = PrefsManager::shared().backendOrigin();
      return origin.empty() ? std::string(defaultOrigin()) : origin;
    };
    config.console = [](std::string_view line) { writeLine(line, stdout); };
    config.trustedCaFile = [] { return PrefsManager::shared().backendCaFile(); };
    return new NetworkManager(std::move(config));
  }();
  return *manager;
}

void NetworkManager::installCredentialStore(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(credentialSlotMutex);
  credentialSlot() = std::move(store);
}

std::shared_ptr<CredentialStore> NetworkManager::credentialStore() {
  std::lock_guard lock(credentialSlotMutex);
  // Falls back to the keychain on first read; from then on, the same store object is returned
  // until installCredentialStore replaces it.
  if (!credentialSlot()) {
    credentialSlot() = std::make_shared<KeychainCredentialStore>(SecurePrefsManager::shared());
  }
  return credentialSlot();
}

void NetworkManager::applyTrustedCaFile() {
  if (!config_.trustedCaFile || !config_.transport) return;
  const std::string path = config_.trustedCaFile();
  std::lock_guard lock(trustMutex_);
  // appliedCaFile_ starts out with no value, so the first request hands the path to the transport
  // even if it is empty. Later requests pass it again only when it changed, and a load that failed
  // is tried again on the next request.
  if (appliedCaFile_ == path) return;
  // A file that cannot be loaded leaves the trust as it was; the request then fails its check.
  if (config_.transport->setExtraTrustedCaFile(path)) appliedCaFile_ = path;
}

std::string NetworkManager::baseURL() const {
  // Trailing slashes are stripped before kApiPath is appended, so an origin ending in "//" gives
  // the same base as one with none and no empty path segment appears.
  std::string origin = config_.origin();
  while (!origin.empty() && origin.back() == '/')
    origin.pop_back();
  origin += kApiPath;
  return origin;
}

std::string NetworkManager::endpointURL(std::string_view base, const Endpoint& endpoint) {
  const auto path = endpoint.path();
  std::string url;
  url.reserve(base.size() + 1 + path.size());
  url += base;
  // A base of "x/v0" and a path of "nonce" give "x/v0/nonce". An empty base gives just "/nonce",
  // which is not absolute and so throws.
  if (base.empty() || base.back() != '/') url.push_back('/');
  url += path;
  if (!platform::HttpsUrl::isValid(url)) {
    // The base is the host's choice now, not a constant: a bad one fails the call, not the app.
    throw NetworkError::unknown(std::make_exception_ptr(InvalidURLError(url)));
  }
  return url;
}

bool NetworkManager::onMainThread() const {
  return config_.runtime->onMainThread();
}

APIKeyInterceptor& NetworkManager::apiKeyInterceptor() {
  // call_once keeps racing first requests from building two interceptors; both sessions then hold
  // this same instance.
  std::call_once(apiKeyOnce_, [this] {
    apiKeyInterceptor_ = std::make_shared<APIKeyInterceptor>(
        "x-api-key", config_.credentials, config_.console, [this] { return onMainThread(); });
  });
  return *apiKeyInterceptor_;
}

TokenInterceptor& NetworkManager::tokenInterceptor() {
  std::call_once(tokenOnce_, [this] {
    // Uses the Authorization header, the Bearer scheme and at most 2 retries per request.
    tokenInterceptor_ = std::make_shared<TokenInterceptor>(
        *tokenRefresher_, "Authorization", "Bearer", 2, config_.credentials, config_.console,
        [this] { return onMainThread(); });
  });
  return *tokenInterceptor_;
}

HttpSession& NetworkManager::authenticatedSession() {
  std::call_once(authenticatedOnce_, [this] {
    // The two calls fill both interceptor fields before the session copies them. The API-key
    // adapter is listed first, so it runs before the token adapter, and only the token interceptor
    // may retry.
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
    // With an empty retrier list, a failed attempt here is never sent again.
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
        // Reached for any other transport code, and also when the underlying error is not an
        // HttpTransportError at all.
        return NetworkError::unknown(e.underlying());
      case HttpClientError::Kind::statusValidation:
        // A status of 401 becomes unauthorized, which the token refresher looks for; 503 becomes
        // serverError(503).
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
  // Trust is updated before anything else, so this very request is checked against the host's
  // current CA file.
  applyTrustedCaFile();
  platform::HttpRequest request;
  // A bad URL throws here, before the try below, and leaves the coroutine as the NetworkError it
  // already is.
  request.url = endpointURL(baseURL(), endpoint);
  request.method = endpoint.method();
  HttpSession& session =
      endpoint.usesAuthenticatedSession() ? authenticatedSession() : unauthenticatedSession();
  // These are the base headers; the session's adapters add the API key and token on each attempt.
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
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
    // An empty body fails the call even when the status passed validation.
    if (response.body.empty()) throw HttpClientError::emptyBody();
    try {
      co_return decode(response.body);
    } catch (const DecodingError&) {
      throw HttpClientError::decodingFailed(std::current_exception());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Every failure in the block above, whether from transport, status, empty body or decoding, is
  // classified here exactly once.
  throw mapError(failure);
}

asio::awaitable<std::string> NetworkManager::request(Endpoint::Nonce endpoint) {
  // Each overload pairs perform with the decoder for its reply type; Validate expects a JSON list
  // of presence proofs.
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
