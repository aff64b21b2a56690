// Base58 encoding of a public key (32 bytes) and a signature (64 bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zemSdk/signing/Base58.h"

namespace {

void BM_Base58Encode(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (auto _ : state)
    benchmark::DoNotOptimize(zem::base58Encode(bytes));
}
BENCHMARK(BM_Base58Encode)->Arg(32)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
