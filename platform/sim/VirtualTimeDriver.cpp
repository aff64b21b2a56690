/*
 * Drives an io_context on the virtual clock. It runs every ready handler, waits in real time only
 * while real work is in flight, and otherwise jumps the clock to the next noted deadline. Handlers
 * run at each step before the clock moves again.
 */
#include "platform/sim/VirtualTimeDriver.h"

#include "runtime/RealWork.h"
#include "runtime/SdkClock.h"
#include "runtime/Timer.h"

namespace zem::platform::sim {
void VirtualTimeDriver::beginRealWork() {
  runtime::RealWork::begin();
}
void VirtualTimeDriver::endRealWork() {
  runtime::RealWork::end();
}

VirtualTimeDriver::VirtualTimeDriver(boost::asio::io_context& context, VirtualClock& clock)
    : context_(context), clock_(clock) {
  runtime::SdkClock::install(&clock_);
}

VirtualTimeDriver::~VirtualTimeDriver() {
  runtime::SdkClock::install(nullptr);
}

std::size_t VirtualTimeDriver::runUntilIdle() {
  std::size_t total = 0;
  for (;;) {
    // After `poll` runs out of work the context counts as stopped, and a later `poll` would do
    // nothing until it is restarted.
    if (context_.stopped()) context_.restart();
    std::size_t n = context_.poll();
    total += n;
    if (n > 0) continue;
    if (runtime::RealWork::inFlight() > 0) {
      // Blocks for up to 5 ms of real time for one handler while real operations are in flight.
      total += context_.run_one_for(std::chrono::milliseconds(5));
      continue;
    }
    return total;
  }
}

void VirtualTimeDriver::moveTo(Clock::SteadyPoint t) {
  clock_.advanceTo(t);
  // The reactor armed its timer for the old time; an already-expired timer makes it look at
  // its timer queues again against the new virtual now.
  runtime::Timer kick(context_.get_executor());
  kick.expiresAt(runtime::SdkClock::time_point::min());
  kick.asyncWait([](auto) {});
  runUntilIdle();
}

void VirtualTimeDriver::advance(std::chrono::nanoseconds d) {
  // The end is fixed before running anything, so work run first cannot shift it. Deadlines noted
  // by handlers along the way are picked up by the next `nextDeadline`.
  const auto end = clock_.steadyNow() + d;
  runUntilIdle();
  for (;;) {
    auto next = clock_.nextDeadline();
    if (!next || *next > end) break;
    moveTo(*next);
  }
  moveTo(end);
}

}  // namespace zem::platform::sim
