/*
 * Checks the decoded event record PresenceProofResponseDto and its location and area views in two
 * ways. Compile-time assertions pin which constructions and members the types offer. Runtime tests
 * decode one full JSON event through a local helper and then read every field. They also check
 * that views outlive the record, that moves and assignments leave both sides whole, and that
 * equality compares contents. Every record here comes from fromJson, directly or through the
 * helper, so a change in the decoding rules shows up as a failed read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zem/PresenceProofResponseDto.h"

namespace zem {
namespace {

using Texts = std::vector<std::string>;

// A host can decode, encode, copy, compare and read the record, and nothing else: no value can
// be made from the contents, no empty value exists, and the contents are not reachable whole.
static_assert(!std::is_default_constructible_v<PresenceProofResponseDto>);
// Nor can a null pointer be converted into a record.
static_assert(!std::is_constructible_v<PresenceProofResponseDto, std::nullptr_t>);
// The concept holds for any type whose const value has a callable fields() member. Asserting it
// false keeps the whole contents from being reachable under that name.
template <typename T>
concept ExposesItsContents = requires(const T& value) {
  value.fields();
};
static_assert(!ExposesItsContents<PresenceProofResponseDto>);
// Copying stays allowed, because the tests below keep copies and views that must outlive the
// original.
static_assert(std::is_copy_constructible_v<PresenceProofResponseDto>);
// The location and area views follow the same rules: no default value and no construction from
// nullptr.
static_assert(!std::is_default_constructible_v<EventLocationView>);
static_assert(!std::is_constructible_v<EventLocationView, std::nullptr_t>);
static_assert(!std::is_default_constructible_v<EventAreaView>);
static_assert(!std::is_constructible_v<EventAreaView, std::nullptr_t>);

// The fixture covers edge values: a start time beyond 32 bits, a negative end time, an empty
// owners list and a geofence with no lng. It also has an area with "beacons":[] beside one with no
// beacons key, and a location l2 with every optional key absent.
const char* kFullEvent = R"({"id":"e1","type":"conference","name":"Summit","description":"Talks",
  "image":"i.png","organizer":"Zem Events","url":"https://zem.example/e1","startTime":17000000000123,
  "endTime":-5,"isPublic":true,"isGated":false,"tags":["a","b"],"owners":[],
  "locations":[
    {"id":"l1","name":"Hall","address":"Main St 1","mapLink":"m1","beacons":["b1"],
     "allowUserBeacons":false,"geofence":{"lat":47.5,"radius":100.25},
     "areas":[{"id":"a1","name":"Stage","description":"front","image":"s.png","beacons":[]},
              {"id":"a2","name":"Bar","description":"back","image":"b.png"}]},
    {"id":"l2","name":"Yard","address":"Main St 2","mapLink":"m2"}]})";

// A failed decode becomes an exception that carries the decoder's message, so a broken fixture
// fails the test loudly instead of yielding an empty optional. On success it returns a copy of the
// decoded record.
PresenceProofResponseDto decode(const char* json) {
  std::string error;
  auto dto = PresenceProofResponseDto::fromJson(json, &error);
  if (!dto) throw std::runtime_error(error);
  return *dto;
}

TEST(PresenceProofResponseDtoTest, EveryFieldReadsAsReceivedThroughTheAccessors) {
  const PresenceProofResponseDto event = decode(kFullEvent);
  EXPECT_EQ(event.id(), "e1");
  EXPECT_EQ(event.type(), "conference");
  EXPECT_EQ(event.name(), "Summit");
  EXPECT_EQ(event.description(), "Talks");
  EXPECT_EQ(event.image(), "i.png");
  EXPECT_EQ(event.organizer(), "Zem Events");
  EXPECT_EQ(event.url(), "https://zem.example/e1");
  EXPECT_EQ(event.startTime(), 17000000000123);
  EXPECT_EQ(event.endTime(), -5);
  EXPECT_EQ(event.isPublic(), true);
  EXPECT_EQ(event.isGated(), false);
  EXPECT_EQ(event.tags(), (Texts{"a", "b"}));
  // An empty array decodes to an empty list, not to absent. Compare the second area's missing
  // beacons below.
  EXPECT_EQ(event.owners(), Texts{});

  const auto locations = event.locations();
  ASSERT_TRUE(locations);
  ASSERT_EQ(locations->size(), 2u);
  const EventLocationView& hall = locations->at(0);
  EXPECT_EQ(hall.id(), "l1");
  EXPECT_EQ(hall.name(), "Hall");
  EXPECT_EQ(hall.address(), "Main St 1");
  EXPECT_EQ(hall.mapLink(), "m1");
  EXPECT_EQ(hall.beacons(), Texts{"b1"});
  EXPECT_EQ(hall.allowUserBeacons(), false);
  // The fixture has no lng, so it compares as nullopt while lat and radius keep their decimals.
  EXPECT_EQ(hall.geofence(), (EventGeofence{.lat = 47.5, .lng = std::nullopt, .radius = 100.25}));

  const auto areas = hall.areas();
  ASSERT_TRUE(areas);
  ASSERT_EQ(areas->size(), 2u);
  EXPECT_EQ(areas->at(0).id(), "a1");
  EXPECT_EQ(areas->at(0).name(), "Stage");
  EXPECT_EQ(areas->at(0).description(), "front");
  EXPECT_EQ(areas->at(0).image(), "s.png");
  EXPECT_EQ(areas->at(0).beacons(), Texts{});
  EXPECT_EQ(areas->at(1).id(), "a2");
  // The key is missing for a2, so beacons() is an empty optional, which differs from a1's empty
  // list.
  EXPECT_FALSE(areas->at(1).beacons());

  // Absent stays absent, never an empty list or a default.
  const EventLocationView& yard = locations->at(1);
  EXPECT_EQ(yard.id(), "l2");
  EXPECT_FALSE(yard.beacons());
  EXPECT_FALSE(yard.allowUserBeacons());
  EXPECT_FALSE(yard.geofence());
  EXPECT_FALSE(yard.areas());
}

// Views and copies keep the contents alive on their own; a moved-from record is still whole.
TEST(PresenceProofResponseDtoTest, NoCopyViewOrMovedFromValueEverLosesItsContents) {
  // These are declared outside the block so that they outlive the record they are taken from.
  std::optional<EventAreaView> area;
  std::optional<EventLocationView> location;
  {
    // The record is heap-held and destroyed at the block's end. The views taken from it must still
    // read correctly after that.
    auto event = std::make_unique<PresenceProofResponseDto>(decode(kFullEvent));
    location.emplace(event->locations()->at(0));
    area.emplace(location->areas()->at(1));
  }
  EXPECT_EQ(location->name(), "Hall");
  EXPECT_EQ(area->name(), "Bar");

  PresenceProofResponseDto source = decode(kFullEvent);
  const std::string json = source.toJson();
  // Reading source after the move is intended: it must stay whole, with the same JSON and id, and
  // still equal the moved-to record.
  PresenceProofResponseDto moved = std::move(source);
  EXPECT_EQ(source.toJson(), json);
  EXPECT_EQ(source.id(), "e1");
  EXPECT_EQ(moved, source);

  // A minimal record is overwritten by move assignment. Afterwards moved must still encode as the
  // full event.
  PresenceProofResponseDto assigned = decode(R"({"id":"x","type":"t","name":"n",
    "description":"d","image":"i"})");
  assigned = std::move(moved);
  EXPECT_EQ(moved.toJson(), json);
  EXPECT_EQ(assigned, source);

  // Erasing the first element shifts the second into its place, and listToJson must then give
  // exactly one full event in brackets.
  std::vector<PresenceProofResponseDto> list{source, assigned};
  list.erase(list.begin());
  EXPECT_EQ(PresenceProofResponseDto::listToJson(list), "[" + json + "]");
}

TEST(PresenceProofResponseDtoTest, EqualityComparesContentsNotIdentity) {
  const PresenceProofResponseDto a = decode(kFullEvent);
  const PresenceProofResponseDto b = decode(kFullEvent);
  const PresenceProofResponseDto other = decode(R"({"id":"e1","type":"conference",
    "name":"Summit","description":"Talks","image":"i.png"})");
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == other);
  // This call passes no error pointer. The optional it returns compares equal to a only if the
  // round trip kept every field.
  EXPECT_EQ(PresenceProofResponseDto::fromJson(a.toJson()), a);
}

}  // namespace
}  // namespace zem
