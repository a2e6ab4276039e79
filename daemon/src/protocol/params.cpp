// SPDX-License-Identifier: MIT
#include "protocol/params.h"

#include <boost/json/object.hpp>

#include <limits>

namespace corvelle {

namespace {

const boost::json::value* find_param(const ProtocolMessage& request, std::string_view key)
{
    if (!request.payload)
        return nullptr;
    const boost::json::object* o = request.payload->if_object();
    return o ? o->if_contains(key) : nullptr;
}

}  // namespace

std::optional<std::int32_t> int_param(const ProtocolMessage& request, std::string_view key)
{
    const boost::json::value* v = find_param(request, key);
    if (!v || !v->is_int64())  // numbers past int64 parse as uint64 or double
        return std::nullopt;
    const std::int64_t n = v->get_int64();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(n);
}

std::optional<std::string> string_param(const ProtocolMessage& request, std::string_view key)
{
    const boost::json::value* v = find_param(request, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return std::string(v->get_string());
}

}  // namespace corvelle
