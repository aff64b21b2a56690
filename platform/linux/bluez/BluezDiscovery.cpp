#include "platform/linux/bluez/BluezDiscovery.h"

#include <iostream>
#include <map>

#include "platform/linux/bluez/BluezNames.h"

namespace zem::platform::bluez {

BluezDiscovery::BluezDiscovery(BluezRadio& radio) : radio_(radio) {
  radio_.addListener(this);
}

BluezDiscovery::~BluezDiscovery() {
  radio_.removeListener(this);
}

void BluezDiscovery::acquire() {
  ++holders_;
  reconcile();
}

void BluezDiscovery::release() {
  if (holders_ > 0) --holders_;
  reconcile();
}

void BluezDiscovery::adapterChanged() {
  const auto* adapter = radio_.adapter();
  // BlueZ ends the sessions of an adapter that was switched off or removed.
  if (!adapter || !adapter->powered || adapter->path != runningOn_) running_ = false;
  reconcile();
}

void BluezDiscovery::reconcile() {
  if (pending_) return;
  const auto* adapter = radio_.adapter();
  const bool wanted = holders_ > 0 && adapter && adapter->powered;
  if (wanted && !running_) {
    pending_ = true;
    const std::string path = adapter->path;
    // The filter goes first: BlueZ applies it when discovery starts, and DuplicateData is given
    // explicitly because its default differs between BlueZ versions.
    radio_.call(
        path, kAdapterInterface, "SetDiscoveryFilter",
        [](sdbus::MethodCall& m) {
          m << std::map<std::string, sdbus::Variant>{
              {"Transport", sdbus::Variant(std::string("le"))},
              {"DuplicateData", sdbus::Variant(true)}};
        },
        [this, path](sdbus::MethodReply*, const sdbus::Error* error) {
          if (error) {
            pending_ = false;
            std::clog << "[ZEM][BlueZ] SetDiscoveryFilter failed: " << error->what() << '\n';
            return;
          }
          radio_.call(path, kAdapterInterface, "StartDiscovery", nullptr,
                      [this, path](sdbus::MethodReply*, const sdbus::Error* error) {
                        pending_ = false;
                        if (error) {
                          std::clog << "[ZEM][BlueZ] StartDiscovery failed: " << error->what()
                                    << '\n';
                          return;
                        }
                        running_ = true;
                        runningOn_ = path;
                        reconcile();
                      });
        });
  } else if (!wanted && running_) {
    if (!adapter || adapter->path != runningOn_ || !adapter->powered) {
      running_ = false;
      return;
    }
    pending_ = true;
    radio_.call(runningOn_, kAdapterInterface, "StopDiscovery", nullptr,
                [this](sdbus::MethodReply*, const sdbus::Error*) {
                  pending_ = false;
                  running_ = false;
                  reconcile();
                });
  }
}

}  // namespace zem::platform::bluez
