#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zem::runtime {

// Returns a new serial executor (a strand) over `executor`: the one strand factory of the SDK.
// The strand is made over the concrete executor when it is an io_context's or a thread pool's,
// so that handlers it runs are not wrapped twice in type erasure.
inline boost::asio::any_io_executor makeStrand(const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  if (auto* io = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  if (auto* pool = executor.target<asio::thread_pool::executor_type>()) {
    return asio::make_strand(*pool);
  }
  return asio::make_strand(executor);
}

}  // namespace zem::runtime
