// SPDX-License-Identifier: MIT
#include "main/dispatch.h"

#include "main/request_rows.h"
#include "protocol/message.h"

#include <spdlog/spdlog.h>

namespace corvelle {

namespace {

const MethodTable& method_table()
{
    static const MethodTable table = [] {
        MethodTable t;
        add_core_rows(t);
        add_clipboard_rows(t);
        add_file_rows(t);
        return t;
    }();
    return table;
}

Handled to_handled(const std::string& id, Outcome outcome)
{
    if (outcome.fault)
        return Handled{std::nullopt, true};
    if (outcome.error)
        return Handled{FrameText(serialize(make_error_response(id, outcome.error->code, outcome.error->message)))};
    if (!outcome.payload_json.parts.empty()) {
        FrameText frame(response_prefix(id));
        auto& payload = outcome.payload_json.parts;
        frame.parts.insert(frame.parts.end(), payload.begin(), payload.end());
        frame.parts.push_back(std::make_shared<const std::string>("}"));
        return Handled{std::move(frame)};
    }
    return Handled{FrameText(serialize(make_response(id, std::move(*outcome.payload))))};
}

}  // namespace

void handle_message(std::string_view text, ServerContext& ctx, HandledReply done)
{
    auto parsed = parse_message(text);
    if (!parsed) {
        spdlog::warn("Invalid message: {}", parsed.error().message);
        return done(Handled{});
    }
    const ProtocolMessage& request = parsed.value();
    if (request.type != MessageType::request)
        return done(Handled{});

    const std::string method = request.method.value_or("");
    const auto row = method_table().find(method);
    if (row == method_table().end())
        return done(to_handled(request.id, Outcome::failure("UNKNOWN_METHOD", "Unknown method: " + method)));

    row->second(request, ctx, [id = request.id, done = std::move(done)](Outcome outcome) {
        done(to_handled(id, std::move(outcome)));
    });
}

}  // namespace corvelle
