#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <thread>

#include "runtime/Serial.h"

namespace zem::runtime {

// The SDK's executors: the main executor (one io_context, one thread), the shared background
// pool, and strands over that pool for objects that run their operations one at a time.
//
// With Mode::manual no thread is started and the background executor is the main one, so a test
// or a host with its own loop drives everything by running `mainContext()`; that keeps a
// simulated run single-threaded and reproducible.
class Runtime {
 public:
  enum class Mode { ownThreads, manual };

  explicit Runtime(Mode mode = Mode::ownThreads, unsigned backgroundThreads = 2);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the executors and joins their threads; work not yet run is dropped.
  ~Runtime();

  Mode mode() const { return mode_; }
  boost::asio::io_context& mainContext() { return main_; }
  boost::asio::any_io_executor main() { return main_.get_executor(); }
  boost::asio::any_io_executor background();
  // Returns a new serial executor over the background pool.
  boost::asio::any_io_executor makeStrand() { return runtime::makeStrand(background()); }
  // Returns true on the thread that runs the main executor (always true in manual mode).
  bool onMainThread() const;

  // Returns the installed runtime, the one every process-wide object and the default platform
  // take their executors from. With none installed, installs one with its own threads.
  static Runtime& shared();

  // Installs `runtime` for the process. A runtime it replaces is kept alive (never destroyed),
  // since objects made on it may still hold its executors; such objects keep running there.
  // REQUIRES: called before the SDK's first use, except by a test that knows what it replaces.
  static void install(std::shared_ptr<Runtime> runtime);
  // Returns whether `shared()` has handed out the installed runtime.
  static bool isInUse();

 private:
  Mode mode_;
  boost::asio::io_context main_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::optional<boost::asio::thread_pool> pool_;
  std::thread mainThread_;
};

}  // namespace zem::runtime
