#include "platform/peer_credentials.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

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

}  // namespace

std::optional<uid_t> loopback_peer_uid(const TcpEndpoint& local, const TcpEndpoint& peer)
{
    Fd sock(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (sock.get() < 0)
        return std::nullopt;

    // Ask for the peer's own socket: its source is the peer, its destination is us.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1u << TCP_ESTABLISHED;
    query.request.id.idiag_sport = htons(peer.port);
    query.request.id.idiag_dport = htons(local.port);
    std::memcpy(query.request.id.idiag_src, &peer.address, sizeof(peer.address));
    std::memcpy(query.request.id.idiag_dst, &local.address, sizeof(local.address));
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
        if (msg->idiag_state != TCP_ESTABLISHED || ntohs(msg->id.idiag_sport) != peer.port ||
            ntohs(msg->id.idiag_dport) != local.port)
            continue;
        return msg->idiag_uid;
    }
    return std::nullopt;
}

}  // namespace corvelle
