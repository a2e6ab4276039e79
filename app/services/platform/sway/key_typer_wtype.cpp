// SPDX-License-Identifier: MIT
#include "services/platform/key_typer.h"
#include "services/platform/shared/bounded_tool.h"
#include "services/platform/shared/serial_worker.h"
#include "services/platform/wayland/theme_bell.h"

#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvelle {

namespace {

using namespace std::chrono_literals;

// Each run of wtype; one that takes longer is killed with what it started.
constexpr auto runLimit = 2s;

QString keysymName(std::uint32_t keysym)
{
    // wtype asks xkbcommon for the keysym by name, which takes hexadecimal
    // too: no table of names to keep, and no upper/lower case confusion.
    return QStringLiteral("0x%1").arg(keysym, 0, 16);
}

// Why wtype could not type, from what it said; empty when it said nothing
// we know.
QString reasonFrom(const BoundedTool::Result& result)
{
    if (!result.started)
        return result.problem;
    if (result.timedOut)
        return QStringLiteral("wtype did not finish within %1 seconds").arg(runLimit.count());
    if (result.errors.contains("does not support the virtual keyboard protocol"))
        return QStringLiteral(
            "The compositor does not offer the virtual-keyboard protocol (zwp_virtual_keyboard_manager_v1)");
    if (result.errors.contains("Wayland connection failed"))
        return QStringLiteral("wtype cannot connect to the Wayland display %1")
            .arg(qEnvironmentVariable("WAYLAND_DISPLAY"));
    if (!result.succeeded())
        return QStringLiteral("wtype failed: %1").arg(QString::fromLocal8Bit(result.errors.trimmed()));
    return {};
}

class WtypeKeyTyper final : public KeyTyper {
public:
    WtypeKeyTyper()
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            fixedReason_ = QStringLiteral("No Wayland display: WAYLAND_DISPLAY is not set");
        else if (BoundedTool::find(QStringLiteral("wtype")).isEmpty())
            fixedReason_ = QStringLiteral("wtype is not installed");
        if (fixedReason_)
            return;
        // Whether the compositor takes a virtual keyboard is known only by
        // making one: a keyboard that types nothing, for a millisecond.
        typing_.post([this] {
            const QString reason = reasonFrom(wtype({QStringLiteral("-s"), QStringLiteral("1")}));
            std::lock_guard lock(mutex_);
            probed_ = true;
            if (!reason.isEmpty())
                reason_ = reason;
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
        if (!probedChanged_.wait_for(lock, runLimit + 500ms, [this] { return probed_; }))
            return QStringLiteral("wtype did not finish within %1 seconds").arg(runLimit.count());
        return reason_;
    }

    void typeWithCtrl(std::uint32_t keysym) override
    {
        // A virtual keyboard has a modifier state of its own: the focused
        // application sees Ctrl and nothing else, whatever the user still
        // holds on the real keyboard.
        type({QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-k"), keysymName(keysym),
              QStringLiteral("-m"), QStringLiteral("ctrl")});
    }

    void typeKey(std::uint32_t keysym) override { type({QStringLiteral("-k"), keysymName(keysym)}); }

    void beep() override
    {
        if (!fixedReason_)
            bell_.ring();
    }

private:
    static BoundedTool::Result wtype(QStringList arguments)
    {
        BoundedTool tool;
        tool.program = QStringLiteral("wtype");
        tool.arguments = std::move(arguments);
        tool.maxErrors = 1024;
        tool.deadline = BoundedTool::Clock::now() + runLimit;
        return tool.run();
    }

    void type(QStringList arguments)
    {
        if (fixedReason_)
            return;
        typing_.post([this, arguments = std::move(arguments)] {
            const QString reason = reasonFrom(wtype(arguments));
            if (!reason.isEmpty())
                qWarning().noquote() << "Typing keys:" << reason;
            // What the last run found holds until the next one.
            std::lock_guard lock(mutex_);
            reason_ = reason.isEmpty() ? std::nullopt : std::optional<QString>(reason);
        });
    }

    std::optional<QString> fixedReason_;
    std::mutex mutex_;
    std::condition_variable probedChanged_;
    bool probed_ = false;
    std::optional<QString> reason_;
    // Last: their threads end before the rest goes.
    ThemeBell bell_;
    SerialWorker typing_;
};

}  // namespace

std::shared_ptr<KeyTyper> KeyTyper::createWtype()
{
    return std::make_shared<WtypeKeyTyper>();
}

}  // namespace corvelle
