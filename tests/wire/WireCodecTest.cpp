/*
 * Exercises the JSON wire codec for the event record and for request and response bodies. It
 * covers both entry points: fromJson, which returns an empty optional and fills an error text, and
 * the decodeJson template, which throws DecodingError. Most cases splice one extra key into a
 * minimal five-key event. Encoded output is compared through boost::json::parse, so key order and
 * spacing do not matter, except where a test checks exact compact text.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "zem/PresenceProofResponseDto.h"
#include "zemSdk/network/dto/AnyEncodable.h"
#include "zemSdk/network/dto/WireCodec.h"

namespace zem {
namespace {

namespace json = boost::json;

// The record decodes from these five keys alone, and the cases below show that dropping or nulling
// one of them fails.
const char* kMinimalEvent =
    R"({"id":"e1","type":"conference","name":"Summit","description":"d","image":"i.png"})";

// This inserts `field` before the closing brace, so the argument must be one complete key:value
// pair with no leading comma. For example, "x":1 gives the minimal event ending in ,"x":1}.
std::string withField(const std::string& field) {
  std::string s = kMinimalEvent;
  s.insert(s.size() - 1, "," + field);
  return s;
}

TEST(WireCodecTest, MinimalEventDecodesWithEveryOptionalAbsentAndEncodesBackToFiveKeys) {
  auto event = decodeJson<PresenceProofResponseDto>(kMinimalEvent);
  EXPECT_EQ(event.id(), "e1");
  EXPECT_FALSE(event.organizer() || event.url() || event.startTime() || event.endTime() ||
               event.isPublic() || event.isGated() || event.tags() || event.owners() ||
               event.locations());
  // Comparing parsed values means an encoder that wrote any absent optional, even as null, would
  // fail here.
  EXPECT_EQ(json::parse(event.toJson()), json::parse(kMinimalEvent));
}

TEST(WireCodecTest, FullEventRoundTripsExactly) {
  // Every optional key is present, including lng and an empty owners list, so the re-encoded value
  // must match key for key.
  const std::string full = R"({"id":"e1","type":"t","name":"n","description":"d","image":"i",
    "organizer":"o","url":"https://x/y","startTime":17000000000123,"endTime":-5,"isPublic":true,
    "isGated":false,"tags":["a","b"],"owners":[],"locations":[{"id":"l1","name":"Hall",
    "address":"Main St 1","mapLink":"m","beacons":["b1"],"allowUserBeacons":false,
    "geofence":{"lat":47.5,"lng":8.5,"radius":100.25},"areas":[{"id":"a1","name":"Stage",
    "description":"front","image":"s.png","beacons":[]}]}]})";
  auto event = decodeJson<PresenceProofResponseDto>(full);
  EXPECT_EQ(event.startTime(), 17000000000123);
  EXPECT_EQ(event.owners(), std::vector<std::string>{});
  ASSERT_TRUE(event.locations());
  EXPECT_EQ(event.locations()->at(0).geofence()->lng, 8.5);
  EXPECT_EQ(json::parse(event.toJson()), json::parse(full));
}

TEST(WireCodecTest, DecodingFollowsTheRequiredOptionalAndTypeRules) {
  struct Case {
    std::string json;
    bool decodes;
  };
  // Each case says whether decoding must succeed. A null optional and an unknown nested key are
  // accepted. A number must be an integer: 4294967297 passes, while 1.5, the string "12" and
  // 18446744073709551615, the largest unsigned 64-bit value, fail. Booleans must be true or false,
  // and every list item must be a string. A location without mapLink fails, but an empty geofence
  // passes. A required key that is null, missing or of the wrong type fails, as do a non-object,
  // truncated text and empty input.
  const std::vector<Case> cases = {
      {withField(R"("organizer":null)"), true},
      {withField(R"("unknownKey":{"deep":[1,2]})"), true},
      {withField(R"("startTime":4294967297)"), true},
      {withField(R"("startTime":1.5)"), false},
      {withField(R"("startTime":"12")"), false},
      {withField(R"("startTime":18446744073709551615)"), false},
      {withField(R"("isPublic":1)"), false},
      {withField(R"("isPublic":"true")"), false},
      {withField(R"("tags":["a",1])"), false},
      {withField(R"("tags":"a")"), false},
      {withField(R"("locations":[{"id":"l","name":"n","address":"a"}])"), false},
      {withField(
           R"("locations":[{"id":"l","name":"n","address":"a","mapLink":"m","geofence":{}}])"),
       true},
      {withField(
           R"("locations":[{"id":"l","name":"n","address":"a","mapLink":"m","geofence":{"lat":"1"}}])"),
       false},
      {R"({"id":"e1","type":"t","name":null,"description":"d","image":"i"})", false},
      {R"({"id":"e1","type":"t","description":"d","image":"i"})", false},
      {R"({"id":7,"type":"t","name":"n","description":"d","image":"i"})", false},
      {R"(["not","an","object"])", false},
      {R"({"id":"e1",)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto decoded = PresenceProofResponseDto::fromJson(c.json, &error);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.json << " -> " << error;
    // Every refusal must come with a message, and the throwing entry point must refuse the same
    // text.
    if (!c.decodes) {
      EXPECT_FALSE(error.empty());
      EXPECT_THROW(decodeJson<PresenceProofResponseDto>(c.json), DecodingError);
    }
  }
}

TEST(WireCodecTest, NullOptionalIsAbsentAndAbsentIsNotDefaulted) {
  auto event =
      decodeJson<PresenceProofResponseDto>(withField(R"("organizer":null,"isGated":null)"));
  EXPECT_FALSE(event.organizer());
  EXPECT_FALSE(event.isGated());
  // Null inputs are dropped rather than echoed, so the encoded text contains no null at all.
  EXPECT_EQ(event.toJson().find("null"), std::string::npos);
  // EventLocationDto is the plain decoded struct, read through its fields rather than accessors.
  // An empty geofence object stays present with all three members absent.
  auto location = decodeJson<EventLocationDto>(
      R"({"id":"l","name":"n","address":"a","mapLink":"m","geofence":{}})");
  ASSERT_TRUE(location.geofence);
  EXPECT_FALSE(location.geofence->lat || location.geofence->lng || location.geofence->radius);
  EXPECT_FALSE(location.areas);
  // The exact text is compact, keeps the empty geofence as {} and leaves out the absent areas.
  EXPECT_EQ(encodeJson(location),
            R"({"id":"l","name":"n","address":"a","mapLink":"m","geofence":{}})");
}

// A number beyond the double range would decode to an infinity, which JSON cannot carry: the
// value could not be encoded again.
TEST(WireCodecTest, ANumberOutsideTheDoubleRangeFailsAndEveryDecodedNumberEncodesBack) {
  // Builds an event whose single location has a geofence with only lat, set to the given literal.
  const auto geofence = [](const std::string& lat) {
    return withField(R"("locations":[{"id":"l","name":"n","address":"a","mapLink":"m",)"
                     R"("geofence":{"lat":)" +
                     lat + "}}]");
  };
  // These values lie past the largest double and must fail, with the error giving the path to the
  // offending field. A bare geofence with the same radius must throw as well.
  for (const char* lat : {"1e999", "-1e999", "1.7976931348623159e308"}) {
    std::string error;
    EXPECT_FALSE(PresenceProofResponseDto::fromJson(geofence(lat), &error)) << lat;
    EXPECT_NE(error.find(".locations[0].geofence.lat"), std::string::npos) << error;
    EXPECT_THROW(decodeJson<GeofenceDto>(std::string(R"({"radius":)") + lat + "}"), DecodingError);
  }
  // These values must decode and survive encoding and decoding again unchanged: the largest
  // double, a negative subnormal, 1e-999, which is far below the smallest subnormal, and zero.
  for (const char* lat : {"1.7976931348623157e308", "-4.9e-324", "1e-999", "0"}) {
    const auto decoded = PresenceProofResponseDto::fromJson(geofence(lat));
    ASSERT_TRUE(decoded) << lat;
    EXPECT_EQ(PresenceProofResponseDto::fromJson(decoded->toJson()), decoded) << lat;
  }
}

TEST(WireCodecTest, OneBadElementFailsTheWholeListAndTheErrorNamesIt) {
  // The second element lacks four required keys, so the error must point at index 1 through a $[1]
  // path.
  const std::string list = std::string("[") + kMinimalEvent + "," + R"({"id":"e2"})" + "]";
  std::string error;
  EXPECT_FALSE(PresenceProofResponseDto::listFromJson(list, &error));
  EXPECT_NE(error.find("$[1]"), std::string::npos) << error;
  auto ok = PresenceProofResponseDto::listFromJson(std::string("[") + kMinimalEvent + "]");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
  // A lone object is not a list and is refused.
  EXPECT_FALSE(PresenceProofResponseDto::listFromJson(kMinimalEvent));
}

TEST(WireCodecTest, RequestBodiesAreCompactAndCarryExactlyTheirKeys) {
  // The output has exactly one key and is compact, with no spaces.
  EXPECT_EQ(encodeJson(RefreshAuthRequestDto{"r-token"}), R"({"refreshToken":"r-token"})");
  std::vector<PresenceProofRequestDto> proofs{
      {"2C1CB003-FD03-4B10-A8F9-325096B39F47", 1, 65535, "key58", "sig58"}};
  // AnyEncodable holds the vector, and encode() yields a JSON value that serializes to a compact
  // array with each object's keys in a fixed order.
  AnyEncodable body(proofs);
  EXPECT_EQ(json::serialize(body.encode()),
            R"([{"uuid":"2C1CB003-FD03-4B10-A8F9-325096B39F47","major":1,"minor":65535,)"
            R"("publicKey":"key58","signature":"sig58"}])");
  // Extra keys in a response are ignored, but a missing idToken throws even when a similarly named
  // key is present.
  EXPECT_EQ(decodeJson<RefreshAuthResponseDto>(R"({"idToken":"abc","extra":1})").idToken, "abc");
  EXPECT_THROW(decodeJson<RefreshAuthResponseDto>(R"({"token":"abc"})"), DecodingError);
}

}  // namespace
}  // namespace zem
