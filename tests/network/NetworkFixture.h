#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendEmulator.h"
#include "platform/linux/BeastHttpTransport.h"
#include "platform/linux/LinuxFiles.h"
#include "runtime/Timer.h"
#include "support/VirtualTime.h"
#include "zem/ProtocolUuids.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/network/InMemoryCredentialStore.h"
#include "zemSdk/network/NetworkManager.h"

namespace zem::test {

// The outcome of one awaited call.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;

  // The NetworkError the call failed with; fails the test for anything else.
  NetworkError networkError() const {
    EXPECT_TRUE(error) << "the call succeeded";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const NetworkError& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a NetworkError: " << e.what();
    }
    return NetworkError::unknown(nullptr);
  }
};

// A backend client on virtual time against an in-process emulator over real TLS.
class NetworkTest : public VirtualTimeTest {
 protected:
  static constexpr const char* kApiKey = "test-api-key-5f1c";
  static constexpr const char* kRefreshToken = "test-refresh-token-9a7e";
  static inline const backend::Bytes kDeviceSeed = [] {
    backend::Bytes b;
    for (int i = 1; i <= 32; ++i)
      b.push_back(static_cast<std::uint8_t>(i));
    return b;
  }();

  NetworkTest()
      : emulator(makeEmulatorOptions()),
        documents(std::filesystem::temp_directory_path() /
                  ("zem-network-" + backend::randomHex(6))),
        files(documents),
        logger(files),
        credentials(std::make_shared<InMemoryCredentialStore>(kApiKey, emulator.issueAccessToken(),
                                                              kRefreshToken)) {
    manager = makeManager(emulator.caFile().string());
  }

  ~NetworkTest() override {
    driver.runUntilIdle();
    manager.reset();
    transport.reset();
    driver.runUntilIdle();
    std::error_code ignored;
    std::filesystem::remove_all(documents, ignored);
  }

  static backend::BackendEmulator::Options makeEmulatorOptions() {
    backend::BackendEmulator::Options o;
    o.seed = backend::BackendEmulator::defaultSeed();
    o.seed.apiKeys.push_back(kApiKey);
    o.seed.refreshTokens.push_back(kRefreshToken);
    return o;
  }

  // A client whose transport trusts `caFile` in addition to the system's store, and, when
  // given, whatever `trustedCaFile` names at each request.
  std::unique_ptr<NetworkManager> makeManager(const std::string& caFile,
                                              std::function<std::string()> trustedCaFile = {}) {
    platform::BeastHttpTransport::Options options;
    options.extraCaFile = caFile;
    options.serialExecutor = true;
    transport = std::make_shared<platform::BeastHttpTransport>(main(), options);
    NetworkManager::Config config;
    config.runtime = &runtime;
    config.transport = transport;
    config.credentials = credentials;
    config.logger = &logger;
    config.origin = [origin = emulator.origin()] { return origin; };
    config.console = [this](std::string_view line) {
      consoleLines.emplace_back(line);
      std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    };
    config.trustedCaFile = std::move(trustedCaFile);
    return std::make_unique<NetworkManager>(std::move(config));
  }

  // Starts `call()` (returning an awaitable) in a task; the outcome fills in as it runs.
  template <typename F>
  auto start(F call) {
    using T = typename decltype(call())::value_type;
    auto out = std::make_shared<Outcome<T>>();
    tasks.push_back(run([out, call]() -> boost::asio::awaitable<void> {
      try {
        out->value = co_await call();
      } catch (...) {
        out->error = std::current_exception();
      }
      out->done = true;
    }));
    return out;
  }

  // Runs `call()` to its end.
  template <typename F>
  auto await(F call) {
    auto out = start(std::move(call));
    EXPECT_TRUE(driver.runUntil([&] { return out->done; }));
    return std::move(*out);
  }

  Outcome<std::string> nonce() {
    return await([this] { return manager->request(Endpoint::Nonce{}); });
  }

  // Moves SDK time on by `d` while real exchanges are in flight, which the driver would wait out
  // as a whole.
  void advanceClockBy(std::chrono::nanoseconds d) {
    clock.advanceBy(d);
    // The reactor armed its timer for the old time; an expired timer makes it look again.
    kick.expiresAt(runtime::SdkClock::time_point::min());
    kick.asyncWait([](auto) {});
  }

  // A presence proof for the default seed's beacon `minor`, signed by its demo device.
  PresenceProofRequestDto proofFor(const std::string& nonceBase64, std::int64_t minor = 1) {
    auto bytes = backend::base64Decode(nonceBase64);
    EXPECT_TRUE(bytes);
    PresenceProofRequestDto proof;
    proof.uuid = platform::Uuid::parse(protocol::kProximityUuid)->text();
    proof.major = 1;
    proof.minor = minor;
    proof.publicKey = backend::base58EncodeBytes(backend::ed25519PublicKey(kDeviceSeed));
    proof.signature = backend::base58EncodeBytes(backend::ed25519Sign(kDeviceSeed, *bytes));
    return proof;
  }

  std::vector<backend::RecordedRequest> requestsTo(backend::EndpointKind kind) const {
    std::vector<backend::RecordedRequest> out;
    for (auto& r : emulator.requests()) {
      if (r.endpoint == kind) out.push_back(r);
    }
    return out;
  }

  // Everything written to the log files.
  std::string logText() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(logger.logsDirectory())) {
      text += files.readFile(entry.path()).value_or("");
    }
    return text;
  }

  backend::BackendEmulator emulator;
  std::filesystem::path documents;
  mutable platform::LinuxFiles files;
  LogManager logger;
  std::shared_ptr<InMemoryCredentialStore> credentials;
  std::shared_ptr<platform::BeastHttpTransport> transport;
  std::unique_ptr<NetworkManager> manager;
  std::vector<std::string> consoleLines;
  std::vector<runtime::Task<>> tasks;
  runtime::Timer kick{main()};
};

}  // namespace zem::test
