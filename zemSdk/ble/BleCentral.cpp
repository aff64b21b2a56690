/*
 * Turns the platform's callback-driven Bluetooth central and peripheral delegates into coroutines.
 * Each async method parks a continuation, keyed by peripheral identifier or characteristic UUID,
 * issues the platform request, and awaits; the matching delegate callback then resumes or fails
 * that continuation. The central manager's callbacks are posted onto the main executor that also
 * owns every continuation table. `exchangePeripheral_` remembers the peripheral of the current
 * exchange, so a disconnection or `stopAll` can fail its waits and cancel its connection. Leaving
 * the poweredOn state fails every parked wait with bluetoothUnavailable.
 */
#include "zemSdk/ble/BleCentral.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <limits>

#include "runtime/WithTimeout.h"
#include "runtime/ZemError.h"
#include "zem/ProtocolUuids.h"
#include "zemSdk/ble/BLEError.h"
#include "zemSdk/ble/PlatformFailure.h"
#include "zemSdk/logging/LogManager.h"

namespace zem {
namespace {

using platform::PlatformError;

// The parse result is dereferenced unchecked, so the text must be a well-formed UUID; here it is
// used only for the protocol's constant UUIDs.
platform::Uuid uuidOf(std::string_view text) {
  return *platform::Uuid::parse(text);
}

// An absent error is logged as "nil".
std::string optionalError(const std::optional<PlatformError>& error) {
  return error ? error->description : "nil";
}

// Wraps the platform error in an exception so that a continuation can be failed with it.
std::exception_ptr failureOf(const PlatformError& error) {
  return std::make_exception_ptr(PlatformFailure(error));
}

// Two UUIDs give ["A", "B"], and an empty list gives [].
std::string quotedList(const std::vector<platform::Uuid>& uuids) {
  std::string out = "[";
  for (std::size_t i = 0; i < uuids.size(); ++i)
    out += (i ? ", \"" : "\"") + uuids[i].text() + "\"";
  return out + "]";
}

const char* boolText(bool b) {
  return b ? "true" : "false";
}

}  // namespace

// Every continuation table is bound to the main executor, the same one the manager's callbacks are
// posted to.
BleCentral::BleCentral(platform::BluetoothCentral& bluetooth, boost::asio::any_io_executor main,
                       LogManager& log)
    : serviceUUID(uuidOf(protocol::kServiceUuid)),
      infoUUID(uuidOf(protocol::kInfoCharacteristicUuid)),
      rxUUID(uuidOf(protocol::kRxCharacteristicUuid)),
      txUUID(uuidOf(protocol::kTxCharacteristicUuid)),
      main_(main),
      log_(log),
      connectContinuations(main),
      serviceDiscoverContinuations(main),
      charDiscoverContinuations(main),
      readContinuations(main),
      writeContinuations(main),
      notifyContinuations(main),
      scanContinuation(main),
      firstStateWaiters(main) {
  // Runs whenever the scan waiter's task is cancelled, whether or not a stop failed it first.
  scanContinuation.onCancelled([this](int, bool) { cancelScanContinuation(); });
  // The manager is created last, once the tables and the cancel hook exist. Each of its callbacks
  // is posted to the main executor, so none runs inside the platform's own call.
  central = bluetooth.makeCentralManager(
      *this, [main](std::function<void()> job) { boost::asio::post(main, std::move(job)); });
}

BleCentral::~BleCentral() = default;

void BleCentral::log(std::string_view text) {
  log_.logWithClock("BCM", text);
}

platform::CentralManagerState BleCentral::state() const {
  return central->state();
}

// Returns at once if a state has already been reported. Otherwise it waits for `didUpdateState` to
// resume all waiters. Only a time-out is swallowed; a failure set by `failAll`, such as the
// cancellation from `stopAll`, propagates to the caller.
boost::asio::awaitable<void> BleCentral::waitForFirstState(runtime::SdkClock::duration limit) {
  if (stateReported_) co_return;
  // Each waiter gets a fresh key, so concurrent waiters do not collide in the table.
  auto first = firstStateWaiters.park(nextStateWaiter_++);
  try {
    auto reported = first.wait();
    co_await runtime::withTimeout(limit, std::move(reported));
  } catch (const TimeoutError&) {
    // The state is still unknown; the caller reads it as it is.
  }
}

// Clearing the discoveries first keeps `scanDiscoveries_` limited to this scan. The scan is
// filtered to the protocol's service UUID.
void BleCentral::scanForPeripherals() {
  scanDiscoveries_.clear();
  central->scanForPeripherals({serviceUUID}, platform::ScanOptions{false});
}

void BleCentral::stopScan() {
  central->stopScan();
}

// The scan waiter is keyed by the constant 0, the same key `resumeFoundPeripheral` resumes.
BleCentral::ScanWait BleCentral::parkScanContinuation() {
  return scanContinuation.park(0);
}

// Stops the platform scan so no further discovery arrives for a wait that no longer exists.
void BleCentral::cancelScanContinuation() {
  log("cancelScanContinuation: cancelling scan");
  stopScan();
  // The cancelled waiter's completion is removed and failed by scanContinuation itself.
}

// `exchangePeripheral_` is set before the already-connected shortcut, so `stopAll` and
// `didDisconnect` target this peripheral in either case. The wait is parked before `connect` is
// issued, so the callback always finds it. A time-out becomes connectionFailed("timeout"); any
// other failure is rethrown unchanged.
boost::asio::awaitable<BleCentral::PeripheralPtr> BleCentral::connect(PeripheralPtr peripheral) {
  const auto id = peripheral->identifier();
  log("connect: connecting to peripheral id=" + id.text());
  exchangePeripheral_ = peripheral;
  if (peripheral->state() == platform::PeripheralState::connected) {
    log("connect: already connected");
    co_return peripheral;
  }
  peripheral->setDelegate(this);
  auto pending = connectContinuations.park(id);
  central->connect(peripheral);
  // On any failure the request is cancelled: one left standing would connect later, unseen.
  try {
    auto connected = pending.wait();
    // `kConnectTimeout` is counted in seconds, as the log line states.
    co_return co_await runtime::withTimeout(kConnectTimeout, std::move(connected));
  } catch (const TimeoutError&) {
    log("connect: no answer within " + std::to_string(kConnectTimeout.count()) +
        " s, cancelling the connection request id=" + id.text());
    central->cancelPeripheralConnection(peripheral);
    throw BLEError::connectionFailed("timeout");
  } catch (...) {
    central->cancelPeripheralConnection(peripheral);
    throw;
  }
}

// Completion only signals that discovery finished; the caller then reads the result through
// `peripheral->services()`, as `discoverCharacteristics` does.
boost::asio::awaitable<void> BleCentral::discoverServices(PeripheralPtr peripheral,
                                                          std::vector<Uuid> uuids) {
  const auto id = peripheral->identifier();
  log("discoverServices: requesting services=" + quotedList(uuids) +
      " for peripheral=" + id.text());
  peripheral->setDelegate(this);
  auto pending = serviceDiscoverContinuations.park(id);
  peripheral->discoverServices(uuids);
  co_await pending.wait();
}

// The service is looked up among those already discovered, so `discoverServices` must have
// completed first. If services were never discovered or the service is absent, this throws
// serviceMissing before any request is issued.
boost::asio::awaitable<std::vector<BleCentral::CharacteristicPtr>>
BleCentral::discoverCharacteristics(PeripheralPtr peripheral, Uuid serviceUuid,
                                    std::vector<Uuid> characteristicUuids) {
  log("discoverCharacteristics: for service=" + serviceUuid.text());
  std::shared_ptr<platform::Service> service;
  if (auto services = peripheral->services()) {
    auto it = std::find_if(services->begin(), services->end(),
                           [&](const auto& s) { return s->uuid() == serviceUuid; });
    if (it != services->end()) service = *it;
  }
  if (!service) {
    log("discoverCharacteristics: service missing");
    throw BLEError::serviceMissing();
  }
  auto pending = charDiscoverContinuations.park(peripheral->identifier());
  peripheral->discoverCharacteristics(characteristicUuids, service);
  co_return co_await pending.wait();
}

// Reads are keyed by characteristic UUID alone, so a second read of the same UUID shares the key
// with the first. `didUpdateValue` gives a parked read precedence over a notification.
boost::asio::awaitable<BleCentral::Bytes> BleCentral::readCharacteristic(
    PeripheralPtr peripheral, CharacteristicPtr characteristic) {
  log("readCharacteristic: requesting read for char=" + characteristic->uuid().text());
  auto pending = readContinuations.park(characteristic->uuid());
  peripheral->readValue(characteristic);
  co_return co_await pending.wait();
}

// A write without response parks nothing and returns once the write has been issued, since no
// write callback is awaited for it.
boost::asio::awaitable<void> BleCentral::writeCharacteristic(PeripheralPtr peripheral,
                                                             CharacteristicPtr characteristic,
                                                             Bytes data, bool withResponse) {
  log("writeCharacteristic: writing to char=" + characteristic->uuid().text() +
      " size=" + std::to_string(data.size()) + " withResponse=" + boolText(withResponse));
  if (!withResponse) {
    peripheral->writeValue(data, characteristic, platform::WriteType::withoutResponse);
    co_return;
  }
  auto pending = writeContinuations.park(characteristic->uuid());
  peripheral->writeValue(data, characteristic, platform::WriteType::withResponse);
  co_await pending.wait();
}

// Does not wait: `didUpdateNotificationState` only logs, so an error in enabling notifications
// fails no wait.
void BleCentral::setNotify(const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic,
                           bool enabled) {
  log(std::string("setNotify: set notify=") + boolText(enabled) +
      " for char=" + characteristic->uuid().text());
  peripheral->setNotifyValue(enabled, characteristic);
}

// Returns the parked listener without awaiting it, so a caller can park before sending the write
// that provokes the notification. A value that arrives with no waiter parked is logged and dropped
// by `didUpdateValue`.
BleCentral::NotificationListener BleCentral::awaitNotification(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic) {
  (void)peripheral;  // notification waits are keyed by the characteristic alone
  log("awaitNotification: waiting for notification on char=" + characteristic->uuid().text());
  return notifyContinuations.park(characteristic->uuid());
}

boost::asio::awaitable<BleCentral::Bytes> BleCentral::withTimeout(
    std::uint64_t milliseconds, boost::asio::awaitable<Bytes> operation) {
  log("withTimeout: starting timeout=" + std::to_string(milliseconds) + "ms");
  // The time-out in nanoseconds must fit the clock's signed 64 bits.
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000;
  // `kMax` is 9223372036854 ms, so any larger request is clamped to that value. Whatever operation
  // times out, the error is notificationTimeout without a characteristic.
  const std::chrono::milliseconds timeout(static_cast<std::int64_t>(std::min(milliseconds, kMax)));
  try {
    auto value = co_await runtime::withTimeout(timeout, std::move(operation));
    log("withTimeout: operation completed before timeout");
    co_return value;
  } catch (const TimeoutError&) {
    throw BLEError::notificationTimeout();
  }
}

void BleCentral::cancelConnection(const PeripheralPtr& peripheral) {
  central->cancelPeripheralConnection(peripheral);
}

// Order: stop the scan, fail every wait with a cancellation, then cancel each connected peripheral
// that has the service, clearing `exchangePeripheral_` if it is among them.
void BleCentral::stopAll() {
  stopScan();
  const auto cancelled = std::make_exception_ptr(CancellationError());
  failAll(cancelled);
  for (const auto& p : central->retrieveConnectedPeripherals({serviceUUID})) {
    log("stop: disconnecting peripheral id=" + p->identifier().text());
    central->cancelPeripheralConnection(p);
    if (p == exchangePeripheral_) exchangePeripheral_.reset();
  }
  // The exchange's peripheral may still be connecting, which no list of connected ones shows.
  if (auto p = std::exchange(exchangePeripheral_, nullptr)) {
    log("stop: cancelling the connection of peripheral id=" + p->identifier().text());
    central->cancelPeripheralConnection(p);
  }
}

// Also fails the first-state waiters and the scan waiter, which `failExchange` leaves alone.
void BleCentral::failAll(const std::exception_ptr& error) {
  scanContinuation.failAll(error);
  connectContinuations.failAll(error);
  serviceDiscoverContinuations.failAll(error);
  charDiscoverContinuations.failAll(error);
  readContinuations.failAll(error);
  writeContinuations.failAll(error);
  notifyContinuations.failAll(error);
  firstStateWaiters.failAll(error);
}

// Connection and discovery waits are keyed by peripheral, so only this peripheral's are failed.
// Reads, writes and notifications are keyed by characteristic UUID and cannot be told apart by
// peripheral, so all of them are failed.
void BleCentral::failExchange(const Uuid& peripheral, const std::exception_ptr& error) {
  connectContinuations.fail(peripheral, error);
  serviceDiscoverContinuations.fail(peripheral, error);
  charDiscoverContinuations.fail(peripheral, error);
  readContinuations.failAll(error);
  writeContinuations.failAll(error);
  notifyContinuations.failAll(error);
}

// Counts every parked wait in every table; `didUpdateState` uses it to skip failing when nothing
// is waiting.
std::size_t BleCentral::parkedCount() const {
  return scanContinuation.size() + connectContinuations.size() +
         serviceDiscoverContinuations.size() + charDiscoverContinuations.size() +
         readContinuations.size() + writeContinuations.size() + notifyContinuations.size() +
         firstStateWaiters.size();
}

// Every discovery resumes key 0, the key of the single scan waiter.
void BleCentral::resumeFoundPeripheral(const PeripheralPtr& peripheral) {
  log("resumeFoundPeripheral: found peripheral id=" + peripheral->identifier().text());
  scanContinuation.resume(0, peripheral);
}

void BleCentral::resumeConnectedPeripheral(const PeripheralPtr& peripheral) {
  log("resumeConnectedPeripheral: peripheral connected id=" + peripheral->identifier().text());
  connectContinuations.resume(peripheral->identifier(), peripheral);
}

// A failure without a platform error becomes connectionFailed("unknown").
void BleCentral::resumeConnectionFailed(const PeripheralPtr& peripheral,
                                        const std::optional<PlatformError>& error) {
  log("resumeConnectionFailed: failed to connect id=" + peripheral->identifier().text() +
      " error=" + optionalError(error));
  connectContinuations.fail(
      peripheral->identifier(),
      error ? failureOf(*error) : std::make_exception_ptr(BLEError::connectionFailed("unknown")));
}

void BleCentral::resumeServicesDiscovered(platform::Peripheral& peripheral) {
  log("resumeServicesDiscovered: services discovered for id=" + peripheral.identifier().text());
  serviceDiscoverContinuations.resume(peripheral.identifier());
}

void BleCentral::resumeCharacteristicsDiscovered(
    platform::Peripheral& peripheral, const std::vector<CharacteristicPtr>& characteristics) {
  log("resumeCharacteristicsDiscovered: characteristics discovered count=" +
      std::to_string(characteristics.size()) + " for id=" + peripheral.identifier().text());
  charDiscoverContinuations.resume(peripheral.identifier(), characteristics);
}

// `stateReported_` is set before the waiters are resumed, so a later `waitForFirstState` returns
// at once. First-state waiters are resumed before `failAll`, so they finish normally rather than
// with bluetoothUnavailable.
void BleCentral::didUpdateState(platform::CentralManager& c) {
  stateReported_ = true;
  const auto state = c.state();
  if (state == platform::CentralManagerState::poweredOn) {
    log("centralManagerDidUpdateState: poweredOn");
  }
  log("centralManagerDidUpdateState: state=" + std::to_string(static_cast<int>(state)));
  firstStateWaiters.resumeAll();
  // Bluetooth going away ends every wait at once: the platform drops its peripherals without a
  // disconnection callback each.
  if (state != platform::CentralManagerState::poweredOn && parkedCount() > 0) {
    log("centralManagerDidUpdateState: Bluetooth unavailable, failing every pending operation");
    failAll(std::make_exception_ptr(BLEError::bluetoothUnavailable()));
  }
}

// The peripheral is kept in `scanDiscoveries_` before the scan waiter is resumed with it.
void BleCentral::didDiscover(platform::CentralManager&, const PeripheralPtr& peripheral,
                             const platform::AdvertisementData&, int rssi) {
  log("didDiscover: name=" + peripheral->name().value_or("nil") +
      " id=" + peripheral->identifier().text() + " rssi=" + std::to_string(rssi));
  scanDiscoveries_.push_back(peripheral);
  resumeFoundPeripheral(peripheral);
}

void BleCentral::didConnect(platform::CentralManager&, const PeripheralPtr& peripheral) {
  log("didConnect: id=" + peripheral->identifier().text());
  resumeConnectedPeripheral(peripheral);
}

void BleCentral::didFailToConnect(platform::CentralManager&, const PeripheralPtr& peripheral,
                                  const std::optional<PlatformError>& error) {
  log("didFailToConnect: id=" + peripheral->identifier().text() + " error=" + optionalError(error));
  resumeConnectionFailed(peripheral, error);
}

// Only the exchange's own peripheral fails waits. A disconnection without a platform error becomes
// connectionFailed("disconnected").
void BleCentral::didDisconnect(platform::CentralManager&, const PeripheralPtr& peripheral,
                               const std::optional<PlatformError>& error) {
  const auto id = peripheral->identifier();
  log("didDisconnectPeripheral: id=" + id.text() + " error=" + optionalError(error));
  // A vanished device must not hold the exchange's waits; other peripherals' news fail nothing.
  if (exchangePeripheral_ && exchangePeripheral_->identifier() == id) {
    failExchange(id, error ? failureOf(*error)
                           : std::make_exception_ptr(BLEError::connectionFailed("disconnected")));
  }
}

// A discovery error fails only this peripheral's service wait.
void BleCentral::didDiscoverServices(platform::Peripheral& peripheral,
                                     const std::optional<PlatformError>& error) {
  if (error) {
    log("peripheral didDiscoverServices error=" + error->description);
    serviceDiscoverContinuations.fail(peripheral.identifier(), failureOf(*error));
    return;
  }
  log("peripheral didDiscoverServices: success for id=" + peripheral.identifier().text());
  resumeServicesDiscovered(peripheral);
}

void BleCentral::didDiscoverCharacteristics(platform::Peripheral& peripheral,
                                            const std::shared_ptr<platform::Service>& service,
                                            const std::optional<PlatformError>& error) {
  if (error) {
    log("peripheral didDiscoverCharacteristicsFor error=" + error->description);
    charDiscoverContinuations.fail(peripheral.identifier(), failureOf(*error));
    return;
  }
  // If the service reports no characteristics, an empty list is passed to the waiter rather than a
  // failure.
  const auto characteristics =
      service->characteristics().value_or(std::vector<std::shared_ptr<platform::Characteristic>>{});
  log("peripheral didDiscoverCharacteristicsFor: found " + std::to_string(characteristics.size()) +
      " chars for service=" + service->uuid().text());
  resumeCharacteristicsDiscovered(peripheral, characteristics);
}

// An error fails both a read and a notification wait on this UUID, since the callback cannot tell
// which one it answers.
void BleCentral::didUpdateValue(platform::Peripheral&, const CharacteristicPtr& characteristic,
                                const std::optional<PlatformError>& error) {
  const auto uuid = characteristic->uuid();
  if (error) {
    log("peripheral didUpdateValueFor error=" + error->description + " for char=" + uuid.text());
    readContinuations.fail(uuid, failureOf(*error));
    notifyContinuations.fail(uuid, failureOf(*error));
    return;
  }
  if (const auto& value = characteristic->value()) {
    log("peripheral didUpdateValueFor: received data bytes=" + std::to_string(value->size()) +
        " for char=" + uuid.text());
    // A read answer and a notification look alike: a parked read takes the value first.
    if (readContinuations.resume(uuid, *value)) return;
    // A value that neither a read nor a notification is waiting for is logged and dropped.
    if (notifyContinuations.resume(uuid, *value)) return;
    log("peripheral didUpdateValueFor: no continuation waiting for char=" + uuid.text());
    return;
  }
  // An update that carries no value fails both kinds of wait with readFailed for this UUID.
  log("peripheral didUpdateValueFor: no data for char=" + uuid.text());
  const auto noValue = std::make_exception_ptr(BLEError::readFailed(uuid));
  readContinuations.fail(uuid, noValue);
  notifyContinuations.fail(uuid, noValue);
}

// A write error fails only the with-response write parked for this UUID.
void BleCentral::didWriteValue(platform::Peripheral&, const CharacteristicPtr& characteristic,
                               const std::optional<PlatformError>& error) {
  const auto uuid = characteristic->uuid();
  if (error) {
    log("peripheral didWriteValueFor error=" + error->description + " for char=" + uuid.text());
    writeContinuations.fail(uuid, failureOf(*error));
    return;
  }
  log("peripheral didWriteValueFor: success for char=" + uuid.text());
  writeContinuations.resume(uuid);
}

// An error here is only logged: no wait depends on the notification state, so nothing is failed.
void BleCentral::didUpdateNotificationState(platform::Peripheral&,
                                            const CharacteristicPtr& characteristic,
                                            const std::optional<PlatformError>& error) {
  if (error) {
    log("peripheral didUpdateNotificationStateFor error=" + error->description +
        " for char=" + characteristic->uuid().text());
    return;
  }
  log(std::string("peripheral didUpdateNotificationStateFor: isNotifying=") +
      boolText(characteristic->isNotifying()) + " for char=" + characteristic->uuid().text());
}

}  // namespace zem
