/*
 * Owns the process's executors: a single-threaded main context and, in ownThreads mode, a
 * background thread pool. In manual mode no thread is started, and background work falls back to
 * the main context.
 */
#include "zemSdk/runtime/Runtime.h"

namespace zem::runtime {

Runtime::Runtime(Mode mode, unsigned backgroundThreads) : mode_(mode), main_(1) {
  if (mode_ == Mode::manual) return;
  // A request for zero threads still gets one.
  pool_.emplace(backgroundThreads == 0 ? 1 : backgroundThreads);
  // The work guard keeps main_.run() from returning while the queue is briefly empty.
  guard_.emplace(main_.get_executor());
  mainThread_ = std::thread([this] { main_.run(); });
}

Runtime::~Runtime() {
  // The guard is released before the stop, and the main thread is joined before the pool stops.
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
  // In manual mode every thread counts as the main thread.
  return mode_ == Mode::manual || std::this_thread::get_id() == mainThread_.get_id();
}

Runtime& Runtime::shared() {
  // Never destroyed: process-wide objects may still post to it while the process exits.
  static Runtime* runtime = new Runtime(Mode::ownThreads);
  return *runtime;
}

}  // namespace zem::runtime
