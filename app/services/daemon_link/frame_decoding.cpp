// SPDX-License-Identifier: MIT
#include "services/daemon_link/frame_decoding.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace corvelle {

DecodedFrame decodeFrame(const QString& text)
{
    DecodedFrame frame;
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        frame.text = text;
        return frame;
    }
    const QJsonObject o = doc.object();
    // A state is read straight into the lists; any other message as it is.
    const bool isState = o.value(u"type") == QStringLiteral("event") && o.value(u"method") == QStringLiteral("state.updated");
    frame.message = ProtocolMessage::fromJson(
        o, nullptr, isState ? ProtocolMessage::PayloadReading::skip : ProtocolMessage::PayloadReading::read);
    if (!frame.message) {
        frame.text = text;
        return frame;
    }
    if (!isState || !o.value(u"payload").isObject())
        return frame;
    const auto state = StatePayload::fromJson(o.value(u"payload").toObject());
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
    return frame;
}

}  // namespace corvelle
