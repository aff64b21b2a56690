/*
 * Checks base64Encode and base64Decode against the standard vectors and a round trip of all 256
 * byte values, then checks that decoding rejects malformed text instead of skipping or repairing
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zemSdk/signing/Base64.h"

namespace zem {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(Base64Test, EncodesAndDecodesTheReferenceVectors) {
  // RFC 4648, section 10.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
  }
  // Holds every byte value once, so the round trip covers each 6-bit group and every padding-free
  // position.
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

// Each string must decode to a result that tests false: white space anywhere, lengths that are not
// a multiple of four, padding that forms a whole group, exceeds two characters or sits before
// data, and the URL-safe characters all fail.
TEST(Base64Test, IgnoresNothing) {
  for (const std::string bad : {
           "Zm9v\n",    // white space
           " Zm9v",     //
           "Zm 9v",     //
           "Zm9",       // not a multiple of four
           "Zm9vY",     //
           "Zm9v====",  // padding alone
           "Z===",      // too much padding
           "Zg=a",      // padding inside
           "=Zm9",      //
           "Zm9-",      // the URL alphabet
           "Zm9_",      //
           "not base64!",
       }) {
    EXPECT_FALSE(base64Decode(bad)) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace zem
