#include "main/state_builders.h"

#include "protocol/message.h"

#include <boost/json/serialize.hpp>

#include <memory>
#include <string_view>
#include <vector>

namespace corvelle {

Result<FrameText> build_state_payload(Database& db)
{
    auto slots = db.get_all_slots();
    if (!slots)
        return slots.error();
    auto files = db.get_all_files_json();
    if (!files)
        return files.error();
    return FrameText({std::make_shared<const std::string>(R"({"clipboard_slots":)" +
                                                          boost::json::serialize(to_json(slots.value())) +
                                                          R"(,"file_references":)"),
                      std::move(files.value()), std::make_shared<const std::string>("}")});
}

Result<std::string> build_state_event(Database& db)
{
    auto payload = build_state_payload(db);
    if (!payload)
        return payload.error();
    std::vector<std::string_view> parts;
    for (const auto& part : payload.value().parts)
        parts.emplace_back(*part);
    return serialize_event("state.updated", parts);
}

void broadcast_state(Database& db, const BroadcastSender& broadcaster)
{
    auto event = build_state_event(db);
    if (event)
        broadcaster.send(std::make_shared<const std::string>(std::move(event.value())), BroadcastKind::snapshot);
}

}  // namespace corvelle
