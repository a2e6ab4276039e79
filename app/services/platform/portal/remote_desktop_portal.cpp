// SPDX-License-Identifier: MIT
#include "services/platform/portal/remote_desktop_portal.h"

#include <QDBusObjectPath>

namespace corvelle {

namespace {

const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

constexpr uint keyboardDevice = 1;
constexpr uint persistUntilRevoked = 2;
// persist_mode and restore_token came with version 2; version 1 asks each time.
constexpr uint persistingVersion = 2;

}  // namespace

bool RemoteDesktopPortal::open()
{
    return portal_.open(remoteDesktop);
}

RemoteDesktopPortal::Answer RemoteDesktopPortal::createSession(Clock::time_point answerBy)
{
    Answer answer = portal_.request(remoteDesktop, QStringLiteral("CreateSession"), {},
                                    {{QStringLiteral("session_handle_token"), portal_.nextToken()}}, answerBy);
    if (answer.granted())
        portal_.listenForClose(sessionHandle(answer));
    return answer;
}

QString RemoteDesktopPortal::sessionHandle(const Answer& created)
{
    return DesktopPortal::handleText(created.response.results.value(QStringLiteral("session_handle")));
}

RemoteDesktopPortal::Answer RemoteDesktopPortal::selectKeyboard(const QString& session, const QString& restoreToken,
                                                                Clock::time_point answerBy)
{
    QVariantMap options{{QStringLiteral("types"), keyboardDevice}};
    if (version() >= persistingVersion) {
        options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (!restoreToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), restoreToken);
    }
    return portal_.request(remoteDesktop, QStringLiteral("SelectDevices"),
                           {QVariant::fromValue(QDBusObjectPath(session))}, options, answerBy);
}

RemoteDesktopPortal::Answer RemoteDesktopPortal::start(const QString& session, Clock::time_point answerBy)
{
    // No parent window: the tray application has none the portal could use.
    return portal_.request(remoteDesktop, QStringLiteral("Start"),
                           {QVariant::fromValue(QDBusObjectPath(session)), QString()}, {}, answerBy);
}

bool RemoteDesktopPortal::notifyKeycode(const QString& session, int keycode, bool pressed)
{
    return portal_
        .call(DesktopPortal::path, remoteDesktop, QStringLiteral("NotifyKeyboardKeycode"),
              {QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), keycode, uint(pressed ? 1 : 0)})
        .has_value();
}

}  // namespace corvelle
