/*
 * Creates and tears down the SDK's executors, and keeps the process-wide installed runtime in a
 * mutex-guarded slot that is never freed. shared() creates an own-threads runtime on first use and
 * marks it handed out. install() retires the previous runtime and clears that mark, so
 * installRuntime succeeds only until the next shared() call. The poll and run functions drive the
 * main context in manual mode only.
 */
#include "runtime/Runtime.h"

#include <mutex>
#include <vector>

#include "zem/Runtime.h"

namespace zem::runtime {

// In manual mode no pool, guard or thread exists, so background() falls back to main_. A thread
// count of zero becomes one.
Runtime::Runtime(Mode mode, unsigned backgroundThreads) : mode_(mode), main_(1) {
  if (mode_ == Mode::manual) return;
  pool_.emplace(backgroundThreads == 0 ? 1 : backgroundThreads);
  guard_.emplace(main_.get_executor());
  mainThread_ = std::thread([this] { main_.run(); });
}

Runtime::~Runtime() {
  // Dropping the work guard lets run() return once idle, and stop() makes it return even with
  // handlers still queued, so the join cannot hang.
  guard_.reset();
  main_.stop();
  if (mainThread_.joinable()) mainThread_.join();
  if (pool_) {
    pool_->stop();
    pool_->join();
  }
}

boost::asio::any_io_executor Runtime::background() {
  if (pool_) return pool_->get_executor();
  return main_.get_executor();
}

bool Runtime::onMainThread() const {
  return mode_ == Mode::manual || std::this_thread::get_id() == mainThread_.get_id();
}

namespace {
struct Installed {
  std::mutex mutex;
  std::shared_ptr<Runtime> current;
  bool handedOut = false;
  // Replaced runtimes: objects made on them may still hold their executors.
  std::vector<std::shared_ptr<Runtime>> retired;
};

// Never destroyed: process-wide objects may still post to the runtime while the process exits.
Installed& installed() {
  static auto* slot = new Installed();
  return *slot;
}
}  // namespace

Runtime& Runtime::shared() {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  if (!slot.current) slot.current = std::make_shared<Runtime>(Mode::ownThreads);
  slot.handedOut = true;
  return *slot.current;
}

void Runtime::install(std::shared_ptr<Runtime> runtime) {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  // The old runtime stays owned by retired, so its executors remain valid for objects still
  // holding them.
  if (slot.current) slot.retired.push_back(std::move(slot.current));
  slot.current = std::move(runtime);
  slot.handedOut = false;
}

bool Runtime::isInUse() {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  return slot.handedOut;
}

}  // namespace zem::runtime

namespace zem {

bool installRuntime(RuntimeMode mode) {
  if (runtime::Runtime::isInUse()) return false;
  runtime::Runtime::install(std::make_shared<runtime::Runtime>(
      mode == RuntimeMode::manual ? runtime::Runtime::Mode::manual
                                  : runtime::Runtime::Mode::ownThreads));
  return true;
}

std::size_t pollRuntime() {
  auto& runtime = runtime::Runtime::shared();
  if (runtime.mode() != runtime::Runtime::Mode::manual) return 0;
  auto& context = runtime.mainContext();
  // A context that ran out of work stays stopped, and without restart() every later poll or run
  // would return 0 at once.
  if (context.stopped()) context.restart();
  return context.poll();
}

std::size_t runRuntimeFor(std::chrono::milliseconds duration) {
  auto& runtime = runtime::Runtime::shared();
  if (runtime.mode() != runtime::Runtime::Mode::manual) return 0;
  auto& context = runtime.mainContext();
  if (context.stopped()) context.restart();
  // Keeps the loop waiting for timers and I/O even when nothing is queued yet.
  auto guard = boost::asio::make_work_guard(context);
  return context.run_for(duration);
}

}  // namespace zem
