// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusMessage>
#include <QMap>
#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace corvelle {

// What the desktop portal says on its own, caught on a thread with an event
// loop (QtDBus hands signals only to such a thread), and waited for from
// another thread that has none: a back-end's worker.
class PortalSignals : public QObject {
    Q_OBJECT

public:
    struct Response {
        uint code = 2;  // 0 granted, 1 cancelled by the user, 2 ended otherwise
        QVariantMap results;
    };
    using Clock = std::chrono::steady_clock;

    // Told on the signal thread, after the state below changed.
    struct Endings {
        std::function<void(const QString& session)> sessionClosed;
        std::function<void()> portalVanished;
    };

    explicit PortalSignals(Endings endings = {}) : endings_(std::move(endings)) {}

    // The Response for the request object `path`; nothing once the deadline
    // passes, a session closes, the portal leaves or interrupt() is called.
    std::optional<Response> waitForResponse(const QString& path, Clock::time_point deadline);
    bool sessionClosed() const;
    bool portalVanished() const;
    // Ends every wait now and for good.
    void interrupt();

public slots:
    void takeResponse(const QDBusMessage& message);
    void takeClosed(const QDBusMessage& message);
    void takeOwnerChange(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    const Endings endings_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QMap<QString, Response> responses_;
    bool closed_ = false;
    bool vanished_ = false;
    bool interrupted_ = false;
};

}  // namespace corvelle
