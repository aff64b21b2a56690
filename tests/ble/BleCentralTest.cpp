/*
 * Exercises BleCentral's GATT operations one at a time against simulated devices whose requests
 * stay pending until the test answers them, plus the textual forms of BLEError. The fixture
 * supplies the world, the virtual-time driver and start/await, which run a coroutine and record
 * its outcome. handDevice places and scans for a device, answer settles the single pending
 * request, and connectAndDiscover chains connect, service and characteristic discovery. Each of
 * these drives the world until idle before and after answering. Characteristics come back as info,
 * rx and tx, which the tests pick with at(0), at(1) and at(2).
 */
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "ble/PipelineFixture.h"
#include "runtime/Timer.h"
#include "zemSdk/ble/BLEError.h"

namespace zem {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::sim::SimAnswer;
using platform::sim::SimRequest;
using platform::sim::SimWorld;
using CharacteristicPtr = BleCentral::CharacteristicPtr;
using PeripheralPtr = BleCentral::PeripheralPtr;

// The central's GATT operations one at a time, against devices the test answers by hand.
class BleCentralTest : public test::PipelineTest {
 protected:
  BleCentral& central() { return bcm->central(); }

  // Places a device whose requests the test answers, and finds it.
  PeripheralPtr handDevice(std::uint16_t minor) {
    // answerByHand keeps every request to this device pending until answer() handles it.
    const auto index = addDevice(minor, [](auto& p) { p.answerByHand = true; });
    // Waits up to one second of virtual time for the central to power on before scanning.
    EXPECT_TRUE(driver.runUntil(
        [&] { return central().state() == platform::CentralManagerState::poweredOn; }, 1s));
    central().scanForPeripherals();
    // Held by a shared pointer so the scan wait outlives this call while the awaited lambda still
    // uses it.
    auto scan = std::make_shared<BleCentral::ScanWait>(central().parkScanContinuation());
    auto found = await([scan] { return scan->wait(); });
    central().stopScan();
    // The found peripheral must be the device just placed, which is why tests stop the previous
    // device advertising first.
    EXPECT_EQ((*found.value)->identifier(), world.deviceIdentifier(index));
    return *found.value;
  }

  // Answers the one request waiting, which must be of `kind`.
  void answer(SimRequest::Kind kind, SimAnswer a = {}) {
    // Running until idle first lets the operation's request reach the world; running again after
    // answering lets the SDK handle the answer.
    driver.runUntilIdle();
    const auto pending = world.pendingRequests();
    // An ASSERT failure returns from this helper only; the calling test goes on and reports its
    // own failures.
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_EQ(pending[0].kind, kind);
    world.answer(pending[0].id, std::move(a));
    driver.runUntilIdle();
  }

  // Connects `p` and discovers its service and characteristics; returns info, rx, tx.
  std::vector<CharacteristicPtr> connectAndDiscover(const PeripheralPtr& p) {
    // start, unlike await, returns while connect is still parked, so the request can be answered
    // next.
    auto connected = start([&] { return central().connect(p); });
    answer(SimRequest::Kind::connect);
    EXPECT_TRUE(connected->done);
    // Wraps the void discovery in a coroutine returning true, so its outcome has a value to check.
    auto services = start([&]() -> awaitable<bool> {
      std::vector<platform::Uuid> wanted{central().serviceUUID};
      co_await central().discoverServices(p, wanted);
      co_return true;
    });
    answer(SimRequest::Kind::discoverServices);
    EXPECT_TRUE(services->value);
    auto characteristics = start([&] {
      std::vector<platform::Uuid> wanted{central().infoUUID, central().rxUUID, central().txUUID};
      return central().discoverCharacteristics(p, central().serviceUUID, wanted);
    });
    answer(SimRequest::Kind::discoverCharacteristics);
    EXPECT_TRUE(characteristics->value);
    // An empty vector on failure makes a later at() throw instead of reading past the end.
    return characteristics->value.value_or(std::vector<CharacteristicPtr>{});
  }

  // Switches notifications of `c` on.
  void subscribe(const PeripheralPtr& p, const CharacteristicPtr& c) {
    central().setNotify(p, c, true);
    answer(SimRequest::Kind::setNotify);
    ASSERT_TRUE(c->isNotifying());
  }

  // Gives "no error" for a success, so a mismatch in EXPECT_EQ shows what happened instead.
  template <typename T>
  static std::string errorOf(const test::Outcome<T>& outcome) {
    return outcome.error ? describe(outcome.error) : "no error";
  }
};

// A connect of a peripheral that is already connected returns it at once, logs that once, sends no
// new connect to the world and parks nothing.
TEST_F(BleCentralTest, ConnectingAConnectedPeripheralRequestsAndParksNothing) {
  const auto p = handDevice(1);
  connectAndDiscover(p);
  // Counting the connect story lines first lets the test see that the second connect adds none.
  const auto connectsBefore = world.storyLinesWith("ble: connect ").size();
  auto again = await([&] { return central().connect(p); });
  EXPECT_EQ(*again.value, p);
  EXPECT_EQ(linesWith("connect: already connected").size(), 1u);
  EXPECT_EQ(world.storyLinesWith("ble: connect ").size(), connectsBefore);
  EXPECT_EQ(central().parkedCount(), 0u);
}

// A read and a notification wait parked on the same characteristic: the value answering the read
// goes to the read alone. The next notification reaches the listener, and a further one finds
// nobody waiting and is only logged.
TEST_F(BleCentralTest, AValueGoesToAParkedReadBeforeAParkedNotification) {
  const auto p = handDevice(1);
  const auto rx = connectAndDiscover(p).at(1);
  subscribe(p, rx);
  auto listener =
      std::make_shared<BleCentral::NotificationListener>(central().awaitNotification(p, rx));
  auto read = start([&] { return central().readCharacteristic(p, rx); });
  // Answers the read with the bytes {1, 2}.
  answer(SimRequest::Kind::read, SimAnswer{std::nullopt, platform::Bytes{1, 2}});
  EXPECT_EQ(read->value, (platform::Bytes{1, 2}));
  EXPECT_EQ(central().parkedCount(), 1u) << "the notification wait stays parked";

  // The listener is shared with the lambda so it lives as long as the wait.
  auto notified = start([listener] { return listener->wait(); });
  world.simulateNotification(0, SimWorld::rxUuid(), platform::Bytes{3});
  driver.runUntilIdle();
  EXPECT_EQ(notified->value, (platform::Bytes{3}));

  // The listener took its one value above, so this notification has no continuation to resume.
  world.simulateNotification(0, SimWorld::rxUuid(), platform::Bytes{4});
  driver.runUntilIdle();
  EXPECT_EQ(linesWith("peripheral didUpdateValueFor: no continuation waiting for char=" +
                      SimWorld::rxUuid().text())
                .size(),
            1u);
}

// An answer with neither value nor error fails both waits parked on rx with readFailed(rx), logs
// the missing data once and leaves nothing parked.
TEST_F(BleCentralTest, AnUpdateWithoutValueOrErrorFailsTheParkedReadAndNotification) {
  const auto p = handDevice(1);
  const auto rx = connectAndDiscover(p).at(1);
  auto listener =
      std::make_shared<BleCentral::NotificationListener>(central().awaitNotification(p, rx));
  // The notification wait is started first so both waits are parked when the answer arrives.
  auto notified = start([listener] { return listener->wait(); });
  auto read = start([&] { return central().readCharacteristic(p, rx); });
  answer(SimRequest::Kind::read, SimAnswer{});
  const std::string expected = "readFailed(" + SimWorld::rxUuid().text() + ")";
  EXPECT_EQ(errorOf(*read), expected);
  EXPECT_EQ(errorOf(*notified), expected);
  EXPECT_EQ(linesWith("peripheral didUpdateValueFor: no data for char=").size(), 1u);
  EXPECT_EQ(central().parkedCount(), 0u);
}

// Asking for characteristics before services were discovered fails with serviceMissing locally; no
// request reaches the world.
TEST_F(BleCentralTest, CharacteristicsOfAServiceNotDiscoveredAreNotRequested) {
  const auto p = handDevice(1);
  // Connects without discovering any service.
  auto connected = start([&] { return central().connect(p); });
  answer(SimRequest::Kind::connect);
  auto characteristics = await([&] {
    std::vector<platform::Uuid> wanted{central().infoUUID};
    return central().discoverCharacteristics(p, central().serviceUUID, wanted);
  });
  EXPECT_EQ(errorOf(characteristics), "serviceMissing");
  EXPECT_EQ(linesWith("discoverCharacteristics: service missing").size(), 1u);
  EXPECT_TRUE(world.pendingRequests().empty());
}

// A write without response completes without any answer and parks nothing, and a later write
// callback finds nothing to resume.
TEST_F(BleCentralTest, AWriteWithoutResponseReturnsAtOnceAndParksNothing) {
  const auto p = handDevice(1);
  const auto tx = connectAndDiscover(p).at(2);
  auto written = start([&]() -> awaitable<bool> {
    // One byte of value 9, hence size=1 in the expected log line.
    const platform::Bytes data(1, 9);
    co_await central().writeCharacteristic(p, tx, data, false);
    co_return true;
  });
  driver.runUntilIdle();
  EXPECT_TRUE(written->value);
  EXPECT_EQ(central().parkedCount(), 0u);
  EXPECT_EQ(linesWith("writeCharacteristic: writing to char=" + SimWorld::txUuid().text() +
                      " size=1 withResponse=false")
                .size(),
            1u);
  // An answer nobody waits for changes nothing.
  central().didWriteValue(*p, tx, std::nullopt);
  driver.runUntilIdle();
  EXPECT_EQ(central().parkedCount(), 0u);
}

// Sleeps on SDK time, so under the virtual clock the delay costs no real time.
awaitable<platform::Bytes> bytesAfter(std::chrono::milliseconds d, platform::Bytes value) {
  co_await runtime::sleepFor(d);
  co_return value;
}

// withTimeout takes milliseconds. A 100 ms operation wins against 3000 ms after exactly 0.1 s of
// virtual time, and a one-hour operation loses after exactly 3 s with notificationTimeout.
TEST_F(BleCentralTest, WithTimeoutReturnsInTimeOrFailsWithNotificationTimeout) {
  const platform::Bytes seven(1, 7);
  const double t0 = elapsedSeconds();
  auto quick = await([&] { return central().withTimeout(3000, bytesAfter(100ms, seven)); });
  EXPECT_EQ(quick.value, (platform::Bytes{7}));
  // A tolerance of 1e-9 works because virtual time jumps exactly to each announced deadline.
  EXPECT_NEAR(elapsedSeconds() - t0, 0.1, 1e-9);
  EXPECT_EQ(linesWith("withTimeout: operation completed before timeout").size(), 1u);

  const double t1 = elapsedSeconds();
  auto slow = await([&] { return central().withTimeout(3000, bytesAfter(1h, seven)); });
  EXPECT_EQ(errorOf(slow), "notificationTimeout()");
  EXPECT_NEAR(elapsedSeconds() - t1, 3.0, 1e-9);
  // Both calls log their start, hence two lines.
  EXPECT_EQ(linesWith("withTimeout: starting timeout=3000ms").size(), 2u);
}

// Only the exchange's own peripheral fails the exchange's waits when it disconnects.
TEST_F(BleCentralTest, ADisconnectionFailsTheWaitsOfItsOwnExchangeOnly) {
  // Device 0 is connected first, then stops advertising so the next scan can only find device 1.
  const auto other = handDevice(1);
  connectAndDiscover(other);
  world.simulateDeviceStopsAdvertising(0);
  const auto p = handDevice(2);
  const auto info = connectAndDiscover(p).at(0);
  auto read = start([&] { return central().readCharacteristic(p, info); });
  // Losing the other peripheral leaves this exchange's read parked.
  world.simulateDisconnection(0, platform::PlatformError{7, "gone"});
  driver.runUntilIdle();
  EXPECT_FALSE(read->done);
  world.simulateDisconnection(1, platform::PlatformError{7, "gone too"});
  driver.runUntilIdle();
  // The read fails with the platform error's message as its text.
  EXPECT_EQ(errorOf(*read), "gone too");
  EXPECT_EQ(central().parkedCount(), 0u);
}

// A stop fails what is parked, drops every connection with the presence service and the
// exchange's pending connection attempt; those waiting hear of it after the stop has finished.
TEST_F(BleCentralTest, AStopFailsEveryWaitAndDropsEveryConnection) {
  // The read parks on the connected device, and the connect to the second device parks as well,
  // giving two parked waits.
  const auto connected = handDevice(1);
  const auto info = connectAndDiscover(connected).at(0);
  auto read = start([&] { return central().readCharacteristic(connected, info); });
  // Stops device 0 advertising so handDevice(2) finds the new device.
  world.simulateDeviceStopsAdvertising(0);
  const auto connecting = handDevice(2);
  auto connect = start([&] { return central().connect(connecting); });
  driver.runUntilIdle();
  ASSERT_EQ(central().parkedCount(), 2u);

  // Only log lines written from here on are checked for order.
  const std::size_t from = logLines().size();
  bcm->stop();
  // The stop fails the waits without resuming them inside itself; they hear of it on the next
  // driver run.
  EXPECT_FALSE(read->done) << "not inside the stop";
  driver.runUntilIdle();
  EXPECT_EQ(errorOf(*read), "CancellationError()");
  EXPECT_EQ(errorOf(*connect), "CancellationError()");
  EXPECT_EQ(central().parkedCount(), 0u);
  // Both devices end up without a connection: the connected one is dropped, and the attempt in
  // progress is cancelled.
  EXPECT_EQ(world.connectionCount(0), 0);
  EXPECT_EQ(connecting->state(), platform::PeripheralState::disconnected);
  expectInOrder(
      {"stop: invoked", "stop: disconnecting peripheral id=" + world.deviceIdentifier(0).text(),
       "stop: cancelling the connection of peripheral id=" + world.deviceIdentifier(1).text(),
       "stop: completed cleanup"},
      from);
}

// Cases carrying a string payload quote it, UUID payloads appear unquoted, and cases without
// payload print their bare name, except notificationTimeout, which prints empty parentheses.
TEST(BLEErrorTest, TextualFormsNameTheCaseAndItsPayload) {
  const auto rx = SimWorld::rxUuid();
  const std::vector<std::pair<BLEError, std::string>> cases = {
      {BLEError::connectionFailed("unknown"), "connectionFailed(\"unknown\")"},
      {BLEError::characteristicMissing("2C1CB003-FD03-4B10-A8F9-325096B39F47"),
       "characteristicMissing(\"2C1CB003-FD03-4B10-A8F9-325096B39F47\")"},
      {BLEError::readFailed(rx), "readFailed(2C1CB002-FD03-4B10-A8F9-325096B39F47)"},
      {BLEError::notificationTimeout(), "notificationTimeout()"},
      {BLEError::writeFailed(rx), "writeFailed(2C1CB002-FD03-4B10-A8F9-325096B39F47)"},
      {BLEError::bluetoothUnavailable(), "bluetoothUnavailable"},
      {BLEError::signingUnavailable(), "signingUnavailable"},
      {BLEError::scanningStopped(), "scanningStopped"},
      {BLEError::serviceMissing(), "serviceMissing"},
      {BLEError::invalidNonceData(), "invalidNonceData"},
      {BLEError::signatureFailed(), "signatureFailed"},
      {BLEError::unknown(), "unknown"},
  };
  // Each error's what() must equal its expected text exactly.
  for (const auto& [error, text] : cases)
    EXPECT_EQ(std::string(error.what()), text);
}

}  // namespace
}  // namespace zem
