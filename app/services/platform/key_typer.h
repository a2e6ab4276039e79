// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace corvelle {

// Keys typed into whichever application has the keyboard focus, as if the
// user typed them. Calls return at once: the typing happens on a thread of
// the back-end, bounded in time.
class KeyTyper {
public:
    virtual ~KeyTyper() = default;

    // Why keys cannot be typed here, or nothing when they can.
    virtual std::optional<QString> unavailableReason() = 0;
    // Types Ctrl+<key> with Ctrl the only modifier the focused application
    // sees, whatever keys the user still holds.
    virtual void typeWithCtrl(std::uint32_t keysym) = 0;
    // Types one key without modifiers (a key a binding swallowed and must
    // hand on).
    virtual void typeKey(std::uint32_t keysym) = 0;
    // The bell, or the nearest thing the session has.
    virtual void beep() = 0;
    // Whether typeWithCtrl keeps to its word while the user still holds
    // the keys of the chord that asked for it. A typer that cannot release
    // another's keys (the portal's) reaches the application with them held:
    // Ctrl with Super and no C, which copies nothing.
    virtual bool overridesHeldKeys() const { return true; }

    // Through `wtype` (the virtual-keyboard protocol of wlroots compositors).
    static std::shared_ptr<KeyTyper> createWtype();
    // Through KWin's fake-input protocol, in this process.
    static std::shared_ptr<KeyTyper> createKwinFakeInput();
    // Through the desktop portal's RemoteDesktop interface: one session for
    // the whole run, asked for at creation, its grant kept across runs with
    // the portal's restore token. The user's answer to the desktop's dialog
    // is awaited for `answerLimit`; none by then counts as a refusal.
    static std::shared_ptr<KeyTyper> createRemoteDesktopPortal(std::chrono::seconds answerLimit = std::chrono::seconds(60));
};

}  // namespace corvelle
