// SPDX-License-Identifier: MIT
#include "services/platform/wayland/data_control_protocol.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvelle::data_control {

namespace {

// The ones allowed, the preferred first.
std::vector<const Protocol*> allowed()
{
    const char* asked = std::getenv("CORVELLE_DATA_CONTROL");
    if (asked && std::strcmp(asked, "ext") == 0)
        return {&ext()};
    if (asked && std::strcmp(asked, "wlr") == 0)
        return {&wlr()};
    // The standard one: the compositors that still offer the older one
    // beside it (sway 1.11 and later) keep that only for older clients.
    return {&ext(), &wlr()};
}

}  // namespace

const Protocol* choose(const std::function<bool(const char* global)>& offered)
{
    for (const Protocol* protocol : allowed()) {
        if (offered(protocol->global()))
            return protocol;
    }
    return nullptr;
}

std::string wantedGlobals()
{
    std::string names;
    for (const Protocol* protocol : allowed())
        names += (names.empty() ? "" : " or ") + std::string(protocol->global());
    return names;
}

}  // namespace corvelle::data_control
