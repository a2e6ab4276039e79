// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvelle {

// Why a WebSocket upgrade request is refused, or none when it may proceed.
// Browsers always send Origin, so any Origin means a web page is knocking; a
// Host other than our own loopback name and port means DNS rebinding.
std::optional<std::string> upgrade_refusal(std::optional<std::string_view> origin,
                                           std::optional<std::string_view> host, std::uint16_t port);

// The WebSocket subprotocol a client offers to get state events in the
// compact form (file entries without thumbnail text; see the README).
inline constexpr const char* compact_subprotocol = "corvelle.compact";

// Whether a Sec-WebSocket-Protocol header (a comma-separated list) names `name`.
bool offers_subprotocol(std::optional<std::string_view> header, std::string_view name);

}  // namespace corvelle
