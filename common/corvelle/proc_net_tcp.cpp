// SPDX-License-Identifier: MIT
#include "corvelle/proc_net_tcp.h"

#include <arpa/inet.h>

#include <algorithm>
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
constexpr std::string_view listening = "0A";

// The rows up to the uid column: sl local_address rem_address st
// tx_queue:rx_queue tr:tm->when retrnsmt uid ...
struct Row {
    std::string local, remote, state;
    uid_t uid = 0;
};

template <class Visit>
std::optional<uid_t> each_row(std::istream& table, Visit visit)
{
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, queues, timer, retransmits;
        Row row;
        if (!(fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retransmits >> row.uid))
            continue;
        if (auto uid = visit(row))
            return uid;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> uid_in_tcp_table(std::istream& table, const TcpEndpoint& from, const TcpEndpoint& to)
{
    const std::string from_v4 = v4_text(from), from_v6 = v4_mapped_text(from);
    const std::string to_v4 = v4_text(to), to_v6 = v4_mapped_text(to);
    return each_row(table, [&](const Row& row) -> std::optional<uid_t> {
        if (row.state == established && (row.local == from_v4 || row.local == from_v6) &&
            (row.remote == to_v4 || row.remote == to_v6))
            return row.uid;
        return std::nullopt;
    });
}

std::vector<uid_t> listener_uids_in_tcp_table(std::istream& table, std::uint16_t port)
{
    TcpEndpoint loopback{};
    loopback.address.s_addr = htonl(INADDR_LOOPBACK);
    loopback.port = port;
    TcpEndpoint any{};
    any.port = port;
    char any_v6[64];
    std::snprintf(any_v6, sizeof(any_v6), "%032X:%04X", 0u, port);
    const std::string accepted[] = {v4_text(loopback), v4_text(any), v4_mapped_text(loopback), any_v6};
    std::vector<uid_t> owners;
    each_row(table, [&](const Row& row) -> std::optional<uid_t> {
        if (row.state == listening && std::find(std::begin(accepted), std::end(accepted), row.local) != std::end(accepted))
            owners.push_back(row.uid);
        return std::nullopt;
    });
    return owners;
}

}  // namespace corvelle
