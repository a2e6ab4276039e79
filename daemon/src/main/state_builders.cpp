// SPDX-License-Identifier: MIT
#include "main/state_builders.h"

#include "protocol/message.h"

#include <boost/json/serialize.hpp>

#include <memory>
#include <string_view>
#include <vector>

namespace corvelle {

Result<FrameText> build_state_payload(Database& db, FileListForm form)
{
    auto slots = db.get_all_slots();
    if (!slots)
        return slots.error();
    auto files = db.get_all_files_json(form);
    if (!files)
        return files.error();
    return FrameText({std::make_shared<const std::string>(R"({"clipboard_slots":)" +
                                                          boost::json::serialize(to_json(slots.value())) +
                                                          R"(,"file_references":)"),
                      std::move(files.value()), std::make_shared<const std::string>("}")});
}

Result<std::string> build_state_event(Database& db, FileListForm form)
{
    auto payload = build_state_payload(db, form);
    if (!payload)
        return payload.error();
    std::vector<std::string_view> parts;
    for (const auto& part : payload.value().parts)
        parts.emplace_back(*part);
    return serialize_event("state.updated", parts);
}

void broadcast_state(Database& db, ServerContext& ctx)
{
    const std::pair<const BroadcastSender*, FileListForm> channels[] = {{&ctx.broadcaster, FileListForm::full},
                                                                         {&ctx.compact_broadcaster, FileListForm::compact}};
    for (const auto& [channel, form] : channels) {
        if (channel->receiver_count() == 0)
            continue;
        auto event = build_state_event(db, form);
        if (event)
            channel->send(std::make_shared<const std::string>(std::move(event.value())), BroadcastKind::snapshot);
    }
}

void broadcast_event(ServerContext& ctx, std::string event)
{
    auto shared = std::make_shared<const std::string>(std::move(event));
    ctx.broadcaster.send(shared);
    ctx.compact_broadcaster.send(shared);
}

}  // namespace corvelle
