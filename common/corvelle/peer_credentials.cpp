// SPDX-License-Identifier: MIT
#include "corvelle/peer_credentials.h"

#include "corvelle/proc_net_tcp.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

namespace corvelle {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// An address as the socket diagnostics carry it: an IPv4 address in the first
// word, or for IPv6 sockets the IPv4-mapped form.
void put_address(std::uint32_t (&words)[4], int family, const in_addr& address)
{
    std::memset(words, 0, sizeof(words));
    if (family == AF_INET) {
        std::memcpy(&words[0], &address, sizeof(address));
        return;
    }
    words[2] = htonl(0xFFFFu);
    std::memcpy(&words[3], &address, sizeof(address));
}

// One socket as the kernel's socket diagnostics report it.
struct DiagSocket {
    const inet_diag_msg& message;
    std::optional<bool> v6_only;  // for IPv6 listeners
};

// Sends one query and hands each socket of the answer to `visit` until it
// returns true. False when the diagnostics did not answer (none in this
// kernel, netlink barred, an error): then the caller knows nothing.
bool ask_sock_diag(const inet_diag_req_v2& request, bool dump, const std::function<bool(const DiagSocket&)>& visit)
{
    Fd sock(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (sock.get() < 0)
        return false;
    // A dump of another user's thousand listeners must not hold us.
    const timeval limit{1, 0};
    setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    query.request = request;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(sock.get(), &query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return false;

    alignas(nlmsghdr) std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = recv(sock.get(), buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return false;
        auto* reply = reinterpret_cast<nlmsghdr*>(buffer.data());
        int remaining = static_cast<int>(n);
        for (; NLMSG_OK(reply, remaining); reply = NLMSG_NEXT(reply, remaining)) {
            if (reply->nlmsg_type == NLMSG_DONE)
                return true;
            if (reply->nlmsg_type == NLMSG_ERROR) {
                // An exact query for a socket the kernel does not have is
                // answered with ENOENT: that is an answer.
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
                return !dump && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT;
            }
            if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return false;
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
            std::optional<bool> v6_only;
            int attributes_length = static_cast<int>(reply->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
            auto* attribute = reinterpret_cast<const rtattr*>(message + 1);
            for (; RTA_OK(attribute, attributes_length); attribute = RTA_NEXT(attribute, attributes_length))
                if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
                    v6_only = *static_cast<const std::uint8_t*>(RTA_DATA(const_cast<rtattr*>(attribute))) != 0;
            if (visit(DiagSocket{*message, v6_only}))
                return true;
        }
        if (!dump)
            return true;
    }
}

// The owner of the socket `from` → `to` in `state`, IPv4 or IPv4-mapped IPv6.
std::optional<uid_t> sock_diag_uid(int state, const TcpEndpoint& from, const TcpEndpoint& to)
{
    for (int family : {AF_INET, AF_INET6}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = static_cast<std::uint8_t>(family);
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = 1u << state;
        request.id.idiag_sport = htons(from.port);
        request.id.idiag_dport = htons(to.port);
        put_address(request.id.idiag_src, family, from.address);
        put_address(request.id.idiag_dst, family, to.address);
        request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        std::optional<uid_t> uid;
        ask_sock_diag(request, false, [&](const DiagSocket& s) {
            const inet_diag_msg& m = s.message;
            if (m.idiag_state != state || ntohs(m.id.idiag_sport) != from.port || ntohs(m.id.idiag_dport) != to.port)
                return false;
            uid = m.idiag_uid;
            return true;
        });
        if (uid)
            return uid;
    }
    return std::nullopt;
}

bool accepts_loopback_v4(const inet_diag_msg& m)
{
    const std::uint32_t address = ntohl(m.id.idiag_src[0]);
    return address == INADDR_LOOPBACK || address == INADDR_ANY;
}

bool accepts_loopback_v6(const DiagSocket& s)
{
    const auto& words = s.message.id.idiag_src;
    const bool any = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool mapped_loopback =
        words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFFu) && words[3] == htonl(INADDR_LOOPBACK);
    return mapped_loopback || (any && !s.v6_only.value_or(false));
}

std::optional<uid_t> proc_net_uid(const TcpEndpoint& from, const TcpEndpoint& to)
{
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        if (auto uid = uid_in_tcp_table(table, from, to))
            return uid;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(const TcpEndpoint& local, const TcpEndpoint& peer)
{
    // Ask for the peer's own socket: its source is the peer, its destination is us.
    if (auto uid = sock_diag_uid(TCP_ESTABLISHED, peer, local))
        return uid;
    // A kernel without socket diagnostics (inet_diag missing, or netlink
    // barred in a container) knows no socket at all, not even our listener;
    // then the /proc tables are asked. Where it does know the listener, its
    // "no such connection" stands: a table read per connection would grow
    // with every connection another user keeps open.
    if (sock_diag_uid(TCP_LISTEN, local, TcpEndpoint{}))
        return std::nullopt;
    return proc_net_uid(peer, local);
}

std::optional<uid_t> loopback_server_uid(const TcpEndpoint& local, const TcpEndpoint& server)
{
    if (auto uid = sock_diag_uid(TCP_ESTABLISHED, server, local))
        return uid;
    // A client looks once per connection, so the tables are cheap enough.
    return proc_net_uid(server, local);
}

std::vector<uid_t> loopback_listener_uids(std::uint16_t port)
{
    std::vector<uid_t> owners;
    bool answered = true;
    for (int family : {AF_INET, AF_INET6}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = static_cast<std::uint8_t>(family);
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = 1u << TCP_LISTEN;
        answered = answered && ask_sock_diag(request, true, [&](const DiagSocket& s) {
            if (s.message.idiag_state != TCP_LISTEN || ntohs(s.message.id.idiag_sport) != port)
                return false;
            if (family == AF_INET ? accepts_loopback_v4(s.message) : accepts_loopback_v6(s))
                owners.push_back(s.message.idiag_uid);
            return false;
        });
    }
    if (answered)
        return owners;
    owners.clear();
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        for (uid_t uid : listener_uids_in_tcp_table(table, port))
            owners.push_back(uid);
    }
    return owners;
}

}  // namespace corvelle
