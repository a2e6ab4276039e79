// SPDX-License-Identifier: MIT
#include "main/request_rows.h"
#include "main/state_builders.h"

#include <boost/json/object.hpp>

namespace corvelle {

namespace {

void ping(const ProtocolMessage&, ServerContext&, RowReply reply)
{
    reply(Outcome::success(boost::json::object{{"status", "pong"}}));
}

void state_sync(const ProtocolMessage&, ServerContext& ctx, RowReply reply)
{
    with_store(ctx, [](Database& db) {
        auto state = build_state_payload(db);
        if (!state)
            return Outcome::failure("STATE_ERROR", state.error().message);
        return Outcome::success_json(std::move(state.value()));
    }, std::move(reply));
}

}  // namespace

void add_core_rows(MethodTable& table)
{
    table.emplace("ping", ping);
    table.emplace("state.sync", state_sync);
}

}  // namespace corvelle
