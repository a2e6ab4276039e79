// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace corvelle {

// The text of one outgoing frame, in parts. A part may be shared with others
// (the store's kept file list, a broadcast event): the frame is written from
// the parts as they are, without joining them into a copy first.
struct FrameText {
    std::vector<std::shared_ptr<const std::string>> parts;

    FrameText() = default;
    explicit FrameText(std::string text) : parts{std::make_shared<const std::string>(std::move(text))} {}
    explicit FrameText(std::vector<std::shared_ptr<const std::string>> pieces) : parts(std::move(pieces)) {}

    std::string joined() const
    {
        std::string text;
        for (const auto& p : parts)
            text += *p;
        return text;
    }
};

}  // namespace corvelle
