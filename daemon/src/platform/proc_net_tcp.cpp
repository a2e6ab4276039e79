#include "platform/proc_net_tcp.h"

#include <arpa/inet.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace corvelle {

namespace {

// The kernel prints each 32-bit word of an address as it lies in memory, in
// hexadecimal, and the port in host order.
std::string v4_text(const TcpEndpoint& e)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%08X:%04X", e.address.s_addr, e.port);
    return text;
}

std::string v4_mapped_text(const TcpEndpoint& e)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%08X%08X%08X%08X:%04X", 0u, 0u, htonl(0xFFFFu), e.address.s_addr, e.port);
    return text;
}

constexpr std::string_view established = "01";

}  // namespace

std::optional<uid_t> uid_in_tcp_table(std::istream& table, const TcpEndpoint& from, const TcpEndpoint& to)
{
    const std::string from_v4 = v4_text(from), from_v6 = v4_mapped_text(from);
    const std::string to_v4 = v4_text(to), to_v6 = v4_mapped_text(to);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        uid_t uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (state == established && (local == from_v4 || local == from_v6) && (remote == to_v4 || remote == to_v6))
            return uid;
    }
    return std::nullopt;
}

}  // namespace corvelle
