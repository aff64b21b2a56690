/*
 * Implements the backend protocol without the network. handle takes the lock, counts and records
 * each request, and applies any fault switched on for its endpoint; otherwise it passes the
 * request to answer, which checks the API key and bearer token before running refresh, nonce
 * issuing or validate. Access tokens live in a map of expiry times and nonces in a vector ordered
 * oldest to newest, and both are trimmed whenever a new one is made. The public test hooks each
 * take the same mutex over that shared state, while the private helpers assume it is already held.
 */
#include "BackendProtocol.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/json.hpp>

#include "runtime/AsciiCase.h"
#include "zem/platform/Uuid.h"

namespace zem::backend {
namespace {
namespace http = boost::beast::http;
namespace json = boost::json;

// Targets are matched against this exact prefix and the rest must equal an endpoint name, so a
// query string or trailing slash makes the path unknown and yields 404.
constexpr std::string_view kPrefix = "/api/protocol/v0/";
// Live access tokens kept at most; beyond it the one closest to expiry is dropped.
constexpr std::size_t kMaxAccessTokens = 4096;

// Builds an error reply whose JSON body repeats the status: error(404, "no such endpoint") gives
// {"error":"no such endpoint","status":404}.
Reply error(unsigned status, std::string_view message) {
  json::object o;
  o["error"] = message;
  o["status"] = status;
  return Reply{status, json::serialize(o)};
}

Reply ok(const json::value& v) {
  return Reply{200, json::serialize(v)};
}

// Parses a request body; nullopt for anything that is not JSON.
std::optional<json::value> parseBody(const std::string& text) {
  // The error-code overload turns malformed text into nullopt instead of letting an exception
  // escape the handler.
  json::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec) return std::nullopt;
  return value;
}
}  // namespace

// Beast then stops a request past these limits with header_limit or body_limit, which refusal()
// maps to 431 or 413.
void RequestLimits::applyTo(http::request_parser<http::string_body>& parser) const {
  parser.header_limit(headerBytes);
  parser.body_limit(bodyBytes);
}

// Any parse error other than the two limits falls through to 400, and closeAfterReply makes the
// server close once the reply is written.
Reply refusal(const boost::beast::error_code& parseError) {
  Reply reply = parseError == http::error::header_limit ? error(431, "request headers too large")
                : parseError == http::error::body_limit ? error(413, "request body too large")
                                                        : error(400, "not a valid HTTP request");
  reply.closeAfterReply = true;
  return reply;
}

// Only API keys and refresh tokens are copied into sets. Beacons and events are read from
// options_.seed on each request, which is why addBeacon appends there.
BackendProtocol::BackendProtocol(Options options) : options_(std::move(options)) {
  apiKeys_.insert(options_.seed.apiKeys.begin(), options_.seed.apiKeys.end());
  refreshTokens_.insert(options_.seed.refreshTokens.begin(), options_.seed.refreshTokens.end());
}

Reply BackendProtocol::handle(const HttpRequest& req) {
  // The whole request runs under one lock, which serialises nonce consumption and the fault
  // countdown.
  std::lock_guard lock(mutex_);
  // The total counts every request, even one for an unknown path, while each per-endpoint counter
  // below counts only its own endpoint.
  ++counts_.requests;
  const std::string target(req.target());
  if (target.rfind(kPrefix, 0) != 0) return error(404, "no such endpoint");
  const std::string path = target.substr(kPrefix.size());
  EndpointKind kind;
  http::verb verb;
  if (path == "nonce") {
    kind = EndpointKind::nonce;
    verb = http::verb::get;
    ++counts_.nonceRequests;
  } else if (path == "auth/refresh") {
    kind = EndpointKind::refresh;
    verb = http::verb::post;
    ++counts_.refreshRequests;
  } else if (path == "validate") {
    kind = EndpointKind::validate;
    verb = http::verb::post;
    ++counts_.validateRequests;
  } else {
    return error(404, "no such endpoint");
  }

  // Recording comes before the fault and credential checks, so refused and faulted requests also
  // appear in requests(). Header names are lowered for case-insensitive lookup, and a repeated
  // header keeps only its last value.
  RecordedRequest record{kind, std::string(req.method_string()), target, {}, req.body()};
  for (const auto& f : req)
    record.headers[runtime::asciiLowered(f.name_string())] = std::string(f.value());
  recorded_.push_back(record);
  // With maxRecordedRequests at 1024, the 1025th request drops the oldest, keeping the newest
  // 1024.
  while (recorded_.size() > options_.maxRecordedRequests)
    recorded_.pop_front();

  std::optional<Fault> fault;
  // The fault is copied before its countdown. With times 2 it applies to two requests and is
  // erased on the second; a negative times never reaches zero and stays until clearFaults.
  if (auto it = faults_.find(kind); it != faults_.end()) {
    fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  }
  // Closing without an answer skips the method check and the protocol logic, so no token or nonce
  // is touched.
  if (fault && fault->closeConnection) {
    Reply r;
    r.close = true;
    r.delay = fault->delay;
    return r;
  }

  Reply reply;
  // A forced status wins over the method check, so even a wrong-method request gets the test's
  // status.
  if (fault && fault->status) {
    reply = error(static_cast<unsigned>(*fault->status), "forced by a test");
  } else if (req.method() != verb) {
    reply = error(405, "method not allowed");
  } else {
    reply = answer(kind, record, Clock::now());
  }
  // The fault's delay and close-after-reply apply to normal and forced-status replies alike. The
  // body overrides below replace whatever body the reply had, error bodies included.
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
    // The raw body is applied last, so it overrides the Body setting.
    if (fault->rawBody) reply.body = *fault->rawBody;
    if (fault->contentType) reply.contentType = *fault->contentType;
  }
  return reply;
}

Reply BackendProtocol::answer(EndpointKind kind, const RecordedRequest& req,
                              Clock::time_point now) {
  // The API key is checked first for every endpoint. Refresh needs only the key; the other two
  // also need a live bearer token.
  const auto apiKey = req.header("x-api-key");
  if (!apiKey || !apiKeys_.count(*apiKey)) return error(401, "missing or unknown API key");
  if (kind == EndpointKind::refresh) return refresh(req.body, now);

  const auto auth = req.header("authorization");
  constexpr std::string_view bearer = "Bearer ";
  if (!auth || auth->rfind(bearer, 0) != 0) return error(401, "missing bearer token");
  const std::string accessToken = auth->substr(bearer.size());
  // An expiry at or before now rejects the token, which is how expireAccessTokens takes effect.
  auto token = accessTokens_.find(accessToken);
  if (token == accessTokens_.end() || token->second <= now)
    return error(401, "invalid or expired access token");

  // The nonce goes out as a bare JSON string and is tied to the bearer token that asked for it.
  if (kind == EndpointKind::nonce) return ok(json::string(newNonce(accessToken, now)));
  return validate(req.body, accessToken, now);
}

Reply BackendProtocol::refresh(const std::string& text, Clock::time_point now) {
  const auto body = parseBody(text);
  if (!body) return error(400, "body is not JSON");
  const json::object* o = body->if_object();
  const json::value* token = o ? o->if_contains("refreshToken") : nullptr;
  if (!token || !token->is_string()) return error(400, "body must be {\"refreshToken\": text}");
  // A known refresh token is never consumed, so it can be exchanged for any number of access
  // tokens.
  if (!refreshTokens_.count(std::string(token->get_string())))
    return error(401, "unknown refresh token");
  json::object out;
  out["idToken"] = newAccessToken(now);
  return ok(out);
}

Reply BackendProtocol::validate(const std::string& text, const std::string& accessToken,
                                Clock::time_point now) {
  const auto body = parseBody(text);
  if (!body) return error(400, "body is not JSON");
  // A real backend takes one proof per request; a client that sent more would be broken.
  const json::array* proofs = body->if_array();
  if (!proofs || proofs->size() != 1)
    return error(400, "body must be an array of exactly one proof");
  const json::object* o = proofs->front().if_object();
  if (!o) return error(400, "a proof must be an object");
  auto str = [&](const char* k) -> const json::string* {
    const json::value* v = o->if_contains(k);
    return v ? v->if_string() : nullptr;
  };
  // Only values Boost.JSON stores as int64 pass, so 1.5 or a value above the int64 range counts as
  // missing.
  auto num = [&](const char* k) -> std::optional<std::int64_t> {
    const json::value* v = o->if_contains(k);
    if (!v || !v->is_int64()) return std::nullopt;
    return v->get_int64();
  };
  const auto* uuid = str("uuid");
  const auto* key = str("publicKey");
  const auto* sig = str("signature");
  const auto major = num("major");
  const auto minor = num("minor");
  if (!uuid || !key || !sig || !major || !minor) {
    return error(400, "a proof needs uuid, major, minor, publicKey and signature");
  }
  // The proof's uuid must be upper-case canonical, but the seed comparison lowers both sides, so
  // seed beacons may be stored in either case.
  if (!zem::platform::Uuid::isCanonicalText(*uuid))
    return error(400, "uuid must be a canonical upper-case UUID");
  const auto& beacons = options_.seed.beacons;
  const std::string wantUuid = runtime::asciiLowered(*uuid);
  auto beacon = std::find_if(beacons.begin(), beacons.end(), [&](const Seed::Beacon& b) {
    return runtime::asciiLowered(b.uuid) == wantUuid && b.major == *major && b.minor == *minor;
  });
  if (beacon == beacons.end()) return error(404, "unknown beacon");
  // The key is compared as decoded bytes with the registered one; a decoding failure and a
  // different key both give 403.
  auto rawKey = base58Decode(*key);
  if (!rawKey || *rawKey != beacon->publicKey) return error(403, "public key is not the beacon's");
  auto rawSig = base58Decode(*sig);
  // Ed25519 signatures are 64 bytes, and any other length is rejected before any verification
  // runs.
  if (!rawSig || rawSig->size() != 64)
    return error(422, "signature is not a Base58 Ed25519 signature");
  // The second search, over spent and expired nonces, only picks the error code. A match gives 409
  // if the nonce was spent (even if it has also expired) and 410 otherwise; no match at all gives
  // 422.
  Nonce* nonce = signedNonce(beacon->publicKey, *rawSig, true, accessToken, now);
  if (!nonce) {
    const Nonce* spent = signedNonce(beacon->publicKey, *rawSig, false, accessToken, now);
    if (!spent) return error(422, "signature does not verify for any issued nonce");
    return spent->used ? error(409, "nonce already used") : error(410, "nonce expired");
  }
  // Marking the nonce used under the lock makes it single-use. It stays in nonces_, so a replay
  // later takes the 409 path.
  nonce->used = true;
  ++counts_.acceptedProofs;
  json::array events;
  std::set<std::string> seen;
  // Events follow the beacon's id order, with unknown ids skipped and repeated ids kept once. Each
  // event's stored JSON text is parsed into the array.
  for (const auto& id : beacon->eventIds) {
    auto event = options_.seed.events.find(id);
    if (event != options_.seed.events.end() && seen.insert(id).second) {
      events.push_back(json::parse(event->second));
    }
  }
  return ok(events);
}

BackendProtocol::Nonce* BackendProtocol::signedNonce(const Bytes& publicKey, const Bytes& signature,
                                                     bool live, const std::string& accessToken,
                                                     Clock::time_point now) {
  // Two passes are made: the first tries nonces issued to this access token, the second all
  // others. Within a pass the newest is tried first, because nonces_ is appended in issue order.
  // Each candidate costs one Ed25519 verification, so a signature matching nothing is checked
  // against every nonce in that liveness group.
  for (const bool ownFirst : {true, false}) {
    for (auto it = nonces_.rbegin(); it != nonces_.rend(); ++it) {
      const bool isLive = !it->used && it->expiry > now;
      if (isLive != live || (it->issuedTo == accessToken) != ownFirst) continue;
      if (ed25519Verify(publicKey, it->bytes, signature)) return &*it;
    }
  }
  return nullptr;
}

std::string BackendProtocol::newAccessToken(Clock::time_point now) {
  // Expired tokens are purged on each issue. Only if 4096 live ones still remain is the one
  // nearest expiry dropped, so the map never exceeds kMaxAccessTokens.
  std::erase_if(accessTokens_, [&](const auto& entry) { return entry.second <= now; });
  if (accessTokens_.size() >= kMaxAccessTokens) {
    accessTokens_.erase(
        std::min_element(accessTokens_.begin(), accessTokens_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  std::string token = randomHex(24);
  accessTokens_[token] = now + options_.accessTokenLifetime;
  return token;
}

std::string BackendProtocol::newNonce(const std::string& accessToken, Clock::time_point now) {
  // With maxNonces at 4096, a full vector loses its oldest 4096/4 + 1 = 1025 entries, leaving
  // 3071; after the append there are 3072.
  if (nonces_.size() >= options_.maxNonces)
    nonces_.erase(nonces_.begin(), nonces_.begin() + options_.maxNonces / 4 + 1);
  Nonce n{randomBytes(32), now + options_.nonceLifetime, accessToken};
  auto text = base64Encode(n.bytes);
  nonces_.push_back(std::move(n));
  return text;
}

void BackendProtocol::setFault(EndpointKind endpoint, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[endpoint] = std::move(fault);
}

void BackendProtocol::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

RequestCounts BackendProtocol::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<RecordedRequest> BackendProtocol::requests() const {
  std::lock_guard lock(mutex_);
  return {recorded_.begin(), recorded_.end()};
}

void BackendProtocol::resetRecords() {
  std::lock_guard lock(mutex_);
  recorded_.clear();
  // Only the records and counts are cleared; tokens, nonces, faults and the seed remain.
  counts_ = {};
}

RetainedState BackendProtocol::retained() const {
  std::lock_guard lock(mutex_);
  return {accessTokens_.size(), nonces_.size(), recorded_.size()};
}

std::string BackendProtocol::issueAccessToken() {
  std::lock_guard lock(mutex_);
  return newAccessToken(Clock::now());
}

void BackendProtocol::expireAccessTokens() {
  std::lock_guard lock(mutex_);
  // Setting each expiry to the earliest time point fails the expiry check at once. The entries
  // stay until the next newAccessToken purges them.
  for (auto& [token, expiry] : accessTokens_)
    expiry = Clock::time_point::min();
}

std::string BackendProtocol::issueNonce() {
  std::lock_guard lock(mutex_);
  // The nonce is issued to an empty token, so no bearer token matches it in signedNonce's first
  // pass, and validate finds it in the second.
  return newNonce("", Clock::now());
}

void BackendProtocol::addBeacon(Seed::Beacon beacon) {
  std::lock_guard lock(mutex_);
  options_.seed.beacons.push_back(std::move(beacon));
}

void BackendProtocol::addRefreshToken(std::string token) {
  std::lock_guard lock(mutex_);
  refreshTokens_.insert(std::move(token));
}

}  // namespace zem::backend
