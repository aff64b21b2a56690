/*
 * Starts the simulated backend from seed JSON and checks what it exposes: the session credentials
 * it hands out, an https origin on the loopback address, and a CA file that begins with a PEM
 * certificate. It also checks that a seed the backend or phone cannot serve makes start return
 * nothing, with an error that names the fault. Tests that alter the seed copy kitSeedJson, replace
 * one fragment of the text, and write the result through SeedFile, so each start reads its own
 * file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "HostKit.h"

namespace zem::kittest {
namespace {

// The seed's credentials that initSession takes, whatever others it holds.
TEST(BackendTest, GivesTheSeedsCredentialsOfTheLengthsASessionTakes) {
  // This is the backend that the global HostKit environment started before any test ran.
  auto& backend = HostKit::get().backend();
  // The seed lists a short key and this longer one, and only the longer one is returned.
  EXPECT_EQ(backend.apiKey(), "kit-test-api-key-0000001");
  EXPECT_EQ(backend.refreshToken(),
            "kit-test-refresh-token-00000000000000000000000000000000000000001");
  // An rfind at position 0 matches only at the start, so this checks the prefix and leaves the
  // port free.
  EXPECT_EQ(backend.origin().rfind("https://127.0.0.1:", 0), 0u) << backend.origin();
  // The CA file is read whole into pem, and its first bytes must be the certificate header.
  std::ifstream ca(backend.caFile());
  std::stringstream pem;
  pem << ca.rdbuf();
  EXPECT_EQ(pem.str().rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << backend.caFile();
}

TEST(BackendTest, WithoutCredentialsOfThoseLengthsGivesThemEmpty) {
  std::string seed = kitSeedJson();
  for (const char* kept : {"kit-test-api-key-0000001",
                           "kit-test-refresh-token-00000000000000000000000000000000000000001"}) {
    // Each longer credential is replaced by "x", which leaves only the short entries; find must
    // succeed, or replace throws std::out_of_range.
    seed.replace(seed.find(kept), std::string(kept).size(), "x");
  }
  SeedFile file("short-credentials.json", seed);
  std::string error;
  // Start still succeeds, because a seed without credentials of those lengths is not a fault; the
  // getters just return empty strings.
  auto backend = sim::Backend::start(file.path(), &error);
  ASSERT_TRUE(backend) << error;
  EXPECT_EQ(backend->apiKey(), "");
  EXPECT_EQ(backend->refreshToken(), "");
}

// A seed the backend or the phone could not serve is refused at the start, saying why.
struct BadBeacon {
  const char* name;
  const char* beacon;  // the second beacon of the kit's seed, replaced
  // This is a substring that the start error must contain.
  const char* error;
};

class BadSeedTest : public ::testing::TestWithParam<BadBeacon> {};

TEST_P(BadSeedTest, StartFailsNamingTheFault) {
  std::string seed = kitSeedJson();
  // The second beacon object is found by its opening text, which only that beacon has.
  const auto from = seed.find(R"({"major": 3, "minor": 2,)");
  // The object holds no nested braces, so the first '}' after it closes the object.
  const auto to = seed.find('}', from) + 1;
  seed.replace(from, to - from, GetParam().beacon);
  // Each case gets its own file name, so parallel cases do not overwrite each other.
  SeedFile file(std::string(GetParam().name) + ".json", seed);
  std::string error;
  EXPECT_FALSE(sim::Backend::start(file.path(), &error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// The cases are: a publicKey that is not derived from the seed, a seed that is too short, no key
// at all, a major of 70000 (above 65535, the largest 16-bit value), and a uuid that is not a UUID;
// the lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Seeds, BadSeedTest,
    ::testing::Values(
        BadBeacon{"keysDisagree",
                  R"({"major": 3, "minor": 2,
                      "publicKey": "9C6hybhQ6Aycep9jaUnP6uL9ZYvDjUp1aSkFWPUFJtpj",
                      "deviceKeySeed": "2021222324252627282920212223242526272829202122232425262728292021",
                      "events": ["evt-kit"]})",
                  "publicKey is not the key of deviceKeySeed"},
        BadBeacon{"shortKeySeed",
                  R"({"major": 3, "minor": 2, "deviceKeySeed": "2021", "events": ["evt-kit"]})",
                  "deviceKeySeed is not 64 hexadecimal digits"},
        BadBeacon{"noKey", R"({"major": 3, "minor": 2, "events": ["evt-kit"]})",
                  "a Base58 publicKey or a hexadecimal deviceKeySeed"},
        BadBeacon{"majorTooLarge",
                  R"({"major": 70000, "minor": 2,
                      "deviceKeySeed": "2021222324252627282920212223242526272829202122232425262728292021",
                      "events": ["evt-kit"]})",
                  "cannot advertise"},
        BadBeacon{"notAUuid",
                  R"({"uuid": "venue-1", "major": 3, "minor": 2,
                      "deviceKeySeed": "2021222324252627282920212223242526272829202122232425262728292021",
                      "events": ["evt-kit"]})",
                  "cannot advertise"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackendTest, AMissingSeedFileIsNamed) {
  std::string error;
  EXPECT_FALSE(sim::Backend::start("/nonexistent/seed.json", &error));
  // The error repeats the path it could not read.
  EXPECT_NE(error.find("/nonexistent/seed.json"), std::string::npos) << error;
}

}  // namespace
}  // namespace zem::kittest
