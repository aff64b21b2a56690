/*
 * Runs the presence signing flow for each due beacon in the scanner registry: scan for a
 * peripheral with the presence service, fetch a nonce from the backend, have the device sign it
 * over GATT through BleCentral, send the signature for validation, and store the returned events.
 * start spawns one main task on the main executor that walks a registry snapshot and holds
 * scanMutex around each beacon. stop cancels that task and has the central fail every parked wait
 * with CancellationError. A failed attempt is recorded against the beacon, and also against the
 * peripheral when the device is to blame, so later scans in the window skip it. A stop, or a
 * cancellation wrapped by the backend client, instead surfaces as CancellationError and records
 * nothing. Backend errors are logged and turned into BLEError values.
 */
#include "zemSdk/ble/BluetoothCommunicationManager.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>

#include "runtime/Runtime.h"
#include "runtime/WithTimeout.h"
#include "runtime/ZemError.h"
#include "zem/platform/Platform.h"
#include "zemSdk/ble/BLEError.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/network/NetworkManager.h"
#include "zemSdk/scanning/BluetoothScannerManager.h"
#include "zemSdk/signing/Base58.h"
#include "zemSdk/signing/Base64.h"
#include "zemSdk/state/ConnectionStateProvider.h"
#include "zemSdk/store/DatabaseManager.h"
#include "zemSdk/store/EventRepository.h"

namespace zem {
namespace {

// The first characteristic with `uuid`, or null.
BleCentral::CharacteristicPtr find(const std::vector<BleCentral::CharacteristicPtr>& all,
                                   const platform::Uuid& uuid) {
  // Linear search in the order the platform reported them, so a duplicated UUID resolves to the
  // earliest characteristic.
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c->uuid() == uuid; });
  return it == all.end() ? nullptr : *it;
}

// Whether `error` is a stop's cancellation, also when the backend client wrapped it.
bool isCancellation(const std::exception_ptr& error) {
  // Rethrowing is how an exception_ptr's type is tested. The NetworkError case recurses into its
  // underlying error, so a cancellation wrapped at any depth counts; a NetworkError with no
  // underlying error does not.
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (const NetworkError& e) {
    return e.underlying() && isCancellation(e.underlying());
  } catch (...) {
    return false;
  }
}

// Whether an exchange that failed with `error` tells against the device that took part: not
// when the backend, the nonce or the phone's Bluetooth failed it.
bool isDeviceFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const BLEError& e) {
    using Case = BLEError::Case;
    // Only three BLEError kinds excuse the device: unknown (what failRequest makes of any
    // NetworkError), invalidNonceData and bluetoothUnavailable. Every other BLEError, and an
    // exception of any other type, blames the peripheral, so failAttempt records its identifier
    // and maySign refuses it later.
    return e.kind() != Case::unknown && e.kind() != Case::invalidNonceData &&
           e.kind() != Case::bluetoothUnavailable;
  } catch (...) {
    return true;
  }
}

}  // namespace

// central_ gets the same main executor as main_, so the loop and the platform callbacks run on one
// executor; only scanMutex is built on the background executor.
BluetoothCommunicationManager::BluetoothCommunicationManager(
    platform::BluetoothCentral& bluetooth, runtime::Runtime& runtime,
    BluetoothScannerManager& registry, ConnectionStateProvider& states, NetworkManager& network,
    DatabaseManager& database, LogManager& log)
    : scanMutex(runtime.background()),
      main_(runtime.main()),
      registry_(registry),
      states_(states),
      network_(network),
      database_(database),
      log_(log),
      central_(bluetooth, runtime.main(), log) {}

BluetoothCommunicationManager::~BluetoothCommunicationManager() {
  // Resetting alive_ first lets a loop still waiting on its initial post see its weak handle
  // expired and return without touching this object; the cancel then reaches a loop already past
  // that point.
  alive_.reset();
  mainTask.cancel();
}

BluetoothCommunicationManager& BluetoothCommunicationManager::shared() {
  // Built once on first call and never deleted, so the reference shared() returns stays valid for
  // the whole process; each dependency comes from its own shared() accessor.
  static BluetoothCommunicationManager* instance = [] {
    auto bluetooth = platform::currentPlatform().bluetoothCentral;
    if (!bluetooth) std::abort();  // the platform bundle always carries one once completed
    // The central lives as long as this never-destroyed instance.
    static auto keep = bluetooth;
    return new BluetoothCommunicationManager(
        *bluetooth, runtime::Runtime::shared(), BluetoothScannerManager::shared(),
        ConnectionStateProvider::shared(), NetworkManager::shared(), DatabaseManager::shared(),
        LogManager::shared());
  }();
  return *instance;
}

void BluetoothCommunicationManager::log(std::string_view text) {
  log_.logWithClock("BCM", text);
}

void BluetoothCommunicationManager::start() {
  // A set handle means a loop is running or has not yet cleared it at its end; a second start is
  // ignored rather than launching a parallel walk of the registry.
  if (mainTask) {
    log("start: already running");
    return;
  }
  log("start: launching main task");
  // The loop gets a slot for its own handle, filled right after spawn. Because mainLoop first
  // posts to main_, the slot is filled before the loop reads it at its end.
  auto self = std::make_shared<runtime::Task<>>();
  mainTask = runtime::Task<>::spawn(main_, mainLoop(self, alive_));
  *self = mainTask;
}

void BluetoothCommunicationManager::stop() {
  log("stop: invoked");
  if (mainTask) {
    mainTask.cancel();
    // Clearing the handle lets start launch a new loop at once; the old loop's sameTask check
    // keeps it from clearing the newer handle.
    mainTask = {};
  }
  // Cancelling the task alone would leave it suspended in a BLE wait; stopAll fails those waits
  // with CancellationError, so the loop wakes, sees it was cancelled and returns.
  central_.stopAll();
  log("stop: completed cleanup");
}

boost::asio::awaitable<void> BluetoothCommunicationManager::mainLoop(
    std::shared_ptr<runtime::Task<>> self, std::weak_ptr<bool> alive) {
  // Never run inside start(): the caller holds the handle before the loop can end. The handle
  // on this object's life came in as an argument: after the resumption `this` may be gone.
  co_await boost::asio::post(main_, boost::asio::use_awaitable);
  if (alive.expired()) co_return;
  // The registry is copied once: beacons added later wait for the next start, and each copied
  // beacon is checked again against its live entry in processBeacon.
  const auto snapshot = registry_.snapshot();
  for (const auto& [key, info] : snapshot) {
    // Checked before each beacon, so a stop between beacons ends the walk without starting another
    // scan.
    const bool cancelled = co_await runtime::isCancelled();
    if (cancelled) {
      log("start: cancelled before processing beacon " + key.description());
      co_return;
    }
    if (const auto reason = notDueReason(info)) {
      log("start: " + std::string(*reason) + " to start signing for " + key.description());
      continue;
    }
    std::exception_ptr failure;
    try {
      co_await scanMutex.acquire();
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed acquire skips only this beacon; there is no release, since the mutex was never
    // held.
    if (failure) {
      log("Skipping beacon " + key.description() + " due to error: " + describe(failure));
      continue;
    }
    try {
      co_await processBeacon(key);
    } catch (...) {
      failure = std::current_exception();
    }
    // Released on both paths, whether processBeacon returned or threw, so an error in one beacon
    // never keeps the mutex from the next.
    scanMutex.release();
    if (failure) {
      log("Skipping beacon " + key.description() + " due to error: " + describe(failure));
    }
  }
  log("start: finished processing all beacons");
  // A loop that ends late after a stop and a new start must not clear the newer loop's handle.
  if (mainTask.sameTask(*self)) mainTask = {};
}

std::optional<std::string_view> BluetoothCommunicationManager::notDueReason(
    const BeaconInfo& info) {
  // The checks run in this order, so a beacon that is both unavailable and unheard reports "Not
  // available". The returned views point at string literals, which live for the whole program.
  const auto now = runtime::SdkClock::now();
  if (!info.isAvailable(now)) return "Not available";
  if (!info.isHeard(now)) return "Not heard now";
  if (!info.hasAttemptsLeft()) return "No attempt left in this ranging window";
  return std::nullopt;
}

boost::asio::awaitable<void> BluetoothCommunicationManager::processBeacon(BeaconKey key) {
  const auto entry = registry_.entry(key);
  // The entry is read anew rather than taken from the snapshot, because time passed while earlier
  // beacons ran. A beacon removed or no longer due meanwhile fails with signingUnavailable.
  if (!entry) {
    log("Not found beacon to start signing&validation process " + key.fields());
    throw BLEError::signingUnavailable();
  }
  if (const auto reason = notDueReason(*entry)) {
    log(std::string(*reason) + " to start signing&validation process " + key.fields());
    throw BLEError::signingUnavailable();
  }
  log("Found available beacon to start signing&validation process " + key.fields());
  const auto events = co_await startScanningAndSignImpl(key, entry->beacon);
  storeEvents(events);
}

void BluetoothCommunicationManager::storeEvents(
    const std::vector<PresenceProofResponseDto>& events) {
  // The beacon counts as done whatever happens here.
  std::vector<EventWithLocationsAndAreas> rows;
  // Conversion runs outside the try, so an exception from convert reaches the caller instead of
  // being logged here.
  rows.reserve(events.size());
  for (const auto& e : events)
    rows.push_back(EventRepository::convert(e));
  try {
    // Opened on demand: presence may run without a session opened in this run (a relaunch).
    database_.setupDatabase();
    database_.write([&](Database& db) { EventRepository::replaceAll(rows, db); });
  } catch (...) {
    log_.log("[ZEM][BCM] Failed to insert signature into local database.");
    return;
  }
  // Reached only when setup and write both returned; after a failed write only a log line remains,
  // and the state provider hears nothing.
  states_.validationRecordsChanged(events);
}

bool BluetoothCommunicationManager::maySign(const PeripheralPtr& peripheral, const BeaconKey& key,
                                            const std::optional<platform::Uuid>& advertiser) {
  const auto id = peripheral->identifier();
  const auto entry = registry_.entry(key);
  // A peripheral that already failed for this beacon in the window is refused, even the beacon's
  // own advertiser. Otherwise the advertiser is accepted, and any other peripheral only if the
  // registry links it to no other beacon. Example: with advertiser A, B linked to another beacon
  // is refused and unlinked C is accepted.
  if (entry && entry->hasFailedWith(id)) return false;
  return id == advertiser || !registry_.isLinkedToAnotherBeacon(id, key);
}

boost::asio::awaitable<BluetoothCommunicationManager::PeripheralPtr>
BluetoothCommunicationManager::scanForPeripheral(BeaconKey key,
                                                 std::optional<platform::Uuid> advertiser) {
  // The beacon's own advertiser is waited for unless it failed already in this window.
  if (const auto entry = registry_.entry(key);
      advertiser && entry && entry->hasFailedWith(*advertiser))
    advertiser.reset();
  log("Starting scan for service: " + central_.serviceUUID.text());
  central_.scanForPeripherals();
  if (advertiser) log("Waiting for the beacon's own peripheral id=" + advertiser->text());
  log("Waiting for peripheral discovery...");
  const auto deadline = runtime::SdkClock::now() + kScanTimeout;
  PeripheralPtr fallback;
  // seen survives each wakeup, so each discovery is examined once; it starts at zero because
  // scanForPeripherals has just begun a new list.
  std::size_t seen = 0;
  try {
    for (;;) {
      // Parked before the list is read, so a discovery in between resumes it.
      auto scan = central_.parkScanContinuation();
      const auto& found = central_.scanDiscoveries();
      for (; seen < found.size(); ++seen) {
        const auto& peripheral = found[seen];
        if (!maySign(peripheral, key, advertiser)) continue;
        // With no advertiser, the first acceptable peripheral returns at once. With one, only the
        // advertiser returns early and the first other acceptable peripheral becomes the fallback.
        // Example: advertiser A, discoveries [B, C, A], with B refused: C becomes the fallback and
        // A is returned when it arrives.
        if (!advertiser || peripheral->identifier() == *advertiser) co_return peripheral;
        if (!fallback) fallback = peripheral;
      }
      auto discovered = scan.wait();
      // The timeout shrinks toward the deadline, so the whole search, over any number of wakeups,
      // is bounded by kScanTimeout from the scan's start.
      co_await runtime::withTimeout(deadline - runtime::SdkClock::now(), std::move(discovered));
    }
  } catch (const TimeoutError&) {
    // The wait was cancelled, which stopped the scan.
  }
  // The fallback is used only after the full scan window, giving the beacon's own advertiser the
  // whole window to appear.
  if (fallback) {
    log("startScanningAndSignImpl: the beacon's own peripheral was not discovered within " +
        std::to_string(kScanTimeout.count()) + " s, using the first one found");
    co_return fallback;
  }
  log("startScanningAndSignImpl: no peripheral discovered within " +
      std::to_string(kScanTimeout.count()) + " s");
  throw BLEError::scanningStopped();
}

boost::asio::awaitable<std::vector<PresenceProofResponseDto>>
BluetoothCommunicationManager::startScanningAndSignImpl(BeaconKey key, platform::Beacon beacon) {
  const bool cancelled = co_await runtime::isCancelled();
  if (cancelled) throw CancellationError();
  log("startScanningAndSignImpl: entering");
  // A central made moments ago may not have reported yet; its state then reads unknown.
  co_await central_.waitForFirstState(kFirstStateWait);
  const auto state = central_.state();
  // Any state other than poweredOn, including unknown when the first report never came, is a
  // failed attempt for this beacon with no peripheral blamed.
  if (state != platform::CentralManagerState::poweredOn) {
    log("Bluetooth not powered on: state=" + std::to_string(static_cast<int>(state)));
    states_.setState(ZemPresenceState::scanningInProgress);
    registry_.recordFailure(key, std::nullopt);
    throw BLEError::bluetoothUnavailable();
  }

  std::exception_ptr failure;
  PeripheralPtr peripheral;
  try {
    peripheral = co_await scanForPeripheral(key, beacon.peripheral);
  } catch (...) {
    failure = std::current_exception();
  }
  // failAttempt never returns: it throws CancellationError or rethrows the failure, so execution
  // passes each such block only on success. Whether a stop happened is checked after the failure,
  // since a stop may reach this code as any error.
  if (failure) {
    const bool stopped = co_await runtime::isCancelled();
    failAttempt(stopped, key, nullptr, failure);
  }
  log("Peripheral discovered: " + peripheral->name().value_or("unknown") +
      " id=" + peripheral->identifier().text());
  log("Stopping scan");
  // Stopped once a peripheral is chosen, before the backend call and the connection.
  central_.stopScan();

  PresenceProofRequestDto request;
  try {
    request = co_await signNonce(peripheral, beacon, kSignatureWaitMs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool stopped = co_await runtime::isCancelled();
    // Backend and phone-side failures (see isDeviceFailure) leave the peripheral unrecorded, so it
    // stays eligible for this beacon's next attempt.
    failAttempt(stopped, key, isDeviceFailure(failure) ? peripheral : nullptr, failure);
  }

  std::vector<PresenceProofResponseDto> events;
  try {
    events = co_await validateSignature(request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool stopped = co_await runtime::isCancelled();
    if (!stopped && !isCancellation(failure)) {
      log("signNonce: signature validation failed: " + describe(failure));
      log("startScanningAndSignImpl: finished: FAILED");
      // Any validation error that is not a cancellation, backend errors included, becomes
      // signatureFailed and is recorded against the peripheral that signed.
      failure = std::make_exception_ptr(BLEError::signatureFailed());
    }
    failAttempt(stopped, key, peripheral, failure);
  }
  log("signNonce: signature validation with result uuid=" +
      (events.empty() ? std::string("nil") : events.front().id()));
  registry_.markValidated(key);
  log("startScanningAndSignImpl: finished: SUCCESS");
  states_.setState(ZemPresenceState::scanningInProgress);
  co_return events;
}

void BluetoothCommunicationManager::failAttempt(bool stopped, const BeaconKey& key,
                                                const PeripheralPtr& peripheral,
                                                const std::exception_ptr& failure) {
  if (stopped || isCancellation(failure)) {
    // The scanner has reported the stop already: the host must not hear of scanning after it.
    log("startScanningAndSignImpl: cancelled");
    throw CancellationError();
  }
  std::optional<platform::Uuid> id;
  if (peripheral) id = peripheral->identifier();
  registry_.recordFailure(key, id);
  states_.setState(ZemPresenceState::scanningInProgress);
  std::rethrow_exception(failure);
}

boost::asio::awaitable<PresenceProofRequestDto> BluetoothCommunicationManager::signNonce(
    PeripheralPtr peripheral, platform::Beacon beacon, std::uint64_t signatureWaitMs) {
  const bool cancelled = co_await runtime::isCancelled();
  if (cancelled) throw CancellationError();
  const std::string id = peripheral->identifier().text();
  log("signNonce: start for peripheral id=" + id);
  states_.setState(ZemPresenceState::validationInProgress);
  log("signNonce: fetching nonce from server");
  // The nonce is fetched before connecting, so a slow or failed backend call never holds a device
  // connection open.
  const Bytes nonce = co_await fetchNonceFromServerAsData();
  log("signNonce: fetched nonce bytes=" + std::to_string(nonce.size()));
  // A backend call that ignored a stop must not start a device exchange after it.
  const bool stoppedMeanwhile = co_await runtime::isCancelled();
  if (stoppedMeanwhile) throw CancellationError();

  // Left outside the try: by BleCentral's contract a failed connect cancels its own request, so no
  // cancelConnection is issued for it here.
  co_await central_.connect(peripheral);
  std::exception_ptr failure;
  SignedNonce signedNonce;
  try {
    log("signNonce: connected to peripheral id=" + id);
    signedNonce = co_await exchange(peripheral, nonce, signatureWaitMs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A device left connected may stop advertising and so never be found again.
    log("signNonce: exchange failed, disconnecting peripheral id=" + id);
    central_.cancelConnection(peripheral);
    // endExchange follows cancelConnection so that the disconnection the central reports
    // afterwards no longer fails waits parked by a later exchange.
    central_.endExchange();
    std::rethrow_exception(failure);
  }
  log("signNonce: disconnecting peripheral id=" + id);
  central_.cancelConnection(peripheral);
  central_.endExchange();
  log("signNonce: finished for peripheral id=" + id);
  PresenceProofRequestDto proof;
  // The proof pairs the beacon's identity with the device's key and signature, both already base58
  // text.
  proof.uuid = beacon.uuid.text();
  proof.major = beacon.major;
  proof.minor = beacon.minor;
  proof.publicKey = std::move(signedNonce.publicKey);
  proof.signature = std::move(signedNonce.signature);
  co_return proof;
}

boost::asio::awaitable<BluetoothCommunicationManager::SignedNonce>
BluetoothCommunicationManager::exchange(PeripheralPtr peripheral, Bytes nonce,
                                        std::uint64_t signatureWaitMs) {
  log("signNonce: discovering services");
  std::vector<platform::Uuid> services{central_.serviceUUID};
  co_await central_.discoverServices(peripheral, services);
  log("signNonce: discovering characteristics for service=" + central_.serviceUUID.text());
  std::vector<platform::Uuid> wanted{central_.infoUUID, central_.rxUUID, central_.txUUID};
  const auto characteristics =
      co_await central_.discoverCharacteristics(peripheral, central_.serviceUUID, wanted);
  // All three characteristics must be present. The first missing one fails with
  // characteristicMissing, which isDeviceFailure blames on the peripheral.
  const auto info = find(characteristics, central_.infoUUID);
  if (!info) {
    log("signNonce: infoChar missing");
    throw BLEError::characteristicMissing(central_.infoUUID.text());
  }
  const auto rx = find(characteristics, central_.rxUUID);
  if (!rx) {
    log("signNonce: rxChar missing");
    throw BLEError::characteristicMissing(central_.rxUUID.text());
  }
  const auto tx = find(characteristics, central_.txUUID);
  if (!tx) {
    log("signNonce: txChar missing");
    throw BLEError::characteristicMissing(central_.txUUID.text());
  }

  SignedNonce out;
  log("signNonce: reading public key from infoChar=" + info->uuid().text());
  // This read has no timeout of its own: BleCentral fails it when the peripheral disconnects or
  // Bluetooth leaves the powered-on state, and on a stop.
  const Bytes publicKey = co_await central_.readCharacteristic(peripheral, info);
  log("signNonce: read public key, bytes=" + std::to_string(publicKey.size()));
  out.publicKey = base58Encode(publicKey);
  log("signNonce: publicKey (base58)=" + out.publicKey);

  log("signNonce: enabling notifications on rxChar=" + rx->uuid().text());
  // The subscription's outcome is not awaited: a refused subscription appears here only as a
  // missing notification, which the timed wait below turns into a failure.
  central_.setNotify(peripheral, rx, true);
  log("signNonce: preparing notification listener for rxChar=" + rx->uuid().text());
  // Parked before the write is issued, so the signature cannot arrive with nobody waiting.
  auto listener = central_.awaitNotification(peripheral, rx);

  log("signNonce: writing nonce to txChar=" + tx->uuid().text() +
      " bytes=" + std::to_string(nonce.size()));
  try {
    // A write with response: the signature wait below starts only after the device confirms the
    // write.
    co_await central_.writeCharacteristic(peripheral, tx, nonce, true);
  } catch (...) {
    log("signNonce: write failed, cancelling notification listener and rethrowing: " +
        describe(std::current_exception()));
    // The listener is cancelled on both failure paths before the error propagates, so the exchange
    // does not leave with its notification wait outstanding.
    listener.cancel();
    throw;
  }
  log("signNonce: write completed");
  log("signNonce: awaiting signature notification on rxChar=" + rx->uuid().text());
  Bytes signature;
  try {
    auto notified = listener.wait();
    // signatureWaitMs bounds only this wait. Past it, the wait fails with notificationTimeout,
    // which counts as a device failure.
    signature = co_await central_.withTimeout(signatureWaitMs, std::move(notified));
  } catch (...) {
    log("signNonce: awaiting signature failed or timed out: " + describe(std::current_exception()));
    listener.cancel();
    throw;
  }
  log("signNonce: received signature bytes=" + std::to_string(signature.size()));
  out.signature = base58Encode(signature);
  log("signNonce: signature (base58)=" + out.signature);
  co_return out;
}

boost::asio::awaitable<BluetoothCommunicationManager::Bytes>
BluetoothCommunicationManager::fetchNonceFromServerAsData() {
  log("fetchNonceFromServerAsData: fetching nonce from server");
  std::string text;
  std::exception_ptr failure;
  try {
    text = co_await network_.request(Endpoint::Nonce{});
  } catch (...) {
    failure = std::current_exception();
  }
  // failRequest decides what the caller sees: a stop becomes CancellationError and a NetworkError
  // becomes BLEError::unknown.
  if (failure) {
    const bool stopped = co_await runtime::isCancelled();
    failRequest(stopped, failure);
  }
  log("Nonce (base64): " + text);
  auto bytes = base64Decode(text);
  // An undecodable body fails with invalidNonceData, which isDeviceFailure does not blame on the
  // device.
  if (!bytes) throw BLEError::invalidNonceData();
  co_return std::move(*bytes);
}

boost::asio::awaitable<std::vector<PresenceProofResponseDto>>
BluetoothCommunicationManager::validateSignature(PresenceProofRequestDto request) {
  log("validateSignature: send signature to server");
  Endpoint::Validate validate;
  validate.proofs.push_back(std::move(request));
  std::exception_ptr failure;
  try {
    // The co_return sits inside the try, so a failure falls through to failRequest, which always
    // throws; the coroutine never reaches its end without a value.
    co_return co_await network_.request(std::move(validate));
  } catch (...) {
    failure = std::current_exception();
  }
  const bool stopped = co_await runtime::isCancelled();
  failRequest(stopped, failure);
}

void BluetoothCommunicationManager::failRequest(bool stopped, const std::exception_ptr& failure) {
  // A request that a stop ended is a cancellation, whatever error the client made of it.
  if (stopped || isCancellation(failure)) throw CancellationError();
  // Only NetworkError is caught: its user message is logged and it becomes BLEError::unknown,
  // while any other error is rethrown unchanged, so every path throws.
  try {
    std::rethrow_exception(failure);
  } catch (const NetworkError& e) {
    log_.log(e.userMessage());
    throw BLEError::unknown();
  }
}

}  // namespace zem
