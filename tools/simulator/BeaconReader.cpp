/*
 * Reads the scenario's beacon list into Scenario::beacons, validating each field through
 * JsonFields and reporting errors as ScenarioError at the field's path. Identity and keys are read
 * in read, device behaviour in readDevice and timing overrides in readLatencies. Each object is
 * closed with rejectUnknown only after all its keys are read. One entry can expand into several
 * beacons through "count". Each copy is checked against every beacon already added for a repeated
 * name, or a repeated uuid, major and minor.
 */
#include "BeaconReader.h"

#include "KeySeeds.h"
#include "ScenarioError.h"
#include "ScenarioLoader.h"
#include "ScenarioValues.h"
#include "zem/ProtocolUuids.h"
#include "zem/platform/Uuid.h"

namespace zem::simulator {
namespace {

// Each latency the object names replaces the value already in `latencies`; absent keys keep
// theirs.
void readLatencies(JsonFields& l, BeaconLatencies& latencies) {
  auto read = [&](std::string_view key, Micros& field) {
    if (auto d = l.optionalDuration(key)) field = *d;
  };
  read("advertising", latencies.advertising);
  read("connection", latencies.connection);
  read("discovery", latencies.discovery);
  read("read", latencies.read);
  read("write", latencies.write);
  read("notification", latencies.notification);
  read("signing", latencies.signing);
  read("advertisingJitter", latencies.advertisingJitter);
  l.rejectUnknown();
}

// The device's signal, pace, faults and dropouts, and where its service comes from.
void readDevice(JsonFields& b, ScenarioBeacon& beacon) {
  // A missing accuracy or rssi keeps ScenarioBeacon's own default. rssiJitter, inRange and
  // serviceOnSeparatePeripheral fall back to 0 or false here.
  beacon.accuracy = b.optionalNumber("accuracy", 0, 1000).value_or(beacon.accuracy);
  beacon.rssi = static_cast<int>(b.optionalInteger("rssi", -127, 0).value_or(beacon.rssi));
  beacon.rssiJitter = static_cast<int>(b.optionalInteger("rssiJitter", 0, 60).value_or(0));
  beacon.inRange = b.optionalBool("inRange").value_or(false);
  beacon.serviceOnSeparatePeripheral =
      b.optionalBool("serviceOnSeparatePeripheral").value_or(false);
  if (auto l = b.optionalObject("latencies")) readLatencies(*l, beacon.latencies);
  if (auto f = b.optionalObject("faults")) beacon.faults = ScenarioValues::faults(*f);
  if (auto d = b.optionalObject("dropouts")) {
    Dropouts dropouts{d->requireDuration("every"), d->requireDuration("length")};
    // Example: every 10 s with a length of 2 s is accepted. A length of 0, or of 10 s or more, is
    // refused.
    if (dropouts.length.count() <= 0 || dropouts.length >= dropouts.every)
      throw ScenarioError(d->pathOf("length"), "must be longer than 0 and shorter than \"every\"");
    d->rejectUnknown();
    beacon.dropouts = dropouts;
  }
}

}  // namespace

void BeaconReader::read(JsonFields& top, Scenario& s) {
  const auto* beacons = top.optionalArray("beacons");
  // A scenario without "beacons" adds none.
  if (!beacons) return;
  for (std::size_t i = 0; i < beacons->size(); ++i) {
    const std::string path = top.pathOf("beacons", i);
    JsonFields b((*beacons)[i], path);
    ScenarioBeacon beacon;
    beacon.name = b.requireString("name");
    if (beacon.name.empty() || beacon.name == "all")
      throw ScenarioError(b.pathOf("name"), "must be a non-empty text other than \"all\"");
    const std::string uuidText =
        b.optionalString("uuid").value_or(std::string(protocol::kProximityUuid));
    auto uuid = platform::Uuid::parse(uuidText);
    if (!uuid)
      throw ScenarioError(b.pathOf("uuid"),
                          "must be a UUID such as 2C1CB000-FD03-4B10-A8F9-325096B39F47");
    // The parsed UUID's own text form is stored, so the identity check below compares every uuid
    // in that one form.
    beacon.uuid = uuid->text();
    // major and minor default to 1. The range check keeps the cast to uint16_t lossless.
    beacon.major = static_cast<std::uint16_t>(b.optionalInteger("major", 0, 65535).value_or(1));
    beacon.minor = static_cast<std::uint16_t>(b.optionalInteger("minor", 0, 65535).value_or(1));
    // The key seed is parsed once, before the copies are made, so one explicit seed is shared by
    // every copy.
    std::optional<KeySeed> seed;
    if (auto hex = b.optionalString("keySeed")) {
      seed = parseKeySeed(*hex);
      if (!seed) throw ScenarioError(b.pathOf("keySeed"), "must be 64 hexadecimal digits");
    }
    readDevice(b, beacon);
    // A beacon counts as registered unless the file says otherwise.
    beacon.registered = b.optionalBool("registered").value_or(true);
    if (const auto* events = b.optionalArray("events")) {
      for (std::size_t e = 0; e < events->size(); ++e)
        beacon.events.push_back(JsonFields::asString((*events)[e], b.pathOf("events", e)));
    } else {
      beacon.events.emplace_back(ScenarioLoader::kDefaultEventId);
    }
    // count is read before rejectUnknown, which must come after every known key has been taken.
    const auto count = b.optionalInteger("count", 1, 1000).value_or(1);
    b.rejectUnknown();

    for (std::int64_t copy = 0; copy < count; ++copy) {
      ScenarioBeacon one = beacon;
      // With a count of 1, the name and minor stay as written; above 1, the copies are numbered
      // from 1. Example: name "door", minor 5 and count 3 give door1, door2 and door3 with minors
      // 5, 6 and 7. Minor 65534 with count 3 fails on the third copy at 65536.
      if (count > 1) {
        one.name = beacon.name + std::to_string(copy + 1);
        if (beacon.minor + copy > 65535)
          throw ScenarioError(b.pathOf("count"), "runs the minor past 65535");
        one.minor = static_cast<std::uint16_t>(beacon.minor + copy);
      }
      // Without an explicit keySeed, each copy derives its own seed from the scenario seed and its
      // final name, so the copies get distinct keys.
      one.keySeed = seed ? *seed : deriveKeySeed(s.seed, one.name);
      // The check covers all beacons added so far, including earlier copies of this entry and
      // earlier entries.
      if (s.beaconNamed(one.name))
        throw ScenarioError(b.pathOf("name"), "repeats the beacon name \"" + one.name + "\"");
      for (const auto& other : s.beacons) {
        if (other.uuid == one.uuid && other.major == one.major && other.minor == one.minor)
          throw ScenarioError(path, "has the identity of beacon \"" + other.name +
                                        "\" (same uuid, major and minor)");
      }
      s.beacons.push_back(std::move(one));
    }
  }
}

}  // namespace zem::simulator
