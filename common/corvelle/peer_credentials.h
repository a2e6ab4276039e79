// SPDX-License-Identifier: MIT
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvelle {

struct TcpEndpoint {
    in_addr address;
    std::uint16_t port;  // host byte order
};

// The user id owning the other end of an established loopback TCP connection,
// looked up through the kernel's socket diagnostics, or where those are not
// available, in /proc/net/tcp and /proc/net/tcp6. The other end may be an
// IPv4 socket or a dual-stack IPv6 one speaking IPv4-mapped addresses. None
// when the kernel has no such connection in the ESTABLISHED state (a closed
// or half-gone peer reports uid 0 and must not pass for root).
//
// For the daemon, whose listener the diagnostics can see: when they see it
// but not the peer, the answer is none without reading the /proc tables, so
// another user's many connections cannot make each check slow.
std::optional<uid_t> loopback_peer_uid(const TcpEndpoint& local, const TcpEndpoint& peer);

// For a client: the owner of the server's end of our connection `local` →
// `server`. An accepted socket belongs to whoever owns the listener, so this
// is the owner of the program that answered us.
std::optional<uid_t> loopback_server_uid(const TcpEndpoint& local, const TcpEndpoint& server);

// The owners of the sockets listening where a connection to 127.0.0.1:`port`
// may land: bound to 127.0.0.1 or to every IPv4 address, or an IPv6 socket
// bound to every address or to ::ffff:127.0.0.1 that takes IPv4 too. Empty
// when nothing listens there.
std::vector<uid_t> loopback_listener_uids(std::uint16_t port);

}  // namespace corvelle
