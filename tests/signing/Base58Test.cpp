/*
 * Checks base58Encode against fixed vectors, including empty input and runs of zero bytes, and
 * checks that each leading zero byte of a long input becomes one '1'.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zemSdk/signing/Base58.h"

namespace zem {
namespace {

struct Case {
  std::vector<std::uint8_t> bytes;
  std::string expected;
};

TEST(Base58Test, EncodesKnownValues) {
  // Each leading zero byte becomes a '1', so {0,0,1} gives "112"; other bytes are base 58 digits,
  // e.g. 0xFF = 255 = 4·58 + 23, alphabet indices 4 and 23, "5Q".
  const std::vector<Case> cases = {
      {{}, ""},
      {{0x00}, "1"},
      {{0x00, 0x00, 0x00}, "111"},
      {{0x00, 0x00, 0x01}, "112"},
      {{0x39}, "z"},
      {{0x3A}, "21"},
      {{0xFF}, "5Q"},
      {{0x61, 0x62, 0x63}, "ZiCa"},
      // "Hello World!" and a 32-byte run, from the Bitcoin reference vectors.
      {{'H', 'e', 'l', 'l', 'o', ' ', 'W', 'o', 'r', 'l', 'd', '!'}, "2NEpo7TZRRrLZSi2U"},
      {std::vector<std::uint8_t>(32, 0xFF), "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base58Encode(c.bytes), c.expected) << "for " << c.bytes.size() << " bytes";
  }
}

TEST(Base58Test, KeepsEveryLeadingZeroOfALongInput) {
  std::vector<std::uint8_t> bytes(64, 0);
  bytes[10] = 1;
  const std::string text = base58Encode(bytes);
  EXPECT_EQ(text.substr(0, 10), std::string(10, '1'));
  EXPECT_NE(text[10], '1');
}

}  // namespace
}  // namespace zem
