// SPDX-License-Identifier: MIT
#include "util/revision.h"

#include <cstdint>
#include <cstdio>

namespace corvelle {

std::string revision_of(std::span<const unsigned char> bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace corvelle
