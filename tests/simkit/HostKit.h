#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "zem/ZemController.h"
#include "zem/sim/Backend.h"
#include "zem/sim/Phone.h"

namespace zem::kittest {

// A seed file in the temporary directory, removed with the object.
class SeedFile {
 public:
  SeedFile(const std::string& name, const std::string& json);
  ~SeedFile();
  SeedFile(const SeedFile&) = delete;
  SeedFile& operator=(const SeedFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The seed the kit's phone runs on: credentials of every length, a beacon whose device key the
// seed gives and one whose it does not.
std::string kitSeedJson();
inline constexpr std::uint16_t kSimulatedMinor = 2;

// The one backend and simulated phone of the test program, set up as a host does: the backend
// from a seed file, the phone, and the controller pointed at the backend.
class HostKit : public ::testing::Environment {
 public:
  static HostKit& get();
  void SetUp() override;
  void TearDown() override;

  sim::Backend& backend() { return *backend_; }
  sim::Phone& phone() { return *phone_; }

 private:
  std::unique_ptr<sim::Backend> backend_;
  sim::Phone* phone_ = nullptr;
};

// Records the presence states the host's listener hears.
struct StateRecorder : ZemController::ZemStateListener {
  std::vector<ZemPresenceState> states;
  void onSdkStateChanged(ZemPresenceState state) override { states.push_back(state); }
};

// Each case begins on the same phone in an ordinary state: every permission granted, online,
// out of range, presence stopped, no stored records, a session open.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ZemConnectionState startPresence();
  void stopPresence();

  sim::Backend& backend() { return HostKit::get().backend(); }
  sim::Phone& phone() { return HostKit::get().phone(); }
  ZemController& zem() { return ZemController::shared(); }
  bool shown(const std::string& identifier);

  std::shared_ptr<StateRecorder> listener = std::make_shared<StateRecorder>();
};

}  // namespace zem::kittest
