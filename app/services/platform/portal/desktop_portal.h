// SPDX-License-Identifier: MIT
#pragma once

#include "services/platform/portal/portal_signals.h"

#include <QDBusConnection>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <optional>

namespace corvelle {

// What every use of the desktop portal needs, on a bus connection of its
// own: the portal ties a session to the connection that made it, so the
// sessions end when this object goes. Only a portal of our own user is
// used, addressed by its unique name so that no later owner of the
// well-known name hears us. Every call waits at most callLimit; for one
// thread at a time, never the main thread.
class DesktopPortal {
public:
    using Clock = PortalSignals::Clock;
    using Response = PortalSignals::Response;
    static constexpr std::chrono::seconds callLimit{2};
    static const QString path;  // where the portal's interfaces live
    // How a host program that registers is known to the desktop: Corvelle's
    // application id (services/application/application_id.h).
    static const QString appId;

    // What came of registering the application id (see open()).
    enum class Registration {
        notAsked,
        registered,
        noRegistry,  // a portal before 1.19: it asks for no id
        refused,     // registrationError() says why
    };

    // What a request came to.
    struct Answer {
        enum class Kind { answered, noAnswer, failed } kind = Kind::failed;
        Response response;  // when answered

        bool granted() const { return kind == Kind::answered && response.code == 0; }
    };

    // `purpose` names the bus connection (for debugging); `endings` are
    // told on the signal thread.
    explicit DesktopPortal(const QString& purpose, PortalSignals::Endings endings = {});
    ~DesktopPortal();
    DesktopPortal(const DesktopPortal&) = delete;
    DesktopPortal& operator=(const DesktopPortal&) = delete;

    // The version of `interfaceName` that a portal of our own user offers
    // on the session bus; nothing when there is no such portal or it lacks
    // the interface. Asks on a connection of its own and takes at most a
    // second in all, so the main thread may ask at start.
    static std::optional<uint> interfaceVersion(const QString& interfaceName);
    // The same for several interfaces, asked on one connection within the
    // same second: the interfaces the portal offers, with their versions.
    static QMap<QString, uint> interfaceVersions(const QStringList& interfaceNames);

    // Connects, finds a portal of our own user that offers `interfaceName`
    // and listens for it leaving the bus; false with the reason in error()
    // otherwise. A host program that the interface wants to know by an
    // application id gives `hostAppId`: registered first, where the portal
    // has a registry.
    bool open(const QString& interfaceName, const QString& hostAppId = QString());
    uint version() const { return version_; }
    Registration registration() const { return registration_; }
    // The portal's own words, for Registration::refused.
    const QString& registrationError() const { return registrationError_; }
    // The portal's unique name on the bus, once open.
    const QString& portalName() const { return portal_; }

    // Calls `method` of `interfaceName` with `arguments` and `options`
    // (given a handle_token), then waits for the Request's Response until
    // `answerBy`.
    Answer request(const QString& interfaceName, const QString& method, QList<QVariant> arguments,
                   QVariantMap options, Clock::time_point answerBy);
    // The two halves of request(), for a caller with something to do
    // between them: the request object's path once the portal took the
    // call, then what it came to.
    std::optional<QString> sendRequest(const QString& interfaceName, const QString& method,
                                       QList<QVariant> arguments, QVariantMap options);
    Answer awaitResponse(const QString& requestPath, const QString& method, Clock::time_point answerBy);
    std::optional<QList<QVariant>> call(const QString& objectPath, const QString& interfaceName,
                                        const QString& method, const QList<QVariant>& arguments);
    std::optional<QList<QVariant>> callBus(const QString& method, const QList<QVariant>& arguments);
    QString nextToken();

    // Hears the session's end by the desktop from here on.
    void listenForClose(const QString& session);
    // Tells the portal to drop the session, which then no longer counts as
    // closed by the desktop; any answer is fine.
    void closeSession(const QString& session);
    // Delivers the portal's signal `name` of `interfaceName` on `objectPath`
    // to `slot` of `receiver`, which lives on signalThread().
    bool listen(const QString& objectPath, const QString& interfaceName, const QString& name, QObject* receiver,
                const char* slot);
    QThread* signalThread() { return &signalThread_; }

    bool sessionClosed() const { return listener_->sessionClosed(); }
    bool portalVanished() const { return listener_->portalVanished(); }
    // Ends a wait for an answer at once (from any thread): the object is going.
    void interrupt() { listener_->interrupt(); }

    const QString& error() const { return error_; }

    // A path or string, as portals of different ages send object handles.
    static QString handleText(const QVariant& value);

private:
    bool findPortal(const QString& interfaceName, const QString& hostAppId);
    void registerHostApp(const QString& hostAppId);

    QString connectionName_;
    QDBusConnection connection_;
    QString portal_;  // the unique name of the portal we checked
    uint version_ = 0;
    Registration registration_ = Registration::notAsked;
    QString registrationError_;
    int tokens_ = 0;
    QString error_;
    QThread signalThread_;
    PortalSignals* listener_;  // lives on signalThread_
};

}  // namespace corvelle
