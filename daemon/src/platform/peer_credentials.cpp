#include "platform/peer_credentials.h"

#include "platform/proc_net_tcp.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>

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

// The owner of the socket `from` → `to` in `state`, as the kernel's socket
// diagnostics report it.
std::optional<uid_t> sock_diag_uid(int state, const TcpEndpoint& from, const TcpEndpoint& to)
{
    Fd sock(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (sock.get() < 0)
        return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1u << state;
    query.request.id.idiag_sport = htons(from.port);
    query.request.id.idiag_dport = htons(to.port);
    std::memcpy(query.request.id.idiag_src, &from.address, sizeof(from.address));
    std::memcpy(query.request.id.idiag_dst, &to.address, sizeof(to.address));
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(sock.get(), &query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return std::nullopt;

    alignas(nlmsghdr) std::array<char, 8192> buffer{};
    const ssize_t n = recv(sock.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0)
        return std::nullopt;

    auto* reply = reinterpret_cast<nlmsghdr*>(buffer.data());
    int remaining = static_cast<int>(n);
    for (; NLMSG_OK(reply, remaining); reply = NLMSG_NEXT(reply, remaining)) {
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY)
            return std::nullopt;  // an error or the end of the answer
        if (reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        if (msg->idiag_state != state || ntohs(msg->id.idiag_sport) != from.port ||
            ntohs(msg->id.idiag_dport) != to.port)
            continue;
        return msg->idiag_uid;
    }
    return std::nullopt;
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

}  // namespace corvelle
