/*
 * Turns iBeacon frames heard through BlueZ discovery into region entry, exit, state and ranging
 * events. Each sighting is stored in a BeaconSightings record and updates the monitored regions at
 * once; ranging and exit timers read that state later. Every event reaches the delegate through
 * deliver. Discovery is held while any region or constraint is active. Timer handlers check a
 * shared alive flag and a generation number, so handlers that outlive the manager or their entry
 * do nothing.
 */
#include "platform/linux/bluez/BluezLocationManager.h"

#include <algorithm>

#include "platform/linux/bluez/BluezDiscovery.h"
#include "platform/linux/bluez/IBeaconFrame.h"
#include "zem/ProtocolUuids.h"

namespace zem::platform::bluez {
namespace {
using Clock = runtime::SdkClock;

// Dereferenced without a check, so the protocol constant must be a valid UUID text.
const Uuid kPresenceService = *Uuid::parse(protocol::kServiceUuid);

}  // namespace

BluezLocationManager::BluezLocationManager(std::shared_ptr<BluezRadio> radio,
                                           boost::asio::any_io_executor executor, Post queue)
    : BluezLocationManager(std::move(radio), std::move(executor), std::move(queue), Timing{}) {}

BluezLocationManager::BluezLocationManager(std::shared_ptr<BluezRadio> radio,
                                           boost::asio::any_io_executor executor, Post queue,
                                           Timing timing)
    : radio_(std::move(radio)),
      executor_(std::move(executor)),
      queue_(std::move(queue)),
      timing_(timing),
      sightings_(timing.lostAfter) {
  radio_->addListener(this);
}

// Clearing the flag first makes every timer handler and queued event that still holds the weak
// pointer return without touching this object.
BluezLocationManager::~BluezLocationManager() {
  *alive_ = false;
  if (holdingDiscovery_) radio_->discovery().release();
  radio_->removeListener(this);
}

// BlueZ's presence is checked before the adapter. Unknown means BlueZ has not answered yet; it
// counts as no loss, so nothing is reported until BlueZ answers.
std::optional<PlatformError> BluezLocationManager::radioError(const BluezRadio& radio) {
  const auto* adapter = radio.adapter();
  switch (radio.presence()) {
    case BluezRadio::Presence::unknown:
      return std::nullopt;
    case BluezRadio::Presence::absent:
      return PlatformError{static_cast<int>(RadioErrorCode::unavailable),
                           "Bluetooth is unavailable: BlueZ is not running. Beacons are "
                           "heard again once it is."};
    case BluezRadio::Presence::refused:
      return PlatformError{static_cast<int>(RadioErrorCode::notPermitted),
                           "Bluetooth is not permitted: the system bus denies this process "
                           "access to BlueZ."};
    case BluezRadio::Presence::present:
      break;
  }
  if (!adapter) {
    return PlatformError{static_cast<int>(RadioErrorCode::unavailable),
                         "Bluetooth is unavailable: there is no Bluetooth adapter. Beacons "
                         "are heard again once there is one."};
  }
  if (!adapter->powered) {
    return PlatformError{static_cast<int>(RadioErrorCode::poweredOff),
                         "Bluetooth is powered off: beacons are heard again once it is on."};
  }
  return std::nullopt;
}

void BluezLocationManager::deliver(
    std::function<void(LocationManager&, LocationManagerDelegate&)> event) {
  // Looks the delegate up when the event is delivered: one cleared meanwhile receives nothing.
  queue_([this, alive = std::weak_ptr<bool>(alive_), event = std::move(event)] {
    // Both the lock and the flag are checked. The lock fails once the manager is destroyed, and
    // the flag is false from the start of its destructor.
    auto a = alive.lock();
    if (a && *a && delegate_) event(*this, *delegate_);
  });
}

void BluezLocationManager::reportRadioLoss() {
  auto loss = radioError(*radio_);
  // An equal error is dropped, so repeated adapter changes with the same loss stay silent. A
  // return to no loss is recorded, so the next loss is told again.
  if (loss == toldLoss_) return;
  toldLoss_ = loss;
  // The loss is remembered even when nothing is monitored or ranged. updateDiscovery resets it
  // when a user arrives, so that user hears it.
  if (!loss || (monitored_.empty() && ranged_.empty())) return;
  deliver([error = *loss](LocationManager& m, LocationManagerDelegate& d) { d.didFail(m, error); });
}

// Each one-shot gets its own timer in a list. List iterators stay valid while other entries are
// added or erased, so the handler can erase exactly its own entry.
void BluezLocationManager::after(Clock::duration delay, std::function<void()> job) {
  oneShots_.push_back(std::make_unique<runtime::Timer>(executor_));
  auto it = std::prev(oneShots_.end());
  (*it)->expiresAfter(delay);
  (*it)->asyncWait([this, it, alive = std::weak_ptr<bool>(alive_),
                    job = std::move(job)](const boost::system::error_code& ec) {
    auto a = alive.lock();
    if (!a || !*a || ec) return;
    oneShots_.erase(it);
    job();
  });
}

void BluezLocationManager::requestAlwaysAuthorization() {
  // Nothing to ask: the answer is told again so a waiting caller reads it.
  deliver([](LocationManager& m, LocationManagerDelegate& d) { d.didChangeAuthorization(m); });
}

void BluezLocationManager::updateDiscovery() {
  const bool wanted = !monitored_.empty() || !ranged_.empty();
  // Only a change between wanted and not wanted touches the discovery count, so at most one hold
  // is taken per manager.
  if (wanted == holdingDiscovery_) return;
  holdingDiscovery_ = wanted;
  if (wanted) {
    radio_->discovery().acquire();
    // A new user hears of a radio that is already lost.
    toldLoss_.reset();
    reportRadioLoss();
  } else {
    radio_->discovery().release();
  }
}

void BluezLocationManager::startMonitoring(const Region& region) {
  Monitored m;
  m.region = region;
  m.generation = nextGeneration_++;
  m.exitTimer = std::make_unique<runtime::Timer>(executor_);
  // A repeated identifier replaces the entry with a new generation, so the old exit handler no
  // longer matches. The new entry starts outside.
  monitored_.insert_or_assign(region.identifier, std::move(m));
  deliver([region](LocationManager& lm, LocationManagerDelegate& d) {
    d.didStartMonitoring(lm, region);
  });
  updateDiscovery();
}

void BluezLocationManager::stopMonitoring(const Region& region) {
  monitored_.erase(region.identifier);
  updateDiscovery();
}

void BluezLocationManager::requestState(const Region& region) {
  // Gives discovery a moment, so a beacon in range has been heard before the answer.
  after(timing_.stateAnswer, [this, region] {
    bool inside = false;
    // A monitored region answers from its inside flag. Otherwise a beacon region asks the
    // sightings for a report, and any match means inside. A region with neither is outside.
    if (auto it = monitored_.find(region.identifier); it != monitored_.end()) {
      inside = it->second.inside;
    } else if (region.beacon) {
      const auto now = Clock::now();
      inside = !sightings_.report(*region.beacon, sightings_.latest(), now).empty();
    }
    const auto state = inside ? RegionState::inside : RegionState::outside;
    deliver([state, region](LocationManager& lm, LocationManagerDelegate& d) {
      d.didDetermineState(lm, state, region);
    });
  });
}

std::vector<Region> BluezLocationManager::monitoredRegions() const {
  std::vector<Region> out;
  for (const auto& [id, m] : monitored_)
    out.push_back(m.region);
  return out;
}

void BluezLocationManager::startRangingBeacons(const BeaconIdentityConstraint& constraint) {
  for (const auto& r : ranged_) {
    if (r.constraint == constraint) return;  // already ranging: the reports go on as they were
  }
  Ranged r;
  r.constraint = constraint;
  r.generation = nextGeneration_++;
  r.windowAfter = sightings_.latest();
  r.timer = std::make_unique<runtime::Timer>(executor_);
  ranged_.push_back(std::move(r));
  armRanging(ranged_.back(), Clock::now() + timing_.ranging);
  updateDiscovery();
}

void BluezLocationManager::stopRangingBeacons(const BeaconIdentityConstraint& constraint) {
  std::erase_if(ranged_, [&](const Ranged& r) { return r.constraint == constraint; });
  updateDiscovery();
}

std::vector<Region> BluezLocationManager::rangedRegions() const {
  std::vector<Region> out;
  for (const auto& r : ranged_)
    out.push_back(Region::rangedRegion(r.constraint));
  return out;
}

void BluezLocationManager::armRanging(Ranged& r, Clock::time_point at) {
  r.timer->expiresAt(at);
  r.timer->asyncWait([this, generation = r.generation, at,
                      alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
    auto a = alive.lock();
    if (!a || !*a || ec) return;
    // Looked up by generation, not by reference: the vector may have grown or shrunk since arming,
    // which moves its entries.
    auto it = std::find_if(ranged_.begin(), ranged_.end(),
                           [&](const Ranged& x) { return x.generation == generation; });
    if (it == ranged_.end()) return;
    auto beacons = sightings_.report(it->constraint, it->windowAfter, at);
    // The next window begins after the newest sighting now, so consecutive reports do not share
    // sightings. An empty report is still delivered.
    it->windowAfter = sightings_.latest();
    deliver([beacons = std::move(beacons), constraint = it->constraint](
                LocationManager& lm, LocationManagerDelegate& d) {
      d.didRange(lm, beacons, constraint);
    });
    // From the last deadline, so reports keep their pace however late one ran.
    armRanging(*it, at + timing_.ranging);
  });
}

void BluezLocationManager::armExit(Monitored& m) {
  // Only one wait is outstanding per region. Later sightings just move lastMatch, and the handler
  // re-arms from it.
  if (m.exitArmed) return;
  m.exitArmed = true;
  // The exit is due a full exit period after the last match: with exit at 30 s and the last frame
  // at t, the timer fires at t+30 s.
  m.exitTimer->expiresAt(m.lastMatch + timing_.exit);
  m.exitTimer->asyncWait(
      [this, id = m.region.identifier, generation = m.generation,
       alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
        auto a = alive.lock();
        if (!a || !*a || ec) return;
        auto it = monitored_.find(id);
        if (it == monitored_.end() || it->second.generation != generation) return;
        auto& entry = it->second;
        entry.exitArmed = false;
        // Example: the timer is armed at a match at t=0 and another frame arrives at t=20. Firing
        // at t=30 finds only 10 s of silence, so it re-arms for t=50.
        if (Clock::now() - entry.lastMatch < timing_.exit) {
          armExit(entry);  // heard again meanwhile
          return;
        }
        entry.inside = false;
        if (!entry.region.notifyOnExit) return;
        deliver([r = entry.region](LocationManager& lm, LocationManagerDelegate& d) {
          d.didExitRegion(lm, r);
        });
      });
}

void BluezLocationManager::deviceSighted(const BluezDevice& device) {
  auto frame = IBeaconFrame::parse(device.manufacturerData);
  if (!frame) return;
  const auto now = Clock::now();
  // BlueZ gathers everything one device advertises in one object: a device that lists the
  // presence service as well is the one that signs for this beacon.
  std::optional<Uuid> advertiser;
  if (std::find(device.uuids.begin(), device.uuids.end(), kPresenceService) != device.uuids.end())
    advertiser = radio_->peripheralIdentifierOf(device);
  sightings_.add(*frame, device.rssi.value_or(0), now, advertiser);
  const Beacon heard{frame->uuid, frame->major, frame->minor, -1, 0, advertiser};
  for (auto& [id, m] : monitored_) {
    // Regions without a beacon never match. Each matching region has its exit pushed back. Entry
    // is told only on the change from outside, and only if the region notifies on entry.
    if (!m.region.beacon || !m.region.beacon->matches(heard)) continue;
    m.lastMatch = now;
    armExit(m);
    if (m.inside) continue;
    m.inside = true;
    if (m.region.notifyOnEntry) {
      deliver([r = m.region](LocationManager& lm, LocationManagerDelegate& d) {
        d.didEnterRegion(lm, r);
      });
    }
  }
}

void BluezLocationManager::adapterChanged() {
  reportRadioLoss();
}

}  // namespace zem::platform::bluez
