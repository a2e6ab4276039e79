// SPDX-License-Identifier: MIT
#pragma once

// Stand-ins for the shortcut manager's side of a chord back-end: the
// handlers it gives, and a typer that only remembers what it was asked to
// type (a back-end hands a swallowed key on through it).

#include "services/platform/global_keyboard.h"
#include "services/platform/key_typer.h"

#include <QTest>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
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

// What the handlers saw, as the shortcut manager would: the paste chord
// opens the digit stage, a digit or another key ends it.
struct HandlerRecorder {
    static constexpr int pasteIndex = 1;

    std::mutex mutex;
    std::vector<GlobalKeyPress> presses;
    std::vector<std::pair<int, std::optional<KeyChord>>> changes;
    std::atomic<bool> wantsDigits = false;
    std::atomic<int> lost = 0;

    GlobalKeyboard::Handlers handlers()
    {
        return {
            [this](const GlobalKeyPress& press) {
                std::lock_guard lock(mutex);
                presses.push_back(press);
                wantsDigits = press.kind == GlobalKeyPress::Kind::chord && press.chordIndex == pasteIndex;
            },
            [this] { return wantsDigits.load(); },
            [this] { ++lost; },
            [this](int index, std::optional<KeyChord> chord) {
                std::lock_guard lock(mutex);
                changes.emplace_back(index, chord);
            },
        };
    }

    std::vector<GlobalKeyPress> seen()
    {
        std::lock_guard lock(mutex);
        return presses;
    }

    bool waitForPresses(std::size_t count) { return QTest::qWaitFor([&] { return seen().size() >= count; }, 10000); }
};

}  // namespace corvelle::testing
