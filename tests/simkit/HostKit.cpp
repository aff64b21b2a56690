/*
 * Sets up the single backend and simulated phone of the test program as a googletest global
 * environment, plus the KitTest fixture that resets them before each case. The environment starts
 * the backend from a temporary seed file, installs the phone against it, and configures the shared
 * ZemController with the backend's origin and CA file. TearDown stops presence before dropping the
 * backend. KitTest::SetUp restores the phone to online, fully permitted, out of range and stopped,
 * then clears the database, opens a session and installs that case's StateRecorder.
 */
#include "HostKit.h"

#include <unistd.h>

#include <fstream>

namespace zem::kittest {
namespace {

using namespace std::chrono_literals;

// Registering during static initialization lets googletest run SetUp before any test and TearDown
// after all of them; googletest owns the object, and theKit keeps the pointer for get().
HostKit* const theKit = static_cast<HostKit*>(::testing::AddGlobalTestEnvironment(new HostKit));

}  // namespace

// CTest runs this program's tests as processes side by side in one temporary directory: each
// process names its files apart.
SeedFile::SeedFile(const std::string& name, const std::string& json)
    : path_(std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name)) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before path() is used.
  std::ofstream(path_) << json;
}

SeedFile::~SeedFile() {
  // The error_code overload does not throw, so a file that is already gone cannot make the
  // destructor throw.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string kitSeedJson() {
  return R"({
    "apiKeys": ["short-api-key", "kit-test-api-key-0000001"],
    "refreshTokens": ["short-refresh-token",
                      "kit-test-refresh-token-00000000000000000000000000000000000000001"],
    "beacons": [
      {"major": 3, "minor": 1, "publicKey": "9C6hybhQ6Aycep9jaUnP6uL9ZYvDjUp1aSkFWPUFJtpj",
       "events": ["evt-kit"]},
      {"major": 3, "minor": 2,
       "deviceKeySeed": "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f",
       "events": ["evt-kit"]}
    ],
    "events": [{"id": "evt-kit", "type": "test", "name": "Kit Day", "description": "A test.",
                "image": "https://images.example/kit.png"}]
  })";
}

HostKit& HostKit::get() {
  return *theKit;
}

void HostKit::SetUp() {
  std::string error;
  {
    // The block limits the seed file's life to the start call.
    SeedFile seed("kit-seed.json", kitSeedJson());
    backend_ = sim::Backend::start(seed.path(), &error);
  }
  // A failed ASSERT returns from SetUp and leaves phone_ null, which TearDown checks for.
  ASSERT_TRUE(backend_) << error;
  phone_ = sim::Phone::install(*backend_, &error);
  ASSERT_TRUE(phone_) << error;
  // The controller is configured once for the whole program, and every test reaches it through
  // ZemController::shared().
  ZemController::Builder()
      .build("com.example.kit")
      .setBackendOrigin(backend_->origin())
      .setTrustedCaFile(backend_->caFile())
      .setBootAutoScan(false)
      .initNotificationData("Kit", "Scanning.", "Welcome", "You are there.");
}

void HostKit::TearDown() {
  // Nothing was built when the set-up failed.
  if (!phone_) return;
  auto stopped = ZemController::shared().stopPresence();
  // The stop is settled on the phone, within one minute, before the backend it talks to is
  // destroyed.
  phone_->settle(stopped, 1min);
  backend_.reset();
}

void KitTest::SetUp() {
  phone().setOnline(true);
  phone().grantAllPermissions();
  // Every beacon the phone carries is left, whatever range state the previous case ended in.
  for (std::size_t i = 0; i < phone().beacons().size(); ++i)
    phone().leaveRange(i);
  stopPresence();
  // Whatever the phone was doing ends: the region exit, a proof in flight.
  phone().advance(2min);
  // The database is cleared before initSession, so each session starts with no stored records.
  ASSERT_TRUE(zem().deleteFromDatabase());
  ASSERT_TRUE(zem().initSession(backend().apiKey(), backend().refreshToken()));
  // The recorder is created fresh with each fixture, so states holds only this case's changes.
  zem().setStateListener(listener);
}

void KitTest::TearDown() {
  zem().setStateListener({});
}

ZemConnectionState KitTest::startPresence() {
  auto started = zem().startPresence();
  EXPECT_TRUE(phone().settle(started)) << "startPresence never returned";
  // If settle gave up, the future is not ready and get() would block, so a value-initialized state
  // is returned instead.
  if (started.wait_for(0s) != std::future_status::ready) return {};
  return started.get();
}

void KitTest::stopPresence() {
  auto stopped = zem().stopPresence();
  EXPECT_TRUE(phone().settle(stopped)) << "stopPresence never returned";
}

// This is a linear search of the notifications currently on the screen.
bool KitTest::shown(const std::string& identifier) {
  for (const auto& n : phone().notifications()) {
    if (n.identifier == identifier) return true;
  }
  return false;
}

}  // namespace zem::kittest
