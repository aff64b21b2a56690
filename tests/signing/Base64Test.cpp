#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zemSdk/signing/Base64.h"

namespace zem {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"fooba\xff", "Zm9vYmH/"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytesOf(plain));
  }
}

TEST(Base64Test, RefusesEverythingButTheCanonicalText) {
  const char* refused[] = {
      "Zm9",       // length not a multiple of four
      "Zm9v\n",    // white space at the end
      " Zm9v",     // white space in front
      "Zm 9v",     // white space inside
      "Zm9-",      // URL-safe alphabet
      "Zm9_",      //
      "Z===",      // three padding characters
      "====",      // nothing but padding
      "Zg==Zm8=",  // padding before the end
      "Zm=v",      // padding inside a group
      "Zh==",      // bits past the last byte set
      "Zm9=",      //
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64Decode(text));
  }
  // A NUL where a digit belongs.
  EXPECT_FALSE(base64Decode(std::string_view("Zm9v\0AAA", 8)));
}

TEST(Base64Test, EveryByteValueAndLengthRoundTrips) {
  std::vector<std::uint8_t> bytes;
  for (int length = 0; length <= 70; ++length) {
    SCOPED_TRACE(length);
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64Decode(text), bytes);
    bytes.push_back(static_cast<std::uint8_t>(length * 37 + 255));
  }
  std::vector<std::uint8_t> all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

}  // namespace
}  // namespace zem
