#pragma once

// A typer that only remembers the keys it was asked to type: for the tests
// of the chord back-ends that hand a swallowed key on.

#include "services/platform/key_typer.h"

#include <mutex>
#include <vector>

namespace corvelle::testing {

class RecordingTyper final : public KeyTyper {
public:
    std::optional<QString> unavailableReason() override { return std::nullopt; }
    void typeWithCtrl(std::uint32_t) override {}
    void typeKey(std::uint32_t keysym) override
    {
        std::lock_guard lock(mutex_);
        typed_.push_back(keysym);
    }
    void beep() override {}

    std::vector<std::uint32_t> typed()
    {
        std::lock_guard lock(mutex_);
        return typed_;
    }

private:
    std::mutex mutex_;
    std::vector<std::uint32_t> typed_;
};

}  // namespace corvelle::testing
