// SPDX-License-Identifier: MIT
#include "corvelle/proc_net_tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace corvelle;

namespace {

TcpEndpoint loopback(std::uint16_t port)
{
    TcpEndpoint e{};
    e.address.s_addr = htonl(INADDR_LOOPBACK);
    e.port = port;
    return e;
}

// As the kernel writes them (x86-64), trimmed of the trailing columns: the
// daemon listening on 9847 (0x2677), its side of two connections, and the
// clients' sides: port 40000 (0x9C40) of uid 1000 and, from a dual-stack
// socket, port 40002 (0x9C42) of uid 1001; port 40001 (0x9C41) of uid 1002
// is closing (FIN_WAIT2), and 40003 (0x9C43) of uid 1003 talks to another
// port (0x2678).
const char* const tcp_table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2677 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1290 1\n"
    "   1: 0100007F:2677 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 1291 1\n"
    "   2: 0100007F:9C40 0100007F:2677 01 00000000:00000000 00:00000000 00000000  1000        0 1292 1\n"
    "   3: 0100007F:9C41 0100007F:2677 05 00000000:00000000 00:00000000 00000000  1002        0 1293 1\n"
    "   4: 0100007F:9C43 0100007F:2678 01 00000000:00000000 00:00000000 00000000  1003        0 1294 1\n";

const char* const tcp6_table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:2677 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 1295 1\n"
    "   1: 00000000000000000000000001000000:9C44 00000000000000000000000001000000:2677 01 00000000:00000000 "
    "00:00000000 00000000  1004        0 1296 1\n";

TEST(ProcNetTcp, FindsTheOwnerOfTheEstablishedPeerSocketOnly)
{
    struct Case {
        const char* table;
        std::uint16_t peer_port;
        std::optional<uid_t> uid;
    } cases[] = {
        {tcp_table, 40000, 1000u},  // not uid 0 of our own side, listed first
        {tcp_table, 40001, std::nullopt},  // not established
        {tcp_table, 40003, std::nullopt},  // another local port
        {tcp_table, 40009, std::nullopt},  // not in the table
        {tcp6_table, 40002, 1001u},
        {tcp6_table, 40004, std::nullopt},  // ::1, not 127.0.0.1
        {tcp6_table, 40000, std::nullopt},
        {"", 40000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer_port);
        std::istringstream table(c.table);
        EXPECT_EQ(uid_in_tcp_table(table, loopback(c.peer_port), loopback(9847)), c.uid);
    }
}

// Listeners on 9847 (0x2677) as the kernel lists them, and who may take a
// connection to 127.0.0.1:9847.
TEST(ProcNetTcp, FindsTheOwnersOfTheListenersALoopbackConnectionMayReach)
{
    const char* const v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2677 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 00000000:2677 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
        "   2: 0200007F:2677 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 3 1\n"
        "   3: 0100007F:2678 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 4 1\n"
        "   4: 0100007F:2677 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1004        0 5 1\n";
    const char* const v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:2677 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1005        0 6 1\n"
        "   1: 0000000000000000FFFF00000100007F:2677 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1006        0 7 1\n"
        "   2: 00000000000000000000000001000000:2677 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1007        0 8 1\n";
    struct Case {
        const char* table;
        std::uint16_t port;
        std::vector<uid_t> owners;
    } cases[] = {
        // 127.0.0.1 and every address; not 127.0.0.2, another port, or a connection
        {v4, 9847, {1000, 1001}},
        // every address and the mapped 127.0.0.1; not ::1
        {v6, 9847, {1005, 1006}},
        {v4, 9848, {1003}},
        {v4, 9849, {}},
        {"", 9847, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        std::istringstream table(c.table);
        EXPECT_EQ(listener_uids_in_tcp_table(table, c.port), c.owners);
    }
}

}  // namespace
