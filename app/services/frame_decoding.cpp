#include "services/frame_decoding.h"

namespace corvelle {

DecodedFrame decodeFrame(const QString& text)
{
    DecodedFrame frame;
    frame.message = ProtocolMessage::decode(text.toUtf8());
    if (!frame.message) {
        frame.text = text;
        return frame;
    }
    const ProtocolMessage& message = *frame.message;
    if (message.type != MessageType::event || message.method != QStringLiteral("state.updated") || !message.payload)
        return frame;
    const auto map = message.payload->map();
    if (!map)
        return frame;
    const auto state = StatePayload::fromMap(*map);
    if (!state)
        return frame;
    DecodedFrame::State lists;
    lists.slots_.reserve(state->clipboard_slots.size());
    for (const auto& data : state->clipboard_slots)
        lists.slots_.append(ClipboardSlot::from(data));
    lists.files.reserve(state->file_references.size());
    for (const auto& data : state->file_references)
        lists.files.append(FileReference::from(data));
    frame.state = std::move(lists);
    // The payload is now in the lists; the copy in the message only costs memory.
    frame.message->payload.reset();
    return frame;
}

}  // namespace corvelle
