// Presence proofs through the whole pipeline: for each due beacon of the registry, a scan, a nonce
// from the in-process backend emulator, a GATT exchange with a simulated device that signs with a
// real Ed25519 key, validation by the emulator, the registry stamp and the store's replace. One
// kept-alive TLS connection carries every request; the first proof is made outside the
// measurement, so it pays for the handshake and the first-use set-up. The radio runs on virtual
// time; the network is real (loopback TLS to the emulator's own thread).
//
// Each benchmark runs with the store open (argument 1: every proof replaces the stored events in
// one SQLite transaction, committed to disk) and without (argument 0: the pipeline logs that it
// cannot store and goes on), to show the commit's share.
//
// BM_ProofsWithoutLatency: every simulated latency is zero. Reports proofs per second of wall time
// and the CPU time per proof of the thread that runs the SDK (the simulated world and device run
// there too; the emulator serves from its own thread).
//
// BM_ProofsWithRealisticLatency: every GATT step (and the advertisement the scan waits for) takes
// one 15 ms connection interval of virtual time, and the emulator delays each answer by 40 ms of
// real time, standing for the network's round trip. Reports the time per proof (virtual plus real)
// beyond those injected latencies: the SDK's own work, plus the emulator's and loopback TLS.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "BackendEmulator.h"
#include "platform/linux/BeastHttpTransport.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/sim/SimBluetoothCentral.h"
#include "platform/sim/SimWorld.h"
#include "platform/sim/VirtualClock.h"
#include "platform/sim/VirtualTimeDriver.h"
#include "runtime/Runtime.h"
#include "zemSdk/ble/BluetoothCommunicationManager.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/network/InMemoryCredentialStore.h"
#include "zemSdk/network/NetworkManager.h"
#include "zemSdk/scanning/BluetoothScannerManager.h"
#include "zemSdk/state/ConnectionStateProvider.h"
#include "zemSdk/store/DatabaseManager.h"

namespace {
using namespace zem;
using namespace std::chrono_literals;
using platform::sim::SimWorld;

constexpr int kProofs = 100;
constexpr std::uint16_t kMajor = 7;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One device in range signs for every beacon; the emulator knows its key for each of them.
class Rig {
 public:
  Rig(platform::sim::SimLatencies latencies, bool store)
      : documents_(std::filesystem::temp_directory_path() / ("zem-bench-" + backend::randomHex(4))),
        files_(documents_),
        logger_(files_),
        database_(documents_),
        states_([] { return nullptr; }, logger_) {
    backend::BackendEmulator::Options o;
    o.seed = backend::BackendEmulator::defaultSeed();
    emulator_ = std::make_unique<backend::BackendEmulator>(std::move(o));
    platform::BeastHttpTransport::Options options;
    options.extraCaFile = emulator_->caFile().string();
    options.serialExecutor = true;
    NetworkManager::Config config;
    config.runtime = &runtime_;
    config.transport = std::make_shared<platform::BeastHttpTransport>(runtime_.main(), options);
    config.credentials = std::make_shared<InMemoryCredentialStore>(
        "demo-api-key", emulator_->issueAccessToken(), "demo-refresh-token");
    config.logger = &logger_;
    config.origin = [origin = emulator_->origin()] { return origin; };
    config.console = [](std::string_view) {};
    network_ = std::make_unique<NetworkManager>(std::move(config));
    if (store) database_.setupDatabase();

    world_ = std::make_unique<SimWorld>(runtime_.main(), 7);
    platform::sim::SimBeaconProfile device;
    device.uuid = SimWorld::serviceUuid();
    device.inRange = true;
    device.latencies = latencies;
    device.signingDelay = 0ms;
    device_ = world_->addBeacon(device);
    bcm_ = std::make_unique<BluetoothCommunicationManager>(
        *world_->bluetoothCentral(), runtime_, registry_, states_, *network_, database_, logger_);
  }

  ~Rig() {
    bcm_->stop();
    drain();
    bcm_.reset();
    world_.reset();
    network_.reset();
    drain();
    std::error_code ignored;
    std::filesystem::remove_all(documents_, ignored);
  }

  // Enters `count` new beacons, each known to the backend as signed by the device.
  void addBeacons(int count) {
    for (int i = 0; i < count; ++i) {
      backend::Seed::Beacon known;
      known.major = kMajor;
      known.minor = nextMinor_;
      known.publicKey = world_->devicePublicKey(device_);
      known.eventIds = {"evt-harbour-2027"};
      emulator_->addBeacon(known);
      registry_.recordRanged(
          platform::Beacon{SimWorld::serviceUuid(), kMajor, nextMinor_, 1.0, -60, std::nullopt});
      ++nextMinor_;
    }
  }

  // Runs one pass over the registry to its end.
  void runLoop() {
    bcm_->start();
    driver_.runUntil([&] { return !bcm_->isRunning(); });
  }

  // Virtual time elapsed since the rig was made.
  std::chrono::duration<double> virtualElapsed() const { return clock_.steadyNow() - start_; }

  backend::BackendEmulator& emulator() { return *emulator_; }
  platform::sim::SimWorld& world() { return *world_; }

  // Proofs completed so far: the beacons stamped.
  int proofs() const {
    int n = 0;
    for (const auto& [key, info] : registry_.snapshot())
      n += info.lastValidationAt ? 1 : 0;
    return n;
  }

 private:
  void drain() { driver_.runUntilIdle(); }

  std::filesystem::path documents_;
  platform::sim::VirtualClock clock_;
  Clock::SteadyPoint start_ = clock_.steadyNow();
  runtime::Runtime runtime_{runtime::Runtime::Mode::manual};
  platform::sim::VirtualTimeDriver driver_{runtime_.mainContext(), clock_};
  platform::LinuxFiles files_;
  LogManager logger_;
  DatabaseManager database_;
  BluetoothScannerManager registry_;
  ConnectionStateProvider states_;
  std::unique_ptr<backend::BackendEmulator> emulator_;
  std::unique_ptr<NetworkManager> network_;
  std::unique_ptr<SimWorld> world_;
  std::size_t device_ = 0;
  std::unique_ptr<BluetoothCommunicationManager> bcm_;
  std::uint16_t nextMinor_ = 1;
};

void BM_ProofsWithoutLatency(benchmark::State& state) {
  platform::sim::SimLatencies none{0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms};
  Rig rig(none, state.range(0) != 0);
  rig.addBeacons(1);
  rig.runLoop();
  if (rig.proofs() != 1) {
    state.SkipWithError("the warm-up proof failed");
    return;
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    rig.addBeacons(kProofs);
    const double cpuStart = threadCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    rig.runLoop();
    cpu = threadCpuSeconds() - cpuStart;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  }
  if (rig.proofs() != kProofs + 1) state.SkipWithError("a proof failed");
  state.counters["proofs_per_second"] = kProofs / wall;
  state.counters["cpu_ms_per_proof"] = cpu / kProofs * 1e3;
  state.counters["tls_handshakes"] = static_cast<double>(rig.emulator().counters().handshakes);
}
BENCHMARK(BM_ProofsWithoutLatency)
    ->ArgName("store")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ProofsWithRealisticLatency(benchmark::State& state) {
  constexpr auto kStep = 15ms;
  constexpr auto kRoundTrip = 40ms;
  platform::sim::SimLatencies realistic{kStep, kStep, kStep, kStep, kStep, kStep, 0ms};
  Rig rig(realistic, state.range(0) != 0);
  rig.addBeacons(1);
  rig.runLoop();
  if (rig.proofs() != 1) {
    state.SkipWithError("the warm-up proof failed");
    return;
  }
  backend::Fault roundTrip;
  roundTrip.delay = kRoundTrip;
  rig.emulator().setFault(backend::EndpointKind::nonce, roundTrip);
  rig.emulator().setFault(backend::EndpointKind::validate, roundTrip);
  // Advertisement, connection, services, characteristics, read, write (with the nonce reaching
  // the device) and the notification; two round trips (nonce and validate).
  const std::chrono::duration<double> injected = 7 * kStep + 2 * kRoundTrip;
  double elapsed = 0;
  for (auto _ : state) {
    rig.addBeacons(kProofs);
    const auto virtualStart = rig.virtualElapsed();
    const auto wallStart = std::chrono::steady_clock::now();
    rig.runLoop();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
    elapsed = (wall + rig.virtualElapsed() - virtualStart).count();
  }
  if (rig.proofs() != kProofs + 1) state.SkipWithError("a proof failed");
  const double perProof = elapsed / kProofs;
  state.counters["ms_per_proof"] = perProof * 1e3;
  state.counters["injected_ms_per_proof"] = injected.count() * 1e3;
  state.counters["added_ms_per_proof"] = (perProof - injected.count()) * 1e3;
  state.counters["added_percent"] = (perProof - injected.count()) / injected.count() * 100;
  state.counters["tls_handshakes"] = static_cast<double>(rig.emulator().counters().handshakes);
}
BENCHMARK(BM_ProofsWithRealisticLatency)
    ->ArgName("store")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
