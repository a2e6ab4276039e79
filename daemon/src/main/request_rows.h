// SPDX-License-Identifier: MIT
#pragma once

#include "main/app_state.h"
#include "main/frame_text.h"
#include "protocol/message.h"

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace corvelle {

// What a method row produced: a success payload, an error, or an internal
// fault that ends the requesting connection.
struct Outcome {
    std::optional<boost::json::value> payload;
    // A payload that is already JSON text, in parts that are joined only when
    // the frame is written.
    FrameText payload_json;
    std::optional<ErrorPayload> error;
    bool fault = false;

    static Outcome success(boost::json::value payload) { return {std::move(payload), {}, std::nullopt, false}; }
    static Outcome success_json(FrameText payload) { return {std::nullopt, std::move(payload), std::nullopt, false}; }
    static Outcome failure(std::string code, std::string message)
    {
        return {std::nullopt, {}, ErrorPayload{std::move(code), std::move(message)}, false};
    }
    static Outcome internal_fault() { return {std::nullopt, {}, std::nullopt, true}; }
};

using RowReply = std::function<void(Outcome)>;
// A row may answer at once or later (after waiting for the store lock); it
// calls `reply` exactly once, on any thread. The request lives only for the
// call: a row reads its parameters before it waits for anything.
using Row = std::function<void(const ProtocolMessage& request, ServerContext& ctx, RowReply reply)>;
using MethodTable = std::unordered_map<std::string, Row>;

// Takes the store lock, runs `work` on the store thread and replies with its
// outcome after releasing the lock.
void with_store(ServerContext& ctx, std::function<Outcome(Database&)> work, RowReply reply);

boost::json::value status_ok();

void add_core_rows(MethodTable& table);
void add_clipboard_rows(MethodTable& table);
void add_file_rows(MethodTable& table);

}  // namespace corvelle
