#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Task.h"
#include "zem/PresenceProofResponseDto.h"
#include "zemSdk/ble/BleCentral.h"
#include "zemSdk/infra/AsyncMutex.h"
#include "zemSdk/network/dto/PresenceProofRequestDto.h"
#include "zemSdk/scanning/BeaconInfo.h"
#include "zemSdk/scanning/BeaconKey.h"

namespace zem {

namespace runtime {
class Runtime;
}
class BluetoothScannerManager;
class ConnectionStateProvider;
class DatabaseManager;
class LogManager;
class NetworkManager;

// The signing and validation pipeline over the BLE central. For each beacon of the found-beacon
// registry that is due and heard now, one at a time (`scanMutex`), it scans for the beacon's own
// device (the peripheral the platform linked to the beacon), or where there is no link for the
// first device found that no other beacon heard now names as its own; it fetches a nonce from
// the backend, has the device sign it, sends the proof to the backend for validation, stamps the
// beacon and stores the events the backend returned. It moves the presence state to
// validationInProgress and back to scanningInProgress on the way.
//
// A failed or refused attempt is not repeated with the same peripheral in the same ranging
// window, and a beacon has at most BeaconInfo::kFailuresPerWindow failed attempts per window.
// The pipeline never stops for good: the scan wait and a connection attempt are bounded, an
// exchange that fails after connecting disconnects its device, and a stop ends every loop.
//
// Runs on the SDK's main executor only, like the central it drives: no lock.
class BluetoothCommunicationManager {
 public:
  using Bytes = platform::Bytes;
  using PeripheralPtr = BleCentral::PeripheralPtr;

  // How long one beacon waits for its device to show: a ranging window.
  static constexpr std::chrono::seconds kScanTimeout{10};
  // How long a fresh central may take to report its first state.
  static constexpr std::chrono::seconds kFirstStateWait{3};
  static constexpr std::uint64_t kSignatureWaitMs = 3000;

  // Every collaborator comes in here; none is owned except the central manager made on
  // `bluetooth`. REQUIRES: they outlive this object.
  BluetoothCommunicationManager(platform::BluetoothCentral& bluetooth, runtime::Runtime& runtime,
                                BluetoothScannerManager& registry, ConnectionStateProvider& states,
                                NetworkManager& network, DatabaseManager& database,
                                LogManager& log);
  // Ends the loop; the object must not be destroyed while an exchange of it still runs.
  ~BluetoothCommunicationManager();
  BluetoothCommunicationManager(const BluetoothCommunicationManager&) = delete;
  BluetoothCommunicationManager& operator=(const BluetoothCommunicationManager&) = delete;

  // Returns the process-wide manager, wired to the process-wide registry, state holder, backend
  // client, database and logger, on the installed platform's Bluetooth.
  static BluetoothCommunicationManager& shared();

  // Launches the loop over the registry unless one is running; does not wait for it.
  void start();
  // Ends the loop and every exchange: fails every parked completion with CancellationError and
  // drops the connections. Those waiting resume afterwards, not inside this call.
  void stop();
  // Whether a loop is running (`mainTask` is set).
  bool isRunning() const { return static_cast<bool>(mainTask); }

  // One loop step for `key`: checks the live entry, then signs, validates and stores.
  boost::asio::awaitable<void> processBeacon(BeaconKey key);
  boost::asio::awaitable<std::vector<PresenceProofResponseDto>> startScanningAndSignImpl(
      BeaconKey key, platform::Beacon beacon);
  boost::asio::awaitable<PresenceProofRequestDto> signNonce(PeripheralPtr peripheral,
                                                            platform::Beacon beacon,
                                                            std::uint64_t signatureWaitMs);
  boost::asio::awaitable<Bytes> fetchNonceFromServerAsData();
  boost::asio::awaitable<std::vector<PresenceProofResponseDto>> validateSignature(
      PresenceProofRequestDto request);

  BleCentral& central() { return central_; }

  // One device exchange at a time, across loops.
  AsyncMutex scanMutex;

 private:
  // The Base58 texts of the device's public key and of its signature.
  struct SignedNonce {
    std::string publicKey;
    std::string signature;
  };

  // The connected part of signNonce: discovers the service and its characteristics, reads the
  // key, has the device sign `nonce` and waits for the signature.
  boost::asio::awaitable<SignedNonce> exchange(PeripheralPtr peripheral, Bytes nonce,
                                               std::uint64_t signatureWaitMs);
  boost::asio::awaitable<void> mainLoop(std::shared_ptr<runtime::Task<>> self,
                                        std::weak_ptr<bool> alive);
  // Why a beacon is not attempted now, or nothing when it is due.
  static std::optional<std::string_view> notDueReason(const BeaconInfo& info);
  // Waits, for at most kScanTimeout, for `advertiser`; without one (or when it failed in this
  // window), for the first device that may sign for `key`. When the advertiser does not show,
  // the first device found that may sign stands in.
  boost::asio::awaitable<PeripheralPtr> scanForPeripheral(BeaconKey key,
                                                          std::optional<platform::Uuid> advertiser);
  // Whether `peripheral` may sign for `key`: it has not failed for it in this window, and it is
  // `advertiser` or no other beacon heard now names it as its own.
  bool maySign(const PeripheralPtr& peripheral, const BeaconKey& key,
               const std::optional<platform::Uuid>& advertiser);
  // Ends an attempt with `failure`: counts it for `key` (with `peripheral`, when one was
  // reached) and reports scanningInProgress. An attempt a stop ended (`stopped`) counts nothing,
  // sets no state (the scanner has reported the stop already) and fails with CancellationError.
  [[noreturn]] void failAttempt(bool stopped, const BeaconKey& key, const PeripheralPtr& peripheral,
                                const std::exception_ptr& failure);
  // Fails a backend call: CancellationError when a stop ended it (`stopped`), otherwise
  // `unknown` after the error's user message is logged; other errors pass unchanged.
  [[noreturn]] void failRequest(bool stopped, const std::exception_ptr& failure);
  void storeEvents(const std::vector<PresenceProofResponseDto>& events);
  void log(std::string_view text);

  boost::asio::any_io_executor main_;
  BluetoothScannerManager& registry_;
  ConnectionStateProvider& states_;
  NetworkManager& network_;
  DatabaseManager& database_;
  LogManager& log_;
  BleCentral central_;
  runtime::Task<> mainTask;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zem
