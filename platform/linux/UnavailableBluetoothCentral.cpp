/*
 * A central manager that can never work: it reports unsupported, ignores scans and cancellations,
 * finds no connected peripherals, and answers each connect with didFailToConnect. Every delegate
 * call is posted through the given queue, never made at once, and is dropped once the manager is
 * destroyed.
 */
#include "platform/linux/UnavailableBluetoothCentral.h"

namespace zem::platform {
namespace {

class UnavailableCentralManager final : public CentralManager {
 public:
  UnavailableCentralManager(CentralManagerDelegate& delegate, Post queue)
      : queue_(std::move(queue)), delegate_(std::make_shared<CentralManagerDelegate*>(&delegate)) {
    // The initial state is posted like any other event and is told only after the constructor has
    // returned.
    later([](CentralManager& self, CentralManagerDelegate& d) { d.didUpdateState(self); });
  }
  // Clearing the cell makes deliveries still waiting in the queue call nothing.
  ~UnavailableCentralManager() override { *delegate_ = nullptr; }

  CentralManagerState state() const override { return CentralManagerState::unsupported; }
  void scanForPeripherals(const std::vector<Uuid>&, ScanOptions) override {}
  void stopScan() override {}
  bool isScanning() const override { return false; }
  void connect(const std::shared_ptr<Peripheral>& peripheral) override {
    later([peripheral](CentralManager& self, CentralManagerDelegate& d) {
      d.didFailToConnect(self, peripheral, UnavailableBluetoothCentral::unsupportedError());
    });
  }
  void cancelPeripheralConnection(const std::shared_ptr<Peripheral>&) override {}
  std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
      const std::vector<Uuid>&) override {
    return {};
  }

 private:
  template <typename F>
  void later(F f) {
    // Captures this, but calls f only while the weak cell is alive and non-null, which holds only
    // while the manager exists.
    queue_([this, weak = std::weak_ptr<CentralManagerDelegate*>(delegate_), f = std::move(f)] {
      auto d = weak.lock();
      if (d && *d) f(*this, **d);
    });
  }

  Post queue_;
  std::shared_ptr<CentralManagerDelegate*> delegate_;
};

}  // namespace

PlatformError UnavailableBluetoothCentral::unsupportedError() {
  return PlatformError{1, "Bluetooth LE is not supported on this system."};
}

std::unique_ptr<CentralManager> UnavailableBluetoothCentral::makeCentralManager(
    CentralManagerDelegate& delegate, Post queue) {
  return std::make_unique<UnavailableCentralManager>(delegate, std::move(queue));
}

}  // namespace zem::platform
