// SPDX-License-Identifier: MIT
#include "protocol/message.h"

#include "protocol/deep_json.h"
#include "util/uuid.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/system/error_code.hpp>

#include <array>

namespace json = boost::json;
// Boost.JSON reports through Boost.System's type; its own alias for it is gone
// from later releases.
using boost::system::error_code;

namespace corvelle {

namespace {

constexpr std::array<std::string_view, 5> envelope_keys = {"id", "type", "method", "payload", "error"};

// Builds the value like json::parse does, and also remembers which envelope keys
// the top-level object repeats: json::parse would silently keep the last one.
class EnvelopeHandler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    json::value_stack stack;
    std::optional<std::string> duplicate_key;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) { ++depth_; return true; }
    bool on_object_end(std::size_t n, error_code&) { --depth_; stack.push_object(n); return true; }
    bool on_array_begin(error_code&) { ++depth_; return true; }
    bool on_array_end(std::size_t n, error_code&) { --depth_; stack.push_array(n); return true; }

    bool on_key_part(json::string_view s, std::size_t, error_code&)
    {
        if (depth_ == 1)
            key_ += s;
        stack.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, error_code&)
    {
        if (depth_ == 1) {
            key_ += s;
            note_top_level_key();
            key_.clear();
        }
        stack.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, error_code&) { stack.push_chars(s); return true; }
    bool on_string(json::string_view s, std::size_t, error_code&) { stack.push_string(s); return true; }
    bool on_number_part(json::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, error_code&) { stack.push_int64(i); return true; }
    bool on_uint64(std::uint64_t u, json::string_view, error_code&) { stack.push_uint64(u); return true; }
    bool on_double(double d, json::string_view, error_code&) { stack.push_double(d); return true; }
    bool on_bool(bool b, error_code&) { stack.push_bool(b); return true; }
    bool on_null(error_code&) { stack.push_null(); return true; }
    bool on_comment_part(json::string_view, error_code&) { return true; }
    bool on_comment(json::string_view, error_code&) { return true; }

private:
    void note_top_level_key()
    {
        for (std::size_t i = 0; i < envelope_keys.size(); ++i) {
            if (key_ != envelope_keys[i])
                continue;
            if (seen_[i] && !duplicate_key)
                duplicate_key = key_;
            seen_[i] = true;
        }
    }

    int depth_ = 0;
    std::string key_;
    std::array<bool, envelope_keys.size()> seen_{};
};

// Nesting kept of a document too deep for the parser: the envelope is level
// one and no request's parameters go beyond level three.
constexpr std::size_t kept_depth = 16;
static_assert(kept_depth < json::parse_options{}.max_depth);

Result<json::value> parse_json(std::string_view text, std::optional<std::string>& duplicate_key)
{
    json::basic_parser<EnvelopeHandler> parser{json::parse_options{}};
    parser.handler().stack.reset();
    error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size())
        ec = json::error::extra_data;
    if (ec == json::error::too_deep) {
        auto shallow = without_deep_containers(text, kept_depth);
        if (!shallow)
            return shallow.error();
        return parse_json(shallow.value(), duplicate_key);
    }
    if (ec)
        return Error{ec.message() + " at byte " + std::to_string(used)};
    duplicate_key = parser.handler().duplicate_key;
    return parser.handler().stack.release();
}

// Null counts as absent for the optional members.
const json::value* member(const json::object& o, std::string_view key)
{
    const json::value* v = o.if_contains(key);
    return (v && !v->is_null()) ? v : nullptr;
}

Error invalid_type(std::string_view key, std::string_view expected)
{
    return Error{"invalid type for `" + std::string(key) + "`: expected " + std::string(expected)};
}

std::optional<MessageType> message_type_from(std::string_view word)
{
    if (word == "request") return MessageType::request;
    if (word == "response") return MessageType::response;
    if (word == "event") return MessageType::event;
    return std::nullopt;
}

std::string_view to_text(MessageType type)
{
    switch (type) {
    case MessageType::request: return "request";
    case MessageType::response: return "response";
    case MessageType::event: return "event";
    }
    return "request";
}

Result<ErrorPayload> read_error_payload(const json::value& v)
{
    const json::object* o = v.if_object();
    if (!o)
        return invalid_type("error", "an object");
    const json::value* code = o->if_contains("code");
    const json::value* message = o->if_contains("message");
    if (!code || !message)
        return Error{"missing field `" + std::string(code ? "message" : "code") + "` in `error`"};
    if (!code->is_string() || !message->is_string())
        return invalid_type("error", "string `code` and `message`");
    return ErrorPayload{std::string(code->get_string()), std::string(message->get_string())};
}

}  // namespace

Result<ProtocolMessage> parse_message(std::string_view text)
{
    std::optional<std::string> duplicate_key;
    auto parsed = parse_json(text, duplicate_key);
    if (!parsed)
        return parsed.error();
    const json::object* o = parsed.value().if_object();
    if (!o)
        return Error{"invalid type: expected a JSON object"};
    if (duplicate_key)
        return Error{"duplicate field `" + *duplicate_key + "`"};

    ProtocolMessage m;

    const json::value* id = o->if_contains("id");
    if (!id)
        return Error{"missing field `id`"};
    if (!id->is_string())
        return invalid_type("id", "a string");
    m.id = std::string(id->get_string());

    const json::value* type = o->if_contains("type");
    if (!type)
        return Error{"missing field `type`"};
    if (!type->is_string())
        return invalid_type("type", "a string");
    const auto kind = message_type_from(type->get_string());
    if (!kind)
        return Error{"unknown variant `" + std::string(type->get_string()) +
                     "`, expected one of `request`, `response`, `event`"};
    m.type = *kind;

    if (const json::value* method = member(*o, "method")) {
        if (!method->is_string())
            return invalid_type("method", "a string");
        m.method = std::string(method->get_string());
    }
    if (const json::value* payload = member(*o, "payload"))
        m.payload = *payload;
    if (const json::value* error = member(*o, "error")) {
        auto e = read_error_payload(*error);
        if (!e)
            return e.error();
        m.error = std::move(e.value());
    }
    return m;
}

std::string serialize(const ProtocolMessage& message)
{
    json::object o;
    o.reserve(5);
    o.emplace("id", message.id);
    o.emplace("type", to_text(message.type));
    if (message.method)
        o.emplace("method", *message.method);
    if (message.payload)
        o.emplace("payload", *message.payload);
    if (message.error) {
        json::object e;
        e.emplace("code", message.error->code);
        e.emplace("message", message.error->message);
        o.emplace("error", std::move(e));
    }
    return json::serialize(o);
}

ProtocolMessage make_response(std::string id, json::value payload)
{
    ProtocolMessage m;
    m.id = std::move(id);
    m.type = MessageType::response;
    m.payload = std::move(payload);
    return m;
}

ProtocolMessage make_error_response(std::string id, std::string code, std::string message)
{
    ProtocolMessage m;
    m.id = std::move(id);
    m.type = MessageType::response;
    m.error = ErrorPayload{std::move(code), std::move(message)};
    return m;
}

ProtocolMessage make_event(std::string method, json::value payload)
{
    ProtocolMessage m;
    m.id = new_uuid_v4();
    m.type = MessageType::event;
    m.method = std::move(method);
    m.payload = std::move(payload);
    return m;
}

namespace {

std::string json_string(std::string_view text) { return json::serialize(json::string_view(text.data(), text.size())); }

std::string with_payload(std::string head, std::span<const std::string_view> payload_parts)
{
    std::size_t size = head.size() + 12;
    for (auto part : payload_parts)
        size += part.size();
    head.reserve(size);
    head += ",\"payload\":";
    for (auto part : payload_parts)
        head += part;
    head += '}';
    return head;
}

}  // namespace

std::string response_prefix(std::string_view id)
{
    return "{\"id\":" + json_string(id) + ",\"type\":\"response\",\"payload\":";
}

std::string serialize_event(std::string_view method, std::span<const std::string_view> payload_parts)
{
    return with_payload("{\"id\":\"" + new_uuid_v4() + "\",\"type\":\"event\",\"method\":" + json_string(method),
                        payload_parts);
}

}  // namespace corvelle
