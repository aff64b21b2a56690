/*
 * Checks that SecretGuard reports which registered secrets a text contains and replaces every
 * occurrence of them.
 */
#include <gtest/gtest.h>

#include "SecretGuard.h"

namespace zem::simulator {
namespace {

TEST(SecretGuardTest, FindsAndRedactsEveryKnownSecretButIgnoresShortOnes) {
  SecretGuard guard;
  guard.add("API key", "k-0123456789abcdef01234567");
  guard.add("refresh token", "r-secret-refresh-token");
  // This value is too short to be matched, so the trailing "short" in the text is neither reported
  // by find nor redacted.
  guard.add("access token", "short");
  const std::string text =
      "x-api-key: k-0123456789abcdef01234567, body {\"refreshToken\":\"r-secret-refresh-token\"}, "
      "k-0123456789abcdef01234567 again, short";
  // The API key occurs twice but its label appears once, and labels come in the order they were
  // added.
  EXPECT_EQ(guard.find(text), (std::vector<std::string>{"API key", "refresh token"}));
  EXPECT_EQ(
      guard.redact(text),
      "x-api-key: <redacted>, body {\"refreshToken\":\"<redacted>\"}, <redacted> again, short");
  EXPECT_TRUE(guard.find("nothing here").empty());
}

}  // namespace
}  // namespace zem::simulator
