/*
 * Drives one BlueZ device for a central manager: connecting, discovering services and
 * characteristics, reads, writes and notification switches. It does this through D-Bus calls on
 * the central's radio, and it reacts to device and value changes that the central manager passes
 * in. Each asynchronous reply captures a weak pointer and the generation current when its call
 * went out. Each connect, failed connect and disconnection bumps generation_, so a reply or queued
 * event from an earlier connection is dropped. Connection-level events go straight to the central
 * manager's delegate; the rest go through deliver.
 */
#include "platform/linux/bluez/BluezPeripheral.h"

#include <algorithm>
#include <utility>

#include "platform/linux/bluez/BluezCentralManager.h"
#include "platform/linux/bluez/BluezErrors.h"
#include "platform/linux/bluez/BluezNames.h"

namespace zem::platform::bluez {
namespace {
using Options = std::map<std::string, sdbus::Variant>;

// An absent filter wants every UUID; a present one wants only the UUIDs it lists, so an empty list
// matches nothing.
bool wanted(const std::optional<std::vector<Uuid>>& filter, const Uuid& uuid) {
  return !filter || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}
}  // namespace

// The resolve timer is bound to the radio's executor.
BluezPeripheral::BluezPeripheral(BluezCentralManager& central, std::weak_ptr<bool> centralAlive,
                                 std::string path, Uuid identifier)
    : central_(central),
      centralAlive_(std::move(centralAlive)),
      path_(std::move(path)),
      identifier_(identifier),
      resolveTimer_(central.radio().executor()) {}

std::optional<std::string> BluezPeripheral::name() const {
  // centralAlive_ expires when the central manager is gone; central_ is then not touched.
  if (centralAlive_.expired()) return std::nullopt;
  const auto* d = central_.radio().objects().device(path_);
  return d ? d->name : std::nullopt;
}

bool BluezPeripheral::usable() const {
  return !centralAlive_.expired() && state_ == PeripheralState::connected;
}

bool BluezPeripheral::owns(const std::string& characteristicPath) const {
  return characteristicByPath_.count(characteristicPath) > 0;
}

std::optional<std::string> BluezPeripheral::pathOf(const std::shared_ptr<Characteristic>& c) const {
  // Found by pointer identity with a linear scan. The map is cleared on connect, so a
  // characteristic from an earlier connection has no path, and every operation on it is ignored.
  for (const auto& [path, known] : characteristicByPath_) {
    if (known == c) return path;
  }
  return std::nullopt;
}

void BluezPeripheral::deliver(std::function<void(PeripheralDelegate&)> event) {
  // The event captures a weak pointer and the current generation. When the queue runs it, the
  // event is dropped if the peripheral is gone, if a connect or disconnection changed the
  // generation, if the state is not connected or if there is no delegate.
  central_.deliver([self = weak_from_this(), generation = generation_, event = std::move(event)](
                       CentralManager&, CentralManagerDelegate&) {
    auto p = self.lock();
    if (!p || p->generation_ != generation || p->state_ != PeripheralState::connected ||
        !p->delegate_)
      return;
    event(*p->delegate_);
  });
}

void BluezPeripheral::callDisconnect() {
  // The reply, error included, is ignored; the wait for it is bounded by kDisconnectTimeout.
  central_.radio().call(
      path_, kDeviceInterface, "Disconnect", nullptr,
      [](sdbus::MethodReply*, const sdbus::Error*) {}, kDisconnectTimeout);
}

void BluezPeripheral::releaseFromStore() {
  // Runs at most once per arming: the exchange empties removeFrom_ before the call goes out, so a
  // later ending finds nothing to remove.
  if (removeFrom_.empty()) return;
  const auto adapter = std::exchange(removeFrom_, std::string());
  // After the Disconnect: BlueZ handles one client's calls in order.
  central_.radio().call(
      adapter, kAdapterInterface, "RemoveDevice",
      [path = path_](sdbus::MethodCall& m) { m << sdbus::ObjectPath(path); },
      [&log = central_.radio().log(), path = path_](sdbus::MethodReply*,
                                                    const sdbus::Error* error) {
        if (error) {
          log << "[ZEM][BlueZ] could not remove " << path << " from BlueZ's devices ("
              << error->getName() << ")\n";
        }
      });
}

void BluezPeripheral::connect() {
  // A second connect while one is under way or standing is ignored, with no event.
  if (state_ == PeripheralState::connected || state_ == PeripheralState::connecting) return;
  state_ = PeripheralState::connecting;
  // The new generation makes replies to any earlier attempt or connection stale.
  const auto generation = ++generation_;
  // A device BlueZ only knows from advertising becomes one it keeps once connected.
  const auto* device = central_.radio().objects().device(path_);
  // Removal is armed only for a device present in the tree that is neither paired, bonded, trusted
  // nor already connected. An unknown device path leaves removeFrom_ as it was.
  if (device && !device->paired && !device->bonded && !device->trusted && !device->connected)
    removeFrom_ = device->adapter;
  central_.radio().call(
      path_, kDeviceInterface, "Connect", nullptr,
      [self = weak_from_this(), generation](sdbus::MethodReply*, const sdbus::Error* error) {
        auto p = self.lock();
        // cancelConnection moves the state to disconnecting and bumps the generation, so a Connect
        // reply arriving after it is dropped here.
        if (!p || p->generation_ != generation || p->state_ != PeripheralState::connecting) return;
        if (error) {
          const auto failure = platformError(*error);
          p->state_ = PeripheralState::disconnected;
          // Bumped so that any event still queued with the attempt's generation is dropped.
          ++p->generation_;
          // A failed attempt may stay armed inside BlueZ as an automatic reconnection.
          p->callDisconnect();
          p->releaseFromStore();
          // Sent with central_.deliver rather than deliver, because the state is no longer
          // connected and deliver would drop it.
          p->central_.deliver([p, failure](CentralManager& c, CentralManagerDelegate& d) {
            d.didFailToConnect(c, p, failure);
          });
          return;
        }
        p->state_ = PeripheralState::connected;
        // Each connection starts with fresh GATT objects, as BlueZ resolves them anew.
        p->services_.reset();
        p->serviceByPath_.clear();
        p->characteristicByPath_.clear();
        p->central_.deliver(
            [p](CentralManager& c, CentralManagerDelegate& d) { d.didConnect(c, p); });
      });
}

void BluezPeripheral::cancelConnection() {
  // From disconnected or disconnecting, nothing is reported and neither the state nor the
  // generation changes.
  if (state_ == PeripheralState::disconnected || state_ == PeripheralState::disconnecting) {
    // Harmless, and it ends an automatic reconnection an earlier run may have left.
    callDisconnect();
    return;
  }
  state_ = PeripheralState::disconnecting;
  // The new generation drops a pending Connect reply. If deviceChanged ends the connection first,
  // the generation moves again and this Disconnect reply is ignored.
  const auto generation = ++generation_;
  central_.radio().call(
      path_, kDeviceInterface, "Disconnect", nullptr,
      [self = weak_from_this(), generation](sdbus::MethodReply*, const sdbus::Error* error) {
        auto p = self.lock();
        if (!p || p->generation_ != generation || p->state_ != PeripheralState::disconnecting)
          return;
        // Not connected is what was asked for; a time-out or a refusal leaves it unknown.
        std::optional<PlatformError> failure;
        if (error && error->getName() != "org.bluez.Error.NotConnected")
          failure = platformError(*error);
        // The delegate gets didDisconnect with the failure, or with no error on success.
        p->endConnection(failure, true);
      },
      kDisconnectTimeout);
}

void BluezPeripheral::endConnection(const std::optional<PlatformError>& error, bool report) {
  // Read before the state changes. A standing connection still needs Disconnect, while from
  // disconnecting cancelConnection has already sent it.
  const bool byDevice = state_ == PeripheralState::connected;
  state_ = PeripheralState::disconnected;
  // Any read, write, notify or discovery reply still out carries the old generation and is
  // dropped.
  ++generation_;
  waitingDiscovery_.reset();
  resolveTimer_.invalidate();
  readsOutstanding_.clear();
  // Characteristics that had notifications on are flagged off on the shared objects the delegate
  // may still hold.
  for (const auto& path : notifying_) {
    if (auto it = characteristicByPath_.find(path); it != characteristicByPath_.end())
      it->second->setNotifying(false);
  }
  notifying_.clear();
  if (byDevice) callDisconnect();
  releaseFromStore();
  if (!report) return;
  central_.deliver([p = shared_from_this(), error](CentralManager& c, CentralManagerDelegate& d) {
    d.didDisconnect(c, p, error);
  });
}

void BluezPeripheral::deviceChanged(const BluezDevice& device, const std::set<std::string>& names) {
  // Only a Connected change to false ends the connection here. In connecting the Connect reply
  // decides, and in disconnected there is nothing to end.
  if (names.count("Connected") && !device.connected) {
    if (state_ == PeripheralState::connected) {
      // Lost while connected counts as an error; while disconnecting it is the outcome that was
      // asked for, so no error is passed.
      endConnection(disconnectedError(), true);
      return;
    }
    if (state_ == PeripheralState::disconnecting) {
      endConnection(std::nullopt, true);
      return;
    }
  }
  // Answered only when this update turns ServicesResolved true while a discovery waits. The timer
  // is stopped so it cannot fail the discovery afterwards.
  if (names.count("ServicesResolved") && device.servicesResolved && waitingDiscovery_ &&
      state_ == PeripheralState::connected) {
    // Copied before the reset, which destroys the filter the optional holds.
    auto filter = *waitingDiscovery_;
    waitingDiscovery_.reset();
    resolveTimer_.invalidate();
    answerServiceDiscovery(filter);
  }
}

void BluezPeripheral::deviceRemoved() {
  // BlueZ has already dropped the device, so no RemoveDevice is sent.
  removeFrom_.clear();  // gone already
  radioLost();
}

void BluezPeripheral::radioLost() {
  if (state_ == PeripheralState::connected) {
    endConnection(disconnectedError(), true);
  } else if (state_ == PeripheralState::disconnecting) {
    endConnection(std::nullopt, true);
  } else if (state_ == PeripheralState::connecting) {
    // A connect under way fails without endConnection, so it sends neither Disconnect nor
    // RemoveDevice. The event bypasses deliver, which would drop it as not connected.
    state_ = PeripheralState::disconnected;
    ++generation_;
    central_.deliver([p = shared_from_this()](CentralManager& c, CentralManagerDelegate& d) {
      d.didFailToConnect(c, p, disconnectedError());
    });
  }
}

void BluezPeripheral::discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) {
  if (!usable()) return;
  const auto* device = central_.radio().objects().device(path_);
  // Once BlueZ has resolved the services, the answer comes at once from the tree.
  if (device && device->servicesResolved) {
    answerServiceDiscovery(serviceUuids);
    return;
  }
  // A second request while one waits only replaces the filter, and the first timer keeps running.
  // Example: with kResolveTimeout 10 s, requests at 0 s and 4 s both fail at 10 s if BlueZ has not
  // resolved the services by then.
  const bool armed = waitingDiscovery_.has_value();
  waitingDiscovery_ = serviceUuids;
  if (armed) return;
  resolveTimer_.expiresAfter(kResolveTimeout);
  resolveTimer_.asyncWait(
      [self = weak_from_this(), generation = generation_](const boost::system::error_code& ec) {
        auto p = self.lock();
        // An error code means the timer was invalidated, a changed generation means the connection
        // ended, and no waiting discovery means it was already answered.
        if (ec || !p || p->generation_ != generation || !p->waitingDiscovery_) return;
        p->servicesNotResolved();
      });
}

void BluezPeripheral::servicesNotResolved() {
  central_.radio().log() << "[ZEM][BlueZ] services of " << path_ << " not resolved within "
                         << kResolveTimeout.count() << " s: disconnecting\n";
  waitingDiscovery_.reset();
  const auto error = servicesUnresolvedError();
  // Told before the connection ends, which drops what is still queued for it.
  central_.deliver([p = shared_from_this(), error](CentralManager&, CentralManagerDelegate&) {
    // central_.deliver is used directly: endConnection just after bumps the generation, and
    // deliver's check would drop this event.
    if (p->delegate_) p->delegate_->didDiscoverServices(*p, error);
  });
  endConnection(error, true);
}

void BluezPeripheral::answerServiceDiscovery(const std::optional<std::vector<Uuid>>& serviceUuids) {
  std::vector<std::shared_ptr<Service>> found;
  // Service objects are reused by path while the UUID stays the same, so pointers the delegate
  // holds from an earlier discovery in this connection still match. services_ holds only the
  // services this filter wants.
  for (const auto* s : central_.radio().objects().servicesOf(path_)) {
    if (!wanted(serviceUuids, s->uuid)) continue;
    auto& known = serviceByPath_[s->path];
    if (!known || known->uuid() != s->uuid) known = std::make_shared<Service>(s->uuid);
    found.push_back(known);
  }
  services_ = found;
  deliver([this](PeripheralDelegate& d) { d.didDiscoverServices(*this, std::nullopt); });
}

void BluezPeripheral::discoverCharacteristics(
    const std::optional<std::vector<Uuid>>& characteristicUuids,
    const std::shared_ptr<Service>& service) {
  if (!usable() || !service) return;
  std::string servicePath;
  // The service's path is found by identity. A service not from this connection's discovery has no
  // path, and the call is ignored without an event.
  for (const auto& [path, known] : serviceByPath_) {
    if (known == service) servicePath = path;
  }
  if (servicePath.empty()) return;
  const auto& previous = service->characteristics();
  std::vector<std::shared_ptr<Characteristic>> found;
  for (const auto* c : central_.radio().objects().characteristicsOf(servicePath)) {
    auto& known = characteristicByPath_[c->path];
    // Characteristics already in the service's list are kept whatever the filter says. Example:
    // discovery with filter {A} and then with {B} leaves both A and B on the service.
    const bool seenBefore = known && previous &&
                            std::find(previous->begin(), previous->end(), known) != previous->end();
    if (!seenBefore && !wanted(characteristicUuids, c->uuid)) continue;
    if (!known || known->uuid() != c->uuid)
      known = std::make_shared<Characteristic>(c->uuid, service);
    found.push_back(known);
  }
  service->setCharacteristics(found);
  deliver([this, service](PeripheralDelegate& d) {
    d.didDiscoverCharacteristics(*this, service, std::nullopt);
  });
}

void BluezPeripheral::readValue(const std::shared_ptr<Characteristic>& c) {
  auto path = pathOf(c);
  if (!usable() || !path) return;
  // Counted per path. Two reads of one characteristic keep notifications suppressed until both
  // replies are in: the count goes 2, then 1, then the entry is erased.
  ++readsOutstanding_[*path];
  const auto generation = generation_;
  central_.radio().call(
      *path, kGattCharacteristicInterface, "ReadValue",
      [](sdbus::MethodCall& m) { m << Options{}; },
      [self = weak_from_this(), generation, c, path = *path](sdbus::MethodReply* reply,
                                                             const sdbus::Error* error) {
        auto p = self.lock();
        if (!p || p->generation_ != generation) return;
        // Decremented before the error check, so a failed read ends its suppression too.
        if (--p->readsOutstanding_[path] <= 0) p->readsOutstanding_.erase(path);
        if (error) {
          p->deliver([p = p.get(), c, e = platformError(*error)](PeripheralDelegate& d) {
            d.didUpdateValue(*p, c, e);
          });
          return;
        }
        std::vector<std::uint8_t> value;
        *reply >> value;
        p->deliver([p = p.get(), c, value = std::move(value)](PeripheralDelegate& d) {
          // The value is set inside the delivered event, so it changes only when the delegate is
          // told, and not at all if the event is dropped.
          c->setValue(value);
          d.didUpdateValue(*p, c, std::nullopt);
        });
      });
}

void BluezPeripheral::writeValue(const Bytes& data, const std::shared_ptr<Characteristic>& c,
                                 WriteType type) {
  auto path = pathOf(c);
  if (!usable() || !path) return;
  // withResponse maps to BlueZ's write type "request" and every other type to "command".
  const bool withResponse = type == WriteType::withResponse;
  const auto generation = generation_;
  central_.radio().call(
      *path, kGattCharacteristicInterface, "WriteValue",
      [&data, withResponse](sdbus::MethodCall& m) {
        m << data
          << Options{{"type", sdbus::Variant(std::string(withResponse ? "request" : "command"))}};
      },
      [self = weak_from_this(), generation, c, withResponse](sdbus::MethodReply*,
                                                             const sdbus::Error* error) {
        auto p = self.lock();
        // A write without response gets no delegate event, even when BlueZ returns an error.
        if (!p || p->generation_ != generation || !withResponse) return;
        std::optional<PlatformError> failure;
        if (error) failure = platformError(*error);
        p->deliver(
            [p = p.get(), c, failure](PeripheralDelegate& d) { d.didWriteValue(*p, c, failure); });
      });
}

void BluezPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& c) {
  auto path = pathOf(c);
  if (!usable() || !path) return;
  const auto generation = generation_;
  central_.radio().call(*path, kGattCharacteristicInterface, enabled ? "StartNotify" : "StopNotify",
                        nullptr,
                        [self = weak_from_this(), generation, c, path = *path, enabled](
                            sdbus::MethodReply*, const sdbus::Error* error) {
                          auto p = self.lock();
                          if (!p || p->generation_ != generation) return;
                          std::optional<PlatformError> failure;
                          // On failure notifying_ and the characteristic's flag stay as they were;
                          // the delegate is told either way.
                          if (error) {
                            failure = platformError(*error);
                          } else {
                            // From the answer on, a value change is a notification, so one right
                            // after is not lost.
                            if (enabled) {
                              p->notifying_.insert(path);
                            } else {
                              p->notifying_.erase(path);
                            }
                            c->setNotifying(enabled);
                          }
                          p->deliver([p = p.get(), c, failure](PeripheralDelegate& d) {
                            d.didUpdateNotificationState(*p, c, failure);
                          });
                        });
}

void BluezPeripheral::valueChanged(const std::string& characteristicPath, const Bytes& value) {
  // notifying_ holds only paths whose StartNotify this peripheral saw succeed, and it is emptied
  // whenever the connection ends.
  if (state_ != PeripheralState::connected || !notifying_.count(characteristicPath) ||
      readsOutstanding_.count(characteristicPath))
    return;
  auto c = characteristicByPath_.at(characteristicPath);
  deliver([this, c, value](PeripheralDelegate& d) {
    c->setValue(value);
    d.didUpdateValue(*this, c, std::nullopt);
  });
}

}  // namespace zem::platform::bluez
