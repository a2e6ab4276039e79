#include "main/state_builders.h"

#include "protocol/message.h"

#include <memory>

namespace corvelle {

Result<StatePayload> build_state_payload(Database& db)
{
    auto slots = db.get_all_slots();
    if (!slots)
        return slots.error();
    auto files = db.get_all_files();
    if (!files)
        return files.error();
    return StatePayload{std::move(slots.value()), std::move(files.value())};
}

Result<std::string> build_state_event(Database& db)
{
    auto payload = build_state_payload(db);
    if (!payload)
        return payload.error();
    return serialize(make_event("state.updated", to_json(payload.value())));
}

void broadcast_state(Database& db, const BroadcastSender& broadcaster)
{
    auto event = build_state_event(db);
    if (event)
        broadcaster.send(std::make_shared<const std::string>(std::move(event.value())));
}

}  // namespace corvelle
