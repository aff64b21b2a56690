#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "integration/Phone.h"
#include "platform/sim/MemoryKeychain.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;

template <typename T>
bool settle(std::future<T>& future, std::chrono::nanoseconds limit = 10min) {
  return Phone::get().driver().runUntil(
      [&] { return future.wait_for(0s) == std::future_status::ready; }, limit);
}

// A fresh run of the application whose host starts presence from the credentials a previous run
// stored, without opening a session: returns what went wrong, or nothing.
const char* presenceWithoutSession() {
  auto& phone = Phone::get();
  auto& keychain = *phone.world().keychain();
  const auto kept = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  keychain.add("apiKey", kAlice.apiKey, kept);
  keychain.add("refreshToken", kAlice.refreshToken, kept);
  const auto beacon = phone.addBeacon(101, "evt-harbour-2027");

  auto started = phone.controller().startPresence();
  if (!settle(started)) return "the start never returned";
  if (!std::holds_alternative<ZemConnectionStateSuccess>(started.get())) return "no scanning";
  phone.world().simulatePhoneEntersRange(beacon);
  if (!phone.driver().runUntil([&] { return phone.emulator().counters().validateRequests > 0; },
                               5min))
    return "no proof was sent";
  phone.driver().advance(1min);
  auto read = phone.controller().getValidationRecords();
  if (!settle(read)) return "the records were never read";
  const auto records = read.get();
  if (records.size() != 1u || records[0].id() != "evt-harbour-2027")
    return "the validated event was not stored";
  return nullptr;
}

// Outside the phone fixture, and in a process of its own: nothing may have opened the store.
TEST(RelaunchDeathTest, PresenceStartedWithoutASessionStoresTheValidatedEvents) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const char* fault = presenceWithoutSession();
        Phone::get().TearDown();
        if (fault) std::fprintf(stderr, "fault: %s\n", fault);
        std::fflush(stderr);
        std::_Exit(fault ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zem::test
