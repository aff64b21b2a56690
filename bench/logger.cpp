// Lines per second of the day-file logger against one raw write(2) per line to a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/linux/LinuxFiles.h"
#include "zemSdk/logging/LogManager.h"

namespace {

namespace fs = std::filesystem;

const std::string kMessage = "[12:00:00][ZEM][BCM] signNonce: writing nonce to tx characteristic";

// The lambda runs only on the first call, as a function-local static, so every benchmark thread
// and main's clean-up share one directory; the process id in its name keeps concurrent runs of
// this program apart.
fs::path benchDir() {
  static fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("zem-bench-log-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

zem::LogManager& logger() {
  // Both are statics made on first use, so the one-thread and four-thread runs log through the
  // same LogManager; files is declared first, so it is destroyed after the logger that holds it.
  static zem::platform::LinuxFiles files(benchDir());
  static zem::LogManager log(files);
  return log;
}

void BM_LogManager(benchmark::State& state) {
  auto& log = logger();
  for (auto _ : state)
    log.log(kMessage);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogManager)->Threads(1)->Threads(4)->UseRealTime();

void BM_RawWritePerLine(benchmark::State& state) {
  // Opened once for every run and thread; O_APPEND places each write at the end, even when four
  // threads write at once.
  static int fd = ::open((benchDir() / "raw.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The same bytes a logged line has: stamp, message and line feed.
  const std::string line = "[2026-12-12T12:00:00Z] " + kMessage + "\n";
  for (auto _ : state)
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawWritePerLine)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload reports a failed removal instead of throwing; if the filter ran no
  // benchmark, benchDir() makes the directory here and it is removed at once.
  fs::remove_all(benchDir(), ec);
}
