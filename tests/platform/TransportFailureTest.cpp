/*
 * Checks, table by table, how transport errors from Asio, Beast and the SSL layer map to
 * HttpTransportError codes. The first test gives classifyConnectionFailure a step (lookup or
 * connect), an error and whether a usable network path exists. The second gives exchangeFailure
 * and closedByPeer errors raised once a connection is up, then checks one error's message text.
 * Each row runs under SCOPED_TRACE, so a failing row reports its own inputs.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <string>
#include <vector>

#include "platform/linux/TransportFailure.h"

namespace zem {
namespace {

namespace asio = boost::asio;
using platform::ConnectionStep;
using Code = platform::HttpTransportError::Code;

// How a failed lookup or connection is told apart from being offline: the error alone, and the
// network path where the error cannot tell.
TEST(TransportFailureTest, ClassifiesFailedLookupsAndConnections) {
  // One row: the step that failed, the error it failed with, whether the network path was usable
  // at that moment, and the code the classifier must return.
  struct Case {
    ConnectionStep step;
    boost::system::error_code error;
    bool pathUsable;
    Code expected;
  };
  // Each error is built once with make_error_code, which gives it Asio's category, so every row
  // compares against the same error_code values.
  const auto notFound = make_error_code(asio::error::host_not_found);
  const auto tryAgain = make_error_code(asio::error::host_not_found_try_again);
  const auto unreachable = make_error_code(asio::error::network_unreachable);
  const auto down = make_error_code(asio::error::network_down);
  const auto refused = make_error_code(asio::error::connection_refused);
  const auto hostUnreachable = make_error_code(asio::error::host_unreachable);
  const auto timedOut = make_error_code(asio::error::timed_out);
  // Where the path flag decides the answer, rows come in pairs that differ only in pathUsable:
  // host_not_found is cannotFindHost with a usable path and notConnectedToInternet without one.
  // network_unreachable and network_down give notConnectedToInternet at either step.
  // connection_refused is listed both ways and stays cannotConnectToHost either way.
  const std::vector<Case> cases = {
      {ConnectionStep::lookup, notFound, true, Code::cannotFindHost},
      {ConnectionStep::lookup, notFound, false, Code::notConnectedToInternet},
      {ConnectionStep::lookup, tryAgain, true, Code::cannotFindHost},
      {ConnectionStep::lookup, tryAgain, false, Code::notConnectedToInternet},
      {ConnectionStep::lookup, unreachable, true, Code::notConnectedToInternet},
      {ConnectionStep::connect, unreachable, true, Code::notConnectedToInternet},
      {ConnectionStep::connect, down, true, Code::notConnectedToInternet},
      {ConnectionStep::connect, hostUnreachable, true, Code::cannotConnectToHost},
      {ConnectionStep::connect, hostUnreachable, false, Code::notConnectedToInternet},
      {ConnectionStep::connect, timedOut, true, Code::cannotConnectToHost},
      {ConnectionStep::connect, timedOut, false, Code::notConnectedToInternet},
      {ConnectionStep::connect, refused, true, Code::cannotConnectToHost},
      {ConnectionStep::connect, refused, false, Code::cannotConnectToHost},
  };
  for (const auto& c : cases) {
    // The trace names the step, the error's message and the path flag, so a failing row among the
    // thirteen can be told apart in the output.
    SCOPED_TRACE((c.step == ConnectionStep::lookup ? "lookup: " : "connect: ") + c.error.message() +
                 (c.pathUsable ? ", usable path" : ", no usable path"));
    EXPECT_EQ(platform::classifyConnectionFailure(c.step, c.error, c.pathUsable), c.expected);
  }
}

// Errors raised during an established exchange. Peer closes and truncations become
// networkConnectionLost, parser errors become badServerResponse, size limits become
// dataLengthExceedsMaximum, and an aborted operation falls through to other.
TEST(TransportFailureTest, ClassifiesBrokenExchanges) {
  struct Case {
    boost::system::error_code error;
    Code expected;
    // Checked on the same error as the code, so each row pins both functions at once.
    bool closedByPeer;
  };
  const std::vector<Case> cases = {
      {make_error_code(boost::beast::http::error::end_of_stream), Code::networkConnectionLost,
       true},
      {make_error_code(asio::error::eof), Code::networkConnectionLost, true},
      {make_error_code(asio::error::connection_reset), Code::networkConnectionLost, true},
      {make_error_code(asio::error::broken_pipe), Code::networkConnectionLost, true},
      {make_error_code(asio::ssl::error::stream_truncated), Code::networkConnectionLost, true},
      {make_error_code(boost::beast::http::error::bad_version), Code::badServerResponse, false},
      {make_error_code(boost::beast::http::error::bad_chunk_extension), Code::badServerResponse,
       false},
      {make_error_code(boost::beast::http::error::body_limit), Code::dataLengthExceedsMaximum,
       false},
      {make_error_code(boost::beast::http::error::header_limit), Code::dataLengthExceedsMaximum,
       false},
      {make_error_code(boost::beast::http::error::buffer_overflow), Code::dataLengthExceedsMaximum,
       false},
      {make_error_code(asio::error::operation_aborted), Code::other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    // closedByPeer must be true for exactly the five rows that map to networkConnectionLost, and
    // false for every other row.
    EXPECT_EQ(platform::exchangeFailure(c.error).code(), c.expected);
    EXPECT_EQ(platform::closedByPeer(c.error), c.closedByPeer);
  }
  // transportError builds the error for a bare code, and its what() text is compared byte for
  // byte.
  EXPECT_STREQ(platform::transportError(Code::notConnectedToInternet).what(),
               "The Internet connection appears to be offline.");
}

}  // namespace
}  // namespace zem
