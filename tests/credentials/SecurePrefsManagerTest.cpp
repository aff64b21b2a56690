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
  KeychainStatus add(std::string_view account, std::string_view data,
                     platform::KeychainAccessibility a) override {
    calls.push_back("add " + std::string(account));
    lastAccessibility = a;
    return failAdds ? KeychainStatus::failure : inner.add(account, data, a);
  }
  platform::KeychainReadResult copyMatching(std::string_view account) override {
    return inner.copyMatching(account);
  }
  KeychainStatus remove(std::string_view account) override {
    calls.push_back("delete " + std::string(account));
    return inner.remove(account);
  }
  platform::sim::MemoryKeychain inner;
  std::vector<std::string> calls;
  bool failAdds = false;
  std::optional<platform::KeychainAccessibility> lastAccessibility;
};

class SecurePrefsManagerTest : public ::testing::Test {
 protected:
  RecordingKeychain keychain;
  SecurePrefsManager prefs{keychain};
  UserSessionProvider session{prefs};
};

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

  keychain.inner.add("apiKey", std::string("\xC3\x28", 2),
                     platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
  EXPECT_EQ(prefs.apiKey(), "") << "data that is not UTF-8 reads as the default";

  prefs.setRefreshToken("r1");
  keychain.inner.simulateLocked(true);
  EXPECT_EQ(prefs.refreshToken(), "") << "a locked keychain reads as the default";
  keychain.inner.simulateLocked(false);
  EXPECT_EQ(prefs.refreshToken(), "r1");

  keychain.failAdds = true;
  prefs.setRefreshToken("r2");
  EXPECT_EQ(prefs.refreshToken(), "")
      << "a failed add leaves nothing: the old item was deleted first";
}

// The refresh token is cleared first, so that a token refresh ending during the logout sees the
// session gone and the access token cleared last stays cleared.
TEST_F(SecurePrefsManagerTest, SessionIsSavedKeyFirstAndClearedRefreshTokenFirst) {
  session.saveSession("key-1", "refresh-1");
  prefs.setAccessToken("access-1");
  EXPECT_EQ(prefs.apiKey(), "key-1");
  EXPECT_EQ(prefs.refreshToken(), "refresh-1");
  keychain.calls.clear();
  session.clearSession();
  EXPECT_EQ(keychain.calls, (std::vector<std::string>{"delete refreshToken", "delete apiKey",
                                                      "delete accessToken"}));
  EXPECT_EQ(keychain.inner.itemCount(), 0u);
  EXPECT_EQ(prefs.accessToken() + prefs.apiKey() + prefs.refreshToken(), "");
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
