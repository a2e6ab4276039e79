// SPDX-License-Identifier: MIT
#pragma once

// The daemon's port as every program of ours reads it from CORVELLE_PORT,
// so the daemon, the application and the command line always agree.

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace corvelle {

inline constexpr std::uint16_t default_port = 9847;

// `text` is the variable's value (null when unset). Unset or empty gives the
// default; otherwise base 10, the whole value, 1 to 65535, or none.
inline std::optional<std::uint16_t> port_setting(const char* text)
{
    if (!text || !*text)
        return default_port;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace corvelle
