// SPDX-License-Identifier: MIT
#include "services/platform/panel_placement.h"

#include "services/platform/kde/kwin_placement_script.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <functional>
#include <utility>

namespace corvelle {

namespace {

const QString kwinService = QStringLiteral("org.kde.KWin");
const QString scriptingPath = QStringLiteral("/Scripting");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
constexpr int callTimeoutMs = 3000;

// A KWin script of ours places the window: KWin has no window state a
// Wayland client could ask for, and layer-shell would need a Qt shell
// plugin of our own. The script stays loaded while we run; it is unloaded
// when we go, and a run that was killed leaves it idle (it acts only on our
// windows) until the next start replaces it.
class KwinPanelPlacement final : public PanelPlacement {
public:
    KwinPanelPlacement(const QString& title, bool focusedWhenShown)
        : name_(kwinPlacementScriptName(title)), script_(kwinPlacementScript(title, focusedWhenShown))
    {
        load();
    }

    ~KwinPanelPlacement() override
    {
        // Not waited for: the quitting application cannot hold its exit for
        // KWin, and a script left behind is harmless. Sent after a load
        // still in flight, it reaches KWin after it.
        if (kwinIsOurs_)
            QDBusConnection::sessionBus().asyncCall(scriptingCall(QStringLiteral("unloadScript"), {name_}),
                                                    callTimeoutMs);
    }

    // KWin may have lost the script (restarted, or another program unloaded
    // it): it is loaded again. This show is placed either way once the
    // script runs, only without its focus handed back.
    void applyBeforeShow(QWindow&) override { checkLoaded(); }

private:
    static QDBusMessage scriptingCall(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kwinService, scriptingPath, scriptingInterface, method);
        message.setArguments(arguments);
        return message;
    }

    void call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> onReply)
    {
        auto* watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, callTimeoutMs), &context_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                         [watcher, onReply = std::move(onReply)] {
                             watcher->deleteLater();
                             onReply(watcher->reply());
                         });
    }

    void checkLoaded()
    {
        call(scriptingCall(QStringLiteral("isScriptLoaded"), {name_}), [this](const QDBusMessage& reply) {
            if (answered(reply) && !reply.arguments().value(0).toBool())
                load();
        });
    }

    // The steps of loading, each started by the answer to the one before;
    // an error ends them, and the next show starts again.
    void load()
    {
        // Missed while loading: the script went before it was started.
        if (loading_) {
            checkAgain_ = true;
            return;
        }
        if (!writeScript())
            return;
        loading_ = true;
        const QDBusMessage ownerCall =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"))
            << kwinService;
        call(ownerCall, [this](const QDBusMessage& owner) { removeEarlierScript(owner); });
    }

    void removeEarlierScript(const QDBusMessage& owner)
    {
        // Only a KWin of our own user is handed a script to run.
        if (!answered(owner) || owner.arguments().value(0).toUInt() != ::getuid())
            return stopLoading();
        kwinIsOurs_ = true;
        // A script of an earlier run keeps the name, and KWin refuses a
        // second one under it.
        call(scriptingCall(QStringLiteral("unloadScript"), {name_}),
             [this](const QDBusMessage& unloaded) { loadScript(unloaded); });
    }

    void loadScript(const QDBusMessage& unloaded)
    {
        if (!answered(unloaded))
            return stopLoading();
        call(scriptingCall(QStringLiteral("loadScript"), {scriptPath(), name_}),
             [this](const QDBusMessage& id) { runScript(id); });
    }

    void runScript(const QDBusMessage& id)
    {
        if (!answered(id) || id.arguments().value(0).toInt() < 0)
            return stopLoading();
        // Starts every loaded script not yet running: KWin 5.27 reuses the
        // ids of unloaded scripts, so the object path of our id may serve
        // another script.
        call(scriptingCall(QStringLiteral("start"), {}), [this](const QDBusMessage&) { stopLoading(); });
    }

    static bool answered(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

    void stopLoading()
    {
        loading_ = false;
        if (std::exchange(checkAgain_, false))
            checkLoaded();
    }

    QString scriptPath() const { return folder_->filePath(QStringLiteral("placement.js")); }

    // KWin reads the file when it runs the script: it stays while we run,
    // in a folder only we can read.
    bool writeScript()
    {
        if (folder_)
            return true;
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        auto folder = std::make_unique<QTemporaryDir>(runtime + QStringLiteral("/corvelle-kwin-XXXXXX"));
        if (!folder->isValid())
            return false;
        QFile file(folder->filePath(QStringLiteral("placement.js")));
        if (!file.open(QIODevice::WriteOnly) || file.write(script_) != script_.size())
            return false;
        folder_ = std::move(folder);
        return true;
    }

    const QString name_;
    const QByteArray script_;
    std::unique_ptr<QTemporaryDir> folder_;
    QObject context_;  // owns the calls in flight: none answers after we are gone
    bool loading_ = false;
    bool checkAgain_ = false;
    bool kwinIsOurs_ = false;
};

}  // namespace

std::unique_ptr<PanelPlacement> PanelPlacement::createKwin(const QString& title, bool focusedWhenShown)
{
    return std::make_unique<KwinPanelPlacement>(title, focusedWhenShown);
}

}  // namespace corvelle
