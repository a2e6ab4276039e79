#pragma once

#include "services/platform/portal_signals.h"

#include <QDBusConnection>
#include <QString>
#include <QThread>

#include <chrono>
#include <optional>

namespace corvelle {

// The calls Corvelle makes to the desktop portal's RemoteDesktop interface,
// on a bus connection of its own: the portal ties a session to the
// connection that made it, so the session ends when this object goes.
// Every call waits at most callLimit; for one thread at a time, never the
// main thread.
class RemoteDesktopPortal {
public:
    using Clock = PortalSignals::Clock;
    using Response = PortalSignals::Response;
    static constexpr std::chrono::seconds callLimit{2};

    // What a request came to.
    struct Answer {
        enum class Kind { answered, noAnswer, failed } kind = Kind::failed;
        Response response;  // when answered
    };

    RemoteDesktopPortal();
    ~RemoteDesktopPortal();
    RemoteDesktopPortal(const RemoteDesktopPortal&) = delete;
    RemoteDesktopPortal& operator=(const RemoteDesktopPortal&) = delete;

    // Connects and finds a portal of our own user that offers RemoteDesktop;
    // false with the reason in error() otherwise.
    bool open();
    uint version() const { return version_; }

    // Listens for the session's end from here on.
    Answer createSession(Clock::time_point answerBy);
    static QString sessionHandle(const Answer& created);
    Answer selectKeyboard(const QString& session, const QString& restoreToken, Clock::time_point answerBy);
    Answer start(const QString& session, Clock::time_point answerBy);
    bool notifyKeycode(const QString& session, int keycode, bool pressed);
    // Tells the portal to drop the session; any answer is fine.
    void closeSession(const QString& session);

    bool sessionClosed() const { return listener_->sessionClosed(); }
    // Ends a wait for an answer at once (from any thread): the object is going.
    void interrupt() { listener_->interrupt(); }

    const QString& error() const { return error_; }

private:
    Answer request(const QString& interfaceName, const QString& method, QList<QVariant> arguments,
                   QVariantMap options, Clock::time_point answerBy);
    std::optional<QList<QVariant>> call(const QString& objectPath, const QString& interfaceName,
                                        const QString& method, const QList<QVariant>& arguments);
    std::optional<QList<QVariant>> callBus(const QString& method, const QList<QVariant>& arguments);
    bool findPortal();
    QString nextToken();

    QString connectionName_;
    QDBusConnection connection_;
    QString portal_;  // the unique name of the portal we checked
    uint version_ = 0;
    int tokens_ = 0;
    QString error_;
    QThread signalThread_;
    PortalSignals* listener_;  // lives on signalThread_
};

}  // namespace corvelle
