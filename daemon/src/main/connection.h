#pragma once

#include "main/app_state.h"

#include <boost/asio/ip/tcp.hpp>

namespace corvelle {

// Serves one client until it leaves: peer and upgrade checks, the WebSocket
// handshake, the first state event, then its requests one at a time and the
// broadcasts in between. The socket must live on its own strand.
void start_connection(boost::asio::ip::tcp::socket socket, ServerContext& ctx);

}  // namespace corvelle
