// SPDX-License-Identifier: MIT
#include "corvelle/daemon_trust.h"

#include <unistd.h>

namespace corvelle {

namespace {

std::string held_by(std::uint16_t port, uid_t owner)
{
    return "Port " + std::to_string(port) + " is held by another user's program (uid " + std::to_string(owner) +
           "): not connecting";
}

}  // namespace

std::optional<std::string> foreign_listener_refusal(std::uint16_t port)
{
    for (uid_t owner : loopback_listener_uids(port))
        if (owner != geteuid())
            return held_by(port, owner);
    return std::nullopt;
}

std::string unknown_holder_refusal(std::uint16_t port)
{
    return "Cannot tell who holds port " + std::to_string(port) + ": not connecting";
}

std::optional<std::string> untrusted_server_refusal(const TcpEndpoint& local, const TcpEndpoint& server)
{
    const auto owner = loopback_server_uid(local, server);
    if (!owner)
        return unknown_holder_refusal(server.port);
    if (*owner != geteuid())
        return held_by(server.port, *owner);
    return std::nullopt;
}

}  // namespace corvelle
