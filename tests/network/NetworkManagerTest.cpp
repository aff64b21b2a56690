/*
 * Tests for NetworkManager's request(), run against a backend emulator through the NetworkTest
 * fixture. They check the wire form of each endpoint's request, how refused, broken, slow or
 * dropped replies map to NetworkError kinds and texts, and the refresh-and-resend path for a
 * rejected access token, including refreshes shared by waiting requests and their cancellation.
 * They also cover connection reuse, time-outs measured on the SDK clock, and redaction of
 * credentials in logs and standard output. Each test sets per-endpoint faults on the emulator,
 * issues requests through helpers such as nonce(), await() or start(), and then reads the
 * emulator's counters and recorded requests.
 */
#include <gmock/gmock.h>

#include <boost/json/parse.hpp>

#include "NetworkFixture.h"
#include "zemSdk/network/HttpClientError.h"
#include "zemSdk/text/ControlCharacters.h"

namespace zem::test {
namespace {
using backend::EndpointKind;
using backend::Fault;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a fault that answers with the given HTTP status. The tests set times to 1 for a fault
// meant to hit a single request and keep the default of -1 where every attempt must fail, as in
// the test expecting three rejected nonce requests.
Fault statusFault(int status, int times = -1) {
  Fault f;
  f.status = status;
  f.times = times;
  return f;
}

// The nonce is a GET with an empty body that still declares a JSON content type and carries both
// the API key and the current bearer token. The Base64 reply must decode to 32 bytes.
TEST_F(NetworkTest, NonceRequestCarriesBothCredentialsAndNoBody) {
  auto out = nonce();
  ASSERT_TRUE(out.value) << describe(out.error);
  // value_or(Bytes{}) makes an undecodable nonce show up as size 0 in the expectation instead of
  // dereferencing an empty optional.
  EXPECT_EQ(backend::base64Decode(*out.value).value_or(backend::Bytes{}).size(), 32u);

  auto sent = requestsTo(EndpointKind::nonce);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/protocol/v0/nonce");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("x-api-key"), kApiKey);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + credentials->accessToken());
}

TEST_F(NetworkTest, RefreshRequestCarriesTheApiKeyButNeverTheBearerToken) {
  // An access token is known to be stored, so the missing Authorization header below comes from
  // the client leaving it off refresh requests, not from an empty token.
  ASSERT_FALSE(credentials->accessToken().empty());
  auto out = await([this] { return manager->request(Endpoint::Refresh{kRefreshToken}); });
  ASSERT_TRUE(out.value) << describe(out.error);
  EXPECT_FALSE(out.value->idToken.empty());

  auto sent = requestsTo(EndpointKind::refresh);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/protocol/v0/auth/refresh");
  // The bodies are compared as parsed JSON, so key order and whitespace in the sent body do not
  // matter.
  EXPECT_EQ(boost::json::parse(sent[0].body),
            boost::json::parse(R"({"refreshToken":"test-refresh-token-9a7e"})"));
  EXPECT_EQ(sent[0].header("x-api-key"), kApiKey);
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
}

TEST_F(NetworkTest, ValidateSendsOneProofAndReturnsTheBeaconsEventsInOrder) {
  auto n = nonce();
  ASSERT_TRUE(n.value);
  auto proof = proofFor(*n.value, 2);
  auto out = await([this, proof] { return manager->request(Endpoint::Validate{{proof}}); });
  ASSERT_TRUE(out.value) << describe(out.error);
  // The emulator answers with two events, and the client must keep them in the order it received
  // them.
  ASSERT_EQ(out.value->size(), 2u);
  EXPECT_EQ((*out.value)[0].id(), "evt-harbour-2027");
  EXPECT_EQ((*out.value)[1].id(), "evt-night-market");

  auto sent = requestsTo(EndpointKind::validate);
  ASSERT_EQ(sent.size(), 1u);
  // A single proof still goes out as a JSON array holding one object.
  auto body = boost::json::parse(sent[0].body);
  ASSERT_TRUE(body.is_array());
  ASSERT_EQ(body.as_array().size(), 1u);
  const auto& o = body.as_array()[0].as_object();
  // The proof object has exactly five fields, and major must be a JSON integer rather than a
  // string.
  EXPECT_EQ(o.size(), 5u);
  EXPECT_TRUE(o.at("major").is_int64());
  EXPECT_EQ(o.at("signature").as_string(), proof.signature);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + credentials->accessToken());
}

// The emulator refuses what a real backend refuses; the client reports it as a server error.
TEST_F(NetworkTest, ValidateRefusesForgedReplayedAndUnknownProofs) {
  // Each case mutates an otherwise valid proof and names the status the emulator answers with. The
  // client must report every one of them as serverError carrying that status.
  struct Case {
    const char* name;
    std::function<void(PresenceProofRequestDto&, const std::string& nonce)> tamper;
    int status;
  };
  const std::vector<Case> cases = {
      {"unknown beacon", [](auto& p, auto&) { p.minor = 99; }, 404},
      {"wrong key",
       [](auto& p, auto&) {
         // The public key comes from a different seed, so it no longer matches the key that signed
         // the nonce, and the emulator answers 403.
         p.publicKey = backend::base58EncodeBytes(backend::ed25519PublicKey(backend::Bytes(32, 7)));
       },
       403},
      {"signature of other bytes",
       [](auto& p, auto&) {
         // The right device seed signs 32 bytes that are not the nonce, so the signature fails to
         // verify and the answer is 422.
         p.signature =
             backend::base58EncodeBytes(backend::ed25519Sign(kDeviceSeed, backend::Bytes(32, 1)));
       },
       422},
      {"signature of the Base64 text instead of the nonce bytes",
       [](auto& p, const std::string& n) {
         // The nonce travels as Base64 text, but the signature must cover the decoded bytes.
         // Signing the text's characters is refused with 422.
         p.signature = backend::base58EncodeBytes(
             backend::ed25519Sign(kDeviceSeed, backend::Bytes(n.begin(), n.end())));
       },
       422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes a fresh nonce, so its refusal cannot come from reusing a nonce an earlier
    // case already spent.
    auto n = nonce();
    ASSERT_TRUE(n.value);
    auto proof = proofFor(*n.value);
    c.tamper(proof, *n.value);
    auto out = await([this, proof] { return manager->request(Endpoint::Validate{{proof}}); });
    auto e = out.networkError();
    EXPECT_EQ(e.kind(), NetworkError::Case::serverError);
    EXPECT_EQ(e.status(), c.status);
  }

  // The same signed nonce twice: the second is a replay.
  auto n = nonce();
  ASSERT_TRUE(n.value);
  auto proof = proofFor(*n.value);
  // The first use of the proof succeeds. Sending the identical proof again is answered with 409.
  ASSERT_TRUE(await([this, proof] { return manager->request(Endpoint::Validate{{proof}}); }).value);
  auto replay = await([this, proof] { return manager->request(Endpoint::Validate{{proof}}); });
  EXPECT_EQ(replay.networkError().status(), 409);
}

TEST_F(NetworkTest, ExpiredAccessTokenIsRefreshedAndTheRequestSentAgainWithTheNewOne) {
  const auto oldToken = credentials->accessToken();
  // After the tokens are expired, the first nonce attempt is rejected, one refresh stores a new
  // token, and the request is resent with it. That makes two nonce requests, the first carrying
  // the old token and the second the new one.
  emulator.expireAccessTokens();
  auto out = nonce();
  ASSERT_TRUE(out.value) << describe(out.error);

  const auto c = emulator.counters();
  EXPECT_EQ(c.refreshRequests, 1u);
  EXPECT_EQ(c.nonceRequests, 2u);
  const auto newToken = credentials->accessToken();
  EXPECT_NE(newToken, oldToken);
  auto sent = requestsTo(EndpointKind::nonce);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + oldToken);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + newToken);
}

TEST_F(NetworkTest, EmptyAccessTokenGoesOutWithoutAuthorization) {
  // An empty stored token sends the first attempt without an Authorization header. The count of
  // two nonce requests shows a refresh-and-resend followed, and the resend carries a header.
  credentials->setAccessToken("");
  auto out = nonce();
  ASSERT_TRUE(out.value) << describe(out.error);
  auto sent = requestsTo(EndpointKind::nonce);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  EXPECT_TRUE(sent[1].header("authorization").has_value());
}

TEST_F(NetworkTest, ThreeUnauthorizedRepliesGiveUnauthorizedAfterTwoRefreshes) {
  // With every nonce attempt answered 401, the client makes three attempts with a refresh between
  // each pair, then gives up with unauthorized and its user message.
  emulator.setFault(EndpointKind::nonce, statusFault(401));
  auto e = nonce().networkError();
  EXPECT_EQ(e.kind(), NetworkError::Case::unauthorized);
  EXPECT_EQ(e.userMessage(), "Unauthorized. Please log in again.");
  const auto c = emulator.counters();
  EXPECT_EQ(c.nonceRequests, 3u);
  EXPECT_EQ(c.refreshRequests, 2u);
}

TEST_F(NetworkTest, ConcurrentUnauthorizedRequestsShareOneRefresh) {
  // Three requests started together all meet the expired token. Their refreshes are merged into
  // one, and each request is sent twice, giving 3 × 2 = 6 nonce requests.
  emulator.expireAccessTokens();
  std::vector<std::shared_ptr<Outcome<std::string>>> outs;
  for (int i = 0; i < 3; ++i)
    outs.push_back(start([this] { return manager->request(Endpoint::Nonce{}); }));
  // runUntil drives the event loop until all three outcomes are done. A false result means it
  // stopped before that.
  ASSERT_TRUE(driver.runUntil(
      [&] { return std::all_of(outs.begin(), outs.end(), [](auto& o) { return o->done; }); }));
  for (auto& o : outs)
    EXPECT_TRUE(o->value) << describe(o->error);
  const auto c = emulator.counters();
  EXPECT_EQ(c.refreshRequests, 1u);
  EXPECT_EQ(c.nonceRequests, 6u);
}

TEST_F(NetworkTest, FailedRefreshFailsTheRequestThatNeededIt) {
  struct Case {
    const char* name;
    std::string refreshToken;
    std::optional<Fault> refreshFault;
    std::uint64_t refreshRequests;
    const char* reason;  // part of the failure's text
  };
  // A fault that makes the refresh reply's idToken a non-text value.
  Fault wrongType;
  wrongType.body = Fault::Body::wrongType;
  const auto reply = [](std::string body) {
    Fault f;
    f.rawBody = std::move(body);
    return f;
  };
  // The expected refresh counts differ by case. No stored refresh token sends no refresh (0);
  // refusals and unusable tokens are retried up to 3 times; a 503, like other server errors, is
  // sent once.
  const std::vector<Case> cases = {
      {"no refresh token stored", "", std::nullopt, 0, "noRefreshToken"},
      {"refresh answered 401 each time", kRefreshToken, statusFault(401), 3, "failedAfterRetries"},
      {"refresh reply without a text idToken", kRefreshToken, wrongType, 3, "failedAfterRetries"},
      {"refresh unknown to the backend", "revoked-token", std::nullopt, 3, "failedAfterRetries"},
      // A token that would break its header line is no token.
      {"refresh reply whose idToken holds CR LF", kRefreshToken,
       reply(R"({"idToken":"token\r\nX-Inj: 1"})"), 3, "failedAfterRetries"},
      {"refresh reply whose idToken holds NUL", kRefreshToken,
       reply(R"({"idToken":"token\u0000tail"})"), 3, "failedAfterRetries"},
      {"refresh hits a server error", kRefreshToken, statusFault(503), 1,
       "serverError(status: 503)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and records are reset so that the counters belong to this case alone. The refresh
    // token is set before the access token expires so the refresh sees the case's token.
    emulator.clearFaults();
    emulator.resetRecords();
    credentials->setRefreshToken(c.refreshToken);
    if (c.refreshFault) emulator.setFault(EndpointKind::refresh, *c.refreshFault);
    emulator.expireAccessTokens();

    // Every case fails the nonce with kind unknown and a text naming the refresh's failure, not
    // with the refresh's own status kind.
    auto e = nonce().networkError();
    EXPECT_EQ(e.kind(), NetworkError::Case::unknown);
    EXPECT_THAT(e.what(), HasSubstr(c.reason));
    const auto counts = emulator.counters();
    EXPECT_EQ(counts.refreshRequests, c.refreshRequests);
    // The nonce is sent only once, because no new token was ever obtained to resend it with.
    EXPECT_EQ(counts.nonceRequests, 1u);
    // A CR LF or NUL in a received idToken must not end up as the stored access token.
    EXPECT_FALSE(holdsControlCharacter(credentials->accessToken())) << "a broken token was stored";
  }
}

TEST_F(NetworkTest, RefreshThatCannotReachTheBackendPassesTheNetworkErrorOn) {
  // The refresh's connection is closed. The transport error text reaches the nonce request's
  // error, and the nonce is not resent.
  Fault close;
  close.closeConnection = true;
  emulator.setFault(EndpointKind::refresh, close);
  emulator.expireAccessTokens();
  auto e = nonce().networkError();
  EXPECT_EQ(e.kind(), NetworkError::Case::unknown);
  EXPECT_THAT(e.what(), HasSubstr("The network connection was lost."));
  EXPECT_EQ(emulator.counters().nonceRequests, 1u);
}

TEST_F(NetworkTest, ServerErrorIsNotRetried) {
  // A 500 fails at once with serverError. Neither a resend nor a refresh happens.
  emulator.setFault(EndpointKind::nonce, statusFault(500));
  auto e = nonce().networkError();
  EXPECT_EQ(e.kind(), NetworkError::Case::serverError);
  EXPECT_EQ(e.status(), 500);
  EXPECT_EQ(e.userMessage(), "Server error (status code 500).");
  EXPECT_EQ(std::string(e.what()), "serverError(status: 500)");
  const auto c = emulator.counters();
  EXPECT_EQ(c.nonceRequests, 1u);
  EXPECT_EQ(c.refreshRequests, 0u);
}

TEST_F(NetworkTest, BrokenRepliesAreClassified) {
  struct Case {
    const char* name;
    Fault fault;
    NetworkError::Case expected;
    const char* reason;
  };
  // In every case the nonce reply carries one broken part. JSON of the wrong shape or unparsable
  // text gives decodingFailed. A non-JSON or missing content type, or an empty body, gives unknown
  // with a transport-level text. An empty reason matches any text through HasSubstr.
  auto body = [](Fault::Body b) {
    Fault f;
    f.body = b;
    return f;
  };
  auto contentType = [](std::string t) {
    Fault f;
    f.contentType = std::move(t);
    return f;
  };
  const std::vector<Case> cases = {
      {"object where a text is expected", body(Fault::Body::wrongType),
       NetworkError::Case::decodingFailed, ""},
      {"not JSON", body(Fault::Body::malformed), NetworkError::Case::decodingFailed, ""},
      {"HTML content type", contentType("text/html"), NetworkError::Case::unknown,
       "\"text/html\" was unacceptable"},
      {"no content type", contentType(""), NetworkError::Case::unknown, "Content-Type was missing"},
      {"empty body", body(Fault::Body::empty), NetworkError::Case::unknown, "zero length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.setFault(EndpointKind::nonce, c.fault);
    auto e = nonce().networkError();
    EXPECT_EQ(e.kind(), c.expected) << e.what();
    EXPECT_THAT(e.what(), HasSubstr(c.reason));
  }
  // The media type is compared without its parameters and whatever its case.
  for (const char* accepted :
       {"application/json; charset=utf-8", "Application/JSON", " application/json ;q=1"}) {
    SCOPED_TRACE(accepted);
    emulator.setFault(EndpointKind::nonce, contentType(accepted));
    auto n = nonce();
    EXPECT_TRUE(n.value) << (n.value ? "" : n.networkError().what());
  }
  // A longer type that merely starts with application/json is refused, so the whole type must
  // match, not just a prefix.
  emulator.setFault(EndpointKind::nonce, contentType("application/jsonx"));
  EXPECT_EQ(nonce().networkError().kind(), NetworkError::Case::unknown);
  // A validate reply event whose "name" is null fails the whole reply.
  emulator.clearFaults();
  // A wrong-type validate reply has an event whose name is null, and that fails the entire reply
  // rather than dropping the one event.
  emulator.setFault(EndpointKind::validate, body(Fault::Body::wrongType));
  auto n = nonce();
  ASSERT_TRUE(n.value);
  auto proof = proofFor(*n.value);
  auto out = await([this, proof] { return manager->request(Endpoint::Validate{{proof}}); });
  EXPECT_EQ(out.networkError().kind(), NetworkError::Case::decodingFailed);
}

TEST_F(NetworkTest, CancellingTheTaskCancelsTheRequestAndDropsTheConnection) {
  // This first nonce opens the connection. The next one is held by the emulator for 20 s, long
  // past the 3 s bound the cancellation must meet.
  ASSERT_TRUE(nonce().value);
  Fault slow;
  slow.delay = std::chrono::seconds(20);
  slow.times = 1;
  emulator.setFault(EndpointKind::nonce, slow);

  auto out = start([this] { return manager->request(Endpoint::Nonce{}); });
  // A count of 2 includes the warm-up nonce. Waiting for it means the cancel hits a request the
  // emulator has already received.
  ASSERT_TRUE(spinUntil([&] { return emulator.counters().nonceRequests == 2; }));
  const auto cancelledAt = std::chrono::steady_clock::now();
  // tasks.back() is the task start() created just above.
  tasks.back().cancel();
  ASSERT_TRUE(spinUntil([&] { return out->done; }, std::chrono::seconds(3)));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(3));
  auto e = out->networkError();
  EXPECT_EQ(e.kind(), NetworkError::Case::unknown);
  EXPECT_THAT(e.what(), HasSubstr("Request explicitly cancelled."));

  // The next request needs a new connection.
  ASSERT_TRUE(nonce().value);
  // A second handshake shows the cancelled request's connection was dropped rather than reused.
  EXPECT_EQ(emulator.counters().handshakes, 2u);
}

// A request waiting for the shared token refresh ends as soon as its task is cancelled; the
// refresh goes on for the other request waiting for it.
TEST_F(NetworkTest, CancellingARequestThatWaitsForTheRefreshEndsItAtOnce) {
  Fault slowRefresh;
  // The refresh answers only after 1.5 s, while the cancelled request must finish within 1 s. The
  // bound therefore proves it did not wait for the refresh, and other must still be waiting when
  // it ends.
  slowRefresh.delay = std::chrono::milliseconds(1500);
  slowRefresh.times = 1;
  emulator.setFault(EndpointKind::refresh, slowRefresh);
  emulator.expireAccessTokens();

  auto cancelled = start([this] { return manager->request(Endpoint::Nonce{}); });
  auto cancelledTask = tasks.back();
  auto other = start([this] { return manager->request(Endpoint::Nonce{}); });
  ASSERT_TRUE(spinUntil([&] { return emulator.counters().refreshRequests == 1; }));
  cancelledTask.cancel();
  ASSERT_TRUE(spinUntil([&] { return cancelled->done; }, std::chrono::milliseconds(1000)));
  EXPECT_FALSE(other->done);
  auto e = cancelled->networkError();
  EXPECT_EQ(e.kind(), NetworkError::Case::unknown);
  EXPECT_THAT(e.what(), HasSubstr("Request explicitly cancelled."));

  ASSERT_TRUE(spinUntil([&] { return other->done; }));
  EXPECT_TRUE(other->value) << describe(other->error);
  const auto c = emulator.counters();
  EXPECT_EQ(c.refreshRequests, 1u);
  // Both requests were sent once with the expired token, and only other was resent: three nonce
  // requests in all.
  EXPECT_EQ(c.nonceRequests, 3u);
}

// A refresh that answers after the host cleared or replaced the session leaves the stored access
// token alone.
TEST_F(NetworkTest, RefreshEndingAfterTheSessionChangedStoresNoToken) {
  struct Case {
    const char* name;
    const char* apiKey;
    const char* refreshToken;
  };
  const std::vector<Case> cases = {
      {"logged out", "", ""},
      {"another session opened", kApiKey, "another-session-refresh-token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same valid session, because the previous case changed it.
    credentials->setApiKey(kApiKey);
    credentials->setRefreshToken(kRefreshToken);
    emulator.resetRecords();
    Fault slowRefresh;
    slowRefresh.delay = std::chrono::milliseconds(500);
    slowRefresh.times = 1;
    emulator.setFault(EndpointKind::refresh, slowRefresh);
    emulator.expireAccessTokens();

    auto out = start([this] { return manager->request(Endpoint::Nonce{}); });
    // Waiting for the refresh to reach the emulator places the session change between sending the
    // refresh and its delayed answer.
    ASSERT_TRUE(spinUntil([&] { return emulator.counters().refreshRequests == 1; }));
    credentials->setApiKey(c.apiKey);
    credentials->setRefreshToken(c.refreshToken);
    credentials->setAccessToken("");
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    // The token the late refresh brings must not be stored into the changed session.
    EXPECT_EQ(credentials->accessToken(), "");
  }
}

// A request whose kept-alive connection closes before any byte of the reply is sent again on a
// new connection only when repeating it is safe.
TEST_F(NetworkTest, OnlyAGetIsSentAgainAfterTheConnectionClosedBeforeTheReply) {
  // The first nonce leaves a kept-alive connection for the drop fault to close.
  auto n = nonce();
  ASSERT_TRUE(n.value);
  Fault drop;
  drop.closeConnection = true;
  drop.times = 1;
  emulator.setFault(EndpointKind::nonce, drop);
  ASSERT_TRUE(nonce().value);
  // The nonce count is three: the warm-up, the dropped GET and its resend on a new connection.
  EXPECT_EQ(emulator.counters().nonceRequests, 3u);

  emulator.setFault(EndpointKind::validate, drop);
  auto proof = proofFor(*n.value);
  // The same drop on the validate POST is not resent. Its error text reports the lost connection,
  // and the emulator counts one validate request.
  auto out = await([this, proof] { return manager->request(Endpoint::Validate{{proof}}); });
  auto e = out.networkError();
  EXPECT_EQ(e.kind(), NetworkError::Case::unknown);
  EXPECT_THAT(e.what(), HasSubstr("The network connection was lost."));
  EXPECT_EQ(emulator.counters().validateRequests, 1u);
}

// The time-out of a request queued behind another on the origin's connection starts when it is
// sent, not when it was queued.
TEST_F(NetworkTest, AQueuedRequestsTimeOutStartsWhenItIsSent) {
  Fault stalled;
  // The first request is stalled long enough to still be unanswered when the clock jumps, and the
  // second is queued behind it.
  stalled.delay = std::chrono::seconds(30);
  stalled.times = 1;
  emulator.setFault(EndpointKind::nonce, stalled);
  auto first = start([this] { return manager->request(Endpoint::Nonce{}); });
  auto queued = start([this] { return manager->request(Endpoint::Nonce{}); });
  ASSERT_TRUE(spinUntil([&] { return emulator.counters().nonceRequests == 1; }));

  // 61 s passes the 60 s limit for the first request. The queued one has not been sent yet, so it
  // is unaffected; it is then sent and succeeds, making two nonce requests.
  advanceClockBy(std::chrono::seconds(61));
  ASSERT_TRUE(spinUntil([&] { return first->done; }, std::chrono::seconds(3)));
  EXPECT_EQ(first->networkError().kind(), NetworkError::Case::timeout);
  ASSERT_TRUE(spinUntil([&] { return queued->done; }, std::chrono::seconds(3)));
  EXPECT_TRUE(queued->value) << describe(queued->error);
  EXPECT_EQ(emulator.counters().nonceRequests, 2u);
}

TEST_F(NetworkTest, RequestTimesOutAfterSixtySecondsOfSdkTime) {
  Fault stalled;
  stalled.delay = std::chrono::seconds(30);
  emulator.setFault(EndpointKind::nonce, stalled);
  auto out = start([this] { return manager->request(Endpoint::Nonce{}); });
  ASSERT_TRUE(spinUntil([&] { return emulator.counters().nonceRequests == 1; }));

  // At 59 s the request must still be running. The always-false spinUntil just lets 50 ms of wall
  // time pass, so a premature time-out would have time to show.
  advanceClockBy(std::chrono::seconds(59));
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(out->done);

  // Two more seconds bring the total to 61 s, past the 60 s limit.
  advanceClockBy(std::chrono::seconds(2));
  ASSERT_TRUE(spinUntil([&] { return out->done; }, std::chrono::seconds(3)));
  auto e = out->networkError();
  EXPECT_EQ(e.kind(), NetworkError::Case::timeout);
  EXPECT_EQ(e.userMessage(), "The request timed out.");
}

TEST_F(NetworkTest, ConsecutiveRequestsShareOneConnectionAndSurviveTheServerClosingIt) {
  // Five sequential nonces reuse one connection with one handshake.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(nonce().value);
  auto c = emulator.counters();
  EXPECT_EQ(c.connections, 1u);
  EXPECT_EQ(c.handshakes, 1u);

  Fault closeAfter;
  // The emulator closes the connection after the sixth reply, and the seventh request opens a new
  // one without failing. That gives two handshakes and seven nonce requests.
  closeAfter.closeAfterReply = true;
  closeAfter.times = 1;
  emulator.setFault(EndpointKind::nonce, closeAfter);
  ASSERT_TRUE(nonce().value);
  ASSERT_TRUE(nonce().value) << "the closed connection is replaced transparently";
  c = emulator.counters();
  EXPECT_EQ(c.handshakes, 2u);
  EXPECT_EQ(c.nonceRequests, 7u);
}

TEST_F(NetworkTest, UntrustedCertificateIsRefused) {
  // A manager made with an empty first argument does not trust the emulator's certificate. The
  // failure happens before the emulator counts any completed handshake or request.
  manager = makeManager("");
  auto e = nonce().networkError();
  EXPECT_EQ(e.kind(), NetworkError::Case::unknown);
  EXPECT_THAT(e.what(), HasSubstr("secure connection"));
  EXPECT_EQ(emulator.counters().handshakes, 0u);
  EXPECT_EQ(emulator.counters().requests, 0u);
}

TEST_F(NetworkTest, NoCredentialReachesTheLogOrStandardOutput) {
  // The test runs a refresh-and-resend, an explicit refresh, a 401 loop and a validate while
  // stdout is captured.
  testing::internal::CaptureStdout();
  emulator.expireAccessTokens();
  auto n = nonce();
  auto refreshed = await([this] { return manager->request(Endpoint::Refresh{kRefreshToken}); });
  emulator.setFault(EndpointKind::nonce, statusFault(401));
  nonce();
  emulator.clearFaults();
  // value_or("") keeps the sequence going if the nonce failed. The ASSERTs come only after
  // GetCapturedStdout, so an early failure cannot leave stdout captured.
  auto proof = proofFor(n.value.value_or(""));
  await([this, proof] { return manager->request(Endpoint::Validate{{proof}}); });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(n.value);
  ASSERT_TRUE(refreshed.value);

  // The secrets are the API key, the refresh token, every bearer token seen in recorded requests
  // and the token stored at the end.
  std::vector<std::string> secrets = {kApiKey, kRefreshToken};
  for (const auto& r : emulator.requests()) {
    // substr after the first space strips the "Bearer " scheme, leaving the bare token.
    if (auto auth = r.header("authorization")) secrets.push_back(auth->substr(auth->find(' ') + 1));
  }
  secrets.push_back(credentials->accessToken());
  const auto log = logText();
  // The log shows curl-style lines with *** in place of each credential, and the debug output only
  // says whether a value is set.
  EXPECT_THAT(log, HasSubstr("$ curl -v -X GET"));
  EXPECT_THAT(log, HasSubstr("-H \"x-api-key: ***\""));
  EXPECT_THAT(log, HasSubstr("-H \"Authorization: Bearer ***\""));
  EXPECT_THAT(log, HasSubstr(R"({\"refreshToken\":\"***\"})"));
  EXPECT_THAT(out, HasSubstr("[DEBUG] API Key: <set>"));
  EXPECT_THAT(out, HasSubstr("[DEBUG] Access Token: <set>"));
  for (const auto& s : secrets) {
    // An empty secret would match any text, so each one is asserted to be non-empty before the
    // absence check.
    ASSERT_FALSE(s.empty());
    EXPECT_THAT(log, Not(HasSubstr(s)));
    EXPECT_THAT(out, Not(HasSubstr(s)));
  }
}

TEST_F(NetworkTest, EachRequestIsLoggedOnceWhateverItsRetries) {
  // The expired token forces a refresh and a resend, yet each endpoint's target may appear only
  // once in the log.
  emulator.expireAccessTokens();
  ASSERT_TRUE(nonce().value);
  const auto log = logText();
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    // Searching again from pos + 1 counts every occurrence, including overlapping ones.
    for (auto pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1))
      ++n;
    return n;
  };
  // The trailing quote in the needle ties the match to the end of the logged URL, so longer paths
  // cannot match.
  EXPECT_EQ(count("/api/protocol/v0/nonce\""), 1u);
  EXPECT_EQ(count("/api/protocol/v0/auth/refresh\""), 1u);
  // Each attempt passes both adapters of the authenticated session.
  EXPECT_EQ(std::count(consoleLines.begin(), consoleLines.end(),
                       "[DEBUG] TokenInterceptor triggered on background thread? false"),
            2);
}

}  // namespace
}  // namespace zem::test
