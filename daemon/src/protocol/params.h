// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvelle {

// Request parameters. A parameter is missing when the payload is absent or not an
// object, when the key is absent, or when its value has the wrong JSON type.

// A JSON integer (no fraction, no exponent, not a string). Values outside the
// 32-bit range count as missing rather than being cut to their low bits, which
// could silently turn a wild number into a valid slot.
std::optional<std::int32_t> int_param(const ProtocolMessage& request, std::string_view key);

std::optional<std::string> string_param(const ProtocolMessage& request, std::string_view key);

}  // namespace corvelle
