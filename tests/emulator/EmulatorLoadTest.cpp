/*
 * Drives the backend emulator through 64 SDK HTTPS transports on one virtual-time executor. The
 * first test has each client refresh a token, then chain 78 nonce-and-validate pairs through
 * callbacks. Afterwards it checks the send, answer and failure counts against the emulator's own
 * counters, the bounds on what the emulator retains, and that every connection closes. The second
 * test sends one signed nonce on two connections at once and expects one acceptance and one 409
 * per round.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BackendEmulator.h"
#include "platform/linux/BeastHttpTransport.h"
#include "support/VirtualTime.h"
#include "zem/PresenceProofResponseDto.h"
#include "zem/ProtocolUuids.h"
#include "zem/platform/Uuid.h"

namespace zem::test {
namespace {

// Both values are added to the emulator's seed in options(), so requests that carry them are
// accepted.
constexpr const char* kApiKey = "load-api-key";
constexpr const char* kRefreshToken = "load-refresh-token";

// The bytes 1 to 32 are used as an Ed25519 seed; proofFor derives the public key and signature
// from it.
backend::Bytes demoDeviceSeed() {
  backend::Bytes seed;
  for (int i = 1; i <= 32; ++i)
    seed.push_back(static_cast<std::uint8_t>(i));
  return seed;
}

// The emulator with many clients at once: each client is one HTTPS transport of the SDK, so one
// kept-alive connection, driven by callbacks on one executor.
class EmulatorLoadTest : public VirtualTimeTest {
 protected:
  static constexpr int kClients = 64;
  // 64 clients × (1 refresh + 2 × 78) = 10,048 requests, the "ten thousand" of the first test's
  // name.
  static constexpr int kPairsPerClient = 78;  // nonce then validate

  // `emulator` is declared before `clients`, so its CA file exists when each transport is
  // configured. Every transport runs on `main()`, so its callbacks run only while the driver runs.
  EmulatorLoadTest() : emulator(options()) {
    for (int i = 0; i < kClients; ++i) {
      platform::BeastHttpTransport::Options o;
      o.extraCaFile = emulator.caFile().string();
      o.serialExecutor = true;
      clients.push_back(std::make_unique<platform::BeastHttpTransport>(main(), o));
    }
  }

  // The transports are destroyed first and the executor drained, so their shutdown work runs while
  // the emulator is still alive.
  ~EmulatorLoadTest() override {
    clients.clear();
    driver.runUntilIdle();
  }

  static backend::BackendEmulator::Options options() {
    backend::BackendEmulator::Options o;
    o.seed = backend::BackendEmulator::defaultSeed();
    o.seed.apiKeys.push_back(kApiKey);
    o.seed.refreshTokens.push_back(kRefreshToken);
    return o;
  }

  // The API key is always sent. Authorization is added only for a non-empty token, so the refresh
  // call passes "". Content-Type is added only when there is a body.
  platform::HttpRequest request(const std::string& method, const std::string& endpoint,
                                const std::string& accessToken, std::string body = {}) {
    platform::HttpRequest r;
    r.method = method;
    r.url = emulator.baseUrl() + "/" + endpoint;
    r.setHeader("x-api-key", kApiKey);
    if (!accessToken.empty()) r.setHeader("Authorization", "Bearer " + accessToken);
    if (!body.empty()) r.setHeader("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
  }

  // The validate body proving that the demo device signed `nonceJson`'s nonce.
  static std::string proofFor(const std::string& nonceJson) {
    // The nonce response is a JSON string in base64. If it fails to decode, the empty byte string
    // is signed and the validate is refused; the test does not crash.
    const auto nonce = backend::base64Decode(boost::json::parse(nonceJson).as_string());
    const backend::Bytes seed = demoDeviceSeed();
    boost::json::object proof;
    proof["uuid"] = platform::Uuid::parse(protocol::kProximityUuid)->text();
    proof["major"] = 1;
    proof["minor"] = 1;
    proof["publicKey"] = backend::base58EncodeBytes(backend::ed25519PublicKey(seed));
    proof["signature"] =
        backend::base58EncodeBytes(backend::ed25519Sign(seed, nonce.value_or(backend::Bytes{})));
    // The validate body is a one-element JSON array holding the proof object.
    return boost::json::serialize(boost::json::array{proof});
  }

  // Sends `r` on client `i`; `then` receives the response, or a failed test and no call.
  void send(int i, const platform::HttpRequest& r,
            std::function<void(const platform::HttpResponse&)> then) {
    // `sent` counts at the call. `answered` counts every callback, even an error. An error only
    // adds to `failed` and skips `then`, so the pairs chain for that client ends there.
    ++sent;
    clients[i]->send(r, [this, then = std::move(then)](std::exception_ptr error,
                                                       platform::HttpResponse response) {
      ++answered;
      if (error) {
        ++failed;
        return;
      }
      then(response);
    });
  }

  backend::BackendEmulator emulator;
  std::vector<std::unique_ptr<platform::BeastHttpTransport>> clients;
  int sent = 0;
  int answered = 0;
  int failed = 0;
};

// The resident memory of this process, from /proc.
long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  // statm gives total then resident size in pages; with 4096-byte pages the factor is 4, so 1000
  // resident pages read as 4000 KiB.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// One client's session: a token, then nonce and validate pairs, each validate checked.
struct Session {
  int client;
  std::string accessToken;
  // Counts down in nextPair; the chain stops once it reaches zero.
  int pairsLeft;
  int accepted = 0;
  int refused = 0;
};

TEST_F(EmulatorLoadTest, SixtyFourConnectionsTenThousandRequestsNothingLostEveryNonceOnce) {
  std::vector<std::shared_ptr<Session>> sessions;
  // The post-decrement runs exactly kPairsPerClient pairs: with 78, the 79th call sees 0 and
  // returns. Callbacks hold the Session by shared_ptr and nextPair by reference, and nextPair
  // lives until the test returns.
  std::function<void(std::shared_ptr<Session>)> nextPair = [&](std::shared_ptr<Session> s) {
    if (s->pairsLeft-- == 0) return;
    send(s->client, request("GET", "nonce", s->accessToken),
         [&, s](const platform::HttpResponse& nonce) {
           // An ASSERT here leaves only this lambda, so that client's chain stops; `answered` then
           // never reaches `expected`, and the runUntil below fails.
           ASSERT_EQ(nonce.status, 200) << nonce.body;
           send(s->client, request("POST", "validate", s->accessToken, proofFor(nonce.body)),
                [&, s](const platform::HttpResponse& events) {
                  // A validate counts as accepted only if it is a 200 whose body parses as a list
                  // of presence proof responses.
                  if (events.status == 200 &&
                      PresenceProofResponseDto::listFromJson(events.body).has_value()) {
                    ++s->accepted;
                  } else {
                    ++s->refused;
                  }
                  nextPair(s);
                });
         });
  };
  for (int i = 0; i < kClients; ++i) {
    // The access token stays empty until the refresh reply fills it in.
    auto s = std::make_shared<Session>(Session{i, {}, kPairsPerClient});
    sessions.push_back(s);
    boost::json::object body{{"refreshToken", kRefreshToken}};
    send(i, request("POST", "auth/refresh", "", boost::json::serialize(body)),
         [&, s](const platform::HttpResponse& reply) {
           ASSERT_EQ(reply.status, 200) << reply.body;
           s->accessToken = std::string(boost::json::parse(reply.body).at("idToken").as_string());
           nextPair(s);
         });
  }
  const int expected = kClients * (1 + 2 * kPairsPerClient);
  // The process's resident memory once a quarter of the requests are done and at the end: a
  // figure for the record, not a limit.
  long residentAtAQuarter = 0;
  ASSERT_TRUE(driver.runUntil([&] {
    // The memory is sampled once, the first time the predicate sees a quarter of the answers
    // (2,512 of 10,048).
    if (residentAtAQuarter == 0 && answered >= expected / 4) residentAtAQuarter = residentKiB();
    return answered == expected;
  }));
  std::printf(
      "emulator load: %d requests on %d connections; resident %ld KiB at a quarter, "
      "%ld KiB at the end\n",
      expected, kClients, residentAtAQuarter, residentKiB());

  EXPECT_EQ(sent, expected);
  EXPECT_EQ(failed, 0);
  for (const auto& s : sessions) {
    EXPECT_EQ(s->accepted, kPairsPerClient) << "client " << s->client;
    EXPECT_EQ(s->refused, 0) << "client " << s->client;
  }
  const backend::Counters counters = emulator.counters();
  EXPECT_EQ(counters.requests, static_cast<std::uint64_t>(expected));
  EXPECT_EQ(counters.refreshRequests, static_cast<std::uint64_t>(kClients));
  EXPECT_EQ(counters.nonceRequests, static_cast<std::uint64_t>(kClients * kPairsPerClient));
  EXPECT_EQ(counters.validateRequests, static_cast<std::uint64_t>(kClients * kPairsPerClient));
  // One kept-alive connection per client for the whole run.
  EXPECT_EQ(counters.connections, static_cast<std::uint64_t>(kClients));
  // One handshake per client means no transport reconnected or renegotiated during the run.
  EXPECT_EQ(counters.handshakes, static_cast<std::uint64_t>(kClients));
  EXPECT_EQ(counters.timedOut + counters.refusedRequests, 0u);

  // What the emulator keeps stays within its bounds, whatever the number of requests.
  const backend::RetainedState kept = emulator.retained();
  // These limits are fixed caps on retained state, not values derived from the request count.
  EXPECT_LE(kept.recordedRequests, 1024u);
  EXPECT_LE(kept.nonces, 4096u);
  EXPECT_LE(kept.accessTokens, static_cast<std::size_t>(kClients));

  // Every connection is closed and forgotten once its client is gone.
  clients.clear();
  driver.runUntilIdle();
  const auto allClosed = [&] { return emulator.counters().openConnections == 0; };
  // Allows up to 2000 steps of at most 5 ms each on the main context for the emulator to register
  // the closes.
  for (int spins = 0; spins < 2000 && !allClosed(); ++spins)
    runtime.mainContext().run_one_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(allClosed());
}

TEST_F(EmulatorLoadTest, TwoValidatesRacingWithOneNonceAcceptItExactlyOnce) {
  // The token is issued by the emulator directly, so this test makes no refresh request.
  const std::string token = emulator.issueAccessToken();
  constexpr int kRounds = 32;
  int accepted = 0;
  int replays = 0;
  int other = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::optional<platform::HttpResponse> nonce;
    send(0, request("GET", "nonce", token), [&](const platform::HttpResponse& r) { nonce = r; });
    ASSERT_TRUE(driver.runUntil([&] { return nonce.has_value(); }));
    const std::string proof = proofFor(nonce->body);
    // The same proof on two connections, both on the wire before either is answered.
    int replies = 0;
    // The two indices span 1 to 31 and 32 to 63, so they are always different clients and never
    // client 0, which fetched the nonce; round 0 uses 1 and 32, round 31 uses 1 and 63.
    for (int client : {1 + round % 31, 32 + round % 32}) {
      send(client, request("POST", "validate", token, proof), [&](const platform::HttpResponse& r) {
        ++replies;
        (r.status == 200 ? accepted : r.status == 409 ? replays : other)++;
      });
    }
    ASSERT_TRUE(driver.runUntil([&] { return replies == 2; }));
  }
  // Each round adds one to `accepted` and one to `replays`, so the nonce was consumed exactly once
  // every time.
  EXPECT_EQ(accepted, kRounds);
  EXPECT_EQ(replays, kRounds);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace zem::test
