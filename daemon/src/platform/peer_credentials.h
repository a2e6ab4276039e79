#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace corvelle {

struct TcpEndpoint {
    in_addr address;
    std::uint16_t port;  // host byte order
};

// The user id owning the other end of an established loopback TCP connection,
// looked up through the kernel's socket diagnostics, or where those are not
// available, in /proc/net/tcp and /proc/net/tcp6. None when the kernel has
// no such connection in the ESTABLISHED state (a closed or half-gone peer
// reports uid 0 and must not pass for root).
std::optional<uid_t> loopback_peer_uid(const TcpEndpoint& local, const TcpEndpoint& peer);

}  // namespace corvelle
