// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/protocol_message.h"
#include "protocol/state_records.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvelle {

// One text frame from the daemon, decoded as far as the application needs
// it. Pure work on values, so a large frame can be decoded on a worker thread
// while the main thread goes on drawing.
struct DecodedFrame {
    std::optional<ProtocolMessage> message;  // none: the frame is no message
    // For a "state.updated" event with a valid state: the lists it holds.
    struct State {
        QList<ClipboardSlot> slots_;
        QList<FileReference> files;
    };
    std::optional<State> state;
    QString text;  // kept only when the frame is no message, for the log line
};

DecodedFrame decodeFrame(const QString& text);

// Frames longer than this (in UTF-16 units) are decoded off the main thread.
inline constexpr qsizetype largeFrameLength = 64 * 1024;

}  // namespace corvelle
