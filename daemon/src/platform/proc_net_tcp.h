#pragma once

#include "platform/peer_credentials.h"

#include <sys/types.h>

#include <istream>
#include <optional>

namespace corvelle {

// The owner of the established socket `from` → `to` in a table as the kernel
// writes /proc/net/tcp or /proc/net/tcp6 (IPv4 addresses there in their
// IPv4-mapped form). None when the table has no such connection.
std::optional<uid_t> uid_in_tcp_table(std::istream& table, const TcpEndpoint& from, const TcpEndpoint& to);

}  // namespace corvelle
