// SPDX-License-Identifier: MIT
#pragma once

#include "main/app_state.h"
#include "main/refusal_log.h"

#include <boost/asio/ip/tcp.hpp>

namespace corvelle {

// Serves one client until it leaves: peer and upgrade checks, the WebSocket
// handshake, the first state event, then its requests one at a time and the
// broadcasts in between. The socket must live on its own strand; `peer` is
// the address the accept gave. What is logged before the peer is known to be
// ours goes through `refusals`.
void start_connection(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
                      ServerContext& ctx, RefusalLog& refusals);

}  // namespace corvelle
