#pragma once

#include <boost/system/error_code.hpp>

#include "zem/platform/HttpTransport.h"

namespace zem::platform {

// Returns the transport error of kind `code`, with the sentence a user reads for it.
HttpTransportError transportError(HttpTransportError::Code code);

// The steps of opening a connection that fail when the device is offline.
enum class ConnectionStep { lookup, connect };

// Returns the kind of a failed lookup or connection attempt. Without a usable network path the
// device is offline, whatever the error says: a name lookup then merely reports "host not
// found". A refused connection means a peer answered, so it is never taken for being offline.
HttpTransportError::Code classifyConnectionFailure(ConnectionStep step,
                                                   const boost::system::error_code& ec,
                                                   bool pathUsable);

// Returns whether `ec` says the peer closed the connection: a kept-alive connection the server
// closed just as it was reused.
bool closedByPeer(const boost::system::error_code& ec);

// Returns the error for an exchange that broke after the connection was open.
HttpTransportError exchangeFailure(const boost::system::error_code& ec);

}  // namespace zem::platform
