#include <gtest/gtest.h>

#include "EventGenerations.h"
#include "KillLoop.h"
#include "platform/linux/LinuxKeychain.h"
#include "support/TempDir.h"
#include "zemSdk/settings/SecureStore.h"

namespace zem::test {
namespace {

// The refresh token written as generation `g`, as long as real ones get.
std::string tokenOf(int generation) {
  std::string token = "refresh-" + std::to_string(generation) + "-";
  token.resize(2048, static_cast<char>('a' + generation % 26));
  return token;
}

// The credential as the Linux platform keeps it, opened as at a start of the application.
struct Credential {
  explicit Credential(const std::filesystem::path& application)
      : directory(application / "Keychain"),
        keychain(directory),
        token("refreshToken", "", keychain) {}
  std::filesystem::path directory;
  platform::LinuxKeychain keychain;
  SecureStore token;
};

// A process stores a new refresh token again and again and is killed at random points of its
// writes. At the next start the credential reads the old token or the new one, whole, and the
// keychain directory holds its one item and no temporary file.
TEST(KeychainCrashTest, AKillDuringAWriteLeavesTheOldCredentialOrTheNewWholeAndNoTemporaryFile) {
  TempDir application;
  Credential(application.path()).token.setValue(tokenOf(0));
  int leftovers = 0;
  const KillLoopResult result = runKillLoop(
      100, 20261214, tokenOf,
      [&](const std::string& token) { Credential(application.path()).token.setValue(token); },
      [&] {
        Credential credential(application.path());
        const std::string token = credential.token.value();
        const auto names = namesIn(credential.directory);
        if (names.size() != (token.empty() ? 0u : 1u)) {
          ++leftovers;
          ADD_FAILURE() << "in the keychain directory: " << ::testing::PrintToString(names);
        }
        return token;
      });
  std::printf("keychain: %d kills, %d inside a write, %d wrong values, %d starts with leftovers\n",
              result.kills, result.insideAWrite, result.wrong, leftovers);
}

}  // namespace
}  // namespace zem::test
