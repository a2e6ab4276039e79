#include "services/platform/remote_desktop_portal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <atomic>

#include <unistd.h>

namespace corvelle {

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint keyboardDevice = 1;
constexpr uint persistUntilRevoked = 2;
// persist_mode and restore_token came with version 2; version 1 asks each time.
constexpr uint persistingVersion = 2;

std::atomic<int> connectionCount{0};

// A path or string, as portals of different ages send the session handle.
QString handleText(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

RemoteDesktopPortal::RemoteDesktopPortal()
    : connectionName_(QStringLiteral("corvelle-remote-desktop-%1").arg(connectionCount++)),
      connection_(connectionName_), listener_(new PortalSignals)
{
    listener_->moveToThread(&signalThread_);
    signalThread_.start();
}

RemoteDesktopPortal::~RemoteDesktopPortal()
{
    signalThread_.quit();
    signalThread_.wait();
    delete listener_;
    QDBusConnection::disconnectFromBus(connectionName_);
}

bool RemoteDesktopPortal::open()
{
    connection_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!connection_.isConnected()) {
        error_ = QStringLiteral("No session bus: ") + connection_.lastError().message();
        return false;
    }
    return findPortal();
}

bool RemoteDesktopPortal::findPortal()
{
    // The portal starts on demand: asking for it by name starts it.
    callBus(QStringLiteral("StartServiceByName"), {portalService, 0u});
    const auto owner = callBus(QStringLiteral("GetNameOwner"), {portalService});
    if (!owner) {
        error_ = QStringLiteral("The desktop portal (%1) is not on the session bus").arg(portalService);
        return false;
    }
    // Anyone may own a name on the bus: keys go only to a portal of our own
    // user, addressed by its unique name so that no later owner gets them.
    const QString unique = owner->value(0).toString();
    const auto uid = callBus(QStringLiteral("GetConnectionUnixUser"), {unique});
    if (!uid)
        return false;
    if (uid->value(0).toUInt() != ::getuid()) {
        error_ = QStringLiteral("%1 belongs to another user (uid %2)").arg(portalService).arg(uid->value(0).toUInt());
        return false;
    }
    portal_ = unique;
    const auto version = call(portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                              {remoteDesktop, QStringLiteral("version")});
    version_ = version ? version->value(0).value<QDBusVariant>().variant().toUInt() : 0;
    if (version_ < 1) {
        error_ = QStringLiteral("The desktop portal has no RemoteDesktop interface");
        return false;
    }
    return true;
}

RemoteDesktopPortal::Answer RemoteDesktopPortal::createSession(Clock::time_point answerBy)
{
    Answer answer = request(remoteDesktop, QStringLiteral("CreateSession"), {},
                            {{QStringLiteral("session_handle_token"), nextToken()}}, answerBy);
    if (answer.kind == Answer::Kind::answered && answer.response.code == 0)
        connection_.connect(portal_, sessionHandle(answer), sessionInterface, QStringLiteral("Closed"), listener_,
                            SLOT(takeClosed(QDBusMessage)));
    return answer;
}

QString RemoteDesktopPortal::sessionHandle(const Answer& created)
{
    return handleText(created.response.results.value(QStringLiteral("session_handle")));
}

RemoteDesktopPortal::Answer RemoteDesktopPortal::selectKeyboard(const QString& session, const QString& restoreToken,
                                                                Clock::time_point answerBy)
{
    QVariantMap options{{QStringLiteral("types"), keyboardDevice}};
    if (version_ >= persistingVersion) {
        options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (!restoreToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), restoreToken);
    }
    return request(remoteDesktop, QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(session))},
                   options, answerBy);
}

RemoteDesktopPortal::Answer RemoteDesktopPortal::start(const QString& session, Clock::time_point answerBy)
{
    // No parent window: the tray application has none the portal could use.
    return request(remoteDesktop, QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session)), QString()},
                   {}, answerBy);
}

bool RemoteDesktopPortal::notifyKeycode(const QString& session, int keycode, bool pressed)
{
    return call(portalPath, remoteDesktop, QStringLiteral("NotifyKeyboardKeycode"),
                {QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), keycode, uint(pressed ? 1 : 0)})
        .has_value();
}

void RemoteDesktopPortal::closeSession(const QString& session)
{
    call(session, sessionInterface, QStringLiteral("Close"), {});
}

RemoteDesktopPortal::Answer RemoteDesktopPortal::request(const QString& interfaceName, const QString& method,
                                                         QList<QVariant> arguments, QVariantMap options,
                                                         Clock::time_point answerBy)
{
    // The portal may answer before its reply reaches us: listen on the
    // request object it will make (named after us and the token) first.
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = connection_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected = QStringLiteral("%1/request/%2/%3").arg(portalPath, sender, token);
    connection_.connect(portal_, expected, requestInterface, QStringLiteral("Response"), listener_,
                        SLOT(takeResponse(QDBusMessage)));
    arguments.append(options);
    const auto reply = call(portalPath, interfaceName, method, arguments);
    if (!reply)
        return {};
    // Portals before 0.9 named the request otherwise; the path they return wins.
    const QString path = handleText(reply->value(0));
    if (path != expected)
        connection_.connect(portal_, path, requestInterface, QStringLiteral("Response"), listener_,
                            SLOT(takeResponse(QDBusMessage)));
    auto response = listener_->waitForResponse(path, answerBy);
    connection_.disconnect(portal_, path, requestInterface, QStringLiteral("Response"), listener_,
                           SLOT(takeResponse(QDBusMessage)));
    if (!response) {
        error_ = QStringLiteral("The desktop portal did not answer %1").arg(method);
        // A dialog left open could still grant what we no longer wait for.
        call(path, requestInterface, QStringLiteral("Close"), {});
        return {Answer::Kind::noAnswer, {}};
    }
    return {Answer::Kind::answered, *response};
}

std::optional<QList<QVariant>> RemoteDesktopPortal::call(const QString& objectPath, const QString& interfaceName,
                                                         const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(portal_, objectPath, interfaceName, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection_.call(message, QDBus::Block, int(std::chrono::milliseconds(callLimit).count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return reply.arguments();
    const bool silent = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
    error_ = silent ? QStringLiteral("The desktop portal does not answer (%1 timed out)").arg(method)
                    : QStringLiteral("The desktop portal refused %1: %2").arg(method, reply.errorMessage());
    return std::nullopt;
}

std::optional<QList<QVariant>> RemoteDesktopPortal::callBus(const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(busService, busPath, busService, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection_.call(message, QDBus::Block, int(std::chrono::milliseconds(callLimit).count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return reply.arguments();
    error_ = QStringLiteral("The session bus refused %1: %2").arg(method, reply.errorMessage());
    return std::nullopt;
}

QString RemoteDesktopPortal::nextToken()
{
    return QStringLiteral("corvelle%1_%2").arg(QRandomGenerator::global()->generate()).arg(++tokens_);
}

}  // namespace corvelle
