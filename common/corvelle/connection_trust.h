// SPDX-License-Identifier: MIT
#pragma once

// The check both clients make on a fresh TCP connection to the daemon's
// port, before the WebSocket handshake: the handshake already names us, and
// everything after it carries the user's text.

#include "corvelle/daemon_trust.h"

#include <boost/asio/ip/tcp.hpp>

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvelle {

// Why to close `socket` again at once; none when its server runs as our user.
inline std::optional<std::string> connection_refusal(const boost::asio::ip::tcp::socket& socket, std::uint16_t port)
{
    boost::system::error_code local_error, server_error;
    const auto local = socket.local_endpoint(local_error);
    const auto server = socket.remote_endpoint(server_error);
    if (local_error || server_error || !local.address().is_v4() || !server.address().is_v4())
        return unknown_holder_refusal(port);
    const auto v4 = [](const boost::asio::ip::tcp::endpoint& endpoint) {
        TcpEndpoint result{};
        result.address.s_addr = htonl(endpoint.address().to_v4().to_uint());
        result.port = endpoint.port();
        return result;
    };
    return untrusted_server_refusal(v4(local), v4(server));
}

}  // namespace corvelle
