// SPDX-License-Identifier: MIT
#pragma once

#include "main/app_state.h"
#include "main/frame_text.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvelle {

struct Handled {
    std::optional<FrameText> response;  // none: the frame gets no reply
    bool fault = false;                   // an internal fault: end the connection
};

using HandledReply = std::function<void(Handled)>;

// Turns one received text frame into at most one response. May wait for the
// store lock; `done` is called exactly once, on any thread.
void handle_message(std::string_view text, ServerContext& ctx, HandledReply done);

}  // namespace corvelle
