/*
 * Turns the emulator's seed JSON into a Seed and refuses any shape it does not expect, throwing a
 * runtime_error prefixed "seed: " that names the offending field. parse reads the credentials,
 * then the events, then the beacons. That order matters because each beacon's event ids are
 * checked against the events already collected. load and defaultSeed only supply text to parse,
 * from a file or from the embedded default.
 */
#include "Seed.h"

#include <boost/json.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "DefaultSeed.h"

namespace zem::backend {
namespace {
namespace json = boost::json;

[[noreturn]] void seedError(const std::string& what) {
  throw std::runtime_error("seed: " + what);
}

// Returns a reference into `o`, so the result lives only as long as the parsed document. `where`
// only feeds the error message.
const json::value& need(const json::object& o, std::string_view key, const std::string& where) {
  auto it = o.find(key);
  if (it == o.end()) seedError("missing \"" + std::string(key) + "\" in " + where);
  return it->value();
}

// An empty array is accepted, but any non-string element rejects the whole list.
std::vector<std::string> stringList(const json::value& v, const std::string& where) {
  if (!v.is_array()) seedError(where + " must be an array of strings");
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) seedError(where + " must be an array of strings");
    out.emplace_back(e.as_string());
  }
  return out;
}
}  // namespace

Seed Seed::parse(std::string_view text) {
  json::value root;
  // Boost.JSON reports syntax errors by throwing. They are rewrapped here so every parse failure
  // carries the same prefix.
  try {
    root = json::parse(text);
  } catch (const std::exception& e) {
    seedError(std::string("not JSON: ") + e.what());
  }
  if (!root.is_object()) seedError("the top level must be an object");
  const auto& o = root.as_object();
  Seed seed;
  seed.apiKeys = stringList(need(o, "apiKeys", "the seed"), "apiKeys");
  seed.refreshTokens = stringList(need(o, "refreshTokens", "the seed"), "refreshTokens");
  const auto& events = need(o, "events", "the seed");
  if (!events.is_array()) seedError("events must be an array");
  for (const auto& e : events.as_array()) {
    if (!e.is_object() || !e.as_object().contains("id") || !e.at("id").is_string()) {
      seedError("every event must be an object with a text \"id\"");
    }
    // Each event is stored as re-serialized text keyed by its id. A repeated id keeps the later
    // object.
    seed.events[std::string(e.at("id").as_string())] = json::serialize(e);
  }
  const auto& beacons = need(o, "beacons", "the seed");
  if (!beacons.is_array()) seedError("beacons must be an array");
  for (const auto& b : beacons.as_array()) {
    if (!b.is_object()) seedError("every beacon must be an object");
    const auto& bo = b.as_object();
    Beacon beacon;
    const auto& major = need(bo, "major", "a beacon");
    const auto& minor = need(bo, "minor", "a beacon");
    // All three are optional on their own, but the check below demands at least one of publicKey
    // and deviceKeySeed.
    const auto* key = bo.if_contains("publicKey");
    const auto* deviceKeySeed = bo.if_contains("deviceKeySeed");
    const auto* uuid = bo.if_contains("uuid");
    if ((uuid && !uuid->is_string()) || !major.is_int64() || !minor.is_int64() ||
        (key && !key->is_string()) || (deviceKeySeed && !deviceKeySeed->is_string()) ||
        (!key && !deviceKeySeed)) {
      seedError(
          "a beacon needs integer major and minor, a Base58 publicKey or a hexadecimal "
          "deviceKeySeed, and a text uuid if any");
    }
    // Without a uuid of its own a beacon advertises under the protocol's proximity UUID.
    if (uuid) beacon.uuid = std::string(uuid->as_string());
    beacon.major = major.as_int64();
    beacon.minor = minor.as_int64();
    // Prefixes the error messages that follow. It uses the uuid text as the seed gave it, or the
    // default.
    const std::string name = "beacon " + beacon.uuid + ":" + std::to_string(beacon.major) + ":" +
                             std::to_string(beacon.minor);
    // The private seed is handled first, so the public key it implies already exists when a given
    // publicKey is compared with it. 64 hex digits make the 32 bytes.
    if (deviceKeySeed) {
      auto raw = fromHex(deviceKeySeed->as_string());
      if (!raw || raw->size() != 32)
        seedError(name + ": deviceKeySeed is not 64 hexadecimal digits");
      beacon.deviceKeySeed = std::move(*raw);
      beacon.publicKey = ed25519PublicKey(beacon.deviceKeySeed);
    }
    if (key) {
      auto raw = base58Decode(key->as_string());
      if (!raw || raw->size() != 32) seedError(name + ": publicKey is not a Base58 32-byte key");
      // Both given: the device must sign as the registered key, or every proof would fail.
      if (deviceKeySeed && *raw != beacon.publicKey)
        seedError(name + ": publicKey is not the key of deviceKeySeed");
      // When only publicKey is given, deviceKeySeed stays empty. When both are given, they have
      // just been shown to agree.
      beacon.publicKey = std::move(*raw);
    }
    // A beacon's own "events" key is required, and each id in it must name an event read above.
    beacon.eventIds = stringList(need(bo, "events", "a beacon"), "a beacon's events");
    for (const auto& id : beacon.eventIds) {
      if (!seed.events.count(id)) seedError(name + " names unknown event " + id);
    }
    seed.beacons.push_back(std::move(beacon));
  }
  return seed;
}

// Reads the whole file into memory and parses it as one text.
Seed Seed::load(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("seed: cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

Seed Seed::defaultSeed() {
  return parse(kDefaultSeedJson);
}

}  // namespace zem::backend
