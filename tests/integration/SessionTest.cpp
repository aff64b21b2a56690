#include <gtest/gtest.h>

#include <string>

#include "integration/Phone.h"
#include "zemSdk/text/UserPerceivedLength.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using State = ZemPresenceState;

// The host's credentials are counted in user-perceived characters: a letter with a combining
// mark, a flag, a toned emoji or a family emoji is one each.
std::string text(std::size_t characters) {
  static const std::string units[] = {
      "a",
      "e\xCC\x81",                         // e + combining acute accent
      "o\xCC\x88\xCC\xA3",                 // o + two combining marks
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // thumbs up, medium skin tone
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family
      "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",  // a flag: two regional indicators
  };
  std::string out;
  for (std::size_t i = 0; i < characters; ++i)
    out += units[i % std::size(units)];
  return out;
}

struct LengthCase {
  const char* name;
  std::size_t apiKey;
  std::size_t refreshToken;
  bool accepted;
};

class CredentialLengthTest : public PhoneTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CredentialLengthTest, OnlyA24CharacterKeyWithA64CharacterTokenIsStored) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  const auto apiKey = text(GetParam().apiKey);
  const auto refreshToken = text(GetParam().refreshToken);
  EXPECT_EQ(zem().initSession(apiKey, refreshToken), GetParam().accepted);
  EXPECT_EQ(phone().keychainItem("apiKey"), GetParam().accepted ? apiKey : kAlice.apiKey);
  EXPECT_EQ(phone().keychainItem("refreshToken"),
            GetParam().accepted ? refreshToken : kAlice.refreshToken);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CredentialLengthTest,
    ::testing::Values(LengthCase{"key23", 23, 64, false}, LengthCase{"key24", 24, 64, true},
                      LengthCase{"key25", 25, 64, false}, LengthCase{"token63", 24, 63, false},
                      LengthCase{"token65", 24, 65, false}, LengthCase{"swapped", 64, 24, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneTest, CredentialsCountCharactersNotBytes) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  // 24 bytes, fewer characters; 64 characters of many more bytes.
  EXPECT_FALSE(zem().initSession(std::string(8, 'k') + text(4).substr(0, 16), text(64)));
  EXPECT_TRUE(zem().initSession(std::string(23, 'k') + "e\xCC\x81", text(64)));
}

// A second user's session never goes out with the first user's access token.
TEST_F(PhoneTest, AnotherUsersSessionClearsTheStoredAccessToken) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  zem().getNonce();
  ASSERT_TRUE(runUntil([&] { return phone().keychainItem("accessToken").has_value(); }, 1min))
      << "the nonce request should have fetched an access token";
  const auto alicesToken = *phone().keychainItem("accessToken");
  ASSERT_FALSE(alicesToken.empty());

  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  EXPECT_EQ(phone().keychainItem("accessToken"), alicesToken) << "the same user keeps it";

  ASSERT_TRUE(zem().initSession(kBob.apiKey, kBob.refreshToken));
  EXPECT_FALSE(phone().keychainItem("accessToken"));
  EXPECT_EQ(phone().keychainItem("apiKey"), kBob.apiKey);

  // Bob's first proof is sent with a token of his own.
  phone().emulator().resetRecords();
  const auto beacon = phone().addBeacon(61, "evt-harbour-2027");
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  world().simulatePhoneEntersRange(beacon);
  ASSERT_TRUE(runUntil([&] { return validations() > 0; }, 5min));
  for (const auto& request : phone().emulator().requests()) {
    if (request.endpoint == backend::EndpointKind::refresh) continue;
    EXPECT_EQ(request.header("x-api-key"), kBob.apiKey);
    EXPECT_NE(request.header("authorization"), "Bearer " + alicesToken);
  }
  const auto refreshes = [&] {
    std::vector<std::string> bodies;
    for (const auto& request : phone().emulator().requests()) {
      if (request.endpoint == backend::EndpointKind::refresh) bodies.push_back(request.body);
    }
    return bodies;
  }();
  ASSERT_FALSE(refreshes.empty());
  EXPECT_NE(refreshes.back().find(kBob.refreshToken), std::string::npos);
}

TEST_F(PhoneTest, GetNonceLogsTheNonceOrTheBackendError) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  const auto logged = [&](const std::string& text) {
    return phone().logText().find(text) != std::string::npos;
  };
  zem().getNonce();
  ASSERT_TRUE(runUntil([&] { return logged("[ZEM][ZC] nonce: "); }, 1min));

  backend::Fault fault;
  fault.status = 500;
  phone().emulator().setFault(backend::EndpointKind::nonce, fault);
  zem().getNonce();
  EXPECT_TRUE(runUntil([&] { return logged("] Error: "); }, 1min)) << phone().logText();
}

// Logging out ends presence and the credentials; the validated records stay for the host.
TEST_F(PhoneTest, LogoutStopsPresenceDeletesTheCredentialsAndKeepsTheRecords) {
  const auto beacon = phone().addBeacon(71, "evt-harbour-2027");
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  world().simulatePhoneEntersRange(beacon);
  ASSERT_TRUE(runUntil([&] { return !listener->recordLists.empty(); }, 5min));
  const auto before = records();
  ASSERT_EQ(before.size(), 1u);

  auto out = zem().logout();
  ASSERT_TRUE(settle(out));
  EXPECT_EQ(listener->states.back(), State::scanningNotStarted);
  EXPECT_FALSE(monitoring());
  EXPECT_FALSE(shown("beacon.scanning"));
  for (const char* account : {"accessToken", "apiKey", "refreshToken"})
    EXPECT_FALSE(phone().keychainItem(account)) << account;

  const auto sent = validations();
  driver().advance(1h);
  EXPECT_EQ(validations(), sent) << "no proof after the logout";
  const auto after = records();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].toJson(), before[0].toJson());
}

// A credential holding a control character would break the header line it is sent in (a line
// break there starts a header of the sender's choosing): refused, and the stored session stays.
TEST_F(PhoneTest, CredentialsHoldingControlCharactersAreRefused) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  struct Case {
    const char* name;
    std::string apiKey;
    std::string refreshToken;
  };
  const std::vector<Case> cases = {
      {"CR LF and a header in the key", "abcdefghijklmn\r\nX-Inj: 1z", kBob.refreshToken},
      {"NUL in the key", std::string(23, 'k') + std::string(1, '\0'), kBob.refreshToken},
      {"ESC in the key", std::string(23, 'k') + "\x1b", kBob.refreshToken},
      {"a tab in the refresh token", kBob.apiKey, std::string(63, 'r') + "\t"},
      {"DEL in the refresh token", kBob.apiKey, std::string(63, 'r') + "\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lengths are right: only the control character is wrong.
    ASSERT_EQ(userPerceivedLength(c.apiKey), 24u);
    ASSERT_EQ(userPerceivedLength(c.refreshToken), 64u);
    EXPECT_FALSE(zem().initSession(c.apiKey, c.refreshToken));
    EXPECT_EQ(phone().keychainItem("apiKey"), kAlice.apiKey);
    EXPECT_EQ(phone().keychainItem("refreshToken"), kAlice.refreshToken);
  }
}

// Requests the nonce and returns every request the backend received for it (with the token
// refresh it caused, if any).
std::vector<backend::RecordedRequest> requestsOfANonce(Phone& phone) {
  phone.emulator().resetRecords();
  ZemController::shared().getNonce();
  phone.driver().runUntil([&] { return phone.emulator().counters().nonceRequests > 0; }, 1min);
  phone.driver().advance(1min);
  return phone.emulator().requests();
}

// A new session the disk cannot take fails, and the previous user's credentials never go out
// again: removed where the disk lets them be, withheld where it does not.
TEST_F(PhoneTest, ASessionTheDiskCannotTakeFailsAndNoPreviousCredentialGoesOut) {
  struct Case {
    const char* name;
    Disk disk;
    bool previousItemsStay;
  };
  const std::vector<Case> cases = {
      {"a full disk", Disk::full, false},
      {"a read-only disk", Disk::readOnly, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    phone().simulateDisk(Disk::writable);
    ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
    zem().getNonce();
    ASSERT_TRUE(runUntil([&] { return phone().keychainItem("accessToken").has_value(); }, 1min));
    const auto alicesToken = *phone().keychainItem("accessToken");

    phone().simulateDisk(c.disk);
    EXPECT_FALSE(zem().initSession(kBob.apiKey, kBob.refreshToken));
    for (const char* account : {"accessToken", "apiKey", "refreshToken"})
      EXPECT_EQ(phone().keychainItem(account).has_value(), c.previousItemsStay) << account;
    const auto sent = requestsOfANonce(phone());
    ASSERT_FALSE(sent.empty());
    for (const auto& request : sent) {
      EXPECT_NE(request.header("x-api-key"), kAlice.apiKey);
      EXPECT_NE(request.header("authorization"), "Bearer " + alicesToken);
      EXPECT_EQ(request.body.find(kAlice.refreshToken), std::string::npos);
    }

    phone().simulateDisk(Disk::writable);
    EXPECT_TRUE(zem().initSession(kBob.apiKey, kBob.refreshToken));
    for (const auto& request : requestsOfANonce(phone())) {
      if (request.endpoint == backend::EndpointKind::refresh) continue;
      EXPECT_EQ(request.header("x-api-key"), kBob.apiKey);
    }
  }
}

// A logout that cannot remove the credentials says so in the log, and they are never sent again
// until the host opens a session.
TEST_F(PhoneTest, ALogoutTheDiskCannotCarryOutSaysSoAndSendsTheCredentialsNoMore) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  phone().simulateDisk(Disk::readOnly);
  auto out = zem().logout();
  ASSERT_TRUE(settle(out));
  EXPECT_NE(phone().logText().find("[ZEM][ZC] Logout could not remove the stored credentials"),
            std::string::npos);
  EXPECT_EQ(phone().keychainItem("apiKey"), kAlice.apiKey) << "the disk kept it";
  for (const auto& request : requestsOfANonce(phone()))
    EXPECT_NE(request.header("x-api-key"), kAlice.apiKey);

  phone().simulateDisk(Disk::writable);
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  const auto sent = requestsOfANonce(phone());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().header("x-api-key"), kAlice.apiKey) << "the new session is sent";
}

// Without a session, no proof could ever be validated: a start says why instead of scanning.
TEST_F(PhoneTest, AStartWithoutASessionSaysWhyAndScansNothing) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  auto loggedOut = zem().logout();
  ASSERT_TRUE(settle(loggedOut));
  const auto result = startPresence();
  const auto* error = std::get_if<ZemConnectionStateError>(&result);
  ASSERT_TRUE(error) << "the start did not fail";
  EXPECT_EQ(error->message,
            "[ZEM][ZC] No session: call initSession(apiKey, refreshToken) before startPresence().");
  EXPECT_FALSE(monitoring());
  EXPECT_FALSE(shown("beacon.scanning"));

  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  EXPECT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
}

// Deleting the records is a change of the records like any store: the listener hears of it.
TEST_F(PhoneTest, DeletingTheRecordsTellsTheListener) {
  const auto beacon = phone().addBeacon(81, "evt-harbour-2027");
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  world().simulatePhoneEntersRange(beacon);
  ASSERT_TRUE(runUntil([&] { return !listener->recordLists.empty(); }, 5min));
  stopPresence();
  const auto heard = listener->recordLists.size();
  ASSERT_FALSE(listener->recordLists.back().empty());

  ASSERT_TRUE(zem().deleteFromDatabase());
  driver().runUntilIdle();
  ASSERT_EQ(listener->recordLists.size(), heard + 1);
  EXPECT_TRUE(listener->recordLists.back().empty());
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace zem::test
