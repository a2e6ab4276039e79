// SPDX-License-Identifier: MIT
#include "services/platform/portal/desktop_portal.h"

#include "services/application/application_id.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <atomic>

#include <unistd.h>

namespace corvelle {

namespace {

using namespace std::chrono_literals;

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

constexpr auto probeLimit = 1000ms;

std::atomic<int> connectionCount{0};

bool silent(const QDBusMessage& reply)
{
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

std::optional<QList<QVariant>> callUntil(const QDBusConnection& connection, const QString& service,
                                         const QString& objectPath, const QString& interfaceName,
                                         const QString& method, const QList<QVariant>& arguments,
                                         DesktopPortal::Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DesktopPortal::Clock::now());
    if (left <= 0ms)
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, interfaceName, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection.call(message, QDBus::Block, int(left.count()));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply.arguments();
}

}  // namespace

const QString DesktopPortal::path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString DesktopPortal::appId = applicationId();

DesktopPortal::DesktopPortal(const QString& purpose, PortalSignals::Endings endings)
    : connectionName_(QStringLiteral("corvelle-%1-%2").arg(purpose).arg(connectionCount++)),
      connection_(connectionName_), listener_(new PortalSignals(std::move(endings)))
{
    listener_->moveToThread(&signalThread_);
    signalThread_.start();
}

DesktopPortal::~DesktopPortal()
{
    signalThread_.quit();
    signalThread_.wait();
    delete listener_;
    QDBusConnection::disconnectFromBus(connectionName_);
}

std::optional<uint> DesktopPortal::interfaceVersion(const QString& interfaceName)
{
    const auto versions = interfaceVersions({interfaceName});
    return versions.contains(interfaceName) ? std::optional(versions.value(interfaceName)) : std::nullopt;
}

QMap<QString, uint> DesktopPortal::interfaceVersions(const QStringList& interfaceNames)
{
    const auto deadline = Clock::now() + probeLimit;
    const QString name = QStringLiteral("corvelle-portal-probe-%1").arg(connectionCount++);
    QMap<QString, uint> versions;
    {
        const QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        const auto askBus = [&](const QString& method, const QList<QVariant>& arguments) {
            return callUntil(connection, busService, busPath, busService, method, arguments, deadline);
        };
        // Only a portal already running counts: starting one may take
        // longer than the probe may.
        const auto owner = connection.isConnected() ? askBus(QStringLiteral("GetNameOwner"), {portalService})
                                                    : std::nullopt;
        const QString unique = owner ? owner->value(0).toString() : QString();
        const auto uid = owner ? askBus(QStringLiteral("GetConnectionUnixUser"), {unique}) : std::nullopt;
        for (const QString& interfaceName : interfaceNames) {
            if (!uid || uid->value(0).toUInt() != ::getuid())
                break;
            const auto reply = callUntil(connection, unique, path, propertiesInterface, QStringLiteral("Get"),
                                         {interfaceName, QStringLiteral("version")}, deadline);
            const uint found = reply ? reply->value(0).value<QDBusVariant>().variant().toUInt() : 0;
            if (found >= 1)
                versions.insert(interfaceName, found);
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return versions;
}

bool DesktopPortal::open(const QString& interfaceName, const QString& hostAppId)
{
    connection_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!connection_.isConnected()) {
        error_ = QStringLiteral("No session bus: ") + connection_.lastError().message();
        return false;
    }
    return findPortal(interfaceName, hostAppId);
}

bool DesktopPortal::findPortal(const QString& interfaceName, const QString& hostAppId)
{
    // The portal starts on demand: asking for it by name starts it.
    callBus(QStringLiteral("StartServiceByName"), {portalService, 0u});
    const auto owner = callBus(QStringLiteral("GetNameOwner"), {portalService});
    if (!owner) {
        error_ = QStringLiteral("The desktop portal (%1) is not on the session bus").arg(portalService);
        return false;
    }
    // Anyone may own a name on the bus: we talk only to a portal of our own
    // user, addressed by its unique name so that no later owner hears us.
    const QString unique = owner->value(0).toString();
    const auto uid = callBus(QStringLiteral("GetConnectionUnixUser"), {unique});
    if (!uid)
        return false;
    if (uid->value(0).toUInt() != ::getuid()) {
        error_ = QStringLiteral("%1 belongs to another user (uid %2)").arg(portalService).arg(uid->value(0).toUInt());
        return false;
    }
    portal_ = unique;
    // Its leaving ends every wait and is told: a portal that comes back is
    // another connection, which knows nothing of our sessions.
    connection_.connect(busService, busPath, busService, QStringLiteral("NameOwnerChanged"), {unique},
                        QString(), listener_, SLOT(takeOwnerChange(QString, QString, QString)));
    // Before any call of the interface: the portal ties the id to this
    // connection then. Older portals have no registry, and need none.
    if (!hostAppId.isEmpty())
        registerHostApp(hostAppId);
    const auto version = call(path, propertiesInterface, QStringLiteral("Get"), {interfaceName, QStringLiteral("version")});
    version_ = version ? version->value(0).value<QDBusVariant>().variant().toUInt() : 0;
    if (version_ < 1) {
        error_ = QStringLiteral("The desktop portal has no %1 interface").arg(interfaceName.section(QLatin1Char('.'), -1));
        return false;
    }
    return true;
}

void DesktopPortal::registerHostApp(const QString& hostAppId)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        portal_, path, QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
    message.setArguments({hostAppId, QVariantMap()});
    const QDBusMessage reply = connection_.call(message, QDBus::Block, int(std::chrono::milliseconds(callLimit).count()));
    if (reply.type() == QDBusMessage::ReplyMessage) {
        registration_ = Registration::registered;
        return;
    }
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")) {
        registration_ = Registration::noRegistry;
        return;
    }
    registration_ = Registration::refused;
    registrationError_ = silent(reply) ? QStringLiteral("Register timed out") : reply.errorMessage();
}

DesktopPortal::Answer DesktopPortal::request(const QString& interfaceName, const QString& method,
                                             QList<QVariant> arguments, QVariantMap options,
                                             Clock::time_point answerBy)
{
    const auto requestPath = sendRequest(interfaceName, method, std::move(arguments), std::move(options));
    if (!requestPath)
        return {};
    return awaitResponse(*requestPath, method, answerBy);
}

std::optional<QString> DesktopPortal::sendRequest(const QString& interfaceName, const QString& method,
                                                  QList<QVariant> arguments, QVariantMap options)
{
    // The portal may answer before its reply reaches us: listen on the
    // request object it will make (named after us and the token) first.
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = connection_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected = QStringLiteral("%1/request/%2/%3").arg(path, sender, token);
    connection_.connect(portal_, expected, requestInterface, QStringLiteral("Response"), listener_,
                        SLOT(takeResponse(QDBusMessage)));
    arguments.append(options);
    const auto reply = call(path, interfaceName, method, arguments);
    if (!reply) {
        connection_.disconnect(portal_, expected, requestInterface, QStringLiteral("Response"), listener_,
                               SLOT(takeResponse(QDBusMessage)));
        return std::nullopt;
    }
    // Portals before 0.9 named the request otherwise; the path they return wins.
    const QString requestPath = handleText(reply->value(0));
    if (requestPath != expected) {
        connection_.disconnect(portal_, expected, requestInterface, QStringLiteral("Response"), listener_,
                               SLOT(takeResponse(QDBusMessage)));
        connection_.connect(portal_, requestPath, requestInterface, QStringLiteral("Response"), listener_,
                            SLOT(takeResponse(QDBusMessage)));
    }
    return requestPath;
}

DesktopPortal::Answer DesktopPortal::awaitResponse(const QString& requestPath, const QString& method,
                                                   Clock::time_point answerBy)
{
    auto response = listener_->waitForResponse(requestPath, answerBy);
    connection_.disconnect(portal_, requestPath, requestInterface, QStringLiteral("Response"), listener_,
                           SLOT(takeResponse(QDBusMessage)));
    if (!response) {
        error_ = QStringLiteral("The desktop portal did not answer %1").arg(method);
        // A dialog left open could still grant what we no longer wait for.
        call(requestPath, requestInterface, QStringLiteral("Close"), {});
        return {Answer::Kind::noAnswer, {}};
    }
    return {Answer::Kind::answered, *response};
}

std::optional<QList<QVariant>> DesktopPortal::call(const QString& objectPath, const QString& interfaceName,
                                                   const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(portal_, objectPath, interfaceName, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection_.call(message, QDBus::Block, int(std::chrono::milliseconds(callLimit).count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return reply.arguments();
    error_ = silent(reply) ? QStringLiteral("The desktop portal does not answer (%1 timed out)").arg(method)
                           : QStringLiteral("The desktop portal refused %1: %2").arg(method, reply.errorMessage());
    return std::nullopt;
}

std::optional<QList<QVariant>> DesktopPortal::callBus(const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(busService, busPath, busService, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection_.call(message, QDBus::Block, int(std::chrono::milliseconds(callLimit).count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return reply.arguments();
    error_ = QStringLiteral("The session bus refused %1: %2").arg(method, reply.errorMessage());
    return std::nullopt;
}

QString DesktopPortal::nextToken()
{
    return QStringLiteral("corvelle%1_%2").arg(QRandomGenerator::global()->generate()).arg(++tokens_);
}

void DesktopPortal::listenForClose(const QString& session)
{
    connection_.connect(portal_, session, sessionInterface, QStringLiteral("Closed"), listener_,
                        SLOT(takeClosed(QDBusMessage)));
}

void DesktopPortal::closeSession(const QString& session)
{
    connection_.disconnect(portal_, session, sessionInterface, QStringLiteral("Closed"), listener_,
                           SLOT(takeClosed(QDBusMessage)));
    call(session, sessionInterface, QStringLiteral("Close"), {});
}

bool DesktopPortal::listen(const QString& objectPath, const QString& interfaceName, const QString& name,
                           QObject* receiver, const char* slot)
{
    return connection_.connect(portal_, objectPath, interfaceName, name, receiver, slot);
}

QString DesktopPortal::handleText(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace corvelle
