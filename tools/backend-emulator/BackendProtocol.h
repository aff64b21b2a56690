#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Seed.h"

namespace zem::backend {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The three endpoints the emulator serves.
enum class EndpointKind { nonce, refresh, validate };

// A fault a test switches on for one endpoint. Applied to the next `times` requests (or to all
// when `times` is negative), after the request was counted and before it is handled.
struct Fault {
  enum class Body { normal, malformed, wrongType, empty };
  std::chrono::milliseconds delay{0};      // real time waited before answering
  bool closeConnection = false;            // close without answering
  bool closeAfterReply = false;            // answer (keep-alive), then close the idle connection
  std::optional<int> status;               // answer with this status and a JSON error body
  Body body = Body::normal;                // a 200 with a broken body
  std::optional<std::string> contentType;  // replaces "application/json"; "" sends none
  std::optional<std::string> rawBody;      // a 200 with this body, as it stands
  int times = -1;
};

// One request as received, for tests that check headers and bodies.
struct RecordedRequest {
  EndpointKind endpoint;
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  std::optional<std::string> header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// How many requests reached the endpoints, in all and per endpoint.
struct RequestCounts {
  std::uint64_t requests = 0;
  std::uint64_t nonceRequests = 0;
  std::uint64_t refreshRequests = 0;
  std::uint64_t validateRequests = 0;
  std::uint64_t acceptedProofs = 0;  // proofs that verified, each consuming its nonce
};

// The sizes of what the protocol keeps from one request to the next. Each is bounded, so a long
// run under load holds no more than a short one.
struct RetainedState {
  std::size_t accessTokens = 0;
  std::size_t nonces = 0;
  std::size_t recordedRequests = 0;
};

// What one request is answered with. The server writes it, or waits `delay` first, or closes the
// connection without answering.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::optional<std::string> contentType = std::string("application/json");
  std::chrono::milliseconds delay{0};
  bool close = false;
  bool closeAfterReply = false;
};

// The most one request may hold. A request beyond them is refused as soon as that is known: a
// body whose declared length is too large before any of it is read.
struct RequestLimits {
  std::uint32_t headerBytes = 8 * 1024;
  std::uint64_t bodyBytes = 64 * 1024;

  void applyTo(boost::beast::http::request_parser<boost::beast::http::string_body>& parser) const;
};

// Returns the reply to a request the parser refused with `parseError`: 431 for headers beyond
// the limit, 413 for a body beyond it, 400 for anything else that is not a valid HTTP/1.1
// request. Each has a JSON error body and closes the connection.
Reply refusal(const boost::beast::error_code& parseError);

// The backend protocol under "/api/protocol/v0", without the network: "nonce" (GET),
// "auth/refresh" (POST) and "validate" (POST).
//
// Credentials: each request must carry a known "x-api-key". "auth/refresh" takes
// {"refreshToken": <known token>} and returns {"idToken": <new access token>}; access tokens
// expire after `accessTokenLifetime`. "nonce" and "validate" require "Authorization: Bearer
// <live token>".
//
// Nonces: 32 random bytes, returned as a JSON string of their Base64 text; each is single-use and
// expires after `nonceLifetime`. The device signs the 32 raw nonce bytes (the Base64 text
// decoded), nothing else. "validate" takes a JSON array of exactly one proof {uuid, major, minor,
// publicKey, signature}; it finds the beacon, checks that the Base58 key is the one registered
// and that the Base58 signature is a valid Ed25519 signature of a nonce it issued, consumes that
// nonce, and returns the beacon's events as a JSON array.
//
// Thread-safe: one lock around each call, so two validations of one nonce never both pass.
class BackendProtocol {
 public:
  struct Options {
    Seed seed;
    std::chrono::milliseconds accessTokenLifetime{std::chrono::minutes(15)};
    std::chrono::milliseconds nonceLifetime{std::chrono::minutes(2)};
    // The most recent requests kept for requests(); older ones are dropped.
    std::size_t maxRecordedRequests = 1024;
    // Nonces kept, spent and expired ones included so that a replay is told apart from a
    // forgery; beyond this the oldest quarter goes.
    std::size_t maxNonces = 4096;
  };

  explicit BackendProtocol(Options options);
  BackendProtocol(const BackendProtocol&) = delete;
  BackendProtocol& operator=(const BackendProtocol&) = delete;

  // Counts, records and answers one request, applying a fault switched on for its endpoint.
  Reply handle(const HttpRequest& request);

  void setFault(EndpointKind endpoint, Fault fault);
  void clearFaults();

  RequestCounts counts() const;
  std::vector<RecordedRequest> requests() const;
  // Forgets the recorded requests and the counts.
  void resetRecords();
  RetainedState retained() const;

  // Issues an access token as "auth/refresh" would.
  std::string issueAccessToken();
  // Makes every access token issued so far expired.
  void expireAccessTokens();
  // Issues a nonce as "nonce" would; returns its Base64 text.
  std::string issueNonce();
  void addBeacon(Seed::Beacon beacon);
  void addRefreshToken(std::string token);

 private:
  using Clock = std::chrono::steady_clock;

  struct Nonce {
    Bytes bytes;
    Clock::time_point expiry;
    std::string issuedTo;  // the access token of the request that got it
    bool used = false;
  };

  // REQUIRES for the rest: mutex_ held.
  Reply answer(EndpointKind kind, const RecordedRequest& request, Clock::time_point now);
  Reply refresh(const std::string& body, Clock::time_point now);
  Reply validate(const std::string& body, const std::string& accessToken, Clock::time_point now);
  // The nonce that `signature` verifies for among the live (unspent and unexpired) ones, or
  // among the others when `live` is false. Those issued to `accessToken` are tried first, newest
  // first: a client nearly always signs the last nonce it got.
  Nonce* signedNonce(const Bytes& publicKey, const Bytes& signature, bool live,
                     const std::string& accessToken, Clock::time_point now);
  std::string newAccessToken(Clock::time_point now);
  std::string newNonce(const std::string& accessToken, Clock::time_point now);

  Options options_;
  mutable std::mutex mutex_;
  std::set<std::string> apiKeys_;
  std::set<std::string> refreshTokens_;
  std::map<std::string, Clock::time_point> accessTokens_;
  std::vector<Nonce> nonces_;
  std::map<EndpointKind, Fault> faults_;
  RequestCounts counts_;
  std::deque<RecordedRequest> recorded_;
};

}  // namespace zem::backend
