#include "main/state_builders.h"

#include "protocol/message.h"

#include <boost/json/serialize.hpp>

#include <memory>

namespace corvelle {

Result<std::string> build_state_payload(Database& db)
{
    auto slots = db.get_all_slots();
    if (!slots)
        return slots.error();
    auto files = db.get_all_files_json();
    if (!files)
        return files.error();
    const std::string slots_json = boost::json::serialize(to_json(slots.value()));
    const std::string& files_json = *files.value();
    std::string payload;
    payload.reserve(slots_json.size() + files_json.size() + 40);
    payload += R"({"clipboard_slots":)";
    payload += slots_json;
    payload += R"(,"file_references":)";
    payload += files_json;
    payload += '}';
    return payload;
}

Result<std::string> build_state_event(Database& db)
{
    auto payload = build_state_payload(db);
    if (!payload)
        return payload.error();
    return serialize_event("state.updated", payload.value());
}

void broadcast_state(Database& db, const BroadcastSender& broadcaster)
{
    auto event = build_state_event(db);
    if (event)
        broadcaster.send(std::make_shared<const std::string>(std::move(event.value())));
}

}  // namespace corvelle
