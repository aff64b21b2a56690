/*
 * Checks that a known key seed gives the expected Base58 public key of 32 raw bytes. It also
 * checks that the listing rendered from a scenario puts each beacon on a padded line with its
 * name, uppercase uuid, major, minor and, where shown, its derived key.
 */
#include <gtest/gtest.h>

#include "DeviceListing.h"
#include "KeySeeds.h"
#include "ScenarioLoader.h"

namespace zem::simulator {
namespace {

TEST(DeviceListingTest, TheDemoDeviceSeedGivesTheKeyTheEmulatorRegisters) {
  // The emulator's default seed registers this key for the device with private key 01 02 ... 20.
  auto seed = parseKeySeed("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
  // An unparsable seed would give an empty result.
  ASSERT_TRUE(seed);
  EXPECT_EQ(DeviceListing::publicKeyBase58(*seed), "9C6hybhQ6Aycep9jaUnP6uL9ZYvDjUp1aSkFWPUFJtpj");
  EXPECT_EQ(DeviceListing::publicKey(*seed).size(), 32u);
}

TEST(DeviceListingTest, ListsEachBeaconWithItsIdentityAndKey) {
  const Scenario s = ScenarioLoader::parse(R"({"duration": 60,
    "users": [{"name": "u", "apiKey": "k", "refreshToken": "t"}],
    "beacons": [{"name": "stage", "major": 3, "minor": 4},
                {"name": "door", "uuid": "e2c56db5-dffb-48d2-b060-d0f5a71096e0", "minor": 9}]})",
                                           "s");
  const std::string listing = DeviceListing::render(s);
  // The scenario names no uuid and no seed, so stage gets the uuid the phone uses and the key
  // derived from seed 1 and its name.
  EXPECT_NE(listing.find("stage  2C1CB000-FD03-4B10-A8F9-325096B39F47  3      4      " +
                         DeviceListing::publicKeyBase58(deriveKeySeed(1, "stage"))),
            std::string::npos)
      << listing;
  // The door's uuid is printed in upper case, and its missing major is listed as 1.
  EXPECT_NE(listing.find("door   E2C56DB5-DFFB-48D2-B060-D0F5A71096E0  1      9"),
            std::string::npos)
      << listing;
  // Another scenario seed gives other keys.
  EXPECT_NE(deriveKeySeed(1, "stage"), deriveKeySeed(2, "stage"));
}

}  // namespace
}  // namespace zem::simulator
