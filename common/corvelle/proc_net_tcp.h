// SPDX-License-Identifier: MIT
#pragma once

#include "corvelle/peer_credentials.h"

#include <sys/types.h>

#include <istream>
#include <optional>
#include <vector>

namespace corvelle {

// The owner of the established socket `from` → `to` in a table as the kernel
// writes /proc/net/tcp or /proc/net/tcp6 (IPv4 addresses there in their
// IPv4-mapped form). None when the table has no such connection.
std::optional<uid_t> uid_in_tcp_table(std::istream& table, const TcpEndpoint& from, const TcpEndpoint& to);

// The owners of the sockets in such a table listening on `port` where a
// connection to 127.0.0.1 may land (127.0.0.1, every address, or the
// IPv4-mapped 127.0.0.1). The tables do not say whether an IPv6 socket takes
// IPv4 too, so one bound to every IPv6 address counts.
std::vector<uid_t> listener_uids_in_tcp_table(std::istream& table, std::uint16_t port);

}  // namespace corvelle
