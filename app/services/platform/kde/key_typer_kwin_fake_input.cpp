// SPDX-License-Identifier: MIT
#include "services/platform/kde/kwin_fake_input.h"
#include "services/platform/key_typer.h"
#include "services/platform/shared/serial_worker.h"
#include "services/platform/wayland/theme_bell.h"

#include <QDebug>

#include <linux/input-event-codes.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvelle {

namespace {

using namespace std::chrono_literals;
using KeyEvent = KwinFakeInput::KeyEvent;

// Each connection, and each set of keys typed, must be done within this.
constexpr auto roundTripLimit = 2s;

// Fake input takes evdev key codes, which KWin turns into keysyms through
// the user's layout: these are the keys that type c, v and Escape on a US
// layout. Escape and Ctrl stay where they are on every layout; c and v do
// not on some (Dvorak, for one), and there the focused application gets
// the letter of that layout's key instead.
std::optional<std::uint32_t> evdevCode(std::uint32_t keysym)
{
    switch (keysym) {
    case 'c': case 'C': return KEY_C;
    case 'v': case 'V': return KEY_V;
    case 0xff1b: return KEY_ESC;
    default: return std::nullopt;
    }
}

// KWin keeps one keyboard state for all keyboards, its fake input among
// them: a Super the user still holds (from Super+V) would reach the focused
// application with our Ctrl+V. KWin 5.27 lets us release it: the other
// modifiers go up first, leaving Ctrl alone (and a key typed alone without
// any); a release of a key that is not down changes nothing.
const std::vector<KeyEvent> otherModifiersUp = {
    {KEY_LEFTMETA, false}, {KEY_RIGHTMETA, false}, {KEY_LEFTALT, false}, {KEY_RIGHTALT, false},
    {KEY_LEFTSHIFT, false}, {KEY_RIGHTSHIFT, false}, {KEY_RIGHTCTRL, false},
};

// KWin 6 drops a release from us of a key another keyboard pressed, so
// there we wait for the user to let go, as long as a slow hand takes.
constexpr auto modifierReleaseLimit = 4s;
constexpr unsigned modifiersBesideCtrl =
    KwinFakeInput::alt | KwinFakeInput::shift | KwinFakeInput::meta | KwinFakeInput::altGr;
constexpr unsigned anyModifier = modifiersBesideCtrl | KwinFakeInput::control;

class KwinFakeInputKeyTyper final : public KeyTyper {
public:
    KwinFakeInputKeyTyper()
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            fixedReason_ = QStringLiteral("No Wayland display: WAYLAND_DISPLAY is not set");
            return;
        }
        // Whether KWin lets us type is known only by asking: connect at
        // once, so the reason is ready when the settings ask for it.
        typing_.post([this] {
            const std::string error = connectIfNeeded();
            std::lock_guard lock(mutex_);
            probed_ = true;
            if (!error.empty())
                reason_ = QString::fromStdString(error);
            probedChanged_.notify_all();
        });
    }

    std::optional<QString> unavailableReason() override
    {
        if (fixedReason_)
            return fixedReason_;
        std::unique_lock lock(mutex_);
        // The probe is the first job and is bounded; this waits only when
        // asked right at the start.
        if (!probedChanged_.wait_for(lock, roundTripLimit * 2 + 500ms, [this] { return probed_; }))
            return QStringLiteral("KWin did not answer within %1 seconds").arg(roundTripLimit.count() * 2);
        return reason_;
    }

    void typeWithCtrl(std::uint32_t keysym) override
    {
        const auto code = evdevCode(keysym);
        if (!code)
            return warnUnknown(keysym);
        std::vector<KeyEvent> keys = otherModifiersUp;
        keys.insert(keys.end(), {{KEY_LEFTCTRL, true}, {*code, true}, {*code, false}, {KEY_LEFTCTRL, false}});
        type(std::move(keys), modifiersBesideCtrl);
    }

    void typeKey(std::uint32_t keysym) override
    {
        const auto code = evdevCode(keysym);
        if (!code)
            return warnUnknown(keysym);
        std::vector<KeyEvent> keys = otherModifiersUp;
        keys.insert(keys.end(), {{KEY_LEFTCTRL, false}, {*code, true}, {*code, false}});
        type(std::move(keys), anyModifier);
    }

    void beep() override
    {
        if (!fixedReason_)
            bell_.ring();
    }

private:
    static void warnUnknown(std::uint32_t keysym)
    {
        qWarning().noquote() << "Typing keys: no key for keysym" << QStringLiteral("0x%1").arg(keysym, 0, 16);
    }

    // On the worker: a connection, made again after one failed. Empty when
    // there is one.
    std::string connectIfNeeded()
    {
        std::string error;
        if (!input_)
            input_ = KwinFakeInput::connect("Corvelle", "Pastes a saved slot into the focused application",
                                            KwinFakeInput::Clock::now() + roundTripLimit * 2, error);
        return error;
    }

    // `unwanted`: the modifiers that must not be down as the keys go.
    void type(std::vector<KeyEvent> keys, unsigned unwanted)
    {
        if (fixedReason_)
            return;
        typing_.post([this, keys = std::move(keys), unwanted] {
            std::string error = connectIfNeeded();
            if (error.empty() && !waitForModifiers(unwanted, error))
                input_.reset();
            if (error.empty() && !input_->send(keys, KwinFakeInput::Clock::now() + roundTripLimit, error))
                input_.reset();
            if (!error.empty())
                qWarning().noquote() << "Typing keys:" << QString::fromStdString(error);
            // What the last run found holds until the next one.
            std::lock_guard lock(mutex_);
            reason_ = error.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(error));
        });
    }

    // On the worker. False with `error` set when the connection failed; a
    // modifier still held at the limit goes with the keys, as it would
    // with the user's own.
    bool waitForModifiers(unsigned unwanted, std::string& error)
    {
        using Wait = KwinFakeInput::ModifierWait;
        const Wait wait = input_->waitUntilReleased(unwanted, KwinFakeInput::Clock::now() + modifierReleaseLimit, error);
        if (wait == Wait::stillHeld)
            qWarning().noquote() << "Typing keys: a modifier is still held after"
                                 << std::chrono::seconds(modifierReleaseLimit).count() << "s; typing with it";
        return wait != Wait::failed;
    }

    std::optional<QString> fixedReason_;
    std::mutex mutex_;
    std::condition_variable probedChanged_;
    bool probed_ = false;
    std::optional<QString> reason_;
    std::unique_ptr<KwinFakeInput> input_;  // the worker's only
    // Last: their threads end before the rest goes.
    ThemeBell bell_;
    SerialWorker typing_;
};

}  // namespace

std::shared_ptr<KeyTyper> KeyTyper::createKwinFakeInput()
{
    return std::make_shared<KwinFakeInputKeyTyper>();
}

}  // namespace corvelle
