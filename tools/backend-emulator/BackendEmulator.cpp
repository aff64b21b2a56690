#include "BackendEmulator.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "DefaultSeed.h"
#include "runtime/AsciiCase.h"

namespace zem::backend {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kPrefix = "/api/protocol/v0/";

// Whether `text` is "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper-case hexadecimal.
bool isCanonicalUpperCaseUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

[[noreturn]] void seedError(const std::string& what) {
  throw std::runtime_error("seed: " + what);
}

const json::value& need(const json::object& o, std::string_view key, const std::string& where) {
  auto it = o.find(key);
  if (it == o.end()) seedError("missing \"" + std::string(key) + "\" in " + where);
  return it->value();
}

std::vector<std::string> stringList(const json::value& v, const std::string& where) {
  if (!v.is_array()) seedError(where + " must be an array of strings");
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) seedError(where + " must be an array of strings");
    out.emplace_back(e.as_string());
  }
  return out;
}

struct Reply {
  unsigned status = 200;
  std::string body;
  std::optional<std::string> contentType = std::string("application/json");
  std::chrono::milliseconds delay{0};
  bool close = false;
  bool closeAfterReply = false;
};

Reply error(unsigned status, std::string_view message) {
  json::object o;
  o["error"] = message;
  o["status"] = status;
  return Reply{status, json::serialize(o)};
}

Reply ok(const json::value& v) {
  return Reply{200, json::serialize(v)};
}
}  // namespace

Seed Seed::parse(std::string_view text) {
  json::value root;
  try {
    root = json::parse(text);
  } catch (const std::exception& e) {
    seedError(std::string("not JSON: ") + e.what());
  }
  if (!root.is_object()) seedError("the top level must be an object");
  const auto& o = root.as_object();
  Seed seed;
  seed.apiKeys = stringList(need(o, "apiKeys", "the seed"), "apiKeys");
  seed.refreshTokens = stringList(need(o, "refreshTokens", "the seed"), "refreshTokens");
  const auto& events = need(o, "events", "the seed");
  if (!events.is_array()) seedError("events must be an array");
  for (const auto& e : events.as_array()) {
    if (!e.is_object() || !e.as_object().contains("id") || !e.at("id").is_string()) {
      seedError("every event must be an object with a text \"id\"");
    }
    seed.events[std::string(e.at("id").as_string())] = json::serialize(e);
  }
  const auto& beacons = need(o, "beacons", "the seed");
  if (!beacons.is_array()) seedError("beacons must be an array");
  for (const auto& b : beacons.as_array()) {
    if (!b.is_object()) seedError("every beacon must be an object");
    const auto& bo = b.as_object();
    Beacon beacon;
    const auto& major = need(bo, "major", "a beacon");
    const auto& minor = need(bo, "minor", "a beacon");
    const auto* key = bo.if_contains("publicKey");
    const auto* deviceKeySeed = bo.if_contains("deviceKeySeed");
    const auto* uuid = bo.if_contains("uuid");
    if ((uuid && !uuid->is_string()) || !major.is_int64() || !minor.is_int64() ||
        (key && !key->is_string()) || (deviceKeySeed && !deviceKeySeed->is_string()) ||
        (!key && !deviceKeySeed)) {
      seedError(
          "a beacon needs integer major and minor, a Base58 publicKey or a hexadecimal "
          "deviceKeySeed, and a text uuid if any");
    }
    // Without a uuid of its own a beacon advertises under the protocol's proximity UUID.
    if (uuid) beacon.uuid = std::string(uuid->as_string());
    beacon.major = major.as_int64();
    beacon.minor = minor.as_int64();
    const std::string name = "beacon " + beacon.uuid + ":" + std::to_string(beacon.major) + ":" +
                             std::to_string(beacon.minor);
    if (deviceKeySeed) {
      auto raw = fromHex(deviceKeySeed->as_string());
      if (!raw || raw->size() != 32)
        seedError(name + ": deviceKeySeed is not 64 hexadecimal digits");
      beacon.deviceKeySeed = std::move(*raw);
      beacon.publicKey = ed25519PublicKey(beacon.deviceKeySeed);
    }
    if (key) {
      auto raw = base58Decode(key->as_string());
      if (!raw || raw->size() != 32) seedError(name + ": publicKey is not a Base58 32-byte key");
      // Both given: the device must sign as the registered key, or every proof would fail.
      if (deviceKeySeed && *raw != beacon.publicKey)
        seedError(name + ": publicKey is not the key of deviceKeySeed");
      beacon.publicKey = std::move(*raw);
    }
    beacon.eventIds = stringList(need(bo, "events", "a beacon"), "a beacon's events");
    for (const auto& id : beacon.eventIds) {
      if (!seed.events.count(id)) seedError(name + " names unknown event " + id);
    }
    seed.beacons.push_back(std::move(beacon));
  }
  return seed;
}

Seed Seed::load(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("seed: cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

Seed BackendEmulator::defaultSeed() {
  return Seed::parse(kDefaultSeedJson);
}

struct BackendEmulator::Impl {
  struct Nonce {
    Bytes bytes;
    SteadyClock::time_point expiry;
    bool used = false;
  };

  explicit Impl(Options opts) : options(std::move(opts)), acceptor(io) {
    if (!options.caCert.empty() && !options.serverCert.empty() && !options.serverKey.empty()) {
      certs = {options.caCert, options.serverCert, options.serverKey};
    } else {
      if (options.dataDir.empty()) {
        options.dataDir = std::filesystem::temp_directory_path() / ("zem-backend-" + randomHex(6));
        ownsDataDir = true;
      }
      certs = ensureCertificates(options.dataDir);
    }
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3);
    ctx.use_certificate_chain_file(certs.serverCert.string());
    ctx.use_private_key_file(certs.serverKey.string(), ssl::context::pem);

    for (auto& k : options.seed.apiKeys)
      apiKeys.insert(k);
    for (auto& t : options.seed.refreshTokens)
      refreshTokens.insert(t);

    tcp::endpoint endpoint(asio::ip::make_address(options.bindAddress), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Handed out as an address: a machine without /etc/hosts has no name "localhost". A wildcard
    // address is reached through the loopback one.
    auto address = acceptor.local_endpoint().address();
    if (address.is_unspecified()) {
      address = address.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                : asio::ip::address(asio::ip::address_v4::loopback());
    }
    host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    asio::co_spawn(io, accept(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    io.stop();
    if (thread.joinable()) thread.join();
    if (ownsDataDir) {
      std::error_code ignored;
      std::filesystem::remove_all(options.dataDir, ignored);
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    {
      std::lock_guard lock(mutex);
      ++counters.connections;
    }
    ssl::stream<beast::tcp_stream> stream(std::move(socket), ctx);
    beast::error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
      std::lock_guard lock(mutex);
      ++counters.handshakes;
    }
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      Reply reply = handle(req);
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(io, reply.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (reply.close) break;
      http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
      res.set(http::field::server, "zem-backend");
      if (reply.contentType && !reply.contentType->empty())
        res.set(http::field::content_type, *reply.contentType);
      res.body() = std::move(reply.body);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive() || reply.closeAfterReply) break;
    }
    beast::get_lowest_layer(stream).socket().close(ec);
  }

  Reply handle(const http::request<http::string_body>& req) {
    std::lock_guard lock(mutex);
    ++counters.requests;
    const std::string target(req.target());
    if (target.rfind(kPrefix, 0) != 0) return error(404, "no such endpoint");
    const std::string path = target.substr(kPrefix.size());
    EndpointKind kind;
    http::verb verb;
    if (path == "nonce") {
      kind = EndpointKind::nonce;
      verb = http::verb::get;
      ++counters.nonceRequests;
    } else if (path == "auth/refresh") {
      kind = EndpointKind::refresh;
      verb = http::verb::post;
      ++counters.refreshRequests;
    } else if (path == "validate") {
      kind = EndpointKind::validate;
      verb = http::verb::post;
      ++counters.validateRequests;
    } else {
      return error(404, "no such endpoint");
    }

    RecordedRequest record{kind, std::string(req.method_string()), target, {}, req.body()};
    for (const auto& f : req)
      record.headers[runtime::asciiLowered(f.name_string())] = std::string(f.value());
    recorded.push_back(record);

    std::optional<Fault> fault;
    if (auto it = faults.find(kind); it != faults.end()) {
      fault = it->second;
      if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
    }
    if (fault && fault->closeConnection) {
      Reply r;
      r.close = true;
      r.delay = fault->delay;
      return r;
    }

    Reply reply;
    if (fault && fault->status) {
      reply = error(static_cast<unsigned>(*fault->status), "forced by a test");
    } else if (req.method() != verb) {
      reply = error(405, "method not allowed");
    } else {
      reply = answer(kind, record);
    }
    if (fault) {
      reply.delay = fault->delay;
      reply.closeAfterReply = fault->closeAfterReply;
      switch (fault->body) {
        case Fault::Body::normal:
          break;
        case Fault::Body::malformed:
          reply.body = "{\"idToken\": \"unterminated";
          break;
        case Fault::Body::empty:
          reply.body.clear();
          break;
        case Fault::Body::wrongType:
          reply.body = kind == EndpointKind::nonce     ? "{\"nonce\": 42}"
                       : kind == EndpointKind::refresh ? "{\"idToken\": 42}"
                                                       : "[{\"id\": 7, \"name\": null}]";
          break;
      }
      if (fault->rawBody) reply.body = *fault->rawBody;
      if (fault->contentType) reply.contentType = *fault->contentType;
    }
    return reply;
  }

  // The protocol itself. REQUIRES: mutex held.
  Reply answer(EndpointKind kind, const RecordedRequest& req) {
    const auto now = SteadyClock::now();
    const auto apiKey = req.header("x-api-key");
    if (!apiKey || !apiKeys.count(*apiKey)) return error(401, "missing or unknown API key");

    if (kind == EndpointKind::refresh) {
      json::value body;
      try {
        body = json::parse(req.body);
      } catch (const std::exception&) {
        return error(400, "body is not JSON");
      }
      if (!body.is_object() || !body.as_object().contains("refreshToken") ||
          !body.at("refreshToken").is_string()) {
        return error(400, "body must be {\"refreshToken\": text}");
      }
      if (!refreshTokens.count(std::string(body.at("refreshToken").as_string()))) {
        return error(401, "unknown refresh token");
      }
      json::object out;
      out["idToken"] = newAccessToken(now);
      return ok(out);
    }

    const auto auth = req.header("authorization");
    constexpr std::string_view bearer = "Bearer ";
    if (!auth || auth->rfind(bearer, 0) != 0) return error(401, "missing bearer token");
    auto token = accessTokens.find(auth->substr(bearer.size()));
    if (token == accessTokens.end() || token->second <= now)
      return error(401, "invalid or expired access token");

    if (kind == EndpointKind::nonce) return ok(json::string(newNonce(now)));
    return validate(req.body, now);
  }

  Reply validate(const std::string& text, SteadyClock::time_point now) {
    json::value body;
    try {
      body = json::parse(text);
    } catch (const std::exception&) {
      return error(400, "body is not JSON");
    }
    // A real backend takes one proof per request; a client that sent more would be broken.
    if (!body.is_array() || body.as_array().size() != 1)
      return error(400, "body must be an array of exactly one proof");
    json::array events;
    std::set<std::string> seen;
    for (const auto& p : body.as_array()) {
      if (!p.is_object()) return error(400, "a proof must be an object");
      const auto& o = p.as_object();
      auto str = [&](const char* k) -> const json::string* {
        auto it = o.find(k);
        return it != o.end() && it->value().is_string() ? &it->value().as_string() : nullptr;
      };
      auto num = [&](const char* k) -> std::optional<std::int64_t> {
        auto it = o.find(k);
        if (it == o.end() || !it->value().is_int64()) return std::nullopt;
        return it->value().as_int64();
      };
      const auto* uuid = str("uuid");
      const auto* key = str("publicKey");
      const auto* sig = str("signature");
      const auto major = num("major");
      const auto minor = num("minor");
      if (!uuid || !key || !sig || !major || !minor) {
        return error(400, "a proof needs uuid, major, minor, publicKey and signature");
      }
      if (!isCanonicalUpperCaseUuid(*uuid))
        return error(400, "uuid must be a canonical upper-case UUID");
      const std::string wantUuid = runtime::asciiLowered(*uuid);
      auto beacon = std::find_if(beacons().begin(), beacons().end(), [&](const Seed::Beacon& b) {
        return runtime::asciiLowered(b.uuid) == wantUuid && b.major == *major && b.minor == *minor;
      });
      if (beacon == beacons().end()) return error(404, "unknown beacon");
      auto rawKey = base58Decode(*key);
      if (!rawKey || *rawKey != beacon->publicKey)
        return error(403, "public key is not the beacon's");
      auto rawSig = base58Decode(*sig);
      if (!rawSig || rawSig->size() != 64)
        return error(422, "signature is not a Base58 Ed25519 signature");
      Nonce* signedNonce = nullptr;
      for (auto it = nonces.rbegin(); it != nonces.rend(); ++it) {
        if (ed25519Verify(beacon->publicKey, it->bytes, *rawSig)) {
          signedNonce = &*it;
          break;
        }
      }
      if (!signedNonce) return error(422, "signature does not verify for any issued nonce");
      if (signedNonce->used) return error(409, "nonce already used");
      if (signedNonce->expiry <= now) return error(410, "nonce expired");
      signedNonce->used = true;
      ++counters.acceptedProofs;
      for (const auto& id : beacon->eventIds) {
        auto event = options.seed.events.find(id);
        if (event != options.seed.events.end() && seen.insert(id).second) {
          events.push_back(json::parse(event->second));
        }
      }
    }
    return ok(events);
  }

  std::vector<Seed::Beacon>& beacons() { return options.seed.beacons; }

  std::string newAccessToken(SteadyClock::time_point now) {
    std::string token = randomHex(24);
    accessTokens[token] = now + options.accessTokenLifetime;
    return token;
  }

  std::string newNonce(SteadyClock::time_point now) {
    // Spent and expired nonces are kept a while so that a replay is told apart from a forgery.
    if (nonces.size() > 4096) nonces.erase(nonces.begin(), nonces.begin() + 1024);
    Nonce n{randomBytes(32), now + options.nonceLifetime};
    auto text = base64Encode(n.bytes);
    nonces.push_back(std::move(n));
    return text;
  }

  Options options;
  bool ownsDataDir = false;
  CertificateFiles certs;
  asio::io_context io;
  ssl::context ctx{ssl::context::tls_server};
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  // The address clients reach it at, bracketed when IPv6.
  std::string host;
  std::thread thread;

  mutable std::mutex mutex;
  std::set<std::string> apiKeys;
  std::set<std::string> refreshTokens;
  std::map<std::string, SteadyClock::time_point> accessTokens;
  std::vector<Nonce> nonces;
  std::map<EndpointKind, Fault> faults;
  Counters counters;
  std::vector<RecordedRequest> recorded;
};

BackendEmulator::BackendEmulator(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
BackendEmulator::~BackendEmulator() = default;

std::uint16_t BackendEmulator::port() const {
  return impl_->port;
}
std::string BackendEmulator::origin() const {
  return "https://" + impl_->host + ":" + std::to_string(impl_->port);
}
std::string BackendEmulator::baseUrl() const {
  return origin() + "/api/protocol/v0";
}
const std::filesystem::path& BackendEmulator::caFile() const {
  return impl_->certs.caCert;
}

void BackendEmulator::setFault(EndpointKind endpoint, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[endpoint] = std::move(fault);
}

void BackendEmulator::clearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

Counters BackendEmulator::counters() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->counters;
}

std::vector<RecordedRequest> BackendEmulator::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

void BackendEmulator::resetRecords() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
  impl_->counters = {};
}

std::string BackendEmulator::issueAccessToken() {
  std::lock_guard lock(impl_->mutex);
  return impl_->newAccessToken(SteadyClock::now());
}

void BackendEmulator::expireAccessTokens() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [token, expiry] : impl_->accessTokens)
    expiry = SteadyClock::time_point::min();
}

std::string BackendEmulator::issueNonce() {
  std::lock_guard lock(impl_->mutex);
  return impl_->newNonce(SteadyClock::now());
}

void BackendEmulator::addBeacon(Seed::Beacon beacon) {
  std::lock_guard lock(impl_->mutex);
  impl_->beacons().push_back(std::move(beacon));
}

void BackendEmulator::addRefreshToken(std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->refreshTokens.insert(std::move(token));
}

}  // namespace zem::backend
