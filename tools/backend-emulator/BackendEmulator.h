#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BackendProtocol.h"
#include "EmulatorCrypto.h"
#include "Seed.h"

namespace zem::backend {

struct Counters {
  std::uint64_t connections = 0;  // accepted
  std::uint64_t handshakes = 0;   // completed
  std::uint64_t requests = 0;     // that reached an endpoint's handling
  std::uint64_t nonceRequests = 0;
  std::uint64_t refreshRequests = 0;
  std::uint64_t validateRequests = 0;
  std::uint64_t acceptedProofs = 0;  // proofs that verified, each consuming its nonce
  std::uint64_t openConnections = 0;  // accepted and not yet closed
  // Connections cut off: no handshake, no whole request or no reply read within its time-out.
  std::uint64_t timedOut = 0;
  // Requests refused before any endpoint saw them: too large, or not HTTP.
  std::uint64_t refusedRequests = 0;
};

// A real HTTPS server speaking the backend protocol (see BackendProtocol) under
// "/api/protocol/v0". It runs on its own thread; every method is thread-safe.
//
// A client that stalls is cut off: the TLS handshake, each whole request (or the wait for the next
// one on a kept-alive connection) and each reply have their own time-out. A request whose header
// or declared body exceeds the limits is refused with 431 or 413, and one that is not HTTP with
// 400; the connection is closed after that reply.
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
    RequestLimits limits;
    std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
    // Time to receive one whole request (for a kept-alive connection, counted from the previous
    // reply) and to send one reply.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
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
  // The most recent requests as received (the last 1024).
  std::vector<RecordedRequest> requests() const;
  // Forgets the recorded requests and sets every counter but openConnections to zero.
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

  // Parses the default seed shipped with the emulator.
  static Seed defaultSeed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem::backend
