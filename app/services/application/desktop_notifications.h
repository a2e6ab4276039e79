// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

namespace corvelle {

// Desktop notifications through the session bus's notification server. A
// notification posted under a tag replaces the one shown earlier under the
// same tag; untagged ones always show anew. Without a server, the
// notification becomes one printed line.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr int callTimeoutMs = 5000;

    static DesktopNotifications& shared();
    using QObject::QObject;

    // Returns at once; the server is asked in the background.
    void post(const QString& title, const QString& body, const QString& tag = {});

signals:
    // After the server answered or the printed fallback was written (for tests).
    void finished();

private:
    void send(const QString& title, const QString& body, const QString& tag);
    void on_shown(const QString& tag, uint id);
    void on_failed(const QString& title, const QString& body, const QString& reason);
    void sendQueued(const QString& tag);

    // The server's id of the notification last shown under each tag.
    QHash<QString, uint> shownIds_;
    // A tag's notification asked for while its previous one awaits its id:
    // sent once the id is known, so it replaces rather than adds. Latest wins.
    QSet<QString> inFlight_;
    QHash<QString, std::pair<QString, QString>> queued_;
};

}  // namespace corvelle
