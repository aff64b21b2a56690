/*
 * Checks how credentials go through a keychain that records every delete and add. Each write
 * deletes the old item before adding the new one, the empty text only deletes, and any read
 * failure gives the empty default. UserSessionProvider saves and clears a session refresh-token
 * first. When the keychain refuses writes, none of the previous session's credentials reads back.
 * A last test checks the UTF-8 check that guards reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/MemoryKeychain.h"
#include "zemSdk/settings/SecurePrefsManager.h"
#include "zemSdk/settings/UserSessionProvider.h"

namespace zem {
namespace {

using platform::KeychainStatus;

// Records every keychain call, so a test sees the order of deletes and adds.
class RecordingKeychain final : public platform::Keychain {
 public:
  // The call and its accessibility are recorded before failAdds is checked, so a refused add still
  // shows in `calls`; it never reaches `inner`, so nothing is stored.
  KeychainStatus add(std::string_view account, std::string_view data,
                     platform::KeychainAccessibility a) override {
    calls.push_back("add " + std::string(account));
    lastAccessibility = a;
    return failAdds ? KeychainStatus::failure : inner.add(account, data, a);
  }
  // Reads are not recorded, so the expected `calls` sequences list only deletes and adds.
  platform::KeychainReadResult copyMatching(std::string_view account) override {
    return inner.copyMatching(account);
  }
  // With failRemoves set, the item stays in `inner` while the call is still recorded.
  KeychainStatus remove(std::string_view account) override {
    calls.push_back("delete " + std::string(account));
    return failRemoves ? KeychainStatus::failure : inner.remove(account);
  }
  platform::sim::MemoryKeychain inner;
  std::vector<std::string> calls;
  bool failAdds = false;
  bool failRemoves = false;
  // Stays empty until the first add; afterwards holds the accessibility of the latest add.
  std::optional<platform::KeychainAccessibility> lastAccessibility;
};

class SecurePrefsManagerTest : public ::testing::Test {
 protected:
  RecordingKeychain keychain;
  // Members are built in declaration order, so the keychain exists before `prefs` takes it and
  // `prefs` exists before `session` takes it.
  SecurePrefsManager prefs{keychain};
  UserSessionProvider session{prefs};
};

// Writing the same value twice gives two delete-then-add pairs, so no write is skipped as
// unchanged; the delete keeps the item count at one.
TEST_F(SecurePrefsManagerTest, AWriteDeletesThenAddsAndLeavesOneItemHoldingTheText) {
  EXPECT_EQ(prefs.apiKey(), "") << "nothing stored yet";
  prefs.setRefreshToken("r1");
  prefs.setRefreshToken("r1");
  EXPECT_EQ(keychain.calls, (std::vector<std::string>{"delete refreshToken", "add refreshToken",
                                                      "delete refreshToken", "add refreshToken"}));
  EXPECT_EQ(keychain.inner.itemCount(), 1u);
  EXPECT_EQ(prefs.refreshToken(), "r1");
  EXPECT_EQ(keychain.lastAccessibility,
            platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
}

TEST_F(SecurePrefsManagerTest, TheEmptyTextDeletesAndReadFailuresGiveTheEmptyDefault) {
  prefs.setAccessToken("");
  EXPECT_EQ(keychain.calls, std::vector<std::string>{"delete accessToken"}) << "nothing is added";
  EXPECT_EQ(prefs.accessToken(), "");

  // Written straight into `inner`, so it bypasses both SecurePrefsManager and the record of calls.
  keychain.inner.add("apiKey", std::string("\xC3\x28", 2),
                     platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
  EXPECT_EQ(prefs.apiKey(), "") << "data that is not UTF-8 reads as the default";

  prefs.setRefreshToken("r1");
  keychain.inner.simulateLocked(true);
  EXPECT_EQ(prefs.refreshToken(), "") << "a locked keychain reads as the default";
  keychain.inner.simulateLocked(false);
  EXPECT_EQ(prefs.refreshToken(), "r1");

  // The old value r1 is deleted before the add is refused, so the read after this write gives the
  // empty text rather than r1.
  keychain.failAdds = true;
  prefs.setRefreshToken("r2");
  EXPECT_EQ(prefs.refreshToken(), "")
      << "a failed add leaves nothing: the old item was deleted first";
}

// The refresh token is written and cleared first, so that a token refresh of the previous session
// ending meanwhile sees that session gone; the access token it obtained is never kept.
TEST_F(SecurePrefsManagerTest, SessionIsSavedAndClearedRefreshTokenFirst) {
  prefs.setAccessToken("access-0");
  EXPECT_TRUE(session.saveSession("key-1", "refresh-1"));
  // The first pair comes from setAccessToken. saveSession then writes the refresh token, deletes
  // the old access token without adding one, and writes the API key.
  EXPECT_EQ(keychain.calls,
            (std::vector<std::string>{"delete accessToken", "add accessToken",
                                      "delete refreshToken", "add refreshToken",
                                      "delete accessToken", "delete apiKey", "add apiKey"}));
  EXPECT_EQ(prefs.apiKey(), "key-1");
  EXPECT_EQ(prefs.refreshToken(), "refresh-1");
  EXPECT_EQ(prefs.accessToken(), "") << "the previous session's token was kept";
  prefs.setAccessToken("access-1");
  keychain.calls.clear();
  EXPECT_TRUE(session.clearSession());
  // Clearing follows the same order as saving: the refresh token first, the access token last.
  EXPECT_EQ(keychain.calls, (std::vector<std::string>{"delete refreshToken", "delete apiKey",
                                                      "delete accessToken"}));
  EXPECT_EQ(keychain.inner.itemCount(), 0u);
  EXPECT_EQ(prefs.accessToken() + prefs.apiKey() + prefs.refreshToken(), "");
}

// A disk that takes nothing new (full) or changes nothing (read-only) fails the new session, and
// none of the previous session's credentials is read again until a session is stored.
TEST_F(SecurePrefsManagerTest, ASessionTheKeychainCannotTakeLeavesNoPreviousCredentialReadable) {
  struct Case {
    const char* name;
    bool failRemoves;
    std::size_t itemsLeft;
  };
  // A full disk refuses only adds, so all three items of session A are deleted and none is left. A
  // read-only disk refuses removes too, so all three stay in the keychain, yet each read still
  // gives the empty text.
  const std::vector<Case> cases = {{"a full disk", false, 0}, {"a read-only disk", true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flags are reset on each round so that session A and its access token are stored before
    // the failure is set up.
    keychain.failAdds = keychain.failRemoves = false;
    ASSERT_TRUE(session.saveSession("key-A", "refresh-A"));
    ASSERT_TRUE(prefs.setAccessToken("access-A"));
    keychain.failAdds = true;
    keychain.failRemoves = c.failRemoves;
    EXPECT_FALSE(session.saveSession("key-B", "refresh-B"));
    EXPECT_EQ(keychain.inner.itemCount(), c.itemsLeft);
    EXPECT_EQ(prefs.apiKey() + prefs.refreshToken() + prefs.accessToken(), "");
    keychain.failAdds = keychain.failRemoves = false;
    EXPECT_TRUE(session.saveSession("key-B", "refresh-B"));
    EXPECT_EQ(prefs.apiKey(), "key-B");
    EXPECT_EQ(prefs.refreshToken(), "refresh-B");
  }
  // Session B is stored when the loop ends; with removes refused, clearSession returns false and
  // the API key reads as the empty text.
  keychain.failRemoves = true;
  EXPECT_FALSE(session.clearSession()) << "a removal that failed was reported done";
  EXPECT_EQ(prefs.apiKey(), "") << "a logout that could not remove the key still sends it";
}

TEST(Utf8Test, AcceptsWellFormedTextOnly) {
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("z\xC3\xA9m \xF0\x9F\x94\x91"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(isValidUtf8("\xE2\x82"));          // truncated
}

}  // namespace
}  // namespace zem
