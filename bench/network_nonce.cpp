// 200 sequential nonce requests through the backend client against the in-process emulator, over
// one kept-alive TLS connection, compared with raw Beast loops sending the same request over their
// own kept-alive connection. CPU time is the calling thread's, which runs all of the client's work
// (the emulator serves from its own thread).
//
// Every loop first sends one request outside the measurement, so the TLS handshake, the client's
// first-use set-up and the log file's opening are not counted: what is measured is the steady cost
// of one request on a kept-alive connection.
//
// The fair baseline is BM_RawBeastAsyncNonce: what a minimal asynchronous client must do per
// request on an io_context, which is what the SDK is: build the request (headers from the stored
// credentials), arm a time-out on the stream (Beast's tcp_stream timer, as in Beast's own async
// client), start a coroutine, write, read and parse the response. It neither logs, validates nor
// decodes. BM_RawBeastNonce, the blocking loop without time-out or coroutine, is shown for scale.
//
// Instruction counts, steadier than CPU time on a busy machine:
//   valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file=cg.%p
//       bench/bench_network_nonce --benchmark_filter='NetworkManager|Async'
// Each measured loop is dumped as its own part ("client", "raw-async", "raw-sync"); in the main
// thread's file of a part (cg.<pid>.<part>-01), "summary:" divided by 200 is the instructions per
// request.
#include <benchmark/benchmark.h>
#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ZEM_CALLGRIND_START() CALLGRIND_ZERO_STATS
#define ZEM_CALLGRIND_STOP(name) CALLGRIND_DUMP_STATS_AT(name)
#else
#define ZEM_CALLGRIND_START()
#define ZEM_CALLGRIND_STOP(name)
#endif

#include "BackendEmulator.h"
#include "platform/HttpsUrl.h"
#include "platform/linux/BeastHttpTransport.h"
#include "platform/linux/LinuxFiles.h"
#include "runtime/Runtime.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/network/InMemoryCredentialStore.h"
#include "zemSdk/network/NetworkManager.h"

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace zem;

constexpr int kRequests = 200;
double clientCpuPerRequest = 0;
double rawCpuPerRequest = 0;
double rawAsyncCpuPerRequest = 0;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sends one request outside the measurement, so that no loop is charged for the handshake or
// first-use setup, then one per benchmark iteration. Returns the calling thread's CPU seconds per
// measured request (0 after a failure, which skips the benchmark).
template <typename Once>
double measure(benchmark::State& state, Once& once, const char* label) {
  if (!once()) {
    state.SkipWithError("warm-up request failed");
    return 0;
  }
  ZEM_CALLGRIND_START();
  const double start = threadCpuSeconds();
  int done = 0;
  for (auto _ : state) {
    if (!once()) {
      state.SkipWithError("request failed");
      break;
    }
    ++done;
  }
  const double perRequest = (threadCpuSeconds() - start) / std::max(done, 1);
  ZEM_CALLGRIND_STOP(label);
  (void)label;
  return perRequest;
}

backend::BackendEmulator::Options emulatorOptions() {
  backend::BackendEmulator::Options o;
  o.seed = backend::BackendEmulator::defaultSeed();
  return o;
}

// Destroyed at exit, which removes the certificates it made.
backend::BackendEmulator& emulator() {
  static backend::BackendEmulator e(emulatorOptions());
  return e;
}

void BM_NetworkManagerNonce(benchmark::State& state) {
  auto& server = emulator();
  runtime::Runtime rt(runtime::Runtime::Mode::manual);
  const auto documents =
      std::filesystem::temp_directory_path() / ("zem-bench-" + backend::randomHex(4));
  platform::LinuxFiles files(documents);
  LogManager logger(files);
  FILE* devnull = std::fopen("/dev/null", "w");
  platform::BeastHttpTransport::Options options;
  options.extraCaFile = server.caFile().string();
  options.serialExecutor = true;
  NetworkManager::Config config;
  config.runtime = &rt;
  config.transport = std::make_shared<platform::BeastHttpTransport>(rt.main(), options);
  config.credentials = std::make_shared<InMemoryCredentialStore>(
      "demo-api-key", server.issueAccessToken(), "demo-refresh-token");
  config.logger = &logger;
  config.origin = [origin = server.origin()] { return origin; };
  // As the shared client's console does, into /dev/null: one stdio write and a flush per line.
  config.console = [devnull](std::string_view line) {
    char small[256];
    if (line.size() >= sizeof small) return;
    std::memcpy(small, line.data(), line.size());
    small[line.size()] = '\n';
    std::fwrite(small, 1, line.size() + 1, devnull);
    std::fflush(devnull);
  };
  NetworkManager manager(std::move(config));
  server.resetRecords();

  auto once = [&] {
    bool ok = false;
    asio::co_spawn(
        rt.main(),
        [&]() -> asio::awaitable<void> {
          ok = !(co_await manager.request(Endpoint::Nonce{})).empty();
        },
        asio::detached);
    rt.mainContext().restart();
    rt.mainContext().run();
    return ok;
  };
  clientCpuPerRequest = measure(state, once, "client");
  const auto counters = server.counters();
  state.counters["tls_handshakes"] = static_cast<double>(counters.handshakes);
  state.counters["requests"] = static_cast<double>(counters.nonceRequests - 1);
  if (counters.handshakes != 1) state.SkipWithError("more than one TLS handshake");
  std::fclose(devnull);
  std::filesystem::remove_all(documents);
}
BENCHMARK(BM_NetworkManagerNonce)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);

// A connected, verified TLS stream to the emulator, as the transport opens one.
struct RawConnection {
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  std::unique_ptr<asio::ssl::stream<beast::tcp_stream>> stream;
  beast::flat_buffer buffer;
  std::string host;
  std::string token;

  explicit RawConnection(backend::BackendEmulator& server) {
    const auto url = platform::HttpsUrl::parse(server.origin()).value();
    ctx.set_verify_mode(asio::ssl::verify_peer);
    ctx.load_verify_file(server.caFile().string());
    stream = std::make_unique<asio::ssl::stream<beast::tcp_stream>>(io, ctx);
    SSL_set1_host(stream->native_handle(), url.host.c_str());
    asio::ip::tcp::resolver resolver(io);
    beast::get_lowest_layer(*stream).connect(resolver.resolve(url.host, url.port));
    stream->handshake(asio::ssl::stream_base::client);
    host = url.authority;
    token = server.issueAccessToken();
  }

  http::request<http::empty_body> request() const {
    http::request<http::empty_body> req{http::verb::get, "/api/protocol/v0/nonce", 11};
    req.set(http::field::host, host);
    req.set(http::field::accept, "application/json");
    req.set(http::field::content_type, "application/json");
    req.set("x-api-key", "demo-api-key");
    req.set(http::field::authorization, "Bearer " + token);
    return req;
  }
};

void BM_RawBeastNonce(benchmark::State& state) {
  RawConnection c(emulator());
  auto once = [&] {
    auto req = c.request();
    http::write(*c.stream, req);
    http::response<http::string_body> res;
    http::read(*c.stream, c.buffer, res);
    benchmark::DoNotOptimize(res.body());
    return res.result_int() == 200;
  };
  rawCpuPerRequest = measure(state, once, "raw-sync");
}
BENCHMARK(BM_RawBeastNonce)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);

// The fair baseline: a minimal asynchronous client on an io_context, one coroutine per request,
// with a time-out armed on the stream for each exchange.
void BM_RawBeastAsyncNonce(benchmark::State& state) {
  RawConnection c(emulator());
  auto once = [&] {
    http::response<http::string_body> res;
    asio::co_spawn(
        c.io,
        [&]() -> asio::awaitable<void> {
          auto req = c.request();
          beast::get_lowest_layer(*c.stream).expires_after(std::chrono::seconds(60));
          co_await http::async_write(*c.stream, req, asio::use_awaitable);
          co_await http::async_read(*c.stream, c.buffer, res, asio::use_awaitable);
          beast::get_lowest_layer(*c.stream).expires_never();
        },
        asio::detached);
    c.io.restart();
    c.io.run();
    benchmark::DoNotOptimize(res.body());
    return res.result_int() == 200;
  };
  rawAsyncCpuPerRequest = measure(state, once, "raw-async");
}
BENCHMARK(BM_RawBeastAsyncNonce)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (clientCpuPerRequest > 0 && rawAsyncCpuPerRequest > 0) {
    std::printf(
        "client CPU per request %.1f us, raw asynchronous Beast %.1f us: %.2fx (goal <= 1.5x)\n",
        clientCpuPerRequest * 1e6, rawAsyncCpuPerRequest * 1e6,
        clientCpuPerRequest / rawAsyncCpuPerRequest);
  }
  if (clientCpuPerRequest > 0 && rawCpuPerRequest > 0) {
    std::printf("client CPU per request %.1f us, raw blocking Beast %.1f us: %.2fx\n",
                clientCpuPerRequest * 1e6, rawCpuPerRequest * 1e6,
                clientCpuPerRequest / rawCpuPerRequest);
  }
  return 0;
}
