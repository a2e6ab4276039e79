// SPDX-License-Identifier: MIT
#include "main/upgrade_policy.h"

#include <algorithm>
#include <cctype>

namespace corvelle {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<std::string> upgrade_refusal(std::optional<std::string_view> origin,
                                           std::optional<std::string_view> host, std::uint16_t port)
{
    if (origin)
        return std::string("request carries an Origin header");
    const std::string suffix = ":" + std::to_string(port);
    if (host) {
        for (std::string_view name : {"127.0.0.1", "localhost"})
            if (equals_ignoring_case(*host, std::string(name) + suffix))
                return std::nullopt;
    }
    return std::string("Host header is not 127.0.0.1 or localhost with port ") + std::to_string(port);
}

bool offers_subprotocol(std::optional<std::string_view> header, std::string_view name)
{
    if (!header)
        return false;
    std::string_view rest = *header;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view token = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
            token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
            token.remove_suffix(1);
        if (token == name)
            return true;
    }
    return false;
}

}  // namespace corvelle
