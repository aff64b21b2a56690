/*
 * Starts a backend emulator from a seed file, or from the emulator's default seed when no path is
 * given, and keeps what a simulated phone and its caller need from that seed. Impl picks the first
 * API key of 24 and the first refresh token of 64 user-perceived characters and turns each seed
 * beacon carrying a 32-byte key seed into a beacon profile. Only after that does it hand the
 * options to the emulator. Backend's getters read the emulator's origin, CA file and
 * accepted-proof counter through Impl, and BackendAccess hands the beacon profiles to the kit.
 */
#include "zem/sim/Backend.h"

#include <algorithm>

#include "BackendEmulator.h"
#include "simkit/BackendAccess.h"
#include "zemSdk/text/UserPerceivedLength.h"

namespace zem::sim {
namespace {

// initSession takes API keys of 24 and refresh tokens of 64 user-perceived characters.
std::string firstOfLength(const std::vector<std::string>& texts, std::size_t length) {
  // Length is counted in user-perceived characters, not bytes, so a multi-byte character counts
  // once.
  auto it = std::find_if(texts.begin(), texts.end(),
                         [&](const std::string& t) { return userPerceivedLength(t) == length; });
  // No text of that length yields an empty string rather than an error.
  return it == texts.end() ? std::string() : *it;
}

// Returns the world's device for a seed beacon that gives its key seed. Throws
// std::runtime_error when the beacon cannot advertise as the seed says.
platform::sim::SimBeaconProfile deviceOf(const backend::Seed::Beacon& b) {
  // Used only in the error message, e.g. a uuid text with major 1 and minor 2 gives "<uuid>:1:2".
  const std::string name = b.uuid + ":" + std::to_string(b.major) + ":" + std::to_string(b.minor);
  auto uuid = platform::Uuid::parse(b.uuid);
  // The range check comes before the narrowing casts below, so a major of 70000 is rejected
  // instead of wrapping to 4464.
  if (!uuid || b.major < 0 || b.major > 65535 || b.minor < 0 || b.minor > 65535)
    throw std::runtime_error("seed: beacon " + name +
                             " cannot advertise: it needs a UUID and a major and minor "
                             "from 0 to 65535");
  platform::sim::SimBeaconProfile p;
  p.uuid = *uuid;
  p.major = static_cast<std::uint16_t>(b.major);
  p.minor = static_cast<std::uint16_t>(b.minor);
  // For major 1 and minor 2 the advertised name is "ZEM-1-2".
  p.name = "ZEM-" + std::to_string(b.major) + "-" + std::to_string(b.minor);
  // The key starts zeroed and is filled by the copy; the constructor only passes beacons whose
  // seed has 32 bytes.
  platform::sim::Ed25519KeyPair::Seed key{};
  std::copy(b.deviceKeySeed.begin(), b.deviceKeySeed.end(), key.begin());
  p.keySeed = key;
  return p;
}

}  // namespace

struct Backend::Impl {
  explicit Impl(backend::BackendEmulator::Options options)
      : apiKey(firstOfLength(options.seed.apiKeys, 24)),
        refreshToken(firstOfLength(options.seed.refreshTokens, 64)) {
    for (const auto& b : options.seed.beacons) {
      // Beacons with a key seed of any other size are skipped without error, so they exist in the
      // emulator but not in the simulated world.
      if (b.deviceKeySeed.size() == 32) beacons.push_back(deviceOf(b));
    }
    // The options are moved only here, after the key, token and beacons have been read from them.
    emulator = std::make_unique<backend::BackendEmulator>(std::move(options));
    origin = emulator->origin();
    caFile = emulator->caFile().string();
  }

  std::string apiKey;
  std::string refreshToken;
  std::vector<platform::sim::SimBeaconProfile> beacons;
  std::unique_ptr<backend::BackendEmulator> emulator;
  std::string origin;
  std::string caFile;
};

// Any std::exception from loading the seed or starting the emulator becomes a null result, with
// its what() text stored when `error` is given.
std::unique_ptr<Backend> Backend::start(const std::filesystem::path& seedFile, std::string* error) {
  try {
    backend::BackendEmulator::Options options;
    options.seed =
        seedFile.empty() ? backend::BackendEmulator::defaultSeed() : backend::Seed::load(seedFile);
    return std::unique_ptr<Backend>(new Backend(std::make_unique<Impl>(std::move(options))));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

Backend::Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Backend::~Backend() = default;

const std::string& Backend::origin() const {
  return impl_->origin;
}
const std::string& Backend::caFile() const {
  return impl_->caFile;
}
const std::string& Backend::apiKey() const {
  return impl_->apiKey;
}
const std::string& Backend::refreshToken() const {
  return impl_->refreshToken;
}
std::uint64_t Backend::acceptedProofs() const {
  return impl_->emulator->counters().acceptedProofs;
}

const std::vector<platform::sim::SimBeaconProfile>& BackendAccess::simulatedBeacons(
    const Backend& backend) {
  return backend.impl_->beacons;
}

}  // namespace zem::sim
