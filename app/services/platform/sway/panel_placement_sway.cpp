// SPDX-License-Identifier: MIT
#include "services/platform/panel_placement.h"

#include "services/platform/shared/wake_queue.h"
#include "services/platform/sway/sway_ipc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QWindow>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

namespace corvelle {

namespace {

// Qt on Wayland gives the window the application's desktop file name as its
// app_id; the title tells our windows apart.
QString criteriaFor(const QString& title)
{
    return QStringLiteral(R"([app_id="^corvelle$" title="^%1$"])").arg(QRegularExpression::escape(title));
}

// Quoted: over IPC sway splits a command list at commas, and the list
// belongs to the rule, not to whatever has the focus now.
QString rulesFor(const QString& criteria, bool focusedWhenShown)
{
    const QString placing = QStringLiteral("for_window %1 \"floating enable, sticky enable\"").arg(criteria);
    return focusedWhenShown ? placing : QStringLiteral("no_focus %1; ").arg(criteria) + placing;
}

// How long a window that mapped before the rules were in force is looked for.
constexpr auto mapWait = std::chrono::seconds(2);
constexpr auto mapPollInterval = std::chrono::milliseconds(100);

class SwayPanelPlacement final : public PanelPlacement {
public:
    SwayPanelPlacement(QString socketPath, const QString& title, bool focusedWhenShown)
        : socketPath_(std::move(socketPath)),
          rules_(rulesFor(criteriaFor(title), focusedWhenShown)),
          placeNow_(criteriaFor(title) + QStringLiteral(" floating enable, sticky enable"))
    {
        thread_ = std::thread([this] { run(); });
        // Given at once, so they are in force long before the user first
        // opens the window.
        jobs_.post([this] { giveRules(); });
    }

    ~SwayPanelPlacement() override
    {
        jobs_.stop();
        thread_.join();
    }

    void applyBeforeShow(QWindow&) override
    {
        if (rulesInForce_)
            return;
        // The window may map before sway has the rules: place it by hand.
        jobs_.post([this] {
            if (!giveRules())
                return;
            const auto end = std::chrono::steady_clock::now() + mapWait;
            while (!placeMappedWindow() && std::chrono::steady_clock::now() < end && !jobs_.stopped())
                std::this_thread::sleep_for(mapPollInterval);
        });
    }

private:
    // Jobs from the main thread, and sway's events: a reload of its
    // configuration forgets every rule given at run time.
    void run()
    {
        while (true) {
            pollfd fds[2] = {{jobs_.fd(), POLLIN, 0}, {events_.fd(), POLLIN, 0}};
            if (::poll(fds, events_.isOpen() ? 2 : 1, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents != 0 && !jobs_.runPosted())
                return;
            if (events_.isOpen() && fds[1].revents != 0)
                readEvent();
        }
    }

    void readEvent()
    {
        const auto message = events_.readMessage();
        if (!message)
            return;  // closed: the rules are given again with the next show
        const QJsonObject event = QJsonDocument::fromJson(message->payload).object();
        if (message->type == SwayIpc::workspaceEvent
            && event.value(QStringLiteral("change")).toString() == QLatin1String("reload")) {
            rulesInForce_ = false;
            giveRules();
        }
    }

    // Whether every command of the list succeeded.
    bool runCommands(const QString& commands)
    {
        if (!ipc_.isOpen() && ipc_.open(socketPath_))
            return false;
        const auto answer = ipc_.request(SwayIpc::runCommand, commands.toUtf8());
        if (!answer)
            return false;
        const QJsonArray results = QJsonDocument::fromJson(*answer).array();
        if (results.isEmpty())
            return false;
        for (const QJsonValue& result : results) {
            if (!result.toObject().value(QStringLiteral("success")).toBool())
                return false;
        }
        return true;
    }

    // sway keeps rules until it exits or reloads, and has no command to
    // take one back: give them once per run, and after each reload.
    bool giveRules()
    {
        if (!events_.isOpen() && !events_.open(socketPath_)) {
            const auto subscribed = events_.request(SwayIpc::subscribe, R"(["workspace"])");
            if (!subscribed || !QJsonDocument::fromJson(*subscribed).object().value(QStringLiteral("success")).toBool())
                events_.close();
        }
        if (!rulesInForce_)
            rulesInForce_ = runCommands(rules_);
        return rulesInForce_;
    }

    // False while no window of ours is mapped (sway finds none to match).
    bool placeMappedWindow() { return runCommands(placeNow_); }

    const QString socketPath_;
    const QString rules_;
    const QString placeNow_;
    std::atomic<bool> rulesInForce_ = false;
    std::thread thread_;
    WakeQueue jobs_;
    SwayIpc ipc_;     // the worker thread's
    SwayIpc events_;  // the worker thread's, subscribed to workspace events
};

}  // namespace

std::unique_ptr<PanelPlacement> PanelPlacement::createSway(const QString& socketPath, const QString& title,
                                                           bool focusedWhenShown)
{
    return std::make_unique<SwayPanelPlacement>(socketPath, title, focusedWhenShown);
}

}  // namespace corvelle
