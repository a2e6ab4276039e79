// SPDX-License-Identifier: MIT
#include "services/platform/key_typer.h"
#include "services/platform/portal/remote_desktop_portal.h"
#include "services/platform/shared/serial_worker.h"
#include "services/platform/wayland/theme_bell.h"

#include <QDebug>
#include <QSettings>

#include <linux/input-event-codes.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace corvelle {

namespace {

using namespace std::chrono_literals;
using Answer = RemoteDesktopPortal::Answer;
using Clock = RemoteDesktopPortal::Clock;
using KeyEvent = std::pair<int, bool>;  // evdev code, pressed

constexpr auto callLimit = RemoteDesktopPortal::callLimit;
constexpr uint keyboardDevice = 1;
const QString tokenKey = QStringLiteral("remoteDesktopRestoreToken");

const QString waitingReason = QStringLiteral("Waiting for the desktop's permission to type keys");
const QString refusedReason = QStringLiteral("The desktop refused Corvelle's request to type keys");
const QString closedReason = QStringLiteral("The desktop ended Corvelle's permission to type keys");

// The portal takes evdev key codes and turns them into keysyms through the
// user's layout: these are the keys that type c, v and Escape on a US
// layout. Escape and Ctrl stay where they are on every layout; c and v do
// not on some (Dvorak, for one), and there the focused application gets
// the letter of that layout's key instead.
std::optional<int> evdevCode(std::uint32_t keysym)
{
    switch (keysym) {
    case 'c': case 'C': return KEY_C;
    case 'v': case 'V': return KEY_V;
    case 0xff1b: return KEY_ESC;
    default: return std::nullopt;
    }
}

bool granted(const Answer& answer)
{
    return answer.kind == Answer::Kind::answered && answer.response.code == 0;
}

class RemoteDesktopKeyTyper final : public KeyTyper {
public:
    explicit RemoteDesktopKeyTyper(std::chrono::seconds answerLimit) : answerLimit_(answerLimit)
    {
        // At creation, so that the desktop asks the user when Corvelle
        // starts rather than at the first paste.
        worker_.post([this] { finish(askForSession()); });
    }

    ~RemoteDesktopKeyTyper() override { portal_.interrupt(); }

    std::optional<QString> unavailableReason() override
    {
        std::unique_lock lock(mutex_);
        // Waits for the few quick calls before the desktop asks the user,
        // never for the user.
        stageChanged_.wait_for(lock, callLimit + 500ms, [this] { return stage_ != Stage::preparing; });
        switch (stage_) {
        case Stage::preparing:
            return QStringLiteral("The desktop portal did not answer within %1 seconds").arg(callLimit.count());
        case Stage::waitingForUser:
            return waitingReason;
        case Stage::ready:
            return portal_.sessionClosed() ? std::optional(closedReason) : reason_;
        case Stage::failed:
            return reason_;
        }
        return reason_;
    }

    void typeWithCtrl(std::uint32_t keysym) override
    {
        if (const auto code = evdevCode(keysym))
            type({{KEY_LEFTCTRL, true}, {*code, true}, {*code, false}, {KEY_LEFTCTRL, false}});
        else
            warnUnknown(keysym);
    }

    void typeKey(std::uint32_t keysym) override
    {
        if (const auto code = evdevCode(keysym))
            type({{*code, true}, {*code, false}});
        else
            warnUnknown(keysym);
    }

    void beep() override { bell_.ring(); }
    // The portal adds keys to the user's; it cannot lift the ones held.
    bool overridesHeldKeys() const override { return false; }

private:
    enum class Stage { preparing, waitingForUser, ready, failed };

    static void warnUnknown(std::uint32_t keysym)
    {
        qWarning().noquote() << "Typing keys: no key for keysym" << QStringLiteral("0x%1").arg(keysym, 0, 16);
    }

    // On the worker, once a run: whatever ends the session (no portal, a
    // refusal, no answer, the desktop closing it) holds until Corvelle
    // starts again, so the user is never asked over and over.
    std::optional<QString> askForSession()
    {
        if (!portal_.open())
            return portal_.error();
        const Answer created = portal_.createSession(Clock::now() + callLimit);
        if (!granted(created))
            return failureOf(created, QStringLiteral("CreateSession"));
        session_ = RemoteDesktopPortal::sessionHandle(created);
        const Answer selected = portal_.selectKeyboard(session_, QSettings().value(tokenKey).toString(),
                                                       Clock::now() + callLimit);
        if (!granted(selected))
            return failureOf(selected, QStringLiteral("SelectDevices"));
        setStage(Stage::waitingForUser);
        const Answer started = portal_.start(session_, Clock::now() + answerLimit_);
        keepToken(started);
        if (!granted(started))
            return failureOf(started, QStringLiteral("Start"));
        if (!(started.response.results.value(QStringLiteral("devices")).toUInt() & keyboardDevice))
            return QStringLiteral("The desktop let Corvelle start a session but gave it no keyboard");
        return std::nullopt;
    }

    QString failureOf(const Answer& answer, const QString& method)
    {
        if (answer.kind == Answer::Kind::answered || answer.kind == Answer::Kind::noAnswer)
            portal_.closeSession(session_);
        // The user's no comes first: GNOME closes the session as it
        // answers, and that close is no ending of a grant.
        if (answer.kind == Answer::Kind::answered && answer.response.code == 1)
            return refusedReason;
        if (portal_.sessionClosed())
            return closedReason;
        if (answer.kind == Answer::Kind::noAnswer && method == QLatin1String("Start"))
            return QStringLiteral("The desktop did not answer Corvelle's request to type keys within %1 seconds")
                .arg(answerLimit_.count());
        if (answer.kind != Answer::Kind::answered)
            return portal_.error();
        return QStringLiteral("The desktop portal ended Corvelle's request to type keys (%1 failed)").arg(method);
    }

    // A restore token serves once: the answer's token replaces it, and an
    // answer without one (a refusal, or a portal too old to keep grants)
    // leaves none. Without an answer we learnt nothing, so it stays.
    static void keepToken(const Answer& started)
    {
        if (started.kind != Answer::Kind::answered)
            return;
        const QString token = started.response.results.value(QStringLiteral("restore_token")).toString();
        QSettings settings;
        if (started.response.code == 0 && !token.isEmpty())
            settings.setValue(tokenKey, token);
        else
            settings.remove(tokenKey);
    }

    void setStage(Stage stage)
    {
        std::lock_guard lock(mutex_);
        stage_ = stage;
        stageChanged_.notify_all();
    }

    void finish(const std::optional<QString>& failure)
    {
        if (failure)
            qWarning().noquote() << "Typing keys:" << *failure;
        std::lock_guard lock(mutex_);
        stage_ = failure ? Stage::failed : Stage::ready;
        reason_ = failure;
        stageChanged_.notify_all();
    }

    bool ready()
    {
        std::lock_guard lock(mutex_);
        return stage_ == Stage::ready && !portal_.sessionClosed();
    }

    // Keys asked for before the session is ready are dropped: typed after
    // the user's answer, they would land wherever the focus is by then.
    void type(std::vector<KeyEvent> keys)
    {
        if (!ready()) {
            qWarning().noquote() << "Typing keys:" << unavailableReason().value_or(QString());
            return;
        }
        worker_.post([this, keys = std::move(keys)] {
            std::vector<int> down;
            for (const auto& [code, pressed] : keys) {
                if (!portal_.notifyKeycode(session_, code, pressed))
                    return failTyping(down);
                if (pressed)
                    down.push_back(code);
                else
                    std::erase(down, code);
            }
            std::lock_guard lock(mutex_);
            reason_.reset();
        });
    }

    // A key left down would stay held in the desktop: let go of them.
    void failTyping(const std::vector<int>& down)
    {
        const QString error = portal_.error();
        qWarning().noquote() << "Typing keys:" << error;
        for (int code : down)
            portal_.notifyKeycode(session_, code, false);
        std::lock_guard lock(mutex_);
        reason_ = error;
    }

    const std::chrono::seconds answerLimit_;
    RemoteDesktopPortal portal_;
    QString session_;  // the worker's only
    std::mutex mutex_;
    std::condition_variable stageChanged_;
    Stage stage_ = Stage::preparing;
    std::optional<QString> reason_;
    // Last: their threads end before the rest goes.
    ThemeBell bell_;
    SerialWorker worker_;
};

}  // namespace

std::shared_ptr<KeyTyper> KeyTyper::createRemoteDesktopPortal(std::chrono::seconds answerLimit)
{
    return std::make_shared<RemoteDesktopKeyTyper>(answerLimit);
}

}  // namespace corvelle
