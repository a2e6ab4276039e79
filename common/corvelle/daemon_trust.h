// SPDX-License-Identifier: MIT
#pragma once

// Our clients send the daemon the user's clipboard text, slot edits and file
// paths, and take slot text back from it. Another local user can bind the
// daemon's port first, so before sending anything a client makes sure the
// program on the port runs as our own user.

#include "corvelle/peer_credentials.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvelle {

// Before connecting: why not to connect, when a socket listening where
// 127.0.0.1:`port` lands belongs to another user. None when every listener
// there is ours, or none listens (then the connection is simply refused).
std::optional<std::string> foreign_listener_refusal(std::uint16_t port);

// When a client cannot even read its connection's two ends.
std::string unknown_holder_refusal(std::uint16_t port);

// After connecting, before the first byte of ours: why to close again, when
// the server's end of `local` → `server` is not ours or its owner cannot be
// told (a listener that came between the first check and the connection).
std::optional<std::string> untrusted_server_refusal(const TcpEndpoint& local, const TcpEndpoint& server);

}  // namespace corvelle
