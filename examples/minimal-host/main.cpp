// A minimal host application: it builds the controller, sets its options and registers a
// listener, using only the public headers and the shared library.
#include <zem/Runtime.h>
#include <zem/Version.h>
#include <zem/ZemController.h>

#include <cstdio>
#include <memory>

namespace {

class Listener : public zem::ZemController::ZemStateListener {
 public:
  void onSdkStateChanged(zem::ZemPresenceState state) override {
    std::printf("presence: %s\n", std::string(zem::toString(state)).c_str());
  }
  void onScanningStateChanged(zem::ZemScanningState state) override {
    std::printf("scanning: %s\n", std::string(zem::toString(state)).c_str());
  }
};

int failures = 0;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "minimal-host: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  // The host drives the SDK from its own loop.
  check(zem::installRuntime(zem::RuntimeMode::manual), "the runtime could not be chosen");

  auto listener = std::make_shared<Listener>();
  zem::ZemController& controller = zem::ZemController::Builder().build("com.example.minimal-host");
  controller.setDebugMode(true)
      .setBootAutoScan(true)
      .initNotificationData("Zem SDK", "Scanning for Beacons.", std::nullopt, std::nullopt)
      .setStateListener(listener);
  check(&zem::ZemController::shared() == &controller, "shared() is not the built controller");
  check(controller.stateListener() == listener, "the listener was not registered");

  // Held weakly: once the host lets go of its listener, the SDK has none.
  listener.reset();
  check(controller.stateListener() == nullptr, "the SDK kept the listener alive");

  zem::pollRuntime();
  check(zemSdkWrapperVersionNumber == 1.0, "unexpected version number");
  std::printf("%s", reinterpret_cast<const char*>(zemSdkWrapperVersionString));
  return failures == 0 ? 0 : 1;
}
