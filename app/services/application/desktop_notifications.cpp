// SPDX-License-Identifier: MIT
#include "services/application/desktop_notifications.h"

#include "services/application/application_id.h"
#include "services/application/console.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace corvelle {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

DesktopNotifications& DesktopNotifications::shared()
{
    static auto* instance = new DesktopNotifications;
    return *instance;
}

void DesktopNotifications::post(const QString& title, const QString& body, const QString& tag)
{
    if (!tag.isEmpty() && inFlight_.contains(tag)) {
        queued_.insert(tag, {title, body});
        return;
    }
    send(title, body, tag);
}

void DesktopNotifications::send(const QString& title, const QString& body, const QString& tag)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        on_failed(title, body, bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    const uint replacesId = tag.isEmpty() ? 0 : shownIds_.value(tag, 0);
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), applicationId()},
        {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
    };
    call << QStringLiteral("Corvelle") << replacesId << QStringLiteral("corvelle") << title << body << QStringList{}
         << hints << qint32(-1);
    // Asynchronous with a time limit: a hung server must not stall the
    // main thread, which also serves the panel.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMs), this);
    if (!tag.isEmpty())
        inFlight_.insert(tag);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, body, tag] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError())
            on_failed(title, body, reply.error().message());
        else
            on_shown(tag, reply.value());
        sendQueued(tag);
    });
}

void DesktopNotifications::sendQueued(const QString& tag)
{
    if (tag.isEmpty())
        return;
    inFlight_.remove(tag);
    if (const auto next = queued_.take(tag); !next.first.isEmpty())
        send(next.first, next.second, tag);
}

void DesktopNotifications::on_shown(const QString& tag, uint id)
{
    if (!tag.isEmpty())
        shownIds_.insert(tag, id);
    emit finished();
}

void DesktopNotifications::on_failed(const QString& title, const QString& body, const QString& reason)
{
    printLine(QStringLiteral("Notification not shown (%1): %2: %3").arg(reason, title, body));
    emit finished();
}

}  // namespace corvelle
