// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>

namespace corvelle {

// RFC 4648 standard alphabet with "=" padding and no line breaks.
std::string base64_encode(std::span<const unsigned char> bytes);

}  // namespace corvelle
