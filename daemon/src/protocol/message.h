// SPDX-License-Identifier: MIT
#pragma once

#include "util/result.h"

#include <boost/json/value.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvelle {

enum class MessageType { request, response, event };

struct ErrorPayload {
    std::string code;
    std::string message;
};

// The envelope of every frame. Absent members are never written, not even as null.
struct ProtocolMessage {
    std::string id;
    MessageType type = MessageType::request;
    std::optional<std::string> method;
    std::optional<boost::json::value> payload;
    std::optional<ErrorPayload> error;
};

// Reads one frame. Unknown keys are ignored and null counts as absent for
// method, payload and error. A duplicated envelope key, a wrong JSON type or
// text that is not one JSON object is an error whose text names the fault.
Result<ProtocolMessage> parse_message(std::string_view text);

// Compact JSON, envelope keys in the order id, type, method, payload, error.
std::string serialize(const ProtocolMessage& message);

ProtocolMessage make_response(std::string id, boost::json::value payload);
ProtocolMessage make_error_response(std::string id, std::string code, std::string message);
// An event carries a fresh random id.
ProtocolMessage make_event(std::string method, boost::json::value payload);

// Envelopes around a payload that is already compact JSON text, so a large
// payload is not built and encoded again. A response is the prefix, the
// payload text, then "}"; an event's payload parts are copied once, into it.
std::string response_prefix(std::string_view id);
std::string serialize_event(std::string_view method, std::span<const std::string_view> payload_parts);

}  // namespace corvelle
