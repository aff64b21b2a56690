#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <thread>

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
  boost::asio::strand<boost::asio::any_io_executor> makeStrand() {
    return boost::asio::make_strand(background());
  }
  // Returns true on the thread that runs the main executor (always true in manual mode).
  bool onMainThread() const;

  // Returns the process-wide runtime, with its own threads, created on first use.
  static Runtime& shared();

 private:
  Mode mode_;
  boost::asio::io_context main_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::optional<boost::asio::thread_pool> pool_;
  std::thread mainThread_;
};

}  // namespace zem::runtime
