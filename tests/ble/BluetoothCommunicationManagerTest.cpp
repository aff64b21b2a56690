/*
 * Exercises the beacon signing loop end to end through the PipelineTest fixture, in a simulated
 * radio world against the backend emulator, on virtual time. Each test places devices, reports
 * ranged beacons to the registry and runs the loop until it stops. It then checks the log lines,
 * the requests the backend received, the registry's validation stamps, the stored events and the
 * presence states the host heard. Failure tests also check that a skipped beacon is retried once a
 * new ranging window opens and the fault is removed.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ble/PipelineFixture.h"
#include "zem/ProtocolUuids.h"
#include "zemSdk/signing/Base58.h"

namespace zem {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimBeaconProfile;
using platform::sim::SimFailCount;
using platform::sim::SimWorld;
using State = ZemPresenceState;

// Parsed and rendered again, so expectations use the text form the platform UUID type produces
// rather than the raw constant; the dereference assumes the constant parses.
const std::string kProximity = platform::Uuid::parse(protocol::kProximityUuid)->text();

using test::PipelineTest;

TEST_F(PipelineTest, AProofIsSignedValidatedStampedAndStored) {
  const auto device = addDevice(1);
  range(1);
  ASSERT_TRUE(runLoop());

  // Exactly one validate request means the single ranged beacon produced one proof and nothing was
  // retried.
  const auto sent = requestsTo(backend::EndpointKind::validate);
  ASSERT_EQ(sent.size(), 1u);
  // The request body is a JSON array of proofs, one element per beacon validated in this request.
  const auto body = boost::json::parse(sent[0].body);
  ASSERT_TRUE(body.is_array());
  ASSERT_EQ(body.as_array().size(), 1u);
  const auto& proof = body.as_array()[0].as_object();
  EXPECT_EQ(proof.at("uuid").as_string(), kProximity);
  EXPECT_EQ(proof.at("major").as_int64(), kMajor);
  EXPECT_EQ(proof.at("minor").as_int64(), 1);
  // The public key is the one read from the device's info characteristic, sent base58-encoded.
  EXPECT_EQ(proof.at("publicKey").as_string(), base58Encode(world.devicePublicKey(device)));
  // The signature is the device's, over the nonce the backend issued.
  const auto nonceLines = linesWith("Nonce (base64): ");
  ASSERT_EQ(nonceLines.size(), 1u);
  // The nonce is recovered from its log line: the text after ": " is the base64 the manager
  // logged.
  const auto nonce = backend::base64Decode(nonceLines[0].substr(nonceLines[0].find(": ") + 2));
  const auto signature = backend::base58Decode(proof.at("signature").as_string());
  ASSERT_TRUE(nonce && signature);
  // Verifying against the device's own key proves the signature covers the nonce the backend
  // issued, not some other data.
  EXPECT_TRUE(backend::ed25519Verify(world.devicePublicKey(device), *nonce, *signature));

  // stamped() checks that the registry entry now carries a lastValidationAt time.
  EXPECT_TRUE(stamped(1));
  const auto events = storedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event.id, "evt-harbour-2027");
  // Only these two states are heard: validation starts when signing begins and scanning resumes
  // after it, with no state reported before the pass.
  EXPECT_EQ(recorder->states,
            (std::vector<State>{State::validationInProgress, State::scanningInProgress}));
  // No parked continuation, no open connection, and the loop has stopped.
  expectNothingLeft(device);

  const std::string id = world.deviceIdentifier(device).text();
  // info carries the device's public key, rx delivers the signature as a notification, tx receives
  // the nonce, as the expected log lines below show.
  const std::string info = "2C1CB001-FD03-4B10-A8F9-325096B39F47";
  const std::string rx = "2C1CB002-FD03-4B10-A8F9-325096B39F47";
  const std::string tx = "2C1CB003-FD03-4B10-A8F9-325096B39F47";
  // Matching is by substring and in order, so unrelated lines may come between. "Nonce (base64): "
  // is matched as a prefix because the nonce is random. The listener on rx is prepared before the
  // nonce is written, so a fast signature is not missed. The subscription confirmation is expected
  // after the write is issued. The sizes, 32 nonce bytes and 64 signature bytes, match an Ed25519
  // key and signature.
  expectInOrder({
      "start: launching main task",
      "Found available beacon to start signing&validation process for uuid=" + kProximity +
          ", major=7, minor=1",
      "startScanningAndSignImpl: entering",
      "Starting scan for service: " + kProximity,
      "Waiting for peripheral discovery...",
      "didDiscover: name=ZEM-1 id=" + id + " rssi=-60",
      "resumeFoundPeripheral: found peripheral id=" + id,
      "Peripheral discovered: ZEM-1 id=" + id,
      "Stopping scan",
      "signNonce: start for peripheral id=" + id,
      "[ZEM][CSP] New state: validationInProgress",
      "signNonce: fetching nonce from server",
      "fetchNonceFromServerAsData: fetching nonce from server",
      "Nonce (base64): ",
      "signNonce: fetched nonce bytes=32",
      "connect: connecting to peripheral id=" + id,
      "didConnect: id=" + id,
      "resumeConnectedPeripheral: peripheral connected id=" + id,
      "signNonce: connected to peripheral id=" + id,
      "signNonce: discovering services",
      "discoverServices: requesting services=[\"" + kProximity + "\"] for peripheral=" + id,
      "peripheral didDiscoverServices: success for id=" + id,
      "resumeServicesDiscovered: services discovered for id=" + id,
      "signNonce: discovering characteristics for service=" + kProximity,
      "discoverCharacteristics: for service=" + kProximity,
      "peripheral didDiscoverCharacteristicsFor: found 3 chars for service=" + kProximity,
      "resumeCharacteristicsDiscovered: characteristics discovered count=3 for id=" + id,
      "signNonce: reading public key from infoChar=" + info,
      "readCharacteristic: requesting read for char=" + info,
      "peripheral didUpdateValueFor: received data bytes=32 for char=" + info,
      "signNonce: read public key, bytes=32",
      "signNonce: publicKey (base58)=" + base58Encode(world.devicePublicKey(device)),
      "signNonce: enabling notifications on rxChar=" + rx,
      "setNotify: set notify=true for char=" + rx,
      "signNonce: preparing notification listener for rxChar=" + rx,
      "awaitNotification: waiting for notification on char=" + rx,
      "signNonce: writing nonce to txChar=" + tx + " bytes=32",
      "writeCharacteristic: writing to char=" + tx + " size=32 withResponse=true",
      "peripheral didUpdateNotificationStateFor: isNotifying=true for char=" + rx,
      "peripheral didWriteValueFor: success for char=" + tx,
      "signNonce: write completed",
      "signNonce: awaiting signature notification on rxChar=" + rx,
      "withTimeout: starting timeout=3000ms",
      "peripheral didUpdateValueFor: received data bytes=64 for char=" + rx,
      "withTimeout: operation completed before timeout",
      "signNonce: received signature bytes=64",
      "signNonce: signature (base58)=" + std::string(proof.at("signature").as_string()),
      "signNonce: disconnecting peripheral id=" + id,
      "signNonce: finished for peripheral id=" + id,
      "validateSignature: send signature to server",
      "signNonce: signature validation with result uuid=evt-harbour-2027",
      "startScanningAndSignImpl: finished: SUCCESS",
      "[ZEM][CSP] New state: scanningInProgress",
      "start: finished processing all beacons",
  });
  // The clock-prefixed form of the class's lines.
  const auto entering = linesWith("startScanningAndSignImpl: entering");
  ASSERT_EQ(entering.size(), 1u);
  // After the fixture strips everything up to the first "] ", each line of the class still begins
  // with a 10-character clock prefix, then its "[ZEM][BCM] " tag.
  EXPECT_EQ(entering[0].substr(10), "[ZEM][BCM] startScanningAndSignImpl: entering");
}

// The backend's own demo data registers its beacons under the protocol's proximity UUID, so a
// device with the demo key is validated against it unchanged.
TEST_F(PipelineTest, TheDemoDeviceIsValidatedAgainstTheDefaultSeed) {
  // Major 1 and minor 1 differ from the fixture's kMajor 7, so this device is placed by hand and
  // not registered with the emulator through addDevice.
  SimBeaconProfile demo;
  demo.uuid = SimWorld::serviceUuid();
  demo.major = 1;
  demo.minor = 1;
  demo.inRange = true;
  platform::sim::Ed25519KeyPair::Seed seed{};
  // The seed is the byte sequence 1, 2, 3 and so on, one byte per position.
  for (std::size_t i = 0; i < seed.size(); ++i)
    seed[i] = static_cast<std::uint8_t>(i + 1);
  demo.keySeed = seed;
  world.addBeacon(demo);
  // Recorded straight into the registry and not through range(), so runLoop does not report it
  // again; one pass suffices.
  registry.recordRanged(platform::Beacon{SimWorld::serviceUuid(), 1, 1, 1.0, -60, std::nullopt});
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(linesWith("startScanningAndSignImpl: finished: SUCCESS").size(), 1u);
  EXPECT_EQ(storedEvents().size(), 1u);
}

TEST_F(PipelineTest, StartingTwiceLaunchesOneLoop) {
  addDevice(1);
  range(1);
  // The second call finds the loop already running and only logs that; exactly one validate
  // request follows.
  bcm->start();
  bcm->start();
  ASSERT_TRUE(driver.runUntil([&] { return !bcm->isRunning(); }, 1min));
  EXPECT_EQ(linesWith("start: launching main task").size(), 1u);
  EXPECT_EQ(linesWith("start: already running").size(), 1u);
  EXPECT_EQ(requestsTo(backend::EndpointKind::validate).size(), 1u);
}

// Every failure of one exchange: the exchange ends with its error and the skip line, the mutex
// is released (the second beacon, signed by the same device, is processed), the state returns
// to scanningInProgress, nothing stays parked or connected, and the beacon stays due: once the
// fault is gone the next pass validates it.
TEST_F(PipelineTest, EveryFailureOfAnExchangeSkipsTheBeaconAndTheNextPassValidatesIt) {
  // One failure mode per row. fault adjusts the device profile before it is placed; setUp and
  // tearDown switch a world or backend fault on and off around the first pass. error is the text
  // in the skip line, and lines are substrings expected in order after the row starts.
  struct Row {
    const char* name;
    std::function<void(SimBeaconProfile&)> fault;  // on the device
    std::function<void()> setUp;                   // on the world or the backend
    std::string error;
    std::vector<std::string> lines;
    std::function<void()> tearDown;
  };
  const std::string info = "2C1CB001-FD03-4B10-A8F9-325096B39F47";
  const std::string rx = "2C1CB002-FD03-4B10-A8F9-325096B39F47";
  const std::string tx = "2C1CB003-FD03-4B10-A8F9-325096B39F47";
  // Builds a backend fault that answers with the given HTTP status.
  const auto withStatus = [](int status) {
    backend::Fault f;
    f.status = status;
    return f;
  };
  backend::Fault notBase64;
  // The body is a JSON string that is not valid base64, so the nonce fetch succeeds but decoding
  // fails.
  notBase64.rawBody = "\"not base64!\"";
  const std::vector<Row> rows = {
      {"Bluetooth off",
       {},
       [&] { world.simulateBluetoothPower(false); },
       "bluetoothUnavailable",
       {"Bluetooth not powered on: state=4"},
       [&] { world.simulateBluetoothPower(true); }},
      {"nonce request fails",
       {},
       [&] { emulator.setFault(backend::EndpointKind::nonce, withStatus(503)); },
       "unknown",
       {"signNonce: fetching nonce from server", "Server error (status code 503)."},
       [&] { emulator.clearFaults(); }},
      {"nonce not base64",
       {},
       [&] { emulator.setFault(backend::EndpointKind::nonce, notBase64); },
       "invalidNonceData",
       {"Nonce (base64): not base64!"},
       [&] { emulator.clearFaults(); }},
      {"connection fails with an error",
       [](auto& p) { p.faults.failsToConnect = true; },
       {},
       "Peer removed pairing information.",
       {"didFailToConnect: id=", "resumeConnectionFailed: failed to connect id=",
        " error=Peer removed pairing information."},
       {}},
      {"connection fails without an error",
       [](auto& p) {
         // Without an error attached, the manager reports connectionFailed("unknown").
         p.faults.failsToConnect = true;
         p.faults.failsToConnectWithError = false;
       },
       {},
       "connectionFailed(\"unknown\")",
       {"resumeConnectionFailed: failed to connect id="},
       {}},
      {"service missing",
       [](auto& p) { p.faults.lacksService = true; },
       {},
       "serviceMissing",
       {"discoverCharacteristics: service missing"},
       {}},
      {"tx characteristic missing",
       [](auto& p) { p.faults.lacksCharacteristic = SimWorld::txUuid(); },
       {},
       "characteristicMissing(\"" + tx + "\")",
       {"signNonce: txChar missing"},
       {}},
      {"read without a value",
       [](auto& p) { p.faults.readsReturnNoValue = true; },
       {},
       "readFailed(" + info + ")",
       {"peripheral didUpdateValueFor: no data for char=" + info},
       {}},
      {"write fails",
       [](auto& p) { p.faults.failsWrite = true; },
       {},
       "The device rejected the write.",
       {"signNonce: write failed, cancelling notification listener and rethrowing: The device "
        "rejected the write."},
       {}},
      {"no signature",
       [](auto& p) { p.faults.neverNotifies = true; },
       {},
       "notificationTimeout()",
       {"signNonce: awaiting signature failed or timed out: notificationTimeout()"},
       {}},
      {"signature without a value",
       [](auto& p) { p.faults.notifiesWithoutValue = true; },
       {},
       "readFailed(" + rx + ")",
       {"signNonce: awaiting signature failed or timed out: readFailed(" + rx + ")"},
       {}},
      {"device disconnects mid-exchange",
       [](auto& p) { p.faults.disconnectsMidExchange = true; },
       {},
       "The specified device has disconnected from us.",
       {" error=The specified device has disconnected from us.",
        "signNonce: awaiting signature failed or timed out: The specified device has "
        "disconnected from us."},
       {}},
      {"validation fails",
       {},
       [&] { emulator.setFault(backend::EndpointKind::validate, withStatus(500)); },
       "signatureFailed",
       {"Server error (status code 500).", "signNonce: signature validation failed: unknown",
        "startScanningAndSignImpl: finished: FAILED"},
       [&] { emulator.clearFaults(); }},
  };
  // Each row takes two fresh minors, so row k uses 2k-1 and 2k and never meets an earlier row's
  // beacons.
  std::uint16_t minor = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint16_t first = ++minor, second = ++minor;
    const auto device = addDevice(first, row.fault);
    // The second beacon is registered with the same device's key, so both exchanges go to one
    // device. Its skip shows that the mutex was released after the first failure.
    knowBeacon(second, device);
    range(first);
    range(second);
    if (row.setUp) row.setUp();
    // Cleared so that the count of scanning states below belongs to this row only.
    recorder->states.clear();
    // Log position at the row's start, so per-row line checks ignore earlier rows.
    const std::size_t from = logLines().size();
    // Successes from earlier rows' retries; this pass must add none.
    const auto validatedBefore = linesWith("finished: SUCCESS").size();

    ASSERT_TRUE(runLoop());
    for (auto m : {first, second}) {
      // The fault persists through the pass, so both beacons fail with the same error and neither
      // is stamped.
      EXPECT_EQ(linesWith(skipLine(m, row.error)).size(), 1u) << "minor " << m;
      EXPECT_FALSE(stamped(m));
    }
    for (const auto& line : row.lines)
      expectInOrder({line}, from);
    EXPECT_EQ(linesWith("finished: SUCCESS").size(), validatedBefore);
    ASSERT_FALSE(recorder->states.empty());
    // One return to scanning per exchange, two beacons, two scanningInProgress states.
    EXPECT_EQ(
        std::count(recorder->states.begin(), recorder->states.end(), State::scanningInProgress), 2);
    EXPECT_EQ(recorder->states.back(), State::scanningInProgress);
    expectNothingLeft(device);

    // Both fault sources are removed before the retry: the device profile here, and the world or
    // backend in tearDown.
    world.beacon(device).faults = {};
    if (row.tearDown) row.tearDown();
    // The device that failed is tried again in the next ranging window.
    ASSERT_TRUE(runLoopInNewWindow());
    EXPECT_TRUE(stamped(first));
    EXPECT_TRUE(stamped(second));
    expectNothingLeft(device);
    // Out of the way of the next row.
    world.simulatePhoneLeavesRange(device);
    world.simulateDeviceStopsAdvertising(device);
    silence(first);
    silence(second);
  }
}

// Fails each GATT step in turn with the device's fail count; the next ranging window after each
// failure validates the beacon, and past the last step the exchange succeeds at the first try.
TEST_F(PipelineTest, AFailureAtEveryGattStepSkipsTheBeaconUntilTheNextPass) {
  // Indexed by the step the fail count breaks. At step 4 the subscription fails, which only gets
  // logged, so the error becomes the missing signature's timeout.
  const std::vector<std::string> errors = {
      "Injected failure of GATT step 0 (connect)",
      "Injected failure of GATT step 1 (discover services)",
      "Injected failure of GATT step 2 (discover characteristics)",
      "Injected failure of GATT step 3 (read)",
      // A failed subscription is only logged; the signature then never comes.
      "notificationTimeout()",
      "Injected failure of GATT step 5 (write)",
      "Injected failure of GATT step 6 (notification)",
  };
  const auto device = addDevice(1);
  range(1);
  std::size_t n = 0;
  for (;; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    // A fresh fail count per iteration; with n the exchange breaks at GATT step n.
    auto failCount = std::make_shared<SimFailCount>(n);
    world.beacon(device).failCount = failCount;
    recorder->states.clear();
    const auto validated = linesWith("finished: SUCCESS").size();
    ASSERT_TRUE(runLoop());
    // If the fail count was never reached, the exchange has fewer than n+1 steps and succeeded at
    // once, which ends the loop.
    if (!failCount->reached()) {
      EXPECT_EQ(linesWith("finished: SUCCESS").size(), validated + 1);
      break;
    }
    // Guards the index: a failure beyond the listed steps fails the test here.
    ASSERT_LT(n, errors.size());
    EXPECT_EQ(linesWith(skipLine(1, errors[n])).size(), 1u);
    EXPECT_EQ(linesWith("finished: SUCCESS").size(), validated);
    EXPECT_EQ(recorder->states.back(), State::scanningInProgress);
    expectNothingLeft(device);

    // After the failure, a new window retries the beacon, and it now succeeds.
    ASSERT_TRUE(runLoopInNewWindow());
    EXPECT_EQ(linesWith("finished: SUCCESS").size(), validated + 1);
    expectNothingLeft(device);
    // Makes the just-stamped beacon due again, or the next iteration would find it not available.
    driver.advance(BeaconInfo::kRevalidationInterval);
  }
  // Every listed step failed once before the run with no failure.
  EXPECT_EQ(n, errors.size());
}

TEST_F(PipelineTest, ADeviceThatNeverSignsFailsTheWait3000MsAfterTheWrite) {
  const auto device = addDevice(1, [](auto& p) { p.faults.neverNotifies = true; });
  range(1);
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(linesWith(skipLine(1, "notificationTimeout()")).size(), 1u);
  auto timeOf = [&](const std::string& text) {
    const auto lines = world.storyLinesWith(text);
    EXPECT_EQ(lines.size(), 1u) << text;
    // Story lines start with one character before the time in seconds; stod reads the leading
    // number. A missing line yields -1 after the count expectation has failed.
    return lines.empty() ? -1.0 : std::stod(lines[0].substr(1));
  };
  // The write is answered after the device's 15 ms; the wait begins then.
  const double written = timeOf("ble: write 32 bytes") + 0.015;
  // Virtual time is exact, so the 3 s timeout is checked to a microsecond.
  EXPECT_NEAR(timeOf("ble: cancel connection") - written, 3.0, 1e-6);
  EXPECT_EQ(linesWith("withTimeout: starting timeout=3000ms").size(), 1u);
  expectNothingLeft(device);
}

TEST_F(PipelineTest, AnEmptyValidationStampsTheBeaconAndEmptiesTheStore) {
  const auto first = addDevice(1);
  range(1);
  ASSERT_TRUE(runLoop());
  ASSERT_EQ(storedEvents().size(), 1u);
  // Beacon 1 is already stamped, so within its revalidation interval the next pass signs only
  // beacon 2.
  world.simulatePhoneLeavesRange(first);
  // An empty event list: validation returns no event, yet the beacon is stamped and the stored
  // event of beacon 1 is removed.
  addDevice(2, {}, {});
  range(2);
  ASSERT_TRUE(runLoop());
  EXPECT_TRUE(stamped(2));
  EXPECT_EQ(linesWith("signNonce: signature validation with result uuid=nil").size(), 1u);
  EXPECT_TRUE(storedEvents().empty());
}

TEST_F(PipelineTest, WithoutADatabaseTheProofStillCounts) {
  // setupDatabase is never called on this manager, so inserting the signature fails.
  DatabaseManager unopened(documents / "unopened");
  // The fixture's manager is stopped before it is replaced, so two loops never share the simulated
  // central.
  bcm->stop();
  bcm = std::make_unique<BluetoothCommunicationManager>(
      *world.bluetoothCentral(), runtime, registry, *states, *manager, unopened, logger);
  addDevice(1);
  range(1);
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(linesWith("[ZEM][BCM] Failed to insert signature into local database.").size(), 1u);
  EXPECT_TRUE(stamped(1));
  // The manager is stopped and destroyed here, while the local database it was built with still
  // exists.
  bcm->stop();
  driver.runUntilIdle();
  bcm.reset();
}

TEST_F(PipelineTest, ABeaconIsSignedAgainOnly240SecondsAfterItsValidation) {
  addDevice(1);
  range(1);
  ASSERT_TRUE(runLoop());
  ASSERT_TRUE(stamped(1));
  // The time of the last state heard, scanningInProgress after validation, stands for the
  // validation time.
  const double validatedAt = recorder->times.back();
  // Example: validated at 12.5 s with the clock at 13.0 s, the advance is 238.5 s, reaching 251.5
  // s, one second short of 240 s.
  driver.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(validatedAt + 239 - elapsedSeconds())));
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(linesWith("start: Not available to start signing for " + keyOf(1).description()).size(),
            1u);
  EXPECT_EQ(requestsTo(backend::EndpointKind::validate).size(), 1u);
  // One more second reaches 240 s, and the beacon is signed again.
  driver.advance(1s);
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(requestsTo(backend::EndpointKind::validate).size(), 2u);
}

TEST_F(PipelineTest, AKeyMissingFromTheRegistryIsNotSigned) {
  // processBeacon is called directly for minor 9, which was never ranged, so the registry has no
  // entry for it.
  auto outcome = await([&]() -> boost::asio::awaitable<bool> {
    co_await bcm->processBeacon(keyOf(9));
    co_return true;
  });
  EXPECT_EQ(outcome.error ? describe(outcome.error) : "", "signingUnavailable");
  EXPECT_EQ(linesWith("Not found beacon to start signing&validation process for uuid=" +
                      kProximity + ", major=7, minor=9")
                .size(),
            1u);
  // The beacon is refused before any scan starts.
  EXPECT_TRUE(world.storyLinesWith("ble: scan").empty());
}

// A pass that is stopped while it waits for the exchange mutex skips the beacon with the
// cancellation error and leaves the mutex to its holder.
TEST_F(PipelineTest, AStopWhileWaitingForTheMutexSkipsTheBeaconAndReleasesNothing) {
  addDevice(1);
  range(1);
  // The test holds the exchange mutex, so the loop's first beacon waits for it.
  auto held = await([&]() -> boost::asio::awaitable<bool> {
    co_await bcm->scanMutex.acquire();
    co_return true;
  });
  ASSERT_TRUE(held.value);
  bcm->start();
  driver.runUntilIdle();
  // Stopping while waiting cancels that wait; the loop never reaches the registry check.
  bcm->stop();
  driver.runUntilIdle();
  EXPECT_EQ(linesWith(skipLine(1, "CancellationError()")).size(), 1u);
  EXPECT_TRUE(linesWith("Found available beacon").empty());
  // Still held by the test: another acquirer waits until it lets go.
  auto next = start([&]() -> boost::asio::awaitable<bool> {
    co_await bcm->scanMutex.acquire();
    co_return true;
  });
  driver.runUntilIdle();
  EXPECT_FALSE(next->done);
  // The test's release hands the mutex to next; the following release frees it for the loop.
  bcm->scanMutex.release();
  driver.runUntilIdle();
  EXPECT_TRUE(next->done);
  bcm->scanMutex.release();
  ASSERT_TRUE(runLoop());
  EXPECT_TRUE(stamped(1));
}

// A beacon stamped (by another pass) after this pass took its copy of the registry is not
// signed again: the live entry decides.
TEST_F(PipelineTest, ABeaconStampedAfterTheSnapshotIsNotSignedAgain) {
  const auto device = addDevice(1);
  knowBeacon(2, device);
  range(1);
  range(2);
  // When the first exchange starts, both beacons are stamped, as if another pass had validated
  // them.
  recorder->onState = [&](State s) {
    if (s != State::validationInProgress) return;
    registry.markValidated(keyOf(1));
    registry.markValidated(keyOf(2));
  };
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(requestsTo(backend::EndpointKind::validate).size(), 1u);
  const auto notAvailable =
      linesWith("Not available to start signing&validation process for uuid=");
  ASSERT_EQ(notAvailable.size(), 1u);
  // Which beacon is processed second depends on the snapshot's order, so the skipped minor is read
  // from the log.
  const bool secondSkipped = notAvailable[0].find("minor=2") != std::string::npos;
  EXPECT_EQ(linesWith(skipLine(secondSkipped ? 2 : 1, "signingUnavailable")).size(), 1u);
}

// The device stops advertising while connected; an exchange that fails after connecting leaves
// it disconnected, so it advertises again and the next pass finds it.
TEST_F(PipelineTest, AFailureAfterConnectingLeavesTheDeviceFindable) {
  // The device stops advertising once connected; the missing tx characteristic makes the exchange
  // fail after connecting.
  const auto device = addDevice(1, [](auto& p) {
    p.faults.stopsAdvertisingWhileConnected = true;
    p.faults.lacksCharacteristic = SimWorld::txUuid();
  });
  range(1);
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(linesWith("signNonce: txChar missing").size(), 1u);
  EXPECT_EQ(linesWith("signNonce: exchange failed, disconnecting peripheral id=").size(), 1u);
  // The failed exchange disconnected, which lets the device advertise again.
  EXPECT_EQ(world.connectionCount(device), 0);
  world.beacon(device).faults.lacksCharacteristic.reset();
  newRangingWindow();
  // A longer limit than the default two minutes is not needed; 20 s suffices for the rediscovery
  // and exchange.
  ASSERT_TRUE(runLoop(20s));
  EXPECT_TRUE(stamped(1));
}

TEST_F(PipelineTest, TheScanWaitEndsAfterARangingWindow) {
  const auto device = addDevice(1, [](auto& p) { p.inRange = false; });
  range(1);
  const double started = elapsedSeconds();
  ASSERT_TRUE(runLoop());
  // The scan wait lasts exactly 10 s of virtual time, one ranging window, before the beacon is
  // skipped.
  EXPECT_NEAR(elapsedSeconds() - started, 10.0, 1e-6);
  EXPECT_EQ(linesWith(skipLine(1, "scanningStopped")).size(), 1u);
  EXPECT_FALSE(world.storyLinesWith("ble: stop scan").empty());
  // No peripheral was found, so validation never started; only the return to scanning is heard.
  EXPECT_EQ(recorder->states, std::vector<State>{State::scanningInProgress});
  expectNothingLeft(device);

  world.simulatePhoneEntersRange(device);
  ASSERT_TRUE(runLoop());
  EXPECT_TRUE(stamped(1));
}

// The device leaves range between its discovery and the connection: the platform never answers
// the request. It is given up after 10 s and cancelled, so the platform does not connect later
// behind the SDK's back.
TEST_F(PipelineTest, AConnectionAttemptIsGivenUpAndCancelled) {
  const auto device = addDevice(1);
  range(1);
  bcm->start();
  // Runs until the connect request has gone out, then takes the device away so it is never
  // answered.
  ASSERT_TRUE(
      driver.runUntil([&] { return !world.storyLinesWith("ble: connect ").empty(); }, 1min));
  world.simulatePhoneLeavesRange(device);
  const double connecting = elapsedSeconds();
  ASSERT_TRUE(driver.runUntil([&] { return !bcm->isRunning(); }, 1min));
  // The connect attempt is given up 10 s after the device left range, within 0.1 s.
  EXPECT_NEAR(elapsedSeconds() - connecting, 10.0, 0.1);
  EXPECT_EQ(linesWith(skipLine(1, "connectionFailed(\"timeout\")")).size(), 1u);
  EXPECT_EQ(recorder->states.back(), State::scanningInProgress);
  expectNothingLeft(device);

  world.simulatePhoneEntersRange(device);
  // Five seconds back in range: a connect request still pending would have connected by now.
  driver.advance(5s);
  EXPECT_EQ(world.connectionCount(device), 0) << "no request was left standing";
  ASSERT_TRUE(runLoopInNewWindow());
  EXPECT_TRUE(stamped(1));
}

TEST_F(PipelineTest, BluetoothSwitchedOffMidExchangeFailsEveryWait) {
  const auto device = addDevice(1);
  range(1);
  bcm->start();
  // The power goes off once the nonce write has started, in the middle of the exchange.
  ASSERT_TRUE(driver.runUntil([&] { return !world.storyLinesWith("ble: write").empty(); }, 1min));
  world.simulateBluetoothPower(false);
  ASSERT_TRUE(driver.runUntil([&] { return !bcm->isRunning(); }, 1min));
  EXPECT_EQ(linesWith(skipLine(1, "bluetoothUnavailable")).size(), 1u);
  EXPECT_EQ(recorder->states.back(), State::scanningInProgress);
  expectNothingLeft(device);

  world.simulateBluetoothPower(true);
  ASSERT_TRUE(runLoop());
  EXPECT_TRUE(stamped(1));
}

// A stop and a start in quick succession: the stopped loop unwinds while the new one runs, and
// ending late it must not take the new loop's handle with it (a stop would then miss the loop).
TEST_F(PipelineTest, AStoppedLoopEndingLateLeavesTheNewLoopInCharge) {
  const auto device = addDevice(1);
  range(1);
  bcm->start();
  ASSERT_TRUE(
      driver.runUntil([&] { return !world.storyLinesWith("ble: didConnect").empty(); }, 1min));
  // Stop and start come back to back, while the first loop still holds a connection.
  bcm->stop();
  bcm->start();
  ASSERT_TRUE(driver.runUntil(
      [&] { return !linesWith("start: finished processing all beacons").empty(); }, 1min));
  EXPECT_EQ(linesWith(skipLine(1, "CancellationError()")).size(), 1u);
  // The loop started second must still count as running after the stopped loop has unwound.
  EXPECT_TRUE(bcm->isRunning()) << "the new loop still runs";
  EXPECT_FALSE(stamped(1));

  bcm->stop();
  driver.runUntilIdle();
  EXPECT_FALSE(bcm->isRunning());
  EXPECT_FALSE(stamped(1));
  expectNothingLeft(device);
  ASSERT_TRUE(runLoop());
  EXPECT_TRUE(stamped(1));
}

// One stop scenario: the device adjustment, the story line that must appear before the stop, and
// the log lines expected after it in order.
struct StopCase {
  const char* name;
  std::function<void(SimBeaconProfile&)> device;
  const char* waitingFor;  // the story line after which the stop comes
  std::vector<std::string> lines;
};

// A stop fails the wait in progress with the cancellation error; the stop's cleanup line comes
// before any waiter's line; no further beacon is processed, nothing stays parked, and the
// host hears no state after the stop.
TEST_F(PipelineTest, AStopEndsTheWaitInProgressAndTheLoop) {
  // One case stops during the scan wait and the other during the signature wait; in both, the
  // second beacon of the same device is never reached.
  const std::vector<StopCase> cases = {
      {"scan wait",
       [](auto& p) { p.inRange = false; },
       "ble: scan for",
       {"stop: completed cleanup", "cancelScanContinuation: cancelling scan"}},
      {"signature wait",
       [](auto& p) { p.faults.neverNotifies = true; },
       "stays silent",
       {"stop: completed cleanup",
        "signNonce: awaiting signature failed or timed out: CancellationError()"}},
  };
  std::uint16_t minor = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t first = ++minor, second = ++minor;
    const auto device = addDevice(first, c.device);
    knowBeacon(second, device);
    range(first);
    range(second);
    const std::size_t from = logLines().size();
    bcm->start();
    ASSERT_TRUE(driver.runUntil([&] { return !world.storyLinesWith(c.waitingFor).empty(); }, 1min));
    // One more second puts the loop well inside the wait before it is stopped.
    driver.advance(1s);
    // Cleared just before the stop, so any state reported afterwards shows up.
    recorder->states.clear();
    bcm->stop();
    driver.runUntilIdle();
    // 30 s exceeds the waits' timeouts, so a late timer or state report would surface.
    driver.advance(30s);

    auto lines = c.lines;
    // The skip line's beacon text is taken from the log and appended after the cleanup lines.
    const auto skipped = linesWith("due to error: CancellationError()", from);
    ASSERT_EQ(skipped.size(), 1u);
    lines.push_back(skipped[0]);
    // The loop ends at the next beacon instead of processing it.
    lines.push_back("start: cancelled before processing beacon");
    expectInOrder(lines, from);
    EXPECT_EQ(linesWith("Found available beacon", from).size(), 1u);
    EXPECT_TRUE(recorder->states.empty());
    EXPECT_TRUE(linesWith("start: finished processing all beacons", from).empty());
    expectNothingLeft(device);
    world.simulatePhoneLeavesRange(device);
    world.simulateDeviceStopsAdvertising(device);
  }
}

// A central that reports its first state only a while after it was made.
template <int Milliseconds>
class CentralStartingLate : public PipelineTest {
 protected:
  // Passes a timing in which the central reports its first state only after the template's
  // milliseconds.
  CentralStartingLate() : PipelineTest(timing()) {}
  static SimWorld::Timing timing() {
    SimWorld::Timing t;
    t.centralStartup = std::chrono::milliseconds(Milliseconds);
    return t;
  }
};
using CentralStartingIn2s = CentralStartingLate<2000>;
using CentralStartingIn5s = CentralStartingLate<5000>;

TEST_F(CentralStartingIn2s, TheFirstPassWaitsForTheFirstStateReport) {
  addDevice(1);
  range(1);
  // A 2 s startup falls within the first pass's wait for a state report, so the pass signs
  // normally.
  ASSERT_TRUE(runLoop());
  EXPECT_TRUE(stamped(1));
  EXPECT_TRUE(linesWith("Bluetooth not powered on").empty());
}

TEST_F(CentralStartingIn5s, AStateStillUnknownAfterTheWaitCountsAsUnavailable) {
  const auto device = addDevice(1);
  range(1);
  ASSERT_TRUE(runLoop());
  // Five seconds is longer than that wait, so the still unknown state is treated as Bluetooth
  // unavailable.
  EXPECT_EQ(linesWith("Bluetooth not powered on: state=0").size(), 1u);
  EXPECT_EQ(linesWith(skipLine(1, "bluetoothUnavailable")).size(), 1u);
  expectNothingLeft(device);
  // By the second pass the central has reported its state, and the beacon is signed.
  ASSERT_TRUE(runLoop());
  EXPECT_TRUE(stamped(1));
}

}  // namespace
}  // namespace zem
