// Strict decoding of a 1 MiB validate reply against Boost.JSON's parse of the same bytes alone.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <string>

#include "zem/PresenceProofResponseDto.h"
#include "zemSdk/network/dto/WireCodec.h"

namespace {

namespace json = boost::json;

// A validate reply of about `bytes` bytes: events with three locations of three areas each.
std::string makeReply(std::size_t bytes) {
  // Events are added until the running size estimate reaches `bytes`. The text can therefore
  // overshoot by up to one event and is never shorter than requested, apart from the two array
  // brackets, which the estimate leaves out.
  json::array events;
  std::size_t size = 0;
  for (int e = 0; size < bytes; ++e) {
    json::array locations;
    for (int l = 0; l < 3; ++l) {
      json::array areas;
      for (int a = 0; a < 3; ++a) {
        // Area ids stay unique across the whole reply because each event has nine areas. For
        // example, event 2, location 1, area 0 gives 2*9 + 1*3 + 0 = 21, so "area-21".
        areas.push_back({{"id", "area-" + std::to_string(e * 9 + l * 3 + a)},
                         {"name", "Stage " + std::to_string(a)},
                         {"description", "The area next to the main entrance, on the left"},
                         {"image", "https://cdn.example/areas/" + std::to_string(a) + ".png"},
                         {"beacons", {"B1", "B2"}}});
      }
      // Location ids follow the same scheme with three per event: event 2, location 1 gives
      // "loc-7".
      locations.push_back({{"id", "loc-" + std::to_string(e * 3 + l)},
                           {"name", "Hall " + std::to_string(l)},
                           {"address", "Main Street 1, 8000 Zurich"},
                           {"mapLink", "https://maps.example/?q=47.37,8.54"},
                           {"beacons", json::array{"2C1CB003-FD03-4B10-A8F9-325096B39F47:1:2"}},
                           {"allowUserBeacons", false},
                           {"geofence", {{"lat", 47.3769}, {"lng", 8.5417}, {"radius", 150.0}}},
                           {"areas", std::move(areas)}});
    }
    // The start and end times are offset by the event index, so no two events carry identical
    // numbers.
    json::object event{{"id", "event-" + std::to_string(e)},
                       {"type", "conference"},
                       {"name", "Developer Summit " + std::to_string(e)},
                       {"description", "Two days of talks about presence and proximity."},
                       {"image", "https://cdn.example/events/" + std::to_string(e) + ".jpg"},
                       {"organizer", "Example Org"},
                       {"url", "https://events.example/" + std::to_string(e)},
                       {"startTime", 1772438400000 + e},
                       {"endTime", 1772611200000 + e},
                       {"isPublic", true},
                       {"isGated", false},
                       {"tags", {"tech", "summit"}},
                       {"owners", {"owner-1"}},
                       {"locations", std::move(locations)}};
    // The event is serialised here only to measure it. The +1 stands for the comma that separates
    // it from its neighbour in the final array.
    size += json::serialize(event).size() + 1;
    events.push_back(std::move(event));
  }
  return json::serialize(events);
}

const std::string& reply() {
  // A function-local static, so the roughly 1 MiB (1 << 20 bytes) reply is built once, on first
  // use, and every benchmark reads the same text.
  static const std::string text = makeReply(1 << 20);
  return text;
}

void BM_StrictDecodeValidateReply(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    // Each iteration performs the SDK's full strict decode into DTOs. DoNotOptimize on the
    // result's data keeps the compiler from discarding the work.
    auto events = zem::decodeJsonList<zem::PresenceProofResponseDto>(text);
    benchmark::DoNotOptimize(events.data());
  }
  // Reporting bytes processed makes the library print throughput, so the three benchmarks can be
  // compared per byte as well as per call.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StrictDecodeValidateReply)->Unit(benchmark::kMillisecond);

void BM_BoostJsonParseOnly(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    // A fresh arena each iteration: the parse allocates from it, and everything is released at
    // once when it goes out of scope. `v` is declared after the arena so it is destroyed first,
    // before the memory it points into.
    json::monotonic_resource arena;
    json::value v = json::parse(text, &arena);
    benchmark::DoNotOptimize(&v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BoostJsonParseOnly)->Unit(benchmark::kMillisecond);

void BM_BoostJsonParseOnlyDefaultAllocator(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    // The same parse through the default allocator, which shows how much of the arena variant's
    // speed comes from allocation alone.
    json::value v = json::parse(text);
    benchmark::DoNotOptimize(&v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BoostJsonParseOnlyDefaultAllocator)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Built before any benchmark runs, so that a profile of one benchmark holds only its own work.
  reply();
  // Initialize consumes the benchmark's own command-line flags before the selected benchmarks run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
