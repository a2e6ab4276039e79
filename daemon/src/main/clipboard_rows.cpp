// SPDX-License-Identifier: MIT
#include "clipboard/slot_manager.h"
#include "main/request_rows.h"
#include "main/state_builders.h"
#include "protocol/params.h"

#include <boost/json/object.hpp>

namespace corvelle {

namespace {

// The order of work for a change: change, then broadcast on success, then answer.
Outcome after_change(Status changed, Database& db, ServerContext& ctx, const char* error_code)
{
    if (!changed)
        return Outcome::failure(error_code, changed.error().message);
    broadcast_state(db, ctx);
    return Outcome::success(status_ok());
}

void get_slots(const ProtocolMessage&, ServerContext& ctx, RowReply reply)
{
    with_store(ctx, [](Database& db) {
        auto slots = SlotManager::get_all(db);
        if (!slots)
            return Outcome::failure("DB_ERROR", slots.error().message);
        return Outcome::success(to_json(slots.value()));
    }, std::move(reply));
}

void set_slot(const ProtocolMessage& request, ServerContext& ctx, RowReply reply)
{
    auto slot_index = int_param(request, "slot_index");
    auto content = string_param(request, "content");
    with_store(ctx, [&ctx, slot_index, content = std::move(content)](Database& db) {
        if (!slot_index || !content)
            return Outcome::failure("INVALID_PARAMS", "Missing slot_index or content");
        return after_change(SlotManager::set(db, *slot_index, *content), db, ctx, "SET_ERROR");
    }, std::move(reply));
}

void clear_slot(const ProtocolMessage& request, ServerContext& ctx, RowReply reply)
{
    auto slot_index = int_param(request, "slot_index");
    with_store(ctx, [&ctx, slot_index](Database& db) {
        if (!slot_index)
            return Outcome::failure("INVALID_PARAMS", "Missing slot_index");
        return after_change(SlotManager::clear(db, *slot_index), db, ctx, "CLEAR_ERROR");
    }, std::move(reply));
}

// Runs the copy tool while holding the lock: store requests of other clients
// wait for it, which the tool's time limit bounds.
void paste_slot(const ProtocolMessage& request, ServerContext& ctx, RowReply reply)
{
    auto slot_index = int_param(request, "slot_index");
    with_store(ctx, [slot_index](Database& db) {
        if (!slot_index)
            return Outcome::failure("INVALID_PARAMS", "Missing slot_index");
        auto text = SlotManager::paste(db, *slot_index);
        if (!text)
            return Outcome::failure("PASTE_ERROR", text.error().message);
        return Outcome::success(boost::json::object{{"content", std::move(text.value())}, {"status", "ok"}});
    }, std::move(reply));
}

}  // namespace

void add_clipboard_rows(MethodTable& table)
{
    table.emplace("clipboard.get_slots", get_slots);
    table.emplace("clipboard.set_slot", set_slot);
    table.emplace("clipboard.clear_slot", clear_slot);
    table.emplace("clipboard.paste_slot", paste_slot);
}

}  // namespace corvelle
