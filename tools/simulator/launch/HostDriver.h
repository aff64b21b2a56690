#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Scenario.h"
#include "launch/EventRecorder.h"
#include "launch/HostListener.h"
#include "zem/ZemConnectionState.h"

namespace zem::simulator {

// The simulated host application: it drives the SDK through the public facade only, as an
// application would, and puts each call and its result on the timeline, checked against the
// event's expectation. Used on the SDK's main thread (the runtime is manual), so completions
// arrive while the virtual-time driver runs.
class HostDriver {
 public:
  // REQUIRES: `recorder` and `names` outlive the driver.
  HostDriver(const Scenario& scenario, EventRecorder& recorder, const BeaconNames& names,
             std::string backendOrigin, std::string caFile);

  // What an application does at every launch: builds the controller, registers its listener,
  // sets its options and backend, and calls bootstrapOnLaunch when `bootstrap` holds.
  void launch(bool bootstrap);
  // Makes the host call of `event`. REQUIRES: event.isHostCall() and not a relaunch.
  void call(const ScenarioEvent& event);
  // Reads the stored records and puts them on the timeline; `done` is set when that happened.
  void readFinalRecords(std::shared_ptr<bool> done);

  // "success(scanningInProgress)", "error(\"Scanner stopped\")", "missingPermission(BLUETOOTH)".
  static std::string describe(const ZemConnectionState& state);
  // Whether `state` is what `expect` asks for.
  static bool meets(const StartExpectation& expect, const ZemConnectionState& state);
  static std::string describe(const StartExpectation& expect);

 private:
  void applyOptions(const HostOptions& options);
  void result(const ScenarioEvent& event, std::string text, std::string expectation, bool met);

  const Scenario& scenario_;
  EventRecorder& recorder_;
  std::string origin_;
  std::string caFile_;
  std::shared_ptr<HostListener> listener_;
};

}  // namespace zem::simulator
