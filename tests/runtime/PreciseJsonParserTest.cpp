/*
 * Tests parsePrecisely against two references: std::strtod for converting numbers, and
 * boost::json::parse for structure and error codes. A seeded random sweep also checks that each
 * finite double Boost.JSON serializes reads back equal to itself.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <cstring>
#include <random>

#include "runtime/PreciseJsonParser.h"

namespace zem {
namespace {

// Parses `text`, fails the current test on any error, and returns the value as a double, so
// integers and doubles alike compare against strtod.
double parsed(std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value value = parsePrecisely(text, ec);
  EXPECT_FALSE(ec) << text;
  return value.to_number<double>();
}

TEST(PreciseJsonParserTest, ReadsNumbersAsTheCorrectlyRoundedDouble) {
  for (const char* text : {"-9.223372036855477E19", "9.223372036855477E19", "0.1",
                           "1.7976931348623157E308", "2.2250738585072014E-308", "4.9E-324",
                           "53.54360000000001", "-0.0", "1E-7", "123456789012345678901234567890"}) {
    // strtod supplies the correctly rounded double for each text, including the smallest subnormal
    // and an integer too long for 64 bits.
    EXPECT_EQ(parsed(text), std::strtod(text, nullptr)) << text;
  }
}

// What the SDK writes, it reads back to the very same double: Boost.JSON writes the shortest
// text that rounds back, so a correct reading closes the circle.
TEST(PreciseJsonParserTest, EveryWrittenDoubleReadsBackUnchanged) {
  // A fixed seed keeps the sweep repeatable. Random 64-bit patterns are reinterpreted as doubles,
  // NaN and infinities are skipped, and the loop runs until 20000 finite values have been checked.
  std::mt19937_64 random(20261212);
  int checked = 0;
  while (checked < 20000) {
    const std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = boost::json::serialize(boost::json::value(d));
    ASSERT_EQ(parsed(text), d) << text;
    ++checked;
  }
}

TEST(PreciseJsonParserTest, ParsesAndRefusesWhatBoostJsonDoes) {
  for (const char* text : {R"({"a":[1,-2,18446744073709551615,"x\u00e9",true,null,{"b":{}}]})",
                           "[]", "\"text\"", "  42  "}) {
    boost::system::error_code ec;
    EXPECT_EQ(parsePrecisely(text, ec), boost::json::parse(text)) << text;
    EXPECT_FALSE(ec);
  }
  // Forty nested arrays; both parsers are expected to refuse this with the same error code.
  const std::string tooDeep = std::string(40, '[') + std::string(40, ']');
  for (const std::string& text :
       std::vector<std::string>{"", "{", "[1,]", "{} {}", "nul", "\"unterminated", tooDeep}) {
    boost::system::error_code ours;
    boost::system::error_code theirs;
    // On every refusal the result must be null, and the error code must equal the one Boost.JSON
    // sets.
    EXPECT_TRUE(parsePrecisely(text, ours).is_null()) << text;
    boost::json::parse(text, theirs);
    EXPECT_TRUE(ours) << text;
    EXPECT_EQ(ours, theirs) << text;
  }
}

}  // namespace
}  // namespace zem
