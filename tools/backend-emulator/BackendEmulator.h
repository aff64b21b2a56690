#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EmulatorCrypto.h"
#include "zem/ProtocolUuids.h"
#include "zem/platform/Uuid.h"

namespace zem::backend {

// What the emulator knows at start: credentials, beacons with their devices' keys, and events.
struct Seed {
  struct Beacon {
    // Compared case-insensitively; the protocol's proximity UUID unless the seed gives another.
    std::string uuid = platform::Uuid::parse(protocol::kProximityUuid)->text();
    std::int64_t major = 0;
    std::int64_t minor = 0;
    Bytes publicKey;                    // raw 32-byte Ed25519 key
    std::vector<std::string> eventIds;  // the events this beacon belongs to
    // The raw 32-byte private seed of the device's key, for a simulated device that signs as
    // the registered one; empty when the seed file gives none (a real device keeps it).
    Bytes deviceKeySeed;
  };
  std::vector<std::string> apiKeys;
  std::vector<std::string> refreshTokens;
  std::vector<Beacon> beacons;
  // Event JSON objects in the wire shape of a validated event, by their "id".
  std::map<std::string, std::string> events;

  // Parses a seed file's JSON text. Throws std::runtime_error naming what is wrong.
  static Seed parse(std::string_view json);
  static Seed load(const std::filesystem::path& path);
};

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

struct Counters {
  std::uint64_t connections = 0;
  std::uint64_t handshakes = 0;
  std::uint64_t requests = 0;
  std::uint64_t nonceRequests = 0;
  std::uint64_t refreshRequests = 0;
  std::uint64_t validateRequests = 0;
  std::uint64_t acceptedProofs = 0;  // proofs that verified, each consuming its nonce
};

// A real HTTPS server speaking the backend protocol under "/api/protocol/v0": "nonce" (GET),
// "auth/refresh" (POST) and "validate" (POST). It runs on its own thread; every method is
// thread-safe.
//
// Credentials: each request must carry a known "x-api-key". "auth/refresh" takes
// {"refreshToken": <known token>} and returns {"idToken": <new access token>}; access tokens expire
// after `accessTokenLifetime`. "nonce" and "validate" require "Authorization: Bearer <live token>".
//
// Nonces: 32 random bytes, returned as a JSON string of their Base64 text; each is single-use and
// expires after `nonceLifetime`. The device signs the 32 raw nonce bytes (the Base64 text
// decoded), nothing else. "validate" takes a JSON array of proofs {uuid, major, minor, publicKey,
// signature}; it finds the beacon, checks that the Base58 key is the one registered and that the
// Base58 signature is a valid Ed25519 signature of a nonce it issued, consumes that nonce, and
// returns the beacon's events as a JSON array.
class BackendEmulator {
 public:
  struct Options {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    // Where the certificates are generated (or found). Empty: a fresh temporary directory.
    std::filesystem::path dataDir;
    // Given certificate files; when all three are set, nothing is generated.
    std::filesystem::path caCert, serverCert, serverKey;
    Seed seed;
    std::chrono::milliseconds accessTokenLifetime{std::chrono::minutes(15)};
    std::chrono::milliseconds nonceLifetime{std::chrono::minutes(2)};
  };

  // Prepares certificates and listens. Throws std::runtime_error on failure.
  explicit BackendEmulator(Options options);
  // Stops serving and joins the server thread.
  ~BackendEmulator();
  BackendEmulator(const BackendEmulator&) = delete;
  BackendEmulator& operator=(const BackendEmulator&) = delete;

  std::uint16_t port() const;
  // "https://<address>:<port>" with the address it listens on (127.0.0.1 unless told otherwise;
  // loopback for a wildcard one): what a client puts in front of "/api/protocol/v0".
  std::string origin() const;
  // origin() + "/api/protocol/v0".
  std::string baseUrl() const;
  const std::filesystem::path& caFile() const;

  void setFault(EndpointKind endpoint, Fault fault);
  void clearFaults();

  Counters counters() const;
  std::vector<RecordedRequest> requests() const;
  void resetRecords();

  // Issues an access token as "auth/refresh" would.
  std::string issueAccessToken();
  // Makes every access token issued so far expired.
  void expireAccessTokens();
  // Issues a nonce as "nonce" would; returns its Base64 text.
  std::string issueNonce();
  void addBeacon(Seed::Beacon beacon);
  void addRefreshToken(std::string token);

  // Parses the default seed shipped with the emulator.
  static Seed defaultSeed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem::backend
