#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zem::runtime {

// Returns a serial executor (a strand) over `executor`. The strand is built over the concrete
// executor type when it is an io_context's or a thread_pool's: a strand over a type-erased
// executor makes every handler's work tracking allocate a new nested wrapper, which costs more
// than the I/O it schedules on a hot path.
inline boost::asio::any_io_executor makeSerial(const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  if (auto* io = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  if (auto* pool = executor.target<asio::thread_pool::executor_type>()) {
    return asio::make_strand(*pool);
  }
  return asio::make_strand(executor);
}

}  // namespace zem::runtime
