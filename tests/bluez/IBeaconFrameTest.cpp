/*
 * Checks three parts of the BlueZ beacon path. The first is parsing an iBeacon frame out of
 * manufacturer data and estimating distance from its power. The second is BeaconSightings, which
 * averages signal strength per ranging window, forgets beacons after a timeout and links a beacon
 * to the peripheral that advertised it. The third is the stable UUID derived from an adapter
 * address and a device address. The frame helper builds the exact payload the parser accepts, so
 * each rejected case is that payload altered in one respect. The sightings tests pass time points
 * in explicitly, so no real clock is involved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/linux/bluez/BeaconSightings.h"
#include "platform/linux/bluez/IBeaconFrame.h"
#include "platform/linux/bluez/PeripheralIdentifier.h"

namespace zem::platform::bluez {
namespace {

using namespace std::chrono_literals;

const Uuid kUuid = *Uuid::parse("2C1CB000-FD03-4B10-A8F9-325096B39F47");

// Builds 23 bytes: type 0x02, length 0x15 (21, the bytes that follow), the 16 UUID bytes, major
// and minor high byte first, then power as one two's-complement byte. For example, major 0x0102
// gives 0x01 then 0x02, and power -59 gives 0xC5.
Bytes frame(std::uint16_t major, std::uint16_t minor, std::int8_t power) {
  Bytes b{0x02, 0x15};
  b.insert(b.end(), kUuid.bytes.begin(), kUuid.bytes.end());
  b.push_back(static_cast<std::uint8_t>(major >> 8));
  b.push_back(static_cast<std::uint8_t>(major));
  b.push_back(static_cast<std::uint8_t>(minor >> 8));
  b.push_back(static_cast<std::uint8_t>(minor));
  b.push_back(static_cast<std::uint8_t>(power));
  return b;
}

TEST(IBeaconFrameTest, ReadsIdentityBigEndianAndSignedPowerFromAppleDataOnly) {
  auto good = frame(0x0102, 0xFFFE, -59);
  // Manufacturer data is keyed by company identifier, and only the entry under 0x004C is read, as
  // the "another company" and "found among others" cases below show.
  auto parsed = IBeaconFrame::parse({{0x004C, good}});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->uuid, kUuid);
  EXPECT_EQ(parsed->major, 0x0102);
  EXPECT_EQ(parsed->minor, 0xFFFE);
  EXPECT_EQ(parsed->measuredPower, -59);

  // Each variant differs from the good frame in exactly one respect: one byte short, one byte
  // long, type byte changed, or length byte changed. Each rejection therefore isolates one check.
  const Bytes shortFrame(good.begin(), good.end() - 1);
  auto longFrame = good;
  longFrame.push_back(0);
  auto otherType = good;
  otherType[0] = 0x03;
  auto otherLength = good;
  otherLength[1] = 0x16;
  struct Case {
    const char* what;
    std::map<std::uint16_t, Bytes> data;
  };
  const Case rejected[] = {
      {"no manufacturer data", {}},
      {"another company", {{0x0059, good}}},
      {"22 bytes", {{0x004C, shortFrame}}},
      {"24 bytes", {{0x004C, longFrame}}},
      {"not an iBeacon type", {{0x004C, otherType}}},
      {"wrong length byte", {{0x004C, otherLength}}},
  };
  for (const auto& c : rejected)
    EXPECT_FALSE(IBeaconFrame::parse(c.data)) << c.what;
  EXPECT_TRUE(IBeaconFrame::parse({{0x0059, good}, {0x004C, good}})) << "found among others";
}

TEST(IBeaconFrameTest, AccuracyGrowsWithSignalLossAndIsUnknownWithoutPowerOrSignal) {
  // The two exact points expect ten times the distance for 20 dB more loss: RSSI equal to power
  // gives 1, and 20 dB below power gives 10. A signal stronger than the power gives less than 1,
  // and a zero power or zero RSSI means unknown, reported as -1.
  EXPECT_NEAR(IBeaconFrame::estimateAccuracy(-59, -59), 1.0, 1e-9);
  EXPECT_NEAR(IBeaconFrame::estimateAccuracy(-59, -79), 10.0, 1e-9);
  EXPECT_LT(IBeaconFrame::estimateAccuracy(-59, -50), 1.0);
  EXPECT_EQ(IBeaconFrame::estimateAccuracy(0, -60), -1);
  EXPECT_EQ(IBeaconFrame::estimateAccuracy(-59, 0), -1);
}

TEST(BeaconSightingsTest, ReportsAverageTheWindowAndKeepBeaconsUnheardOnlyUntilLost) {
  using Clock = BeaconSightings::Clock;
  BeaconSightings sightings(5s);
  const Clock::time_point t0{};
  const IBeaconFrame near{kUuid, 1, 1, -59};
  const IBeaconFrame far{kUuid, 1, 2, -59};
  const IBeaconFrame other{*Uuid::parse("00000000-0000-4000-8000-000000000001"), 1, 3, -59};
  const BeaconIdentityConstraint any{kUuid, std::nullopt, std::nullopt};

  // At 1 s the window since mark 0 holds near at -60 and -70 (mean -65) and far at -80, so near
  // sorts first. The other UUID is stored but filtered out by the constraint.
  sightings.add(far, -80, t0);
  sightings.add(near, -60, t0);
  sightings.add(near, -70, t0 + 500ms);
  sightings.add(other, -40, t0);
  auto report = sightings.report(any, 0, t0 + 1s);
  ASSERT_EQ(report.size(), 2u) << "another UUID does not satisfy the constraint";
  EXPECT_EQ(report[0].minor, 1) << "nearest first";
  EXPECT_EQ(report[0].rssi, -65) << "the window's mean";
  EXPECT_EQ(report[1].rssi, -80);

  // latest() marks where the next window begins. Near, not heard after the mark, is still reported
  // within the 5 s timeout but with rssi 0 and accuracy -1. It sorts after far, which was heard in
  // this window.
  const auto mark = sightings.latest();
  sightings.add(far, -62, t0 + 1500ms);
  report = sightings.report(any, mark, t0 + 2s);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].minor, 2) << "heard this window, so it leads";
  EXPECT_EQ(report[1].minor, 1);
  EXPECT_EQ(report[1].rssi, 0) << "in range but unheard this window";
  EXPECT_EQ(report[1].accuracy, -1);

  // At 6 s near was last heard 5.5 s ago and is dropped, while far, heard 4.5 s ago, stays. At 7 s
  // far is 5.5 s old as well.
  EXPECT_EQ(sightings.report(any, sightings.latest(), t0 + 6s).size(), 1u)
      << "the beacon last heard at 0.5 s is lost after 5 s";
  EXPECT_TRUE(sightings.report(any, sightings.latest(), t0 + 7s).empty());
  const BeaconIdentityConstraint minor2{kUuid, 1, 2};
  // Only near (minor 1) is fresh at 8 s, so a constraint naming minor 2 leaves nothing.
  sightings.add(near, -60, t0 + 8s);
  EXPECT_TRUE(sightings.report(minor2, 0, t0 + 8s).empty()) << "major and minor narrow it";
}

TEST(BeaconSightingsTest,
     ABeaconNamesThePeripheralThatAdvertisedItWithTheServiceWhileThatIsRecent) {
  using Clock = BeaconSightings::Clock;
  BeaconSightings sightings(5s);
  const Clock::time_point t0{};
  const IBeaconFrame linked{kUuid, 1, 1, -59};
  const IBeaconFrame frameOnly{kUuid, 1, 2, -59};
  const BeaconIdentityConstraint any{kUuid, std::nullopt, std::nullopt};
  const Uuid advertiser = *Uuid::parse("00000000-0000-5000-8000-0000000000aa");

  // The optional last argument is the peripheral heard advertising the service. The sighting added
  // without it is reported with no peripheral.
  sightings.add(linked, -60, t0, advertiser);
  sightings.add(frameOnly, -60, t0);
  auto report = sightings.report(any, 0, t0 + 1s);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].peripheral, advertiser);
  EXPECT_EQ(report[1].peripheral, std::nullopt) << "a frame alone names no peripheral";

  // Heard on without the service, the beacon keeps its advertiser only while that is recent.
  sightings.add(linked, -60, t0 + 4s);
  // At 8 s the advertiser was last recorded at 0 s, beyond the 5 s window, so the link is gone
  // even though the beacon itself is current. frameOnly, last heard at 0 s, is lost too, leaving
  // one entry. Hearing the beacon again with the advertiser restores the link.
  sightings.add(linked, -60, t0 + 8s);
  report = sightings.report(any, 0, t0 + 8s);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].minor, 1);
  EXPECT_EQ(report[0].peripheral, std::nullopt) << "the service was last seen 8 s ago";
  sightings.add(linked, -60, t0 + 9s, advertiser);
  EXPECT_EQ(sightings.report(any, 0, t0 + 9s).at(0).peripheral, advertiser);
}

TEST(PeripheralIdentifierTest, IsANameBasedUuidStablePerAdapterAndDevice) {
  // The same adapter and device give the same UUID whatever the letter case of the address, and
  // changing either address changes the UUID. The high nibble of byte 6 is the version (5), the
  // top two bits of byte 8 are the variant (10), and the address digits never appear in the text
  // form.
  const auto a = peripheralIdentifier("00:01:02:03:04:05", "C0:FF:EE:00:00:11");
  EXPECT_EQ(a, peripheralIdentifier("00:01:02:03:04:05", "c0:ff:ee:00:00:11"))
      << "the address's case does not matter";
  EXPECT_NE(a, peripheralIdentifier("00:01:02:03:04:06", "C0:FF:EE:00:00:11"));
  EXPECT_NE(a, peripheralIdentifier("00:01:02:03:04:05", "C0:FF:EE:00:00:12"));
  EXPECT_EQ(a.bytes[6] >> 4, 5) << "version 5";
  EXPECT_EQ(a.bytes[8] & 0xC0, 0x80) << "RFC 4122 variant";
  EXPECT_EQ(a.text().find("C0FFEE"), std::string::npos);
}

}  // namespace
}  // namespace zem::platform::bluez
