#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "NetworkFixture.h"

namespace zem::test {
namespace {

using ::testing::HasSubstr;

// The host's extra certificate authorities are read at each request: set, changed or removed
// after the client was made, they apply from the next request on.
TEST_F(NetworkTest, TheHostsTrustedCaFileAppliesFromTheNextRequest) {
  std::string trusted;
  manager = makeManager("", [&] { return trusted; });

  EXPECT_THAT(nonce().networkError().what(), HasSubstr("secure connection"));
  trusted = emulator.caFile().string();
  EXPECT_TRUE(nonce().value);
  // A file that cannot be loaded keeps the trust as it was.
  trusted = (documents / "missing.pem").string();
  EXPECT_TRUE(nonce().value);
  trusted.clear();
  EXPECT_THAT(nonce().networkError().what(), HasSubstr("secure connection"));
}

}  // namespace
}  // namespace zem::test
