/*
 * Simulates one world device's GATT exchange as a central sees it. Each call checks that the link
 * is up, then goes through request, which either schedules the automatic answer after the device's
 * latency or hands it to the world for the test to answer. Both the answer and the delegate event
 * pass a generation check, so anything from an earlier connection is dropped. connected bumps the
 * generation and rebuilds the GATT objects, and a tx write starts nonceWritten, which later
 * notifies the signature on rx.
 */
#include "platform/sim/SimPeripheral.h"

#include <algorithm>

#include "platform/sim/SimCentralManager.h"

namespace zem::platform::sim {
namespace {
// With no filter every UUID is wanted; an empty list wants none.
bool wanted(const std::optional<std::vector<Uuid>>& filter, const Uuid& uuid) {
  return !filter || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}
}  // namespace

SimPeripheral::SimPeripheral(SimCentralManager& central, SimWorld& world, std::size_t device,
                             std::shared_ptr<bool> centralAlive)
    : central_(central), world_(world), device_(device), centralAlive_(centralAlive) {}

const SimBeaconProfile& SimPeripheral::profile() const {
  return world_.devices_[device_].profile;
}

Uuid SimPeripheral::identifier() const {
  return world_.deviceIdentifier(device_);
}

std::optional<std::string> SimPeripheral::name() const {
  return profile().name;
}

std::optional<PlatformError> SimPeripheral::injectedFailure(SimFailCount::Step step) const {
  const auto& count = profile().failCount;
  if (!count) return std::nullopt;
  auto error = count->step(step);
  if (error) {
    world_.note("ble: " + world_.deviceLabel(device_) + " fails step " + SimFailCount::name(step));
  }
  return error;
}

bool SimPeripheral::usable() const {
  // Once the central is gone its alive token has expired, and requests are dropped without a note.
  if (centralAlive_.expired()) return false;
  if (state_ != PeripheralState::connected) {
    world_.note("ble: request to " + world_.deviceLabel(device_) + " dropped: not connected");
    return false;
  }
  return true;
}

void SimPeripheral::connected() {
  // The new generation invalidates every answer, delivery and timer captured under the previous
  // connection, since each compares its captured value with this one.
  ++generation_;
  state_ = PeripheralState::connected;
  // Each connection starts with fresh GATT objects, as after a real reconnection.
  services_.reset();
  service_ = std::make_shared<Service>(SimWorld::serviceUuid());
  info_ = std::make_shared<Characteristic>(SimWorld::infoUuid(), service_);
  rx_ = std::make_shared<Characteristic>(SimWorld::rxUuid(), service_);
  tx_ = std::make_shared<Characteristic>(SimWorld::txUuid(), service_);
}

void SimPeripheral::deliver(std::uint64_t generation,
                            std::function<void(PeripheralDelegate&)> event) {
  // The event travels through the central's delivery and is checked again when it runs, because by
  // then the peripheral may be gone, reconnected, disconnected or without a delegate.
  central_.deliver(
      [self = weak_from_this(), generation, event = std::move(event)](CentralManagerDelegate&) {
        auto p = self.lock();
        if (!p || p->generation_ != generation || p->state_ != PeripheralState::connected ||
            !p->delegate_)
          return;
        event(*p->delegate_);
      });
}

void SimPeripheral::request(SimRequest request, std::chrono::milliseconds delay,
                            std::function<SimAnswer()> automatic,
                            std::function<void(const SimAnswer&)> complete) {
  auto self = weak_from_this();
  // The generation is captured at request time, so an answer arriving after a reconnection is
  // dropped even though the peripheral is connected again.
  auto guarded = [self, generation = generation_,
                  complete = std::move(complete)](const SimAnswer& a) {
    auto p = self.lock();
    if (!p || p->generation_ != generation || p->state_ != PeripheralState::connected) return;
    complete(a);
  };
  // The request goes to the world tagged with this device index; automatic is then never run, so
  // no fail count step is counted.
  if (profile().answerByHand) {
    request.beacon = device_;
    world_.holdRequest(std::move(request), std::move(guarded));
    return;
  }
  // automatic runs only when the delay has elapsed, so faults and fail counts are read at answer
  // time.
  world_.after(delay, [guarded = std::move(guarded), automatic = std::move(automatic)] {
    guarded(automatic());
  });
}

void SimPeripheral::discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) {
  if (!usable()) return;
  world_.note("ble: discoverServices " + world_.deviceLabel(device_));
  const auto generation = generation_;
  request(
      SimRequest{0, 0, SimRequest::Kind::discoverServices, {}, {}, false},
      profile().latencies.discovery,
      [this] {
        return SimAnswer{injectedFailure(SimFailCount::Step::discoverServices), {}};
      },
      [this, serviceUuids, generation](const SimAnswer& a) {
        if (!a.error) {
          std::vector<std::shared_ptr<Service>> found;
          // The single service is offered unless the device lacks it or the filter excludes it; a
          // filter naming only another UUID yields an empty list with no error.
          if (!profile().faults.lacksService && wanted(serviceUuids, service_->uuid()))
            found.push_back(service_);
          // Only a successful discovery replaces services(); a failed one keeps the previous list.
          services_ = found;
        }
        deliver(generation, [this, error = a.error](PeripheralDelegate& d) {
          d.didDiscoverServices(*this, error);
        });
      });
}

void SimPeripheral::discoverCharacteristics(
    const std::optional<std::vector<Uuid>>& characteristicUuids,
    const std::shared_ptr<Service>& service) {
  // Only the current connection's service object is accepted; one kept from an earlier connection
  // is ignored with no callback.
  if (!usable() || service != service_) return;
  world_.note("ble: discoverCharacteristics " + world_.deviceLabel(device_));
  const auto generation = generation_;
  request(
      SimRequest{0, 0, SimRequest::Kind::discoverCharacteristics, {}, {}, false},
      profile().latencies.discovery,
      [this] {
        return SimAnswer{injectedFailure(SimFailCount::Step::discoverCharacteristics), {}};
      },
      [this, characteristicUuids, generation](const SimAnswer& a) {
        if (!a.error) {
          std::vector<std::shared_ptr<Characteristic>> found;
          const auto& known = service_->characteristics();
          for (const auto& c : {info_, rx_, tx_}) {
            // Characteristics found by an earlier discovery on this service stay listed even when
            // the new filter omits them, so discovery only adds.
            bool seenBefore = known && std::find(known->begin(), known->end(), c) != known->end();
            bool present = profile().faults.lacksCharacteristic != c->uuid();
            if (present && (seenBefore || wanted(characteristicUuids, c->uuid())))
              found.push_back(c);
          }
          // The list is stored in the fixed order info, rx, tx.
          service_->setCharacteristics(found);
        }
        deliver(generation, [this, error = a.error, service = service_](PeripheralDelegate& d) {
          d.didDiscoverCharacteristics(*this, service, error);
        });
      });
}

void SimPeripheral::readValue(const std::shared_ptr<Characteristic>& c) {
  if (!usable() || !c) return;
  world_.note("ble: read " + c->uuid().text() + " on " + world_.deviceLabel(device_));
  const auto generation = generation_;
  request(
      SimRequest{0, 0, SimRequest::Kind::read, c->uuid(), {}, false}, profile().latencies.read,
      [this, c]() -> SimAnswer {
        // tx cannot be read; this fails before the fail count is consulted, so no read step is
        // counted.
        if (c == tx_) return SimAnswer{PlatformError{2, "Reading is not permitted."}, std::nullopt};
        if (auto error = injectedFailure(SimFailCount::Step::read)) return SimAnswer{error, {}};
        if (profile().faults.readsReturnNoValue) return SimAnswer{};
        // info answers with the device's public key; the others answer their stored value.
        if (c == info_) return SimAnswer{std::nullopt, world_.devicePublicKey(device_)};
        return SimAnswer{std::nullopt, c->value()};
      },
      [this, c, generation](const SimAnswer& a) {
        deliver(generation, [this, c, a](PeripheralDelegate& d) {
          // The value is stored only on success and only if the generation check passes, just
          // before the delegate hears of it.
          if (!a.error) c->setValue(a.value);
          d.didUpdateValue(*this, c, a.error);
        });
      });
}

void SimPeripheral::writeValue(const Bytes& data, const std::shared_ptr<Characteristic>& c,
                               WriteType type) {
  if (!usable() || !c) return;
  world_.note("ble: write " + std::to_string(data.size()) + " bytes to " + c->uuid().text() +
              " on " + world_.deviceLabel(device_) +
              (type == WriteType::withResponse ? " with response" : " without response"));
  const auto generation = generation_;
  // Read at write time: this decides whether a successful tx write starts signing.
  const bool byHand = profile().answerByHand;
  request(
      SimRequest{0, 0, SimRequest::Kind::write, c->uuid(), data, false}, profile().latencies.write,
      [this, c]() -> SimAnswer {
        // Only tx accepts writes; other characteristics fail before any fail count step.
        if (c != tx_) return SimAnswer{PlatformError{3, "Writing is not permitted."}, std::nullopt};
        if (auto error = injectedFailure(SimFailCount::Step::write)) return SimAnswer{error, {}};
        if (profile().faults.failsWrite)
          return SimAnswer{PlatformError{14, "The device rejected the write."}, std::nullopt};
        return SimAnswer{};
      },
      [this, c, data, type, generation, byHand](const SimAnswer& a) {
        // A write without response gets no delegate callback, even on failure, yet success still
        // starts signing.
        if (type == WriteType::withResponse) {
          deliver(generation, [this, c, error = a.error](PeripheralDelegate& d) {
            d.didWriteValue(*this, c, error);
          });
        }
        // On an automatic device a successful tx write counts as the nonce; by-hand devices leave
        // signing to the test.
        if (!a.error && c == tx_ && !byHand) nonceWritten(data, generation);
      });
}

void SimPeripheral::nonceWritten(const Bytes& nonce, std::uint64_t generation) {
  const auto& s = profile();
  const std::string label = world_.deviceLabel(device_);
  // With this fault the device drops the link after the signing delay instead of answering, unless
  // that connection has already ended.
  if (s.faults.disconnectsMidExchange) {
    world_.after(s.signingDelay, [this, label, self = weak_from_this(), generation] {
      auto p = self.lock();
      if (!p || p->generation_ != generation || p->state_ != PeripheralState::connected) return;
      world_.note("ble: " + label + " drops the connection in the middle of the exchange");
      world_.simulateDisconnection(
          device_, PlatformError{7, "The specified device has disconnected from us."});
    });
    return;
  }
  // The nonce is accepted and nothing follows, so the central waits for a notification that never
  // comes.
  if (s.faults.neverNotifies) {
    world_.note("ble: " + label + " took the nonce and stays silent");
    return;
  }
  // The signature follows the write's answer by signing delay plus notification latency; 200 ms
  // plus 50 ms gives 250 ms.
  world_.after(s.signingDelay + s.latencies.notification,
               [this, nonce, label, self = weak_from_this(), generation] {
                 auto p = self.lock();
                 if (!p || p->generation_ != generation || p->state_ != PeripheralState::connected)
                   return;
                 // Subscription is checked when the signature is ready, so subscribing during the
                 // signing delay is enough.
                 if (!rx_->isNotifying()) {
                   world_.note("ble: " + label + " signed, but nobody subscribed to rx");
                   return;
                 }
                 // The notification step is counted only when someone has subscribed; a failure
                 // reaches the delegate as a failed value update.
                 if (auto error = injectedFailure(SimFailCount::Step::notification)) {
                   notifyValue(rx_, std::nullopt, error);
                   return;
                 }
                 if (profile().faults.notifiesWithoutValue) {
                   world_.note("ble: " + label + " notifies on rx without a value");
                   notifyValue(rx_, std::nullopt);
                   return;
                 }
                 world_.note("ble: " + label + " notifies the signature on rx");
                 // The signature covers exactly the nonce bytes written and uses the world's keys
                 // for this device.
                 notifyValue(rx_, world_.devices_[device_].keys.sign(nonce));
               });
}

void SimPeripheral::notifyValue(const std::shared_ptr<Characteristic>& c,
                                std::optional<Bytes> value, std::optional<PlatformError> error) {
  // The current generation is used, so the notification is dropped if the connection changes
  // before the central's queue runs it.
  deliver(generation_, [this, c, value = std::move(value), error](PeripheralDelegate& d) {
    if (!error) c->setValue(value);
    d.didUpdateValue(*this, c, error);
  });
}

void SimPeripheral::notifySubscribed(const Uuid& uuid, const std::optional<Bytes>& value) {
  // Characteristics are null before the first connection; the null check skips them.
  for (const auto& c : {info_, rx_, tx_}) {
    if (c && c->uuid() == uuid && c->isNotifying()) notifyValue(c, value);
  }
}

void SimPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& c) {
  if (!usable() || !c) return;
  world_.note(std::string("ble: setNotify ") + (enabled ? "on " : "off ") + c->uuid().text() +
              " on " + world_.deviceLabel(device_));
  const auto generation = generation_;
  request(
      SimRequest{0, 0, SimRequest::Kind::setNotify, c->uuid(), {}, enabled},
      profile().latencies.notification,
      [this, c]() -> SimAnswer {
        // Only rx supports notifications; others fail before the fail count is consulted.
        if (c != rx_)
          return SimAnswer{PlatformError{6, "The characteristic does not support notifications."},
                           {}};
        return SimAnswer{injectedFailure(SimFailCount::Step::setNotify), {}};
      },
      [this, c, enabled, generation](const SimAnswer& a) {
        // The device subscribes the central as it answers, so a notification right after is not
        // lost.
        if (!a.error) c->setNotifying(enabled);
        deliver(generation, [this, c, a](PeripheralDelegate& d) {
          d.didUpdateNotificationState(*this, c, a.error);
        });
      });
}

}  // namespace zem::platform::sim
